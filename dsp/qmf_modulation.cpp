// Modulation steps of the QMF banks: the real pair folds 2N windowed values
// onto a DCT-III and unfolds a DCT-II into 2N values, the complex pair wraps an
// N-point complex FFT with the band arrangement and the optional unit
// post-twiddles.
#include <cstring>

#include "qmf_internal.h"
#include "vek/simd.h"
#include "vek/zyl_dct.h"
#include "vek/zyl_qmf.h"

namespace {

namespace simd = vek::simd;
using simd::f32x4;

zyl_fft_kernel forward_kernel(const zyl_fft_pair* pair, uint32_t n) {
  return pair ? pair->unscaled : ZYL_r4_cplx_fwd_unscaled(static_cast<int32_t>(n));
}

// The FFT, or zeros when no kernel exists for n.
void transform(const zyl_fft_pair* pair, zyl_cplx* out, zyl_cplx* in, uint32_t n) {
  if (const zyl_fft_kernel kernel = forward_kernel(pair, n)) {
    kernel(reinterpret_cast<float*>(out), reinterpret_cast<float*>(in), n);
  } else {
    std::memset(out, 0, sizeof(zyl_cplx) * n);
  }
}

zyl_cplx times(zyl_cplx a, zyl_cplx t) { return {a.re * t.re - a.im * t.im, a.re * t.im + a.im * t.re}; }
zyl_cplx conj(zyl_cplx a) { return {a.re, -a.im}; }

// The unfolding of a DCT-II y of n values (in v, h = n/2) into the first
// half of the modulated vector, first[j] = 2 y[|h - j|]; first may be v.
void unfold_first(float* first, const float* v, uint32_t n) {
  const uint32_t h = n / 2;
  const float middle = v[h];
  for (uint32_t j = h; j-- > 0;) first[h + j] = 2.0f * v[j];  // descending: reads stay below the writes
  for (uint32_t j = 1; j < h; ++j) first[h - j] = first[h + j];
  first[0] = 2.0f * middle;
}

// second[j] = 2 y[h + j], second[h] = 0, second[h + j] = -2 y[n - j], in place over y.
void unfold_second(float* second, uint32_t n) {
  const uint32_t h = n / 2;
  const f32x4 two = simd::splat(2.0f);
  uint32_t j = 0;
  for (; j + 4 <= h; j += 4) simd::store(second + j, simd::mul(two, simd::load(second + h + j)));
  for (; j < h; ++j) second[j] = 2.0f * second[h + j];
  second[h] = 0.0f;
  for (j = 1; j < h; ++j) second[h + j] = -second[h - j];
}

// The unit factor of a band in a twiddle mode; an entry (first, second) of a
// table stands for second + i first.
zyl_cplx post_twiddle(const float* table, uint32_t mode, uint32_t band) {
  const bool per_band = mode == vek::dsp::qmf::kMiniTwiddleMode;
  const uint32_t entry = per_band ? band : band / 2;
  const float* group = table + 8 * (entry / 4) + entry % 4;
  const zyl_cplx t = {group[4], group[0]};
  return per_band || band % 2 == 0 ? t : conj(t);
}

}  // namespace

extern "C" {

void zyl_forwardModulationReal(const float* z, float* out, uint32_t n, const zyl_fft_pair* pair,
                               const float* twiddles, float* work) {
  if (n < 2 || n % 2 != 0) return;
  const uint32_t h = n / 2;
  const f32x4 half = simd::splat(0.5f);
  work[0] = 0.5f * z[3 * h];
  uint32_t k = 1;
  for (; k + 4 <= h; k += 4) {
    const f32x4 mirrored = simd::reverse(simd::load(z + 3 * h - k - 3));
    simd::store(work + k, simd::mul(half, simd::add(simd::load(z + 3 * h + k), mirrored)));
  }
  for (; k < h; ++k) work[k] = 0.5f * (z[3 * h + k] + z[3 * h - k]);
  for (k = h; k + 4 <= n; k += 4) {
    const f32x4 mirrored = simd::reverse(simd::load(z + 3 * h - k - 3));
    simd::store(work + k, simd::mul(half, simd::sub(mirrored, simd::load(z + k - h))));
  }
  for (; k < n; ++k) work[k] = 0.5f * (z[3 * h - k] - z[k - h]);
  if (work == out) {
    _zyl_ldct3_scaled_iplu(pair, twiddles, out, n);
  } else {
    zyl_dctIII_scaled(pair, twiddles, out, work, n);
  }
}

void zyl_inverseModulationReal(float* first, float* second, uint32_t n, const zyl_fft_pair* pair,
                               const float* twiddles) {
  if (n < 2 || n % 2 != 0) return;
  if (first == second) {  // no room for the second half
    _zyl_ldct2_unscaled_iplu(pair, twiddles, first, n);
    unfold_first(first, first, n);
    return;
  }
  zyl_dctII_unscaled(pair, twiddles, second, first, n);
  unfold_first(first, second, n);
  unfold_second(second, n);
}

void zyl_forwardModulationComplex(zyl_cplx* in, zyl_cplx* out, zyl_cplx* work, uint32_t n, uint32_t twiddle_mode,
                                  const float* post_twiddles, const zyl_fft_pair* pair) {
  transform(pair, work, in, n);
  for (uint32_t m = 0; m < n / 2; ++m) {
    out[2 * m] = conj(work[m]);
    out[2 * m + 1] = work[n - 1 - m];
  }
  if (twiddle_mode == 0 || post_twiddles == nullptr) return;
  for (uint32_t k = 0; k < n; ++k) out[k] = times(out[k], post_twiddle(post_twiddles, twiddle_mode, k));
}

void zyl_inverseModulationComplex(const zyl_cplx* in, zyl_cplx* out, zyl_cplx* work, uint32_t n,
                                  uint32_t twiddle_mode, const float* post_twiddles, const zyl_fft_pair* pair) {
  const bool twiddled = twiddle_mode != 0 && post_twiddles != nullptr;
  for (uint32_t m = 0; m < n / 2; ++m) {
    zyl_cplx even = in[2 * m], odd = in[2 * m + 1];
    if (twiddled) {
      even = times(even, conj(post_twiddle(post_twiddles, twiddle_mode, 2 * m)));
      odd = times(odd, conj(post_twiddle(post_twiddles, twiddle_mode, 2 * m + 1)));
    }
    work[m] = conj(even);
    work[n - 1 - m] = odd;
  }
  transform(pair, out, work, n);
}

}  // extern "C"
