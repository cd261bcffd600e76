// The fast maths against double-precision libm over their domains, their
// exact identities and edge values, the vector forms against the scalar one
// bit for bit, and the division against a / b.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "fast_math.h"  // the core's partition-level log2, which hdr_Plog2P follows
#include "vek/level_math.h"

namespace {

// Fixed by bit pattern: 0x3f7ffffe is 1 - 2^-23, two float steps below 1, and 0xbf7ffffe is its
// negative.
static_assert(VEK_NORM_LOG_ABOVE_FLOOR == std::bit_cast<float>(0xbf7ffffeu));
static_assert(VEK_NORM_LOG_BELOW_CEILING == std::bit_cast<float>(0x3f7ffffeu));

// Log-spaced positive floats from 2^lo to 2^hi.
std::vector<float> log_spaced(int lo, int hi, int per_octave) {
  std::vector<float> v;
  // The 0.37 moves samples off exact powers of two, where an approximation may be exact and hide
  // its error. The exponents run from lo + 0.37 / per_octave to hi - 0.63 / per_octave, so 2^hi is
  // never reached.
  for (int i = lo * per_octave; i < hi * per_octave; ++i)
    v.push_back(static_cast<float>(std::exp2(static_cast<double>(i) / per_octave + 0.37 / per_octave)));
  return v;
}

TEST(Pow2, WithinItsErrorOfExp2OverTheWholeDomain) {
  double worst = 0.0;
  // The step is slightly more than 1/1024, so each octave meets different fractional parts instead
  // of repeating the same 1024.
  for (double x = -126.0; x < 128.0; x += 0.000977) {
    const float xf = static_cast<float>(x);
    // The reference uses the rounded xf, so the conversion to float does not count as kernel
    // error.
    const double want = std::exp2(double{xf});
    worst = std::max(worst, std::fabs(double{VEK_CPDP_PVT_hdr_P2powP(xf)} / want - 1.0));
  }
  EXPECT_LT(worst, 6.9e-4);
}

TEST(Pow2, ExactAtIntegersAndShiftedByWholePowersBitForBit) {
  // These are the exponents of the normal floats, so ldexp gives neither a subnormal nor infinity.
  for (int n = -126; n <= 127; ++n)
    ASSERT_EQ(VEK_CPDP_PVT_hdr_P2powP(static_cast<float>(n)), std::ldexp(1.0f, n)) << n;
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> frac(-1.0f, 1.0f);
  std::uniform_int_distribution<int> shift(-100, 100);
  for (int i = 0; i < 20000; ++i) {
    const float x = frac(gen);
    const int k = shift(gen);
    const float moved = x + static_cast<float>(k);
    // Near 100 floats are 2^-17 apart, so adding k can round away low bits of x. The kernel would
    // then see another fraction and the bits could rightly differ.
    if (moved - static_cast<float>(k) != x) continue;  // x + k not exact
    ASSERT_EQ(std::bit_cast<uint32_t>(VEK_CPDP_PVT_hdr_P2powP(moved)),
              std::bit_cast<uint32_t>(std::ldexp(VEK_CPDP_PVT_hdr_P2powP(x), k)))
        << x << " + " << k;
  }
}

TEST(Pow2, EdgeValues) {
  EXPECT_EQ(VEK_CPDP_PVT_hdr_P2powP(0.0f), 1.0f);
  EXPECT_EQ(VEK_CPDP_PVT_hdr_P2powP(-1.0f), 0.5f);
  // The kernel's own value, not the root of 2: it lies about 6e-6 below 1.4142136.
  EXPECT_NEAR(VEK_CPDP_PVT_hdr_P2powP(0.5f), 1.4142075f, 1e-7f);
  // The second argument multiplies the exponent: 2^(-2 * 0.5) is 0.5, whereas scaling the result
  // would give 0.125.
  EXPECT_EQ(VEK_CPDP_PVT_hdr_P2powLP(-2.0f, 0.5f), 0.5f);
}

// Every vector form gives the scalar kernel's bits, over the domain and for
// every remainder, also in place; the end pointer is returned.
TEST(Pow2, VectorFormsMatchTheScalarKernelBitForBit) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> dist(-126.0f, 127.9f);
  for (uint32_t count = 0; count <= 83; ++count) {
    // The extra element holds 7 as a sentinel, so a write past count shows up below.
    std::vector<float> in(count), out(count + 1, 7.0f);
    for (float& v : in) v = dist(gen);
    const float scale = 0.75f;
    ASSERT_EQ(VEK_CPDP_PVT_hdr_vec_P2powPLPU(out.data(), in.data(), count, scale), out.data() + count);
    for (uint32_t i = 0; i < count; ++i)
      ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(VEK_CPDP_PVT_hdr_P2powLP(in[i], scale)))
          << "count " << count << " element " << i;
    EXPECT_EQ(out[count], 7.0f);
    // The four-wide form takes no scale and is tried on multiples of four only. Its results are
    // compared with the kernel on in, because inplace has been overwritten.
    if (count % 4 == 0) {
      std::vector<float> inplace = in;
      ASSERT_EQ(hdr_vec4_P2powPLPU(inplace.data(), inplace.data(), count), inplace.data() + count);
      for (uint32_t i = 0; i < count; ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(inplace[i]), std::bit_cast<uint32_t>(VEK_CPDP_PVT_hdr_P2powP(in[i])));
    }
  }
}

