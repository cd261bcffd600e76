// Real-input FFT: 2n real samples as n complex values through the n-point
// complex kernel, with one O(n) step that separates (forward) or joins
// (inverse) the spectra of the even and the odd samples.
#include <cstdint>

#include "eighth_turn.h"
#include "fft_tables.h"
#include "real_split.h"
#include "vek/simd.h"
#include "vek/zyl_fft.h"

namespace {

namespace simd = vek::simd;
using simd::f32x4;
using namespace vek::real_split;

// The largest supported half length; it sizes the split functions' working copy.
constexpr uint32_t kMaxHalfLength = 4096;

// sin(pi k / n) at index k - 1 for k = 1 .. n/2 - 1, found by the real length
// 2n; nullptr for lengths without a table.
const float* sine_table(uint32_t length) {
  switch (length) {
    case 8: return zyl_r4_rfft_twiddle_L8;
    case 16: return zyl_r4_rfft_twiddle_L16;
    case 32: return zyl_r4_rfft_twiddle_L32;
    case 64: return zyl_r4_rfft_twiddle_L64;
    case 128: return zyl_r4_rfft_twiddle_L128;
    case 256: return zyl_r4_rfft_twiddle_L256;
    case 512: return zyl_r4_rfft_twiddle_L512;
    case 1024: return zyl_r4_rfft_twiddle_L1024;
    case 2048: return zyl_r4_rfft_twiddle_L2048;
    case 4096: return zyl_r4_rfft_twiddle_L4096;
    case 8192: return zyl_r4_rfft_twiddle_L8192;
    default: return nullptr;
  }
}


// f cos(pi/4), f cos(pi/8), f sin(pi/8) for the straight-line steps of n = 4 and 8.
struct EighthTurnConstants {
  float cos4, cos8, sin8;
};
// Products with a power of two: exact.
constexpr EighthTurnConstants times(float f) { return {f * vek::kSqrtHalf, f * vek::kCosPi8, f * vek::kSinPi8}; }
constexpr EighthTurnConstants kTimesOne = times(1.0f);
constexpr EighthTurnConstants kTimesHalf = times(0.5f);
constexpr EighthTurnConstants kTimesQuarter = times(0.25f);

// f is 1, 1/2 or 1/4.
const EighthTurnConstants& eighth_turn_constants(float f) {
  return f == 1.0f ? kTimesOne : f == 0.5f ? kTimesHalf : kTimesQuarter;
}

template <bool Inverse>
void twiddle_step_4(float* data, float s, float f, const EighthTurnConstants& t) {
  twiddle_ends<Inverse>(data, 4, s);
  twiddle_pair_at<Inverse>(data, 4, 1, f, t.cos4, t.cos4);
}

template <bool Inverse>
void twiddle_step_8(float* data, float s, float f, const EighthTurnConstants& t) {
  twiddle_ends<Inverse>(data, 8, s);
  twiddle_pair_at<Inverse>(data, 8, 1, f, t.cos8, t.sin8);
  twiddle_pair_at<Inverse>(data, 8, 2, f, t.cos4, t.cos4);
  twiddle_pair_at<Inverse>(data, 8, 3, f, t.sin8, t.cos8);
}

// The step on 2n floats in place, s = 1 (scaled == 0) or 1/2. Every position is
// read before it is written. An n without a sine table (other than 2, 4 and 8,
// which need none) is not supported and leaves the data untouched.
template <bool Inverse>
void twiddle_step(float* data, uint32_t n, int32_t scaled) {
  const float s = scaled != 0 ? 0.5f : 1.0f;
  const float f = Inverse ? s : 0.5f * s;
  if (n == 4) {
    twiddle_step_4<Inverse>(data, s, f, eighth_turn_constants(f));
    return;
  }
  if (n == 8) {
    twiddle_step_8<Inverse>(data, s, f, eighth_turn_constants(f));
    return;
  }
  const float* sines = sine_table(2 * n);
  if (n != 2 && sines == nullptr) return;

  twiddle_ends<Inverse>(data, n, s);
  // sin(pi k/n) = T[k - 1] and cos(pi k/n) = T[n/2 - 1 - k].
  const uint32_t half = n / 2;
  uint32_t k = 1;
  for (; k < half && k < 4; ++k) {
    twiddle_pair_at<Inverse>(data, n, k, f, f * sines[half - 1 - k], f * sines[k - 1]);
  }

  // Four pairs at a time: bins k .. k+3 and their partners n-k .. n-k-3, which
  // are loaded from n-k-3 upwards and reversed, like the cosines.
  const f32x4 fv = simd::splat(f);
  for (; k < half; k += 4) {
    const f32x4 fs = simd::mul(fv, simd::load(sines + (k - 1)));
    const f32x4 fc = simd::mul(fv, simd::reverse(simd::load(sines + (half - 4 - k))));
    float* b = data + 2 * k;
    float* a = data + 2 * (n - k - 3);
    f32x4 bre, bim, are, aim;
    simd::load_deinterleave(b, bre, bim);
    simd::load_deinterleave(a, are, aim);
    are = simd::reverse(are);
    aim = simd::reverse(aim);
    twiddle_pair<Inverse>(bre, bim, are, aim, fv, fc, fs);
    simd::store_interleave(b, bre, bim);
    simd::store_interleave(a, simd::reverse(are), simd::reverse(aim));
  }
}

// Turns the n-point DFT Z of the interleaved signal into the packed half
// spectrum of the 2n real samples (times s).
void zyl_r4_rfft_posttwiddle(float* data, uint32_t n, int32_t scaled) { twiddle_step<false>(data, n, scaled); }

// Turns a packed half spectrum into 2s times the n-point DFT of the
// interleaved signal, ready for the inverse complex kernel.
void zyl_r4_inv_rfft_pretwiddle(float* data, uint32_t n, int32_t scaled) { twiddle_step<true>(data, n, scaled); }

int32_t signed_size(uint32_t n) { return static_cast<int32_t>(n); }

float* forward(zyl_fft_kernel kernel, float* in, float* out, uint32_t n, int32_t scaled) {
  if (kernel != nullptr) kernel(out, in, n);
  zyl_r4_rfft_posttwiddle(out, n, scaled);
  return out;
}

// The kernels of 32 points and more need distinct buffers, so the halves are
// gathered into a working copy and transformed into out.
void split_forward(const float* upper, const float* lower, float* out, uint32_t n, int32_t scaled) {
  if (n > kMaxHalfLength) return;  // the working copy would overflow
  alignas(32) float work[2 * kMaxHalfLength];
  const zyl_fft_kernel kernel = ZYL_r4_cplx_fwd_scaled(signed_size(n));
  float* gathered = kernel != nullptr ? work : out;
  for (uint32_t j = 0; j < n; j += 2) {
    gathered[j] = lower[j];
    gathered[j + 1] = lower[j + 1];
    gathered[n + j] = upper[j];
    gathered[n + j + 1] = upper[j + 1];
  }
  if (kernel != nullptr) kernel(out, work, n);
  zyl_r4_rfft_posttwiddle(out, n, scaled);
}

void inverse(zyl_fft_kernel kernel, float* spec, float* out, uint32_t n, int32_t scaled) {
  zyl_r4_inv_rfft_pretwiddle(spec, n, scaled);
  if (kernel != nullptr) kernel(out, spec, n);
}

}  // namespace

