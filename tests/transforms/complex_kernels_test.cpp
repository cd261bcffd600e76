// Every complex kernel of both families against a double-precision reference,
// with the buffer contract, the exact scaling and the mirror rule.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "reference_dft.h"
#include "test_buffers.h"
#include "vek/zyl_fft.h"

namespace {

using vek::test::cdouble;
using vek::test::GuardedFloats;

struct KernelSet {
  const char* family;
  uint32_t n;
  zyl_fft_kernel fwd, inv, fwd_s, inv_s;
  double bound;          // largest error relative to the largest output
  bool keeps_input;      // in is left unchanged
  bool alias_ok;         // out == in tolerated
  bool exact_scale;      // the scaled result is the unscaled one times 1/N, bit for bit
  bool exact_constant;   // a constant input gives exactly N c in bin 0 and 0 elsewhere
};

// The 16-point kernels use six-decimal W16 constants, which on their own are up
// to 5e-7 off (0.92388 for cos(pi/8)); random inputs reach about 7e-7.
#define R4_SET(N)                                                                                  \
  {"r4", N, ZYL_r4_fft_##N, ZYL_r4_inv_fft_##N, ZYL_r4_fft_##N##_s, ZYL_r4_inv_fft_##N##_s,        \
   N == 16 ? 8e-7 : 2e-7, N <= 16, N <= 16, true, true},
#define R8_SET(N) \
  {"r8", N, ZYL_r8_fft_##N, ZYL_r8_inv_fft_##N, ZYL_r8_fft_##N##_s, ZYL_r8_inv_fft_##N##_s, 3e-7, N == 64, N == 64, true, true},

// The radix-4 kernels of the other lengths: six-decimal twiddles bound their
// accuracy, 1/N is applied inside the last pass (so it is not an exact final
// product), and the radix-5 constants and the 1/6 folded into the scaled
// 6-point butterfly do not cancel equal inputs exactly.
constexpr bool r4_other_keeps_input(uint32_t n) {
  return n == 6 || n == 12 || n == 15 || n == 20 || n == 24 || n == 30 || n == 40;
}
constexpr bool r4_other_alias_ok(uint32_t n) { return n == 6 || n == 12 || n == 20 || n == 48; }
#define R4_OTHER_SET(N)                                                                            \
  {"r4", N, ZYL_r4_fft_##N, ZYL_r4_inv_fft_##N, ZYL_r4_fft_##N##_s, ZYL_r4_inv_fft_##N##_s, 2e-6, \
   r4_other_keeps_input(N), r4_other_alias_ok(N), false, N % 5 != 0 && N != 6},

// The radix-8 kernels of the other lengths: nearest-float32 twiddles, every
// kernel overwrites in and none tolerates out == in, 1/N is applied inside the
// last pass, and the radix-5 constants do not cancel equal inputs exactly.
#define R8_OTHER_SET(N) \
  {"r8", N, ZYL_r8_fft_##N, ZYL_r8_inv_fft_##N, ZYL_r8_fft_##N##_s, ZYL_r8_inv_fft_##N##_s, 3e-7, false, false, false, N % 5 != 0},

const KernelSet kSets[] = {ZYL_R4_POW2_SIZES(R4_SET) ZYL_R4_OTHER_SIZES(R4_OTHER_SET) ZYL_R8_POW2_SIZES(R8_SET)
                               ZYL_R8_OTHER_SIZES(R8_OTHER_SET)};

std::string name(const KernelSet& s) { return std::string(s.family) + "/" + std::to_string(s.n); }

// Runs kernel on a copy of x with guard words around both buffers.
std::vector<float> run(zyl_fft_kernel kernel, const std::vector<float>& x, uint32_t n_arg, bool* guards_ok = nullptr) {
  GuardedFloats in(x.size()), out(x.size());
  std::copy(x.begin(), x.end(), in.data());
  kernel(out.data(), in.data(), n_arg);
  if (guards_ok) *guards_ok = in.intact() && out.intact();
  return std::vector<float>(out.data(), out.data() + x.size());
}

struct Variant {
  const char* what;
  zyl_fft_kernel KernelSet::*kernel;
  int sign;
  bool scaled;
};
const Variant kVariants[] = {{"forward", &KernelSet::fwd, -1, false},
                             {"inverse", &KernelSet::inv, +1, false},
                             {"forward scaled", &KernelSet::fwd_s, -1, true},
                             {"inverse scaled", &KernelSet::inv_s, +1, true}};

TEST(ComplexKernels, MatchDoublePrecisionDftWithinFamilyBound) {
  for (const KernelSet& s : kSets) {
    const auto x = vek::test::random_floats(2 * s.n, 1000 + s.n);
    for (const Variant& v : kVariants) {
      bool guards_ok = false;
      const auto got = run(s.*v.kernel, x, s.n, &guards_ok);
      const auto want = vek::test::reference_dft(vek::test::to_complex(x.data(), s.n), v.sign,
                                                 v.scaled ? 1.0 / s.n : 1.0);
      EXPECT_LE(vek::test::relative_error(got.data(), want), s.bound) << name(s) << " " << v.what;
      EXPECT_TRUE(guards_ok) << name(s) << " " << v.what << " wrote outside its buffers";
    }
  }
}

TEST(ComplexKernels, ScaledIsUnscaledTimesOneOverNBitForBit) {
  for (const KernelSet& s : kSets) {
    if (!s.exact_scale) continue;
    const auto x = vek::test::random_floats(2 * s.n, 2000 + s.n);
    const float inv_n = 1.0f / static_cast<float>(s.n);
    for (auto [plain, scaled] : {std::pair{s.fwd, s.fwd_s}, std::pair{s.inv, s.inv_s}}) {
      auto want = run(plain, x, s.n);
      for (float& w : want) w *= inv_n;
      EXPECT_TRUE(vek::test::bit_equal(run(scaled, x, s.n).data(), want.data(), want.size())) << name(s);
    }
  }
}

std::vector<float> conj(std::vector<float> v) {
  for (std::size_t i = 1; i < v.size(); i += 2) v[i] = -v[i];
  return v;
}

// Bit for bit, except that an output that is exactly zero may have either sign.
bool equal_but_zero_signs(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const bool zeros = a[i] == 0.0f && b[i] == 0.0f;
    if (!zeros && !vek::test::bit_equal(&a[i], &b[i], 1)) return false;
  }
  return true;
}

bool is_power_of_two(uint32_t n) { return (n & (n - 1)) == 0; }

TEST(ComplexKernels, Radix8InverseIsMirrorImageOfForward) {
  for (const KernelSet& s : kSets) {
    if (std::string(s.family) != "r8") continue;
    const auto x = vek::test::random_floats(2 * s.n, 3000 + s.n);
    for (auto [fwd, inv] : {std::pair{s.fwd, s.inv}, std::pair{s.fwd_s, s.inv_s}}) {
      const auto want = conj(run(fwd, conj(x), s.n));
      EXPECT_TRUE(vek::test::bit_equal(run(inv, x, s.n).data(), want.data(), want.size())) << name(s);
    }
  }
}

// The kernels of the other lengths mirror every output but the sign of an exact
// zero; real inputs and impulses give such zeros.
TEST(ComplexKernels, Radix8OtherLengthsMirrorUpToTheSignOfZeros) {
  for (const KernelSet& s : kSets) {
    if (std::string(s.family) != "r8" || is_power_of_two(s.n)) continue;
    auto real = vek::test::random_floats(2 * s.n, 3500 + s.n);
    for (std::size_t i = 1; i < real.size(); i += 2) real[i] = 0.0f;
    std::vector<float> impulse(2 * s.n, 0.0f);
    impulse[2 * (s.n - 1)] = 1.0f;
    for (const auto& x : {real, impulse})
      for (auto [fwd, inv] : {std::pair{s.fwd, s.inv}, std::pair{s.fwd_s, s.inv_s}})
        EXPECT_TRUE(equal_but_zero_signs(run(inv, x, s.n), conj(run(fwd, conj(x), s.n)))) << name(s);
  }
}

TEST(ComplexKernels, RoundTripsReturnTheInput) {
  for (const KernelSet& s : kSets) {
    const auto x = vek::test::random_floats(2 * s.n, 4000 + s.n);
    const auto xc = vek::test::to_complex(x.data(), s.n);
    EXPECT_LE(vek::test::relative_error(run(s.inv_s, run(s.fwd, x, s.n), s.n).data(), xc), 2 * s.bound) << name(s);
    EXPECT_LE(vek::test::relative_error(run(s.fwd_s, run(s.inv, x, s.n), s.n).data(), xc), 2 * s.bound) << name(s);
  }
}

TEST(ComplexKernels, ImpulsesAndConstantsGiveExactSpectra) {
  for (const KernelSet& s : kSets) {
    const float inv_n = 1.0f / static_cast<float>(s.n);
    std::vector<float> impulse(2 * s.n, 0.0f), constant(2 * s.n, 0.0f);
    impulse[0] = 1.0f;
    for (uint32_t j = 0; j < s.n; ++j) constant[2 * j] = 0.75f;
    for (const Variant& v : kVariants) {
      const float scale = v.scaled ? inv_n : 1.0f;
      const auto flat = run(s.*v.kernel, impulse, s.n);
      const auto peak = run(s.*v.kernel, constant, s.n);
      const float dc = 0.75f * static_cast<float>(s.n) * scale;
      for (uint32_t k = 0; k < s.n; ++k) {
        ASSERT_EQ(flat[2 * k], scale) << name(s) << " " << v.what << " bin " << k;
        ASSERT_EQ(flat[2 * k + 1], 0.0f) << name(s) << " " << v.what << " bin " << k;
        if (s.exact_constant) {
          ASSERT_EQ(peak[2 * k], k == 0 ? dc : 0.0f) << name(s) << " " << v.what << " bin " << k;
          ASSERT_EQ(peak[2 * k + 1], 0.0f) << name(s) << " " << v.what << " bin " << k;
        } else {
          ASSERT_NEAR(peak[2 * k], k == 0 ? dc : 0.0f, s.bound * static_cast<double>(dc)) << name(s) << " " << v.what << " bin " << k;
          ASSERT_NEAR(peak[2 * k + 1], 0.0f, s.bound * static_cast<double>(dc)) << name(s) << " " << v.what << " bin " << k;
        }
      }
    }
  }
}

// A unit impulse at input j gives X[k] = W_N^(j k), scaled for the _s kernels.
void expect_impulse_response(const KernelSet& s, uint32_t j) {
  constexpr double kPi = 3.14159265358979323846;
  std::vector<float> x(2 * s.n, 0.0f);
  x[2 * j] = 1.0f;
  for (const Variant& v : kVariants) {
    const auto got = run(s.*v.kernel, x, s.n);
    const double scale = v.scaled ? 1.0 / s.n : 1.0;
    for (uint32_t k = 0; k < s.n; ++k) {
      const double a = v.sign * 2.0 * kPi * static_cast<double>(static_cast<uint64_t>(j) * k % s.n) / s.n;
      const double tol = 2.0 * s.bound * scale;
      EXPECT_NEAR(got[2 * k], scale * std::cos(a), tol) << name(s) << " " << v.what << " j " << j << " bin " << k;
      EXPECT_NEAR(got[2 * k + 1], scale * std::sin(a), tol) << name(s) << " " << v.what << " j " << j << " bin " << k;
    }
  }
}

TEST(ComplexKernels, ImpulseAtOneGivesTheTwiddles) {
  for (const KernelSet& s : kSets) expect_impulse_response(s, 1);
}

// The last input lies in the last column of the first pass, which a length
// whose column count is not a multiple of four computes outside the lanes or
// in an overlapping last step, and in the last block of every later pass.
TEST(ComplexKernels, ImpulseAtTheLastInputGivesItsTwiddles) {
  for (const KernelSet& s : kSets) expect_impulse_response(s, s.n - 1);
}

TEST(ComplexKernels, SizeArgumentIsIgnored) {
  for (const KernelSet& s : kSets) {
    const auto x = vek::test::random_floats(2 * s.n, 5000 + s.n);
    for (const Variant& v : kVariants) {
      const auto want = run(s.*v.kernel, x, s.n);
      for (uint32_t n_arg : {0u, 7u, 0xFFFFFFFFu})
        EXPECT_TRUE(vek::test::bit_equal(run(s.*v.kernel, x, n_arg).data(), want.data(), want.size()))
            << name(s) << " " << v.what << " n " << n_arg;
    }
  }
}

TEST(ComplexKernels, AliasTolerantSizesWorkInPlaceAndKeepTheirInput) {
  for (const KernelSet& s : kSets) {
    if (!s.alias_ok && !s.keeps_input) continue;
    const auto x = vek::test::random_floats(2 * s.n, 6000 + s.n);
    for (const Variant& v : kVariants) {
      const auto want = run(s.*v.kernel, x, s.n);
      if (s.keeps_input) {
        std::vector<float> in = x, out(x.size());
        (s.*v.kernel)(out.data(), in.data(), s.n);
        EXPECT_TRUE(vek::test::bit_equal(in.data(), x.data(), x.size())) << name(s) << " " << v.what;
      }
      if (s.alias_ok) {
        std::vector<float> buf = x;
        (s.*v.kernel)(buf.data(), buf.data(), s.n);
        EXPECT_TRUE(vek::test::bit_equal(buf.data(), want.data(), want.size())) << name(s) << " " << v.what;
      }
    }
  }
}

TEST(ComplexKernels, TwoPointForwardAndInverseAgree) {
  const auto x = vek::test::random_floats(4, 7);
  EXPECT_TRUE(vek::test::bit_equal(run(ZYL_r4_fft_2, x, 2).data(), run(ZYL_r4_inv_fft_2, x, 2).data(), 4));
  EXPECT_TRUE(vek::test::bit_equal(run(ZYL_r4_fft_2_s, x, 2).data(), run(ZYL_r4_inv_fft_2_s, x, 2).data(), 4));
}

}  // namespace