TEST(Log2, QuadraticAndCubicWithinTheirErrorsOverTheWholeRange) {
  double quadratic = 0.0, cubic = 0.0;
  for (const float x : log_spaced(-126, 127, 4096)) {
    const double want = std::log2(double{x});
    // The error is absolute because log2 passes through 0 at x = 1, where a relative error would
    // have no bound.
    quadratic = std::max(quadratic, std::fabs(double{VEK_CPDP_PVT_hdr_Plog2P(x)} - want));
    cubic = std::max(cubic, std::fabs(double{VEK_CPDP_PVT_hdr_Plog2P_poly3(x)} - want));
  }
  EXPECT_LT(quadratic, 0.0077);
  EXPECT_LT(cubic, 9e-4);
}

TEST(Log2, ExactAtPowersOfTwoAndLikeThePartitionLevels) {
  EXPECT_NEAR(VEK_CPDP_PVT_hdr_Plog2P(1.0f), 0.0f, 1e-6f);
  EXPECT_NEAR(VEK_CPDP_PVT_hdr_Plog2P(0.5f), -1.0f, 1e-6f);
  // Equality is by bits, so a change to either log2 has to be made in the other as well.
  for (const float x : log_spaced(-40, 40, 64))
    ASSERT_EQ(std::bit_cast<uint32_t>(VEK_CPDP_PVT_hdr_Plog2P(x)), std::bit_cast<uint32_t>(vek::core::log2_fast(x)))
        << x;
}

TEST(Atan2, WithinItsErrorInTurnsAllRoundTheCircle) {
  double worst = 0.0;
  for (int i = 0; i < 20000; ++i) {
    // The half step keeps every angle off the axes, which the edge value test covers exactly.
    const double angle = -M_PI + 2.0 * M_PI * (i + 0.5) / 20000.0;
    for (const double radius : {1e-3, 1.0, 250.0}) {
      const float y = static_cast<float>(radius * std::sin(angle)), x = static_cast<float>(radius * std::cos(angle));
      // The kernel answers in turns, hence the division by 2 pi.
      double e = double{VEK_CPDP_PVT_hdr_Latan2PP(y, x)} - std::atan2(double{y}, double{x}) / (2.0 * M_PI);
      e -= std::round(e);  // -0.5 and 0.5 are the same direction
      worst = std::max(worst, std::fabs(e));
    }
  }
  EXPECT_LT(worst, 6.3e-4);
}

