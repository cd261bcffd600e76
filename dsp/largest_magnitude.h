// Largest magnitude of a vector, max(M, -m) of its maximum M and minimum m.
//
// The scalar passes define the results, NaN handling and zero signs included:
// the flexible one ignores NaN elements (maxNum and minNum), the strict one
// propagates them through four lanes. The vector pass computes the same for
// vectors whose elements are all finite, the case that matters for speed; each
// variant falls back to its scalar pass when an element is NaN or infinite.
// Internal C++ header of the DSP library.
#pragma once

#include <cstdint>

#include "vek/simd.h"

namespace vek::dsp {

namespace magnitude_detail {
inline bool is_nan(float x) { return x != x; }
// IEEE maxNum / minNum: a NaN operand is ignored unless both are NaN.
inline float max_num(float a, float b) { return is_nan(a) ? b : (is_nan(b) ? a : (a > b ? a : b)); }
inline float min_num(float a, float b) { return is_nan(a) ? b : (is_nan(b) ? a : (a < b ? a : b)); }
// NaN-propagating max / min.
inline float max_nan(float a, float b) { return (is_nan(a) || is_nan(b)) ? a + b : (a > b ? a : b); }
inline float min_nan(float a, float b) { return (is_nan(a) || is_nan(b)) ? a + b : (a < b ? a : b); }
}  // namespace magnitude_detail

// n >= 1.
inline float abs_max_flex_scalar(const float* x, uint32_t n) {
  using namespace magnitude_detail;
  float hi = x[0], lo = x[0];
  uint32_t i = 1;
  for (; i + 2 <= n; i += 2) {
    hi = max_num(hi, max_num(x[i], x[i + 1]));
    lo = min_num(lo, min_num(x[i], x[i + 1]));
  }
  for (; i < n; ++i) {
    hi = max_num(hi, x[i]);
    lo = min_num(lo, x[i]);
  }
  return max_num(hi, -lo);
}

// n >= 4, a multiple of 4.
inline float abs_max_strict_scalar(const float* x, uint32_t n) {
  using namespace magnitude_detail;
  float hi[4] = {x[0], x[1], x[2], x[3]};
  float lo[4] = {x[0], x[1], x[2], x[3]};
  for (uint32_t i = 4; i < n; i += 4) {
    for (uint32_t l = 0; l < 4; ++l) {
      hi[l] = max_nan(hi[l], x[i + l]);
      lo[l] = min_nan(lo[l], x[i + l]);
    }
  }
  const float m = max_nan(max_nan(hi[0], hi[1]), max_nan(hi[2], hi[3]));
  const float mn = min_nan(min_nan(lo[0], lo[1]), min_nan(lo[2], lo[3]));
  return max_num(m, -mn);
}

// max(M, -m) of x[0..n), n >= 1, into result when every element is finite;
// false, with result untouched, when one is NaN or infinite. For finite
// elements the order of the comparisons can change only the sign of a zero
// result (all elements zero), which both scalar passes give as the negated last
// element: on equal operands each comparison keeps the newer one.
inline bool finite_abs_max(const float* x, uint32_t n, float& result) {
  namespace simd = vek::simd;
  const simd::f32x4 zero = simd::zero();
  simd::f32x4 hi0 = simd::splat(x[0]), lo0 = hi0, hi1 = hi0, lo1 = hi0;
  // x * 0 summed: zero while every element is finite, NaN after any other.
  simd::f32x4 bad0 = zero, bad1 = zero;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const simd::f32x4 a = simd::held(simd::load(x + i)), b = simd::held(simd::load(x + i + 4));
    hi0 = simd::greater_of(hi0, a);
    lo0 = simd::lesser_of(lo0, a);
    bad0 = simd::fmadd(a, zero, bad0);
    hi1 = simd::greater_of(hi1, b);
    lo1 = simd::lesser_of(lo1, b);
    bad1 = simd::fmadd(b, zero, bad1);
  }
  if (i + 4 <= n) {
    const simd::f32x4 a = simd::held(simd::load(x + i));
    hi0 = simd::greater_of(hi0, a);
    lo0 = simd::lesser_of(lo0, a);
    bad0 = simd::fmadd(a, zero, bad0);
    i += 4;
  }
  float hi[4], lo[4], bad[4];
  simd::store(hi, simd::greater_of(hi0, hi1));
  simd::store(lo, simd::lesser_of(lo0, lo1));
  simd::store(bad, simd::add(bad0, bad1));
  float M = hi[0], m = lo[0], sum = bad[0];
  for (int l = 1; l < 4; ++l) {
    M = hi[l] > M ? hi[l] : M;
    m = lo[l] < m ? lo[l] : m;
    sum += bad[l];
  }
  for (; i < n; ++i) {
    M = x[i] > M ? x[i] : M;
    m = x[i] < m ? x[i] : m;
    sum += x[i] * 0.0f;
  }
  if (sum != 0.0f) return false;
  const float r = M > -m ? M : -m;
  result = r == 0.0f ? -x[n - 1] : r;
  return true;
}

inline float abs_max_flex(const float* x, uint32_t n) {
  float r;
  return finite_abs_max(x, n, r) ? r : abs_max_flex_scalar(x, n);
}
inline float abs_max_strict(const float* x, uint32_t n) {
  float r;
  return finite_abs_max(x, n, r) ? r : abs_max_strict_scalar(x, n);
}

}  // namespace vek::dsp
