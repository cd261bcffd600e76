// DCT-II and DCT-III of N reals through an N/2-point complex FFT, their in-place
// forms, and the pre- and post-modulation steps of a DCT-IV.
//
// The DCT-II reorders x into v (even samples, then odd samples backwards), takes
// the complex FFT of v read as N/2 complex values, separates the spectra of its
// even and odd halves (the split step) and rotates by e^(-i pi k / (2N)). The
// DCT-III runs these steps backwards, with a forward FFT in the middle. Every
// sine and cosine comes from the caller's table T[j] = sin(pi j / (2N)), which
// also holds the cosines: T[N-k] = cos(pi k / (2N)).
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vek/simd.h"
#include "vek/zyl_dct.h"

namespace {

namespace simd = vek::simd;
using simd::f32x4;

constexpr float kHalf = 0.5f;

#define ZYL_DCT_LENGTH_ENTRY(N) N,
constexpr uint32_t kDctLengths[] = {ZYL_DCT_LENGTHS(ZYL_DCT_LENGTH_ENTRY)};
#undef ZYL_DCT_LENGTH_ENTRY

constexpr uint32_t longest(const uint32_t* lengths, std::size_t count) {
  uint32_t m = 0;
  for (std::size_t i = 0; i < count; ++i) m = lengths[i] > m ? lengths[i] : m;
  return m;
}
constexpr uint32_t kLongestDct = longest(kDctLengths, sizeof kDctLengths / sizeof kDctLengths[0]);

bool is_dct_length(uint32_t n) {
#define ZYL_DCT_LENGTH_CASE(N) case N:
  switch (n) {
    ZYL_DCT_LENGTHS(ZYL_DCT_LENGTH_CASE)
    return true;
    default:
      return false;
  }
#undef ZYL_DCT_LENGTH_CASE
}

// The complex transform of N/2 points: from the caller's pair, else the radix-4
// kernel; NULL when neither exists.
zyl_fft_kernel half_length_kernel(const zyl_fft_pair* pair, bool scaled, uint32_t n) {
  if (pair != nullptr) return scaled ? pair->scaled : pair->unscaled;
  const auto half = static_cast<int32_t>(n / 2);
  return scaled ? ZYL_r4_cplx_fwd_scaled(half) : ZYL_r4_cplx_fwd_unscaled(half);
}

bool overlaps(const float* a, const float* b, uint32_t n) {
  const auto x = reinterpret_cast<std::uintptr_t>(a);
  const auto y = reinterpret_cast<std::uintptr_t>(b);
  const std::uintptr_t bytes = std::uintptr_t{n} * sizeof(float);
  return x < y + bytes && y < x + bytes;
}

// The split step on the N/2 interleaved complex values v: for each pair of bins
// m and N/2-m it separates (Merge = false) the spectra of the even and odd
// halves of the length-N sequence, or recombines them (Merge = true). Bins 0 and
// N/4 need no work.
template <bool Merge>
void split(float* v, const float* t, uint32_t n) {
  for (uint32_t m = 1; m < n / 4; ++m) {
    float* b = v + 2 * m;
    float* a = v + 2 * (n / 2 - m);
    const float c = t[n - 4 * m], s = t[4 * m];
    const float p = kHalf * (a[0] - b[0]);
    const float q = kHalf * (a[1] + b[1]);
    const float er = kHalf * (a[0] + b[0]);
    const float ei = kHalf * (b[1] - a[1]);
    const float u = std::fma(c, q, s * p);
    const float w = std::fma(s, q, -(c * p));
    if (Merge) {
      b[0] = er - u, b[1] = w + ei;
      a[0] = er + u, a[1] = w - ei;
    } else {
      b[0] = er + u, b[1] = w - ei;
      a[0] = er - u, a[1] = w + ei;
    }
  }
}

template <bool Scaled>
void dct2(const zyl_fft_pair* pair, const float* t, float* out, float* in, uint32_t n) {
  const uint32_t half = n / 2;
  if (n >= 4) {
    for (uint32_t j = 0; j < half; j += 2) {
      out[j] = in[2 * j];
      out[j + 1] = in[2 * j + 2];
      out[n - 1 - j] = in[2 * j + 1];
      out[n - 2 - j] = in[2 * j + 3];
    }
    // The scaled kernel's 2/N and the final 1/2 make the DCT's 1/N.
    if (const zyl_fft_kernel kernel = half_length_kernel(pair, Scaled, n)) kernel(in, out, half);
  }
  split<false>(in, t, n);

  const float f = Scaled ? kHalf : 1.0f;
  out[0] = f * (in[0] + in[1]);
  out[half] = f * (t[half] * (in[0] - in[1]));
  for (uint32_t k = 1; k < half; ++k) {
    const float a = in[2 * k], b = in[2 * k + 1];
    const float c = t[n - k], s = t[k];
    out[k] = f * std::fma(a, c, -(b * s));
    out[n - k] = f * std::fma(b, c, a * s);
  }
}

// DCT-III pre-twiddle of bins k .. k+3 from x into Y (interleaved), the vector
// form of pretwiddle_one; both give the same values.
void pretwiddle_four(float* y, const float* x, const float* t, uint32_t n, uint32_t k) {
  const f32x4 h = simd::splat(kHalf);
  const f32x4 xk = simd::load(x + k);
  const f32x4 xm = simd::reverse(simd::load(x + n - k - 3));  // x[N-k], x[N-k-1], ...
  const f32x4 c = simd::reverse(simd::load(t + n - k - 3));
  const f32x4 s = simd::load(t + k);
  const f32x4 re = simd::mul(h, simd::fmadd(xk, c, simd::mul(xm, s)));
  const f32x4 im = simd::mul(h, simd::fmsub(xm, c, simd::mul(xk, s)));
  simd::store_interleave(y + 2 * k, re, im);
}

void pretwiddle_one(float* y, const float* x, const float* t, uint32_t n, uint32_t k) {
  const float c = t[n - k], s = t[k];
  y[2 * k] = kHalf * std::fma(x[k], c, x[n - k] * s);
  y[2 * k + 1] = kHalf * std::fma(x[n - k], c, -(x[k] * s));
}

void dct3(const zyl_fft_pair* pair, const float* t, float* out, float* in, uint32_t n) {
  const uint32_t half = n / 2;
  const float mid = t[half] * in[half];
  out[0] = kHalf * (in[0] + mid);
  out[1] = kHalf * (in[0] - mid);
  uint32_t k = 1;
  if (half > 4 && !overlaps(out, in, n) && !overlaps(out, t, n)) {
    for (; k + 4 <= half; k += 4) pretwiddle_four(out, in, t, n, k);
  }
  for (; k < half; ++k) pretwiddle_one(out, in, t, n, k);
  if (n < 4) return;  // N = 2: the pre-twiddle is the whole transform

  split<true>(out, t, n);
  if (const zyl_fft_kernel kernel = half_length_kernel(pair, true, n)) kernel(in, out, half);
  for (uint32_t j = 0; j < half; j += 2) {
    out[2 * j] = in[j];
    out[2 * j + 1] = in[n - 1 - j];
    out[2 * j + 2] = in[j + 1];
    out[2 * j + 3] = in[n - 2 - j];
  }
}

using DctFunction = void (*)(const zyl_fft_pair*, const float*, float*, float*, uint32_t);

// The copy area holds the longest supported length. Any other length is refused
// before data is read: no table exists for it, and a longer one would overrun
// the stack.
template <DctFunction Dct>
void dct_in_place(const zyl_fft_pair* pair, const float* t, float* data, uint32_t n) {
  if (!is_dct_length(n)) return;
  alignas(32) float copy[kLongestDct];
  std::memcpy(copy, data, std::size_t{n} * sizeof(float));
  Dct(pair, t, data, copy, n);
}

// Gains of the DCT-IV post-modulation, applied after each combination.
struct Unity {
  float operator()(float v) const { return v; }
  f32x4 operator()(f32x4 v) const { return v; }
};
struct Doubling {
  float operator()(float v) const { return v + v; }
  f32x4 operator()(f32x4 v) const { return simd::add(v, v); }
};
struct Times {
  explicit Times(float g) : scalar(g), vector(simd::splat(g)) {}
  float operator()(float v) const { return v * scalar; }
  f32x4 operator()(f32x4 v) const { return simd::mul(v, vector); }
  float scalar;
  f32x4 vector;
};

// 2^shift built in the exponent field. From 128 on the exponent would reach the
// infinity and NaN codes and then the sign bit, so the shift saturates at 127.
float shift_gain(uint16_t shift) {
  const uint32_t exponent = shift < 127 ? shift : 127u;
  return std::bit_cast<float>(0x3F800000u + (exponent << 23));
}

// Even outputs of bins k .. k+3 and their odd outputs y[2n-1-2k], ... in bin order.
template <class Gain>
void postmodulate_four(const float* z, const float* a, const float* b, uint32_t k, Gain gain, f32x4& even,
                       f32x4& odd) {
  f32x4 re, im;
  simd::load_deinterleave(z + 2 * k, re, im);
  const f32x4 s = simd::load(a + k), c = simd::load(b + k);
  even = gain(simd::fmadd(c, re, simd::mul(s, im)));
  odd = gain(simd::fmsub(s, re, simd::mul(c, im)));
}

template <class Gain>
void postmodulate(float* y, const zyl_cplx* in, const float* a, const float* b, uint32_t n, Gain gain) {
  const float* z = reinterpret_cast<const float*>(in);
  if (n == 0) return;
  if (n % 4 == 0) {
    // The odd outputs of bins k .. k+3 fall between the even outputs of bins
    // m .. m+3 with m = n-4-k, and the other way round: each step fills both blocks.
    for (uint32_t k = 0; 2 * k + 4 <= n; k += 4) {
      const uint32_t m = n - 4 - k;
      f32x4 even_k, odd_k, even_m, odd_m;
      postmodulate_four(z, a, b, k, gain, even_k, odd_k);
      postmodulate_four(z, a, b, m, gain, even_m, odd_m);
      simd::store_interleave(y + 2 * k, even_k, simd::reverse(odd_m));
      simd::store_interleave(y + 2 * m, even_m, simd::reverse(odd_k));
    }
    return;
  }
  // Bin 0 has the twiddle 1 and reads no table.
  y[0] = gain(z[0]);
  y[2 * n - 1] = gain(-z[1]);
  for (uint32_t k = 1; k < n; ++k) {
    const float re = z[2 * k], im = z[2 * k + 1];
    y[2 * k] = gain(std::fma(b[k], re, a[k] * im));
    y[2 * n - 1 - 2 * k] = gain(std::fma(a[k], re, -(b[k] * im)));
  }
}

}  // namespace

