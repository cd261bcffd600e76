// The complex-vector family: the variants against each other under the strict
// contract, every member against a double-precision reference (complex128 for
// the divisions) and bit for bit against its documented rounding, the matrix
// mixes at their input stride, and the edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "vector_test_support.h"
#include "vek/zyl_dsp.h"

namespace {

using vek::test::close_to;
using vek::test::GuardedWindow;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Complex vectors are handled in the tests as plain float arrays with the parts interleaved:
// element i has its real part in float 2i and its imaginary part in float 2i+1. The casts, the
// references and the models all rely on this layout.
zyl_cplx* cplx(float* p) { return reinterpret_cast<zyl_cplx*>(p); }
const zyl_cplx* cplx(const float* p) { return reinterpret_cast<const zyl_cplx*>(p); }
// Widening before an operation matters: the product of two floats needs at most 48 significant
// bits, so it is exact in double, while a product taken in float would already carry the rounding
// under test.
double d(float x) { return static_cast<double>(x); }

// The input stride of the mixes, in complex values.
uint32_t stride_of(uint32_t n) { return ((2 * n + 6) & ~7u) / 2; }

// A float product rounded once and kept apart from the sum that follows: GCC 12
// turns a plainly written complex product into fused multiply-add-subtract
// instructions even with contraction off.
float rounded_product(float a, float b) {
  // The volatile store and reload make the compiler produce the rounded float, so an addition in
  // the caller cannot be merged with this multiplication.
  volatile float p = a * b;
  return p;
}

// An elementwise member: up to three vector inputs, one output; `width` is
// floats per element (2 complex, 1 real).
struct Member {
  const char* name;
  // The number of entries is the number of inputs; inputs() gives input k a window of n *
  // in_width[k] floats.
  std::vector<int> in_width;
  // ref and model fill this many entries per element, and callers give them arrays of two, so a
  // larger width would need those arrays enlarged.
  int out_width;
  // In-place runs pass this input's own window as the output. Members that accumulate into or
  // rescale their output have -1, because their call first copies in[0] into out.
  int alias;  // the input the output may be, -1 for none
  // Gains and shifts are fixed inside each call, and ref and model repeat them as constants, so
  // the three must be changed together.
  std::function<void(bool strict, float* out, const float* const* in, uint32_t n)> call;
  // Float j of element i: the value in double and the scale of its rounding error.
  std::function<void(const float* const* in, uint32_t i, double* want, double* scale)> ref;
  // Float j of element i in the member's documented rounding, bit for bit (the
  // flexible variant for the complex product).
  std::function<void(const float* const* in, uint32_t i, float* want)> model;
};

constexpr auto P = rounded_product;
// One rounding for the whole a * b + c. A model that uses P where the member fuses, or the
// reverse, can differ in the last bit.
float F(float a, float b, float c) { return std::fma(a, b, c); }

// The conditional needs both functions to convert to one pointer type, so a pair whose signatures
// differ fails to compile. Inside this template F names the type parameter and hides the fused
// helper above.
template <class F, class S>
auto pick(bool strict, F flex, S strict_fn) {
  return strict ? strict_fn : flex;
}
// Used for the add and subtract members, whose count is passed as signed; EdgeCases hands them
// negative counts.
int32_t i32(uint32_t n) { return static_cast<int32_t>(n); }

// The table that both elementwise tests loop over. An entry added here is compared strict against
// flexible, against double and against its rounding model without further code.
std::vector<Member> members() {
  // The shift arguments 1 and -2 passed below work in opposite directions: the reciprocal divides
  // by 2^1, giving 0.5, and the other member multiplies 0.75 by 2^-2, giving 0.1875. The float
  // models spell out the same two values.
  const double r1 = 0.5, ma = 0.75 * 0x1p-2;  // the reciprocal numerators below
  return {
      {"CLaddCLCLU",
       {2, 2},
       2,
       0,
       [](bool s, float* o, const float* const* in, uint32_t n) {
         pick(s, zyl_CLaddCLCLU_flex, ZYL_CLaddCLCLU_strict)(cplx(o), cplx(in[0]), cplx(in[1]), i32(n));
       },
       [](const float* const* in, uint32_t i, double* w, double* sc) {
         for (int j = 0; j < 2; ++j) {
           w[j] = d(in[0][2 * i + j]) + d(in[1][2 * i + j]);
           // A single rounded addition errs in proportion to its result, even after cancellation,
           // so the result itself is the scale.
           sc[j] = std::fabs(w[j]);
         }
       },
       [](const float* const* in, uint32_t i, float* w) {
         for (int j = 0; j < 2; ++j) w[j] = in[0][2 * i + j] + in[1][2 * i + j];
       }},
      {"CLsubCLCLU",
       {2, 2},
       2,
       1,
       [](bool s, float* o, const float* const* in, uint32_t n) {
         pick(s, zyl_CLsubCLCLU_flex, ZYL_CLsubCLCLU_strict)(cplx(o), cplx(in[0]), cplx(in[1]), i32(n));
       },
       [](const float* const* in, uint32_t i, double* w, double* sc) {
         for (int j = 0; j < 2; ++j) {
           w[j] = d(in[0][2 * i + j]) - d(in[1][2 * i + j]);
           sc[j] = std::fabs(w[j]);
         }
       },
       [](const float* const* in, uint32_t i, float* w) {
         for (int j = 0; j < 2; ++j) w[j] = in[0][2 * i + j] - in[1][2 * i + j];
       }},
      {"CLmpyCLVSU",
       {2, 1},
       2,
       0,
       [](bool s, float* o, const float* const* in, uint32_t n) {
         pick(s, zyl_CLmpyCLVSU_flex, ZYL_CLmpyCLVSU_strict)(cplx(o), cplx(in[0]), in[1], n);
       },
       [](const float* const* in, uint32_t i, double* w, double* sc) {
         for (int j = 0; j < 2; ++j) {
           // The second input is real, one float per element, so it is indexed by i and multiplies
           // both parts of element i.
           w[j] = d(in[0][2 * i + j]) * d(in[1][i]);
           sc[j] = std::fabs(w[j]);
         }
       },
       [](const float* const* in, uint32_t i, float* w) {
         for (int j = 0; j < 2; ++j) w[j] = P(in[0][2 * i + j], in[1][i]);
       }},
      {"CLmpyCLCSU",
       {2, 2},
       2,
       0,
       [](bool s, float* o, const float* const* in, uint32_t n) {
         pick(s, zyl_CLmpyCLCSU_flex, ZYL_CLmpyCLCSU_strict)(cplx(o), cplx(in[0]), cplx(in[1]), n);
       },
       [](const float* const* in, uint32_t i, double* w, double* sc) {
         const double ar = in[0][2 * i], ai = in[0][2 * i + 1], br = in[1][2 * i], bi = in[1][2 * i + 1];
         w[0] = ar * br - ai * bi;
         w[1] = ar * bi + ai * br;
         // The two products may nearly cancel while each keeps its own rounding error, so the
         // tolerance follows the sum of their magnitudes and not the possibly tiny result.
         sc[0] = std::fabs(ar * br) + std::fabs(ai * bi);
         sc[1] = std::fabs(ar * bi) + std::fabs(ai * br);
       },
       [](const float* const* in, uint32_t i, float* w) {
         const float ar = in[0][2 * i], ai = in[0][2 * i + 1], br = in[1][2 * i], bi = in[1][2 * i + 1];
         // Both products are rounded before the subtraction, which is the flexible variant's
         // order. The strict variant fuses one of them and is modelled by model_product instead.
         w[0] = P(ar, br) - P(ai, bi);
         w[1] = P(ar, bi) + P(ai, br);
       }},
      {"CLmacCLLU",
       {2, 2},
       2,
       -1,
       [](bool s, float* o, const float* const* in, uint32_t n) {
         // The member adds into its output, so the accumulator is loaded from in[0] first: 8 * n
         // bytes are n elements of two floats. in[0] stays unchanged, and ref and model can still
         // read the starting value from it.
         std::memcpy(o, in[0], 8 * n);
         pick(s, zyl_CLmacCLLU_flex, ZYL_CLmacCLLU_strict)(cplx(o), cplx(in[1]), -0.625f, n);
       },
       [](const float* const* in, uint32_t i, double* w, double* sc) {
         for (int j = 0; j < 2; ++j) {
           w[j] = d(in[0][2 * i + j]) - 0.625 * d(in[1][2 * i + j]);
           sc[j] = std::fabs(d(in[0][2 * i + j])) + std::fabs(0.625 * d(in[1][2 * i + j]));
         }
       },
       [](const float* const* in, uint32_t i, float* w) {
         // The starting value enters the fused operation directly, so the result is rounded once.
         for (int j = 0; j < 2; ++j) w[j] = F(in[1][2 * i + j], -0.625f, in[0][2 * i + j]);
       }},
      {"CLmacCLCLU",
       {2, 2, 2},
       2,
       -1,
       [](bool s, float* o, const float* const* in, uint32_t n) {
         // The first input is the starting accumulator here too; the factors are in[1] and in[2].
         std::memcpy(o, in[0], 8 * n);
         pick(s, zyl_CLmacCLCLU_flex, ZYL_CLmacCLCLU_strict)(cplx(o), cplx(in[1]), cplx(in[2]), n);
       },
       [](const float* const* in, uint32_t i, double* w, double* sc) {
         const double cr = in[0][2 * i], ci = in[0][2 * i + 1];
         const double ar = in[1][2 * i], ai = in[1][2 * i + 1], br = in[2][2 * i], bi = in[2][2 * i + 1];
         w[0] = cr + ar * br - ai * bi;
         w[1] = ci + ai * br + ar * bi;
         sc[0] = std::fabs(cr) + std::fabs(ar * br) + std::fabs(ai * bi);
         sc[1] = std::fabs(ci) + std::fabs(ai * br) + std::fabs(ar * bi);
       },
       [](const float* const* in, uint32_t i, float* w) {
         const float ar = in[1][2 * i], ai = in[1][2 * i + 1], br = in[2][2 * i], bi = in[2][2 * i + 1];
         // The real part takes two fused steps: ar * br goes onto the accumulator, then ai * bi is
         // subtracted from that rounded result. Swapping the steps could change the last bit.
         w[0] = F(-ai, bi, F(ar, br, in[0][2 * i]));
         // The imaginary part is grouped differently from the real one: the product is completed
         // first, ar * bi rounded and ai * br fused onto it, and only then is the accumulator
         // added with a rounding of its own.
         w[1] = F(ai, br, P(ar, bi)) + in[0][2 * i + 1];
       }},
      {"CLmixCLCLSSU",
       {2, 2},
       2,
       1,
       [](bool s, float* o, const float* const* in, uint32_t n) {
         pick(s, zyl_CLmixCLCLSSU_flex, ZYL_CLmixCLCLSSU_strict)(cplx(o), cplx(in[0]), cplx(in[1]), 0.3f, -1.7f, n);
       },
       [](const float* const* in, uint32_t i, double* w, double* sc) {
         for (int j = 0; j < 2; ++j) {
           // The gains are widened from their float values because the member receives floats; the
           // double literal 0.3 differs from 0.3f by more than the rounding being measured.
           const double p = d(in[0][2 * i + j]) * d(0.3f), q = d(in[1][2 * i + j]) * d(-1.7f);
           w[j] = p + q;
           sc[j] = std::fabs(p) + std::fabs(q);
         }
       },
       [](const float* const* in, uint32_t i, float* w) {
         // Only the first input's product is rounded by itself; the second is fused onto it, so
         // exchanging the inputs together with their gains need not give the same bits.
         for (int j = 0; j < 2; ++j) w[j] = F(in[1][2 * i + j], -1.7f, P(in[0][2 * i + j], 0.3f));
       }},
      {"CLdivCLCLU",
       {2, 2},
       2,
       0,
       [](bool s, float* o, const float* const* in, uint32_t n) {
         pick(s, zyl_CLdivCLCLU_flex, ZYL_CLdivCLCLU_strict)(cplx(o), cplx(in[0]), cplx(in[1]), n);
       },
       [](const float* const* in, uint32_t i, double* w, double* sc) {
         const std::complex<double> a(in[0][2 * i], in[0][2 * i + 1]), b(in[1][2 * i], in[1][2 * i + 1]);
         const std::complex<double> q = a / b;
         const double norm = std::norm(b);
         w[0] = q.real();
         w[1] = q.imag();
         // Each part of the quotient is a sum of two products divided by |b|^2. The products can
         // cancel, so their magnitudes, divided by the same norm, set the scale.
         sc[0] = (std::fabs(a.real() * b.real()) + std::fabs(a.imag() * b.imag())) / norm;
         sc[1] = (std::fabs(a.imag() * b.real()) + std::fabs(a.real() * b.imag())) / norm;
       },
       [](const float* const* in, uint32_t i, float* w) {
         const float ar = in[0][2 * i], ai = in[0][2 * i + 1], br = in[1][2 * i], bi = in[1][2 * i + 1];
         // The model multiplies by the conjugate and divides by the squared magnitude. Products,
         // sums and quotients are each rounded separately, with nothing fused, and both parts
         // share this denominator.
         const float dd = P(br, br) + P(bi, bi);
         w[0] = (P(ar, br) + P(ai, bi)) / dd;
         w[1] = (P(ai, br) - P(ar, bi)) / dd;
       }},
      {"CLrecipCLUU",
       {2},
       2,
       0,
       [](bool s, float* o, const float* const* in, uint32_t n) {
         pick(s, zyl_CLrecipCLUU_flex, ZYL_CLrecipCLUU_strict)(cplx(o), cplx(in[0]), 1, n);
       },
       [r1](const float* const* in, uint32_t i, double* w, double* sc) {
         const std::complex<double> q = r1 / std::complex<double>(in[0][2 * i], in[0][2 * i + 1]);
         w[0] = q.real();
         w[1] = q.imag();
         // Neither part subtracts one product from another, so the modulus of the quotient, which
         // is at least as large as either part, is enough as a scale.
         sc[0] = sc[1] = std::abs(q);
       },
       [](const float* const* in, uint32_t i, float* w) {
         const float ir = in[0][2 * i], ii = in[0][2 * i + 1], dd = P(ir, ir) + P(ii, ii);
         w[0] = P(0.5f, ir) / dd;
         // The reciprocal is the conjugate over the squared magnitude, hence the negated numerator
         // for the imaginary part.
         w[1] = P(-0.5f, ii) / dd;
       }},
      {"CLmpy_recipCLLIU",
       {2},
       2,
       0,
       [](bool s, float* o, const float* const* in, uint32_t n) {
         pick(s, zyl_CLmpy_recipCLLIU_flex, ZYL_CLmpy_recipCLLIU_strict)(cplx(o), cplx(in[0]), 0.75f, -2, n);
       },
       [ma](const float* const* in, uint32_t i, double* w, double* sc) {
         const std::complex<double> q = ma / std::complex<double>(in[0][2 * i], in[0][2 * i + 1]);
         w[0] = q.real();
         w[1] = q.imag();
         sc[0] = sc[1] = std::abs(q);
       },
       [](const float* const* in, uint32_t i, float* w) {
         const float ir = in[0][2 * i], ii = in[0][2 * i + 1], dd = P(ir, ir) + P(ii, ii);
         // 0.1875 is 0.75 * 2^-2 and is exact in float, so scaling the gain beforehand adds no
         // rounding.
         w[0] = P(0.1875f, ir) / dd;
         w[1] = P(-0.1875f, ii) / dd;
       }},
      {"CLmpy_shlCLSIU",
       {2},
       2,
       0,
       [](bool s, float* o, const float* const* in, uint32_t n) {
         pick(s, zyl_CLmpy_shlCLSIU_flex, ZYL_CLmpy_shlCLSIU_strict)(cplx(o), cplx(in[0]), 0.3f, 3, n);
       },
       [](const float* const* in, uint32_t i, double* w, double* sc) {
         for (int j = 0; j < 2; ++j) {
           w[j] = d(in[0][2 * i + j]) * d(0.3f) * 8;
           sc[j] = std::fabs(w[j]);
         }
       },
       [](const float* const* in, uint32_t i, float* w) {
         // Multiplying 0.3f by 8 only moves its exponent, so the scaled gain is exact and the
         // sample is rounded once.
         for (int j = 0; j < 2; ++j) w[j] = P(in[0][2 * i + j], 0.3f * 8);
       }},
      {"CLmpy_shlCLSIU_inplace",
       {2},
       2,
       -1,
       [](bool s, float* o, const float* const* in, uint32_t n) {
         // The member has no separate input, so the data is copied into the output buffer before
         // the call, and in[0] remains available for the comparison.
         std::memcpy(o, in[0], 8 * n);
         pick(s, zyl_CLmpy_shlCLSIU_inplace_flex, ZYL_CLmpy_shlCLSIU_inplace_strict)(cplx(o), -1.5f, -4, n);
       },
       [](const float* const* in, uint32_t i, double* w, double* sc) {
         for (int j = 0; j < 2; ++j) {
           w[j] = d(in[0][2 * i + j]) * -1.5 / 16;
           sc[j] = std::fabs(w[j]);
         }
       },
       [](const float* const* in, uint32_t i, float* w) {
         // The shift of -4 divides the gain by 16, giving -0.09375 exactly.
         for (int j = 0; j < 2; ++j) w[j] = P(in[0][2 * i + j], -1.5f / 16);
       }},
      {"CLshlCLUU",
       {2},
       2,
       0,
       [](bool s, float* o, const float* const* in, uint32_t n) {
         pick(s, zyl_CLshlCLUU_flex, ZYL_CLshlCLUU_strict)(cplx(o), cplx(in[0]), 2, n);
       },
       [](const float* const* in, uint32_t i, double* w, double* sc) {
         // The assignment inside fabs fills the value and its scale in one expression; the shift
         // of 2 is a factor of 4.
         for (int j = 0; j < 2; ++j) sc[j] = std::fabs(w[j] = d(in[0][2 * i + j]) * 4);
       },
       [](const float* const* in, uint32_t i, float* w) {
         for (int j = 0; j < 2; ++j) w[j] = P(in[0][2 * i + j], 4);
       }},
      {"CLshrCLUU",
       {2},
       2,
       0,
       [](bool s, float* o, const float* const* in, uint32_t n) {
         pick(s, zyl_CLshrCLUU_flex, ZYL_CLshrCLUU_strict)(cplx(o), cplx(in[0]), 3, n);
       },
       [](const float* const* in, uint32_t i, double* w, double* sc) {
         for (int j = 0; j < 2; ++j) sc[j] = std::fabs(w[j] = d(in[0][2 * i + j]) / 8);
       },
       [](const float* const* in, uint32_t i, float* w) {
         for (int j = 0; j < 2; ++j) w[j] = P(in[0][2 * i + j], 0.125f);
       }},
      {"VLsquaredmagCLIU",
       {2},
       1,
       0,
       [](bool s, float* o, const float* const* in, uint32_t n) {
         pick(s, zyl_VLsquaredmagCLIU_flex, ZYL_VLsquaredmagCLIU_strict)(o, cplx(in[0]), 3, n);
       },
       [](const float* const* in, uint32_t i, double* w, double* sc) {
         w[0] = sc[0] = 64 * (d(in[0][2 * i]) * d(in[0][2 * i]) + d(in[0][2 * i + 1]) * d(in[0][2 * i + 1]));
       },
       [](const float* const* in, uint32_t i, float* w) {
         // The shift scales the parts before they are squared, so 3 gives a factor of 8 on each
         // part and 64 on the result, as in the reference.
         const float re = P(in[0][2 * i], 8), im = P(in[0][2 * i + 1], 8);
         w[0] = F(im, im, P(re, re));
       }},
      {"cvec_Lmpy_conjLLIU",
       {2, 2},
       2,
       1,
       [](bool s, float* o, const float* const* in, uint32_t n) {
         pick(s, zyl_cvec_Lmpy_conjLLIU_flex, ZYL_cvec_Lmpy_conjLLIU_strict)(o, in[0], in[1], -1, n);
       },
       [](const float* const* in, uint32_t i, double* w, double* sc) {
         const std::complex<double> a(in[0][2 * i], in[0][2 * i + 1]), b(in[1][2 * i], in[1][2 * i + 1]);
         // A shift of -1 halves both operands, which makes 0.25 on the product.
         const std::complex<double> p = 0.25 * a * std::conj(b);
         w[0] = p.real();
         w[1] = p.imag();
         sc[0] = 0.25 * (std::fabs(a.real() * b.real()) + std::fabs(a.imag() * b.imag()));
         sc[1] = 0.25 * (std::fabs(a.imag() * b.real()) + std::fabs(a.real() * b.imag()));
       },
       [](const float* const* in, uint32_t i, float* w) {
         const float ar = P(in[0][2 * i], 0.5f), ai = P(in[0][2 * i + 1], 0.5f);
         const float br = P(in[1][2 * i], 0.5f), bi = P(in[1][2 * i + 1], 0.5f);
         w[0] = F(ai, bi, P(ar, br));
         // The conjugate turns the imaginary part into ai * br - ar * bi. The first product is
         // rounded and the second is fused onto it with its sign carried by ar.
         w[1] = F(-ar, bi, P(ai, br));
       }},
  };
}

// Runs a member and returns its output window's contents, checking the guards.
std::vector<float> run(const Member& m, bool strict, const std::vector<GuardedWindow*>& in, uint32_t n,
                       std::size_t offset) {
  std::vector<const float*> ptrs;
  for (GuardedWindow* w : in) ptrs.push_back(w->data());
  // The window is sized to exactly the floats the member has to write, so a write beyond the last
  // element falls outside it.
  GuardedWindow out(n * static_cast<uint32_t>(m.out_width), offset);
  m.call(strict, out.data(), ptrs.data(), n);
  // EXPECT and not ASSERT, because the fatal GoogleTest macros return without a value and cannot
  // be used in a function that returns a vector.
  EXPECT_TRUE(out.intact()) << m.name << " n=" << n << " offset=" << offset;
  return std::vector<float>(out.data(), out.data() + n * static_cast<uint32_t>(m.out_width));
}

// Builds fresh inputs for one case. The same arguments give the same seed and so the same data,
// which lets separate cases be reproduced.
std::vector<std::unique_ptr<GuardedWindow>> inputs(const Member& m, uint32_t n, std::size_t offset, bool specials) {
  std::vector<std::unique_ptr<GuardedWindow>> in;
  for (std::size_t k = 0; k < m.in_width.size(); ++k) {
    const std::size_t count = n * static_cast<std::size_t>(m.in_width[k]);
    in.push_back(std::make_unique<GuardedWindow>(count, offset));
    // With at most three inputs and offsets up to 3, 10 * k + offset stays below 100, so no two
    // cases share a seed. For n = 4, input 1 and offset 2 it is 412.
    const auto seed = static_cast<uint32_t>(100 * n + 10 * k + offset);
    in.back()->fill(specials ? vek::test::random_with_specials(count, seed) : vek::test::random_floats(count, seed));
  }
  return in;
}
// The pointers are borrowed: the vector of owners must outlive their use, as it does in both
// tests, where it is a named local.
std::vector<GuardedWindow*> raw(const std::vector<std::unique_ptr<GuardedWindow>>& v) {
  std::vector<GuardedWindow*> r;
  for (const auto& w : v) r.push_back(w.get());
  return r;
}

// The product in the order each variant documents: rounded products, the strict
// real part fused.
std::vector<float> model_product(bool strict, const float* a, const float* b, uint32_t n) {
  std::vector<float> out(2 * n);
  for (uint32_t i = 0; i < n; ++i) {
    const float ar = a[2 * i], ai = a[2 * i + 1], br = b[2 * i], bi = b[2 * i + 1];
    // ai * bi is rounded on its own in both variants. They differ only in whether ar * br is
    // rounded before the subtraction or fused into it; the imaginary part is common to both.
    const float re_right = rounded_product(ai, bi);
    out[2 * i] = strict ? std::fma(ar, br, -re_right) : rounded_product(ar, br) - re_right;
    out[2 * i + 1] = rounded_product(ar, bi) + rounded_product(ai, br);
  }
  return out;
}

TEST(CLFamily, StrictMatchesFlexibleExceptTheFusedProduct) {
  for (const Member& m : members()) {
    // Counts are multiples of four and the offset is 0, the only combinations for which these
    // tests run a strict member on data.
    for (uint32_t n = 4; n <= 84; n += 4) {
      const auto in = inputs(m, n, 0, true);
      const auto flex = run(m, false, raw(in), n, 0);
      const auto strict = run(m, true, raw(in), n, 0);
      // The fused real part can differ from the flexible one in its last bit, so for this member
      // each variant is held to its own model instead of to the other.
      if (std::string(m.name) == "CLmpyCLCSU") {
        EXPECT_TRUE(vek::test::same_values(flex, model_product(false, in[0]->data(), in[1]->data(), n))) << n;
        EXPECT_TRUE(vek::test::same_values(strict, model_product(true, in[0]->data(), in[1]->data(), n))) << n;
      } else {
        EXPECT_TRUE(vek::test::same_values(flex, strict)) << m.name << " n=" << n;
      }
    }
  }
}

TEST(CLFamily, EveryElementwiseMemberMatchesDoublePrecisionInItsRounding) {
  for (const Member& m : members()) {
    for (uint32_t n = 0; n <= 100; ++n) {
      for (std::size_t offset : {0u, 1u, 2u, 3u}) {
        for (bool strict : {false, true}) {
          // Strict variants are left out for unaligned windows and for counts that are not
          // multiples of four; the flexible ones run at every count from 0 to 100 and every
          // offset.
          if (strict && (offset != 0 || n % 4 != 0)) continue;
          const std::string where = std::string(m.name) + " n=" + std::to_string(n) +
                                    " offset=" + std::to_string(offset) + (strict ? " strict" : " flex");
          // Inputs are rebuilt for each variant because the in-place call at the end of the loop
          // body overwrites one of them.
          const auto in = inputs(m, n, offset, false);
          std::vector<const float*> ptrs;
          for (const auto& w : in) ptrs.push_back(w->data());
          const auto got = run(m, strict, raw(in), n, offset);
          for (uint32_t i = 0; i < n; ++i) {
            double want[2], scale[2];
            m.ref(ptrs.data(), i, want, scale);
            float exact[2];
            m.model(ptrs.data(), i, exact);
            for (int j = 0; j < m.out_width; ++j) {
              const float g = got[i * static_cast<uint32_t>(m.out_width) + static_cast<uint32_t>(j)];
              ASSERT_TRUE(close_to(g, want[j], scale[j]))
                  << where << " i=" << i << " part " << j << ": " << g << " want " << want[j];
              // The model describes the flexible rounding of this member, so its strict variant is
              // compared with the double reference only.
              if (strict && std::string(m.name) == "CLmpyCLCSU") continue;
              ASSERT_TRUE(vek::test::same_value(g, exact[j]))
                  << where << " i=" << i << " part " << j << ": " << g << " in its rounding " << exact[j];
            }
          }
          // The output may be the input it shares a shape with.
          if (m.alias < 0 || n == 0) continue;
          // This must come after the comparisons above: ref and model read their inputs through
          // ptrs, and the call replaces one of those inputs. The expected result survives in got,
          // which is a copy.
          GuardedWindow& shared = *in[static_cast<std::size_t>(m.alias)];
          std::vector<const float*> aliased = ptrs;
          m.call(strict, shared.data(), aliased.data(), n);
          // The length is that of the output, not of the window. The squared magnitude writes n
          // floats into an input of 2n, so only the first half is compared.
          EXPECT_TRUE(vek::test::bit_equal(shared.data(), got.data(), got.size())) << where << " in place";
          EXPECT_TRUE(shared.intact()) << where;
        }
      }
    }
  }
}

// The four mixes on one input array at stride S, both variants where the
// contract allows, against double sums and bit for bit against the fused
// accumulation in input order.
struct Mix {
  const char* name;
  // The coefficients are stored output after output: output o uses c[o * inputs] up to c[o *
  // inputs + inputs - 1].
  int inputs, outputs;
  // o1 is null for a mix with one output, and that entry's lambda does not pass it on.
  std::function<void(bool strict, zyl_cplx* o0, zyl_cplx* o1, const zyl_cplx* in, const float* c, uint32_t n)> call;
};
std::vector<Mix> mixes() {
  return {
      {"CLmix4CL4SU", 4, 1,
       [](bool s, zyl_cplx* o0, zyl_cplx*, const zyl_cplx* in, const float* c, uint32_t n) {
         pick(s, zyl_CLmix4CL4SU_flex, ZYL_CLmix4CL4SU_strict)(o0, in, c, n);
       }},
      {"CLCLmix4CL8SU", 4, 2,
       [](bool s, zyl_cplx* o0, zyl_cplx* o1, const zyl_cplx* in, const float* c, uint32_t n) {
         pick(s, zyl_CLCLmix4CL8SU_flex, ZYL_CLCLmix4CL8SU_strict)(o0, o1, in, c, n);
       }},
      {"CLCLmix6CL12SU", 6, 2,
       [](bool s, zyl_cplx* o0, zyl_cplx* o1, const zyl_cplx* in, const float* c, uint32_t n) {
         pick(s, zyl_CLCLmix6CL12SU_flex, ZYL_CLCLmix6CL12SU_strict)(o0, o1, in, c, n);
       }},
      {"CLCLmix7CL14SU", 7, 2,
       [](bool s, zyl_cplx* o0, zyl_cplx* o1, const zyl_cplx* in, const float* c, uint32_t n) {
         pick(s, zyl_CLCLmix7CL14SU_flex, ZYL_CLCLmix7CL14SU_strict)(o0, o1, in, c, n);
       }},
  };
}

// Returns the outputs one after the other, so float f of output o is at 2 * n * o + f, the
// position the test reads.
std::vector<float> run_mix(const Mix& m, bool strict, const float* in, const float* c, uint32_t n, std::size_t offset) {
  GuardedWindow out0(2 * n, offset), out1(2 * n, offset);
  m.call(strict, cplx(out0.data()), m.outputs == 2 ? cplx(out1.data()) : nullptr, cplx(in), c, n);
  EXPECT_TRUE(out0.intact() && out1.intact()) << m.name << " n=" << n << " offset=" << offset;
  std::vector<float> r(out0.data(), out0.data() + 2 * n);
  if (m.outputs == 2) r.insert(r.end(), out1.data(), out1.data() + 2 * n);
  return r;
}

TEST(CLFamily, MixesAddTheirInputsInOrderAtTheirStride) {
  // 2 * 77 + 6 is 160, already a multiple of 8, and half of it is 80: the stride is the count
  // rounded up to a multiple of four.
  EXPECT_EQ(stride_of(77), 80u);
  // Fourteen is what the largest mix needs, seven inputs for two outputs; the smaller ones read a
  // prefix.
  const std::vector<float> c = vek::test::random_floats(14, 5);
  for (const Mix& m : mixes()) {
    for (uint32_t n = 0; n <= 100; ++n) {
      const uint32_t s = stride_of(n);
      for (std::size_t offset : {0u, 1u}) {
        // Room for seven inputs whatever the mix, each taking 2 * s floats including the padding
        // between the count and the stride.
        GuardedWindow in(2 * s * 7, offset);
        in.fill(vek::test::random_floats(2 * s * 7, 77 + n));
        for (bool strict : {false, true}) {
          if (strict && (offset != 0 || n % 4 != 0)) continue;
          const auto got = run_mix(m, strict, in.data(), c.data(), n, offset);
          for (int o = 0; o < m.outputs; ++o) {
            for (uint32_t f = 0; f < 2 * n; ++f) {
              double want = 0, scale = 0;
              float in_order = 0;  // c_0 in_0, then + c_j in_j fused
              for (int j = 0; j < m.inputs; ++j) {
                const float cj = c[static_cast<std::size_t>(o * m.inputs + j)];
                // Inputs are a whole stride apart, not n apart. With n = 5 the stride is 8 complex
                // values, so input 2 starts at float 32.
                const float xj = in[2 * s * static_cast<uint32_t>(j) + f];
                want += d(cj) * d(xj);
                scale += std::fabs(d(cj) * d(xj));
                // The first term is a plain rounded product. Fusing it onto the initial 0 would
                // turn a product of -0 into +0.
                in_order = j == 0 ? rounded_product(xj, cj) : std::fma(xj, cj, in_order);
              }
              const float g = got[2 * n * static_cast<uint32_t>(o) + f];
              // Each further input adds a rounding, so the number of inputs is passed along with
              // the scale. The second condition is the stronger one and fixes the order of
              // accumulation.
              ASSERT_TRUE(close_to(g, want, scale, m.inputs) && vek::test::same_value(g, in_order))
                  << m.name << " n=" << n << " offset=" << offset << " strict=" << strict << " output " << o
                  << " float " << f;
            }
          }
        }
        if (n % 4 == 0 && offset == 0) {
          // Variants: same bits on data with NaN and signed zeros.
          in.fill(vek::test::random_with_specials(2 * s * 7, 99 + n));
          EXPECT_TRUE(vek::test::same_values(run_mix(m, false, in.data(), c.data(), n, 0),
                                             run_mix(m, true, in.data(), c.data(), n, 0)))
              << m.name << " n=" << n;
        }
      }
    }
  }
}

// Four complex values at 32-byte alignment, the smallest positive count the tests give a strict
// member.
struct alignas(32) Quad {
  float v[8];
};

TEST(CLFamily, EdgeCases) {
  // Division, by zero as well.
  {
    const float a[] = {1, 2}, b[] = {3, 4}, zero[] = {0, 0};
    float q[2];
    // (1 + 2i) / (3 + 4i) is (1 + 2i)(3 - 4i) / 25, that is (11 + 2i) / 25, or 0.44 and 0.08.
    zyl_CLdivCLCLU_flex(cplx(q), cplx(a), cplx(b), 1);
    EXPECT_NEAR(q[0], 0.44f, 1e-7f);
    EXPECT_NEAR(q[1], 0.08f, 1e-7f);
    zyl_CLdivCLCLU_flex(cplx(q), cplx(a), cplx(zero), 1);
    // Neither part may be finite: a zero divisor makes both the numerators and the squared
    // magnitude zero, and 0 / 0 is NaN.
    EXPECT_FALSE(std::isfinite(q[0]) || std::isfinite(q[1]));
  }
  // The reciprocal with r = 2^-1.
  {
    const float x[] = {0, 2};
    float r[2];
    zyl_CLrecipCLUU_flex(cplx(r), cplx(x), 1, 1);
    EXPECT_EQ(r[0], 0.0f);
    // For x = 2i the squared magnitude is 4, so the imaginary part is -0.5 * 2 / 4.
    EXPECT_EQ(r[1], -0.25f);
    zyl_CLrecipCLUU_flex(cplx(r), cplx(x), 0, 1);
    EXPECT_EQ(r[1], -0.5f);
    zyl_CLmpy_recipCLLIU_flex(cplx(r), cplx(x), 3.0f, 2, 1);
    // The numerator is 3 * 2^2 = 12, and -12 * 2 / 4 is -6.
    EXPECT_EQ(r[1], -6.0f);
  }
  // Shifts by zero move bits (NaN payloads included) or leave them; by 3 divide by 8.
  {
    float payload;
    const uint32_t bits = 0x7fc0beefu;
    std::memcpy(&payload, &bits, 4);
    // These values would show arithmetic where a plain move is expected: a NaN with a payload, a
    // negative zero, and 1e-40, which is subnormal and would be lost if subnormals were flushed to
    // zero.
    const Quad in{{payload, -0.0f, 1e-40f, 8.0f, 1, 2, 3, 4}};
    for (bool strict : {false, true}) {
      Quad x = in, y{};
      // Output and input are the same array here, so a zero shift has to leave it as it was.
      pick(strict, zyl_CLshlCLUU_flex, ZYL_CLshlCLUU_strict)(cplx(x.v), cplx(x.v), 0, 4);
      EXPECT_TRUE(vek::test::bit_equal(x.v, in.v, 8));
      // With a separate output a zero shift still has to copy; y starts as zeros, so returning
      // early would fail the comparison.
      pick(strict, zyl_CLshrCLUU_flex, ZYL_CLshrCLUU_strict)(cplx(y.v), cplx(in.v), 0, 4);
      EXPECT_TRUE(vek::test::bit_equal(y.v, in.v, 8));
      pick(strict, zyl_CLshlCLUU_flex, ZYL_CLshlCLUU_strict)(cplx(y.v), cplx(in.v), 0, 4);
      EXPECT_TRUE(vek::test::bit_equal(y.v, in.v, 8));
      pick(strict, zyl_CLshrCLUU_flex, ZYL_CLshrCLUU_strict)(cplx(y.v), cplx(in.v), 3, 4);
      EXPECT_EQ(y.v[3], 1.0f);
      EXPECT_EQ(y.v[7], 0.5f);
    }
  }
  // The conjugate product scales both operands first.
  {
    const float a[] = {1, 1}, b[] = {1, -1};
    float p[2];
    // A shift of 1 doubles both operands to 2 + 2i and 2 - 2i. The first times the conjugate of
    // the second is (2 + 2i)^2 = 8i, four times the unscaled product.
    zyl_cvec_Lmpy_conjLLIU_flex(p, a, b, 1, 1);
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[1], 8.0f);
  }
  // The squared magnitude with k = -1.
  {
    const float x[] = {3, 4};
    float m;
    zyl_VLsquaredmagCLIU_flex(&m, cplx(x), -1, 1);
    // The parts are halved to 1.5 and 2 before squaring: 2.25 + 4 = 6.25.
    EXPECT_EQ(m, 6.25f);
  }
  // The seven-input coefficients pick inputs, aligned (strict mix inside) or not.
  {
    // The first seven coefficients select inputs 0 and 6 for the first output, the last seven
    // select input 1 for the second.
    const float c[14] = {1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0};
    // Both counts have the stride 80, so the inputs lie at the same places and only the count
    // differs.
    for (uint32_t n : {77u, 80u}) {
      const uint32_t s = stride_of(n);
      GuardedWindow in(2 * s * 7, 0);
      in.fill(vek::test::random_floats(2 * s * 7, 3));
      for (bool strict : {false, true}) {
        if (strict && n % 4 != 0) continue;
        GuardedWindow out0(2 * n, 0), out1(2 * n, 0);
        pick(strict, zyl_CLCLmix7CL14SU_flex, ZYL_CLCLmix7CL14SU_strict)(cplx(out0.data()), cplx(out1.data()),
                                                                         cplx(in.data()), c, n);
        for (uint32_t f = 0; f < 2 * n; ++f) {
          // Exact equality holds because unit gains and zero gains on finite data add no rounding;
          // the single addition is rounded as the plain float sum is.
          ASSERT_EQ(out0[f], in[f] + in[2 * s * 6 + f]) << n << " " << f;
          ASSERT_EQ(out1[f], in[2 * s + f]) << n << " " << f;
        }
        EXPECT_TRUE(out0.intact() && out1.intact());
      }
    }
  }
  // Counts of 0 or below write nothing.
  {
    // The window has no usable floats, so a single write by one of these calls would land outside
    // it.
    GuardedWindow out(0, 0);
    const float a[] = {1, 2};
    zyl_CLaddCLCLU_flex(cplx(out.data()), cplx(a), cplx(a), -1);
    ZYL_CLsubCLCLU_strict(cplx(out.data()), cplx(a), cplx(a), -4);
    // a holds only one complex value, far fewer inputs and coefficients than this mix takes for a
    // positive count, so a count of 0 has to return before reading them.
    zyl_CLCLmix7CL14SU_flex(cplx(out.data()), cplx(out.data()), cplx(a), a, 0);
    zyl_CLdivCLCLU_flex(cplx(out.data()), cplx(a), cplx(a), 0);
    zyl_CLshrCLUU_flex(cplx(out.data()), cplx(a), 0, 0);
    EXPECT_TRUE(out.intact());
  }
  // NaN in a product's operand stays NaN in both variants.
  {
    Quad a{{kNan, 1, 2, 3, 4, 5, 6, 7}}, b{{1, 1, 1, 1, 1, 1, 1, 1}}, p{}, q{};
    zyl_CLmpyCLCSU_flex(cplx(p.v), cplx(a.v), cplx(b.v), 4);
    ZYL_CLmpyCLCSU_strict(cplx(q.v), cplx(a.v), cplx(b.v), 4);
    // The NaN is only in the real part of a, but that part enters both parts of the product, so
    // both must be NaN.
    EXPECT_TRUE(std::isnan(p.v[0]) && std::isnan(q.v[0]) && std::isnan(p.v[1]) && std::isnan(q.v[1]));
    // The neighbouring element is unaffected: (2 + 3i)(1 + i) has the real part 2 - 3 = -1, exact
    // with or without fusing, so the variants agree here.
    EXPECT_EQ(p.v[2], q.v[2]);
  }
}

}  // namespace
