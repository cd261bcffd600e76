// The split step between a real signal of 2n samples and the n-point complex
// FFT of its interleaved view (internal to the transforms), shared by the
// real-input FFT and the generic FFT object's real transforms. Forward, it
// separates the spectra of the even and the odd samples into the packed half
// spectrum; inverse, it joins them again.
#pragma once

#include <cmath>
#include <cstdint>

#include "vek/simd.h"

namespace vek::real_split {

// Scalar forms of the vector operations, so that one template serves single
// pairs and quads of pairs with the same rounding (fused operations rounded once).
inline float add(float a, float b) { return a + b; }
inline float sub(float a, float b) { return a - b; }
inline float mul(float a, float b) { return a * b; }
inline float fmadd(float a, float b, float c) { return std::fma(a, b, c); }
inline float fmsub(float a, float b, float c) { return std::fma(a, b, -c); }
using vek::simd::add;
using vek::simd::fmadd;
using vek::simd::fmsub;
using vek::simd::mul;
using vek::simd::sub;

// The pair of bins k and n - k in place: (bre, bim) = bin k, (are, aim) =
// bin n - k, each one value or four in split form. f is the step's factor (s/2
// forward, s inverse); fc and fs are f cos(pi k/n) and f sin(pi k/n). f is a
// power of two, so taking it into the cosine and sine rounds exactly as scaling
// the differences p and q by it first.
//   forward: X[k] = E + (-i) e^(-i pi k/n) O,  X[n-k] = conj(E - (-i) e^(-i pi k/n) O)
//   inverse: the 2s-fold spectrum of the interleaved signal, E + i e^(i pi k/n) O
template <bool Inverse, class V>
inline void twiddle_pair(V& bre, V& bim, V& are, V& aim, V f, V fc, V fs) {
  const V p = Inverse ? sub(bre, are) : sub(are, bre);
  const V q = add(aim, bim);
  const V er = mul(f, add(are, bre));
  const V ei = mul(f, sub(bim, aim));
  const V u = fmadd(q, fc, mul(p, fs));
  const V v = fmsub(p, fc, mul(q, fs));
  bre = Inverse ? sub(er, u) : add(er, u);
  bim = add(v, ei);
  are = Inverse ? add(er, u) : sub(er, u);
  aim = sub(v, ei);
}

template <bool Inverse>
inline void twiddle_pair_at(float* data, uint32_t n, uint32_t k, float f, float fc, float fs) {
  float* b = data + 2 * k;
  float* a = data + 2 * (n - k);
  twiddle_pair<Inverse>(b[0], b[1], a[0], a[1], f, fc, fs);
}

// Positions 0 and 1 (DC and Nyquist in the packed spectrum, Re and Im of Z[0]
// in the complex one) and the middle bin n/2, which maps to its conjugate.
template <bool Inverse>
inline void twiddle_ends(float* data, uint32_t n, float s) {
  const float x0 = data[0], x1 = data[1];
  data[0] = s * (x0 + x1);
  data[1] = s * (x0 - x1);
  const float m = Inverse ? 2.0f * s : s;
  data[n] = m * data[n];
  data[n + 1] = -m * data[n + 1];
}

}  // namespace vek::real_split