extern "C" {

void zyl_dctII_unscaled(const zyl_fft_pair* pair, const float* twiddles, float* out, float* in, uint32_t n) {
  dct2<false>(pair, twiddles, out, in, n);
}
void zyl_dctII_scaled(const zyl_fft_pair* pair, const float* twiddles, float* out, float* in, uint32_t n) {
  dct2<true>(pair, twiddles, out, in, n);
}
void zyl_dctIII_scaled(const zyl_fft_pair* pair, const float* twiddles, float* out, float* in, uint32_t n) {
  dct3(pair, twiddles, out, in, n);
}

void _zyl_ldct2_unscaled_iplu(const zyl_fft_pair* pair, const float* twiddles, float* data, uint32_t n) {
  dct_in_place<zyl_dctII_unscaled>(pair, twiddles, data, n);
}
void _zyl_ldct2_scaled_iplu(const zyl_fft_pair* pair, const float* twiddles, float* data, uint32_t n) {
  dct_in_place<zyl_dctII_scaled>(pair, twiddles, data, n);
}
void _zyl_ldct3_scaled_iplu(const zyl_fft_pair* pair, const float* twiddles, float* data, uint32_t n) {
  dct_in_place<zyl_dctIII_scaled>(pair, twiddles, data, n);
}

zyl_cplx* zyl_dct4_premodulation(zyl_cplx* out, const float* in, const float* a, const float* b, int32_t n) {
  float* z = reinterpret_cast<float*>(out);
  const uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0u;
  if (count % 4 == 0) {
    for (uint32_t k = 0; k < count; k += 4) {
      // Four even-position inputs, and the four odd-position inputs
      // x[2n-1-2k], x[2n-3-2k], ... read backwards from the mirrored block.
      f32x4 even, odd, unused;
      simd::load_deinterleave(in + 2 * k, even, unused);
      simd::load_deinterleave(in + 2 * (count - 4 - k), unused, odd);
      odd = simd::reverse(odd);
      const f32x4 s = simd::load(a + k), c = simd::load(b + k);
      simd::store_interleave(z + 2 * k, simd::fmadd(even, c, simd::mul(odd, s)),
                             simd::fmsub(odd, c, simd::mul(even, s)));
    }
    return out;
  }
  for (uint32_t k = 0; k < count; ++k) {
    const float even = in[2 * k], odd = in[2 * count - 1 - 2 * k];
    z[2 * k] = std::fma(even, b[k], odd * a[k]);
    z[2 * k + 1] = std::fma(odd, b[k], -(even * a[k]));
  }
  return out;
}

void zyl_dct4_postmodulation_shl(float* out, const zyl_cplx* in, const float* a, const float* b, uint16_t shift,
                                 uint32_t n) {
  postmodulate(out, in, a, b, n, Times(shift_gain(shift)));
}
void zyl_dct4_postmodulation_shl0(float* out, const zyl_cplx* in, const float* a, const float* b, uint32_t n) {
  postmodulate(out, in, a, b, n, Unity{});
}
void zyl_dct4_postmodulation_shl1(float* out, const zyl_cplx* in, const float* a, const float* b, uint32_t n) {
  postmodulate(out, in, a, b, n, Doubling{});
}
void zyl_dct4_postmodulation_shl2(float* out, const zyl_cplx* in, const float* a, const float* b, uint32_t n) {
  postmodulate(out, in, a, b, n, Times(4.0f));
}

}  // extern "C"
