// The real-vector (vec) family: masks, shifts, comparison, dot products and
// sums of squares. Fill, scale, the in-place shift, largest magnitude and
// headroom live with the other shared primitives.
//
// The reductions fix their summation orders: the strict variants add four lane
// accumulators, the flexible ones their own grouping, so the two variants may
// differ in the last bits; every other pair gives the same bits.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "exp2_field.h"
#include "vector_engine.h"
#include "vek/zyl_dsp.h"

namespace {

namespace simd = vek::simd;
using namespace vek::dsp::engine;

// The four lanes of an accumulator, added as (l2 + l3) + (l0 + l1).
float sum_lanes(f32x4 acc) {
  float l[4];
  simd::store(l, acc);
  return (l[2] + l[3]) + (l[0] + l[1]);
}

float shift_factor(int32_t k) { return vek::dsp::exp2_field(static_cast<uint32_t>(std::clamp(k, -60, 60))); }

// Sum of x[i]^2, every square fused into the running sum.
template <class Pass>
float sum_of_squares(const float* x, uint32_t n) {
  if constexpr (Pass::is_strict) {
    f32x4 acc = simd::zero();
    for (uint32_t i = 0; i < n; i += 4) {
      const f32x4 v = simd::load(x + i);
      acc = simd::fmadd(v, v, acc);
    }
    return sum_lanes(acc);
  } else {
    uint32_t i = 0;
    float sum = 0.0f;
    if (n >= 8) {
      // Two accumulators over each group of eight, folded lane by lane.
      f32x4 lo = simd::zero(), hi = simd::zero();
      for (; i + 8 <= n; i += 8) {
        const f32x4 a = simd::load(x + i), b = simd::load(x + i + 4);
        lo = simd::fmadd(a, a, lo);
        hi = simd::fmadd(b, b, hi);
      }
      float c[4];
      simd::store(c, simd::add(hi, lo));
      sum = (c[0] + c[2]) + (c[1] + c[3]);
    }
    for (; i < n; ++i) sum = std::fma(x[i], x[i], sum);
    return sum;
  }
}

int32_t IeqLLU(const float* a, const float* b, uint32_t n, float tol) {
  // maxNum(a - b, b - a) is |a - b|, since b - a rounds to exactly -(a - b); a
  // NaN difference is never greater than tol, so it compares as equal.
  for (uint32_t i = 0; i < n; ++i) {
    if (std::fabs(a[i] - b[i]) > tol) return 0;
  }
  return 1;
}

template <class Pass>
float LdotLLU(const float* a, const float* b, uint32_t n) {
  if constexpr (Pass::is_strict) {
    f32x4 acc = simd::zero();
    for (uint32_t i = 0; i < n; i += 4) acc = simd::fmadd(simd::load(a + i), simd::load(b + i), acc);
    return sum_lanes(acc);
  } else {
    // Even and odd accumulators; an odd count puts its first product in E.
    float even = 0.0f, odd = 0.0f;
    uint32_t j = 0;
    if (n & 1u) {
      even = a[0] * b[0];
      j = 1;
    }
    if (j + 2 <= n) {
      even = std::fma(a[j], b[j], even);
      odd = a[j + 1] * b[j + 1];
      j += 2;
    }
    for (; j + 2 <= n; j += 2) {
      even = std::fma(a[j], b[j], even);
      odd = std::fma(a[j + 1], b[j + 1], odd);
    }
    return odd + even;
  }
}

void LmaskLSU(float* out, const float* x, const float* mask, uint32_t n) {
  Flex::run([](auto v, auto m) { return mul(v, m); }, RealOut{out}, n, Real{x}, Real{mask});
}

void Lmask_rev_coefLSU(float* out, const float* x, const float* coef, int32_t n) {
  if (n <= 0) return;
  const auto count = static_cast<uint32_t>(n);
  Flex::run([](auto v, auto c) { return mul(v, c); }, RealOut{out}, count, Real{x}, Reversed{coef + count - 1});
}

template <class Pass>
float Lmean_sqrLU(const float* x, uint32_t n) {
  return sum_of_squares<Pass>(x, n) * static_cast<float>(1.0 / static_cast<double>(n));
}

void LshlLIU(float* out, const float* in, int32_t k, uint32_t n) { zyl_vec_LmpyLSU_flex(out, in, shift_factor(k), n); }

template <class Pass>
float Lsum_sqrLUU(const float* x, uint32_t s, uint32_t n) {
  return sum_of_squares<Pass>(x, n) * vek::dsp::exp2_field(0u - s);
}

double NdotLLU(const float* a, const float* b, uint32_t n) {
  // Products of two floats are exact in double; only the sums round.
  const auto product = [&](uint32_t i) { return static_cast<double>(a[i]) * static_cast<double>(b[i]); };
  double acc = product(0);
  uint32_t i = 1;
  if (n - 1 >= 4) {
    double p0 = acc, p1 = 0.0, q0 = 0.0, q1 = 0.0;
    for (; i + 4 <= n; i += 4) {
      p0 += product(i);
      p1 += product(i + 1);
      q0 += product(i + 2);
      q1 += product(i + 3);
    }
    acc = (q0 + p0) + (q1 + p1);
  }
  for (; i < n; ++i) acc += product(i);
  return acc;
}

template <class Pass>
void SshlSIU_inplace(float* x, int32_t k, uint32_t n) {
  if constexpr (Pass::is_strict) {
    ZYL_vec_LshlLIU_inplace_strict(x, k, n);
  } else {
    zyl_vec_LshlLIU_inplace_flex(x, k, n);
  }
}

}  // namespace

// The exported members: SAME carries one body in both symbols, OWN gives the
// strict symbol its four-lane body. Columns: name, result, parameters, arguments.
#define ZYL_VEC_MEMBERS(SAME, OWN)                                                                             \
  SAME(IeqLLU, int32_t, (const float* a, const float* b, uint32_t n, float tol), (a, b, n, tol))               \
  OWN(LdotLLU, float, (const float* a, const float* b, uint32_t n), (a, b, n))                                 \
  SAME(LmaskLSU, void, (float* out, const float* x, const float* mask, uint32_t n), (out, x, mask, n))         \
  SAME(Lmask_rev_coefLSU, void, (float* out, const float* x, const float* coef, int32_t n), (out, x, coef, n)) \
  OWN(Lmean_sqrLU, float, (const float* x, uint32_t n), (x, n))                                                \
  SAME(LshlLIU, void, (float* out, const float* in, int32_t k, uint32_t n), (out, in, k, n))                   \
  OWN(Lsum_sqrLUU, float, (const float* x, uint32_t s, uint32_t n), (x, s, n))                                 \
  SAME(NdotLLU, double, (const float* a, const float* b, uint32_t n), (a, b, n))                               \
  OWN(SshlSIU_inplace, void, (float* x, int32_t k, uint32_t n), (x, k, n))

#define ZYL_VEC_SAME(name, R, params, args)            \
  R zyl_vec_##name##_flex params { return name args; } \
  R ZYL_vec_##name##_strict params { return name args; }
#define ZYL_VEC_OWN(name, R, params, args)                   \
  R zyl_vec_##name##_flex params { return name<Flex> args; } \
  R ZYL_vec_##name##_strict params { return name<Strict> args; }

extern "C" {
ZYL_VEC_MEMBERS(ZYL_VEC_SAME, ZYL_VEC_OWN)
}