TEST(Atan2, EdgeValuesAndTheOrigin) {
  EXPECT_EQ(VEK_CPDP_PVT_hdr_Latan2PP(0.0f, 1.0f), 0.0f);
  EXPECT_EQ(VEK_CPDP_PVT_hdr_Latan2PP(1.0f, 0.0f), 0.25f);
  EXPECT_EQ(VEK_CPDP_PVT_hdr_Latan2PP(0.0f, -1.0f), 0.5f);
  // The true direction is -0.375 turns; the expected value includes the approximation's error of
  // about 4.6e-4, inside the bound above.
  EXPECT_NEAR(VEK_CPDP_PVT_hdr_Latan2PP(-1.0f, -1.0f), -0.3754578f, 1e-7f);
  EXPECT_EQ(VEK_CPDP_PVT_hdr_Latan2PP(0.0f, 0.0f), 0.0f);  // not 0/0
}

TEST(InverseCubeRoot, IsTheCubeRootsReciprocal) {
  // The product equals 1 plus the relative error, so one tolerance serves results from 100 down to
  // 0.01.
  for (const float x : {1e-6f, 0.125f, 1.0f, 27.0f, 1e6f})
    EXPECT_NEAR(VEK_CPDP_PVT_hdr_PinvcubrtP(x) * std::cbrt(x), 1.0f, 1e-6f) << x;
}

// The exact sums: powers 10^(13 a / 10) added, loudnesses 2^(a / 0.0429553).
TEST(LogAdditions, WithinTheirErrorsOfTheExactSumsInsideTheRange) {
  double power = 0.0, loudness = 0.0;
  for (int i = 0; i <= 400; ++i)
    for (int j = 0; j <= 400; ++j) {
      const float a = -1.0f + 0.005f * static_cast<float>(i), b = -1.0f + 0.005f * static_cast<float>(j);
      const double m = std::max(double{a}, double{b}), d = std::fabs(double{a} - double{b});
      // The larger term is factored out, leaving a correction that depends on the distance d
      // alone. At d = 0 it is log10(2) / 13 = 0.0231559, the step EdgeValues expects for equal
      // inputs.
      const double p = m + std::log10(1.0 + std::pow(10.0, -13.0 * d)) / 13.0;
      const double l = m + 0.0429553 * std::log2(1.0 + std::exp2(-d / 0.0429553));
      // Sums above 1 are left out because the result is limited there: two inputs of 1 would
      // exactly give 1.023, but must not exceed 1.
      if (p >= -1.0 && p <= 1.0)
        power = std::max(power, std::fabs(double{VEK_CPDP_PVT_power_log_add(a, b)} - p));
      if (l >= -1.0 && l <= 1.0)
        loudness = std::max(loudness, std::fabs(double{VEK_CPDP_PVT_ldn_norm_log_sone_add(a, b)} - l));
    }
  EXPECT_LT(power, 3.4e-4);
  EXPECT_LT(loudness, 6.2e-4);
}

TEST(LogAdditions, EdgeValues) {
  for (const float a : {-0.5f, 0.0f, 0.3f}) EXPECT_NEAR(VEK_CPDP_PVT_power_log_add(a, a), a + 0.0231559f, 1e-6f);
  // At a distance of 2/13 the smaller power is a hundredth of the larger. The exact correction,
  // log10(1.01) / 13 = 3.3e-4, is dropped, which accounts for nearly all of the allowed error.
  EXPECT_EQ(VEK_CPDP_PVT_power_log_add(0.15384616f, 0.0f), 0.15384616f);
  EXPECT_EQ(VEK_CPDP_PVT_power_log_add(-0.2f, -0.2f - 0.3f), -0.2f);
  EXPECT_GE(VEK_CPDP_PVT_power_log_add(-1.0f, -1.0f), -1.0f);
  EXPECT_LE(VEK_CPDP_PVT_power_log_add(1.0f, 1.0f), 1.0f);
  EXPECT_NEAR(VEK_CPDP_PVT_ldn_norm_log_sone_add(-1.0f, -1.0f), -0.957f, 1e-6f);
  // Here too the smaller loudness is a hundredth of the larger, and the dropped correction is
  // about 6.2e-4.
  EXPECT_EQ(VEK_CPDP_PVT_ldn_norm_log_sone_add(0.2854f, 0.0f), 0.2854f);
  EXPECT_EQ(VEK_CPDP_PVT_ldn_norm_log_sone_add(-0.1f, 0.5f), 0.5f);
}