extern "C" {

float* ZYL_r4_rfft_nn(float* in, float* out, uint32_t n) {
  return forward(ZYL_r4_cplx_fwd_unscaled(signed_size(n)), in, out, n, 0);
}
float* ZYL_r4_rfft_nn_s(float* in, float* out, uint32_t n) {
  return forward(ZYL_r4_cplx_fwd_scaled(signed_size(n)), in, out, n, 1);
}
void ZYL_r4_rsplit_fft_nn(const float* upper, const float* lower, float* out, uint32_t n) {
  split_forward(upper, lower, out, n, 0);
}
void ZYL_r4_rsplit_fft_nn_s(const float* upper, const float* lower, float* out, uint32_t n) {
  split_forward(upper, lower, out, n, 1);
}
void ZYL_r4_inv_rfft_nn(float* spec, float* out, uint32_t n) {
  inverse(ZYL_r4_cplx_inv_unscaled(signed_size(n)), spec, out, n, 0);
}
void ZYL_r4_inv_rfft_half_n(float* spec, float* out, uint32_t n) { ZYL_r4_inv_rfft_nn(spec, out, n); }
void ZYL_r4_inv_rfft_nn_s(float* spec, float* out, uint32_t n) {
  inverse(ZYL_r4_cplx_inv_scaled(signed_size(n)), spec, out, n, 1);
}

}  // extern "C"