TEST(Smoothing, EachSegmentOfTheThreeForms) {
  // With y at 0 the expected values work out as 1 - 0.1 = 0.9, 0.1 * 0.5 = 0.05, a fall of 1 held
  // to 0.01, and -0.02 * 0.2 = -0.004.
  const float p4[4] = {-0.1f, -0.01f, 0.5f, 0.2f};
  // Forms 2 and 3 share these parameters and agree at y = 0 for x of -0.2 and 0.4.
  const float p5[5] = {-0.05f, 0.5f, 0.25f, 0.1f, -0.02f};
  struct Row {
    int form;
    float y, x, want;
  };
  const Row rows[] = {
      {1, 0.0f, 1.0f, 0.9f},      {1, 0.0f, 0.1f, 0.05f},    {1, 0.0f, -1.0f, -0.01f}, {1, 0.0f, -0.02f, -0.004f},
      {2, 0.0f, -0.2f, -0.1f},    {2, 0.0f, -0.02f, -0.01f}, {2, 0.0f, 0.1f, 0.02f},   {2, 0.0f, 0.4f, 0.36f},
      {3, 0.1f, 0.2f, 0.102f},    {3, 0.0f, -0.2f, -0.1f},   {3, 0.0f, 0.4f, 0.36f},
  };
  for (const Row& r : rows) {
    const float got = r.form == 1   ? VEK_CPDP_PVT_log_smoothing_approximation(p4, r.y, r.x)
                      : r.form == 2 ? VEK_CPDP_PVT_log_smoothing_approximation2(p5, r.y, r.x)
                                    : VEK_CPDP_PVT_log_smoothing_approximation3(p5, r.y, r.x);
    EXPECT_NEAR(got, r.want, 1e-7f) << "form " << r.form << " y " << r.y << " x " << r.x;
  }
}

TEST(Units, SoneCountsInNormLogSone) {
  // Zero sones have no logarithm, so entry 0 holds the floor; the formula below starts at 1.
  EXPECT_EQ(VEK_CPDP_PVT_A_QZ_SONE_TO_NORM_LOG_SONE[0], -1.0f);
  EXPECT_EQ(VEK_CPDP_PVT_A_QZ_SONE_TO_NORM_LOG_SONE[1], 0.0f);
  for (int k = 1; k <= 40; ++k)
    EXPECT_NEAR(VEK_CPDP_PVT_A_QZ_SONE_TO_NORM_LOG_SONE[k], 0.0429553 * std::log2(k), 1e-7) << k;
  EXPECT_NEAR(VEK_CPDP_PVT_A_QZ_SONE_TO_NORM_LOG_SONE[3], 0.0680825f, 1e-7f);
  EXPECT_NEAR(VEK_CPDP_PVT_A_QZ_SONE_TO_NORM_LOG_SONE[40], 0.228605f, 1e-6f);
}

// ---- division ------------------------------------------------------------------------

TEST(Division, WithinOneMillionthOfTheQuotientBelowOne) {
  std::mt19937 gen(11);
  // Drawing the exponent uniformly gives small divisors as many samples as large ones.
  std::uniform_real_distribution<double> exponent(std::log2(5e-9), 0.0), share(-1.0, 1.0);
  double worst = 0.0;
  for (int i = 0; i < 200000; ++i) {
    const float b = static_cast<float>(std::exp2(exponent(gen)));
    const float a = static_cast<float>(share(gen) * double{b});
    // Rounding to float can bring b down to the cutoff or a up to b. Those cases return 0 or a
    // limit and belong to EdgeCases.
    if (!(b > 5e-9f) || !(std::fabs(a) < b)) continue;
    const double q = double{a} / double{b};
    const double got = VEK_CPDP_PVT_newton_raphson_div(a, b);
    worst = std::max(worst, std::fabs(got - q) / std::max(std::fabs(q), 1e-30));
  }
  EXPECT_LT(worst, 1e-6);
}

// Divisors of 1 and more are normalised too (down by up to 2^60): 2.5 / 3 is
// 0.8333, not the -1 an unnormalised start gives.
TEST(Division, DivisorsAboveOneAreNormalisedToo) {
  EXPECT_NEAR(VEK_CPDP_PVT_newton_raphson_div(2.5f, 3.0f), 2.5 / 3.0, 1e-6);
  std::mt19937 gen(12);
  std::uniform_real_distribution<double> exponent(0.0, 60.0), share(-1.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    const float b = static_cast<float>(std::exp2(exponent(gen)));
    const float a = static_cast<float>(share(gen) * double{b});
    if (!(std::fabs(a) < b)) continue;
    const double q = double{a} / double{b};
    // Relative for quotients above 1e-3, and a fixed 1e-9 below that.
    ASSERT_NEAR(VEK_CPDP_PVT_newton_raphson_div(a, b), q, 1e-6 * std::max(std::fabs(q), 1e-3)) << a << " / " << b;
  }
}

TEST(Division, EdgeCases) {
  // A divisor of 5e-9 or less gives 0, the boundary included, instead of a huge quotient.
  EXPECT_EQ(VEK_CPDP_PVT_newton_raphson_div(0.3f, 1e-9f), 0.0f);
  EXPECT_EQ(VEK_CPDP_PVT_newton_raphson_div(0.3f, 5e-9f), 0.0f);
  // Quotients outside -1 to 1 are held at the nearer limit, with the sign taken from both
  // operands.
  EXPECT_EQ(VEK_CPDP_PVT_newton_raphson_div(-2.0f, 1.0f), -1.0f);
  EXPECT_EQ(VEK_CPDP_PVT_newton_raphson_div(2.0f, 1.0f), 1.0f);
  EXPECT_EQ(VEK_CPDP_PVT_newton_raphson_div(-2.0f, -1.0f), 1.0f);
  EXPECT_EQ(VEK_CPDP_PVT_newton_raphson_div(0.25f, 0.5f), 0.5f);
  EXPECT_EQ(VEK_CPDP_PVT_newton_raphson_div(0.0f, 0.5f), 0.0f);
}

TEST(Division, ShiftBringsTheMagnitudeIntoOneOctaveWithinSixtyDoublings) {
  // x * 2^k lands in [0.5, 1): 0.1 * 8 = 0.8, while 1 itself must be halved. Beyond 60 doublings k
  // stops, so 2^-70 gets 60 instead of 69, as does 0.
  const struct {
    float x;
    int32_t k;
  } rows[] = {{0.75f, 0}, {0.5f, 0}, {1.0f, -1}, {3.0f, -2}, {0.1f, 3}, {0x1p-60f, 59}, {0x1p-70f, 60},
              {0.0f, 60}, {0x1p59f, -60}, {0x1p70f, -60}};
  for (const auto& r : rows) EXPECT_EQ(VEK_CPDP_PVT_newton_raphson_shift(r.x), r.k) << r.x;
  // The result is half the reciprocal, so over this octave it stays within 0.5 to 1: 0.8 gives
  // 0.625.
  for (float x = 0.5f; x < 1.0f; x += 0.001f)
    ASSERT_NEAR(VEK_CPDP_PVT_newton_raphson_recip(x), 0.5 / double{x}, 1e-6) << x;
}

}  // namespace
