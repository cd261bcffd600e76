// The classifier's numeric kit against double-precision references and its
// table of cases.
#include "vec_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The fixed seed makes every run of a test see the same data. Calls that need independent vectors
// pass different seeds, since equal seeds and ranges would give identical values.
std::vector<float> random_vector(std::size_t n, unsigned seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

TEST(VecMath, ReciprocalTableHoldsNearestFloats) {
  // Entry i holds 1 / (i + 1), so a count n is looked up at n - 1: index 2 gives a third and index
  // 255 gives 1/256.
  EXPECT_EQ(VEK_CPDP_PVT_div_table[0], 1.0f);
  EXPECT_EQ(VEK_CPDP_PVT_div_table[2], 0.33333334f);
  EXPECT_EQ(VEK_CPDP_PVT_div_table[255], 0.00390625f);
  for (int i = 0; i < 256; ++i) {
    const double exact = 1.0 / (i + 1);
    const float t = VEK_CPDP_PVT_div_table[i];
    const double error = std::fabs(double(t) - exact);
    // If neither neighbouring float lies closer to the exact quotient, t is the correctly rounded
    // value. The comparison allows equality, so a tie would pass.
    EXPECT_LE(error, std::fabs(double(std::nextafter(t, 2.0f)) - exact)) << i;
    EXPECT_LE(error, std::fabs(double(std::nextafter(t, 0.0f)) - exact)) << i;
  }
}

TEST(VecMath, SumsMatchDoublePrecisionWithTheirShift) {
  const std::vector<float> a = random_vector(200, 1), b = random_vector(200, 2);
  for (uint16_t shift : {uint16_t{0}, uint16_t{3}, uint16_t{20}}) {
    double s = 0, d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
      s += double(a[i]);
      d += double(a[i]) * double(b[i]);
    }
    // The tolerance shrinks with the shift. At shift 20 the sum of 200 values is at most about
    // 1.9e-4, so a fixed 1e-4 would accept badly wrong results. The uint16_t is promoted to int
    // before the minus sign, so the exponent really is negative.
    const double scale = std::ldexp(1.0, -shift);
    EXPECT_NEAR(VEK_CPDP_PVT_mi_vec_sum(a.data(), 200, shift), s * scale, 1e-4 * scale) << shift;
    EXPECT_NEAR(VEK_CPDP_PVT_mi_vec_dot_production(a.data(), b.data(), 200, shift), d * scale, 1e-4 * scale);
  }
  // Counts below 2 give the first term alone.
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_sum(a.data(), 0, 1), a[0] * 0.5f);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_dot_production(a.data(), b.data(), 1, 0), a[0] * b[0]);
}

TEST(VecMath, StatisticsMatchDoublePrecision) {
  // The weights are drawn from 0 to 1, which keeps their sum positive for the divisions by wsum
  // below.
  const std::vector<float> x = random_vector(32, 3, -2.0f, 5.0f), w = random_vector(32, 4, 0.0f, 1.0f);
  double sum = 0, wsum = 0, wx = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sum += double(x[i]);
    wsum += double(w[i]);
    wx += double(w[i]) * double(x[i]);
  }
  const double mean = sum / 32, wmean = wx / wsum;
  double var = 0, wvar = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    var += (double(x[i]) - mean) * (double(x[i]) - mean);
    wvar += double(w[i]) * (double(x[i]) - wmean) * (double(x[i]) - wmean);
  }
  float m = 0, s = 0;
  EXPECT_NEAR(VEK_CPDP_PVT_mi_vec_mean(x.data(), 32), mean, 1e-5);
  VEK_CPDP_PVT_mi_vec_mean_std(x.data(), 32, &m, &s);
  EXPECT_NEAR(m, mean, 1e-5);
  // The deviation divides by the full count of 32, not by 31.
  EXPECT_NEAR(s, std::sqrt(var / 32), 1e-5);
  // The caller supplies the reciprocal of the weight sum as the last argument; both the mean and
  // the deviation are expected to be normalised by it.
  VEK_CPDP_PVT_mi_vec_weighted_mean_std(x.data(), 32, w.data(), &m, &s, static_cast<float>(1.0 / wsum));
  EXPECT_NEAR(m, wmean, 1e-5);
  EXPECT_NEAR(s, std::sqrt(wvar / wsum), 1e-5);
  // Null weights ignore the scale: the plain statistics.
  VEK_CPDP_PVT_mi_vec_weighted_mean_std(x.data(), 32, nullptr, &m, &s, 123.0f);
  EXPECT_NEAR(m, mean, 1e-5);
  EXPECT_NEAR(s, std::sqrt(var / 32), 1e-5);

  const float pair[2] = {1.0f, 3.0f};
  // The mean is 2 and both deviations are 1, so the variance is (1 + 1) / 2 = 1. A divisor of n -
  // 1 would give the square root of 2.
  VEK_CPDP_PVT_mi_vec_mean_std(pair, 2, &m, &s);
  EXPECT_EQ(m, 2.0f);
  EXPECT_EQ(s, 1.0f);
  // The 7s show that a count of 0 still writes both outputs, rather than leaving them as they
  // were.
  m = s = 7.0f;
  VEK_CPDP_PVT_mi_vec_mean_std(pair, 0, &m, &s);
  EXPECT_EQ(m, 0.0f);
  EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_mean(pair, 0), 0.0f);
}

TEST(VecMath, AutocorrelationIsTheNormalisedLaggedMean) {
  const std::vector<float> x = random_vector(40, 5);
  // 45 lags exceed the 40 samples. The reference stays 0 from lag 40 on, so the call has to
  // overwrite the -9 there with zeros.
  for (uint32_t lags : {1u, 25u, 45u}) {
    std::vector<float> r(lags, -9.0f);
    VEK_CPDP_PVT_mi_vec_auto_correlation(x.data(), 40, lags, r.data());
    std::vector<double> ref(lags, 0.0);
    for (uint32_t k = 0; k < lags && k < 40; ++k) {
      for (uint32_t i = 0; i + k < 40; ++i) ref[k] += double(x[i]) * double(x[i + k]);
      // Lag k has 40 - k products, so each lag is a mean over its own number of terms.
      ref[k] /= 40 - k;
    }
    // Dividing by 16 times lag 0 makes the first result 1/16 for any signal that is not silent.
    for (uint32_t k = 0; k < lags; ++k) EXPECT_NEAR(r[k], ref[k] / (16 * ref[0]), 1e-6) << lags << " " << k;
  }
  // Silence makes lag 0 zero, and a plain division would yield NaN. The expected result is zero at
  // every lag.
  const std::vector<float> zeros(10, 0.0f);
  std::vector<float> r(5, -9.0f);
  VEK_CPDP_PVT_mi_vec_auto_correlation(zeros.data(), 10, 5, r.data());
  for (float v : r) EXPECT_EQ(v, 0.0f);
}

// Every lag's products summed in index order in single precision, whether
// its lag is taken four at a time or alone.
TEST(VecMath, AutocorrelationSumsEachLagInIndexOrder) {
  // With 3 samples even 4 lags run past the end, while 256 samples at lag 0 read the last entry of
  // the reciprocal table.
  for (uint32_t n : {3u, 5u, 7u, 64u, 255u, 256u}) {
    const std::vector<float> x = random_vector(n, n);
    // Taken in fours, these counts leave 0, 2 and 1 lags over.
    for (uint32_t lags : {4u, 6u, 25u}) {
      std::vector<float> r(lags, -9.0f), want(lags, 0.0f);
      VEK_CPDP_PVT_mi_vec_auto_correlation(x.data(), n, lags, r.data());
      for (uint32_t k = 0; k < lags && k < n; ++k) {
        float sum = 0.0f;
        for (uint32_t i = 0; i + k < n; ++i) sum += x[i] * x[i + k];
        want[k] = VEK_CPDP_PVT_div_table[n - 1 - k] * sum;
      }
      // The comparison below is exact, so the gain is formed once and multiplied in. Dividing each
      // lag by 16 * want[0] could round differently in the last bit.
      const float g = 1.0f / (16.0f * want[0]);
      for (float& v : want) v *= g;
      EXPECT_EQ(r, want) << n << " " << lags;
    }
  }
}

TEST(VecMath, SearchOperationsFollowTheirCases) {
  const float x[4] = {3, 7, 7, 1};
  // The maximum 7 occurs at indices 1 and 2, and the first one is reported.
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_max_index(x, 4), 1u);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_max_index(x, 1), 0u);
  const float neg[3] = {-0.5f, 2.0f, -4.0f};
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_fabs_max(neg, 3), 4.0f);
  // A count of 0 still reads the first value and returns its magnitude.
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_fabs_max(neg, 0), 0.5f);

  const float p[6] = {1, 2, 5, 5, 3, 1};
  // The last two arguments are the index and the reach on each side. On the plateau 5, 5 only the
  // right-hand index 3 counts as a peak: an equal value may stand to the left but not to the
  // right. The valleys below break ties the same way.
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_check_peak(p, 6, 3, 2), 1);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_check_peak(p, 6, 2, 2), 0);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_check_peak(p, 6, 1, 2), 0);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_check_peak(p, 6, 4, 2), 0);  // window leaves the vector
  // With a reach of 0 there are no neighbours to compare, so the test succeeds.
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_check_peak(p, 6, 2, 0), 1);
  const float v[6] = {5, 4, 1, 1, 3, 6};
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_check_valley(v, 6, 3, 2), 1);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_check_valley(v, 6, 2, 2), 0);
}

TEST(VecMath, BubbleSortEqualsStableSort) {
  const float s[4] = {2, 1, 2, 0};
  float d[4];
  VEK_CPDP_PVT_mi_vec_bubble_sort(s, d, 4);
  EXPECT_EQ(std::vector<float>(d, d + 4), (std::vector<float>{0, 1, 2, 2}));
  for (unsigned seed = 0; seed < 20; ++seed) {
    std::vector<float> x = random_vector(37, seed);
    // Rounding to quarters leaves at most nine distinct values among 37 elements, so ties are
    // certain.
    for (float& f : x) f = std::round(f * 4.0f) * 0.25f;  // many ties
    x[5] = -0.0f;
    x[6] = 0.0f;
    std::vector<float> ref = x;
    std::stable_sort(ref.begin(), ref.end());
    VEK_CPDP_PVT_mi_vec_bubble_sort(x.data(), x.data(), 37);  // in place
    for (std::size_t i = 0; i < x.size(); ++i) {
      // -0.0 and 0.0 compare equal, so only the sign bit shows whether a sort has swapped them.
      EXPECT_EQ(std::signbit(x[i]), std::signbit(ref[i])) << seed << " " << i;
      EXPECT_EQ(x[i], ref[i]);
    }
  }
}

TEST(VecMath, NormBringsTheLargestMagnitudeIntoTheUpperOctave) {
  const float x[2] = {0.25f, -0.125f};
  float y[2] = {9, 9};
  // The last argument caps the shift. One doubling takes 0.25 to 0.5, so the return value is 1;
  // with a cap of 0 the values are copied unscaled.
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_norm(x, y, 2, 10), 1u);
  EXPECT_EQ(y[0], 0.5f);
  EXPECT_EQ(y[1], -0.25f);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_norm(x, y, 2, 0), 0u);
  EXPECT_EQ(y[0], 0.25f);
  const float z[2] = {0, 0};
  y[0] = y[1] = 9;
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_norm(z, y, 2, 10), 0u);
  // For all-zero input the output is left unwritten, so callers cannot rely on it being filled.
  EXPECT_EQ(y[0], 9.0f);
  const float tiny[1] = {0x1p-70f};
  // 2^-70 would need 69 doublings to reach 0.5, but the shift stops at 60 even though the cap
  // allows 100.
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_norm(tiny, y, 1, 100), 60u);
  const float big[1] = {3.0f};
  // Values already above 1 are not scaled down.
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_norm(big, y, 1, 100), 0u);
}

TEST(VecMath, LogarithmsMatchLibmWithinTheirAccuracy) {
  struct Base {
    float (*f)(uint32_t, float);
    double factor;
  };
  const Base bases[] = {{VEK_CPDP_PVT_mi_vec_log2, 1.0},
                        {VEK_CPDP_PVT_mi_vec_log, std::log(2.0)},
                        {VEK_CPDP_PVT_mi_vec_log10, std::log10(2.0)}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> frac(0.5, 1.0);
  for (const Base& base : bases) {
    for (uint32_t e = 0; e <= 60; e += 3) {
      for (int octave = -60; octave <= 0; ++octave) {
        // frac lies in [0.5, 1), so the exponent octave + 1 puts m between 2^octave and 2^(octave
        // + 1). Octave -60 thus reaches the smallest mantissas above the floor, and octave 0 tests
        // exactly 1.
        const float m = octave == 0 ? 1.0f : static_cast<float>(std::ldexp(frac(rng), octave + 1));
        const double ref = (e + std::log2(double(m))) / 64 * base.factor;
        EXPECT_NEAR(base.f(e, m), ref, 1e-3 / 64 * base.factor) << e << " " << m;
      }
    }
    EXPECT_EQ(base.f(0, 1.0f), 0.0f);
  }
  EXPECT_NEAR(VEK_CPDP_PVT_mi_vec_log2(0, 0.5f), -1.0 / 64, 1e-3 / 64);
  EXPECT_NEAR(VEK_CPDP_PVT_mi_vec_log2(3, 0.75f), (3 + std::log2(0.75)) / 64, 1e-3 / 64);
  // Zero and mantissas below 2^-60 give the floor (e - 60) / 64.
  const float floor = 10.0f / 64 - 0.9375f;
  // Here the floor is (10 - 60) / 64 = -0.78125. The other bases scale that same value by a
  // single-precision constant, so equality can be exact.
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_log2(10, 0.0f), floor);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_log2(10, 0x1p-61f), floor);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_log(10, 0.0f), floor * 0.6931472f);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_log10(10, 0.0f), floor * 0.30103f);
}

TEST(VecMath, ExponentialMatchesLibm) {
  const mi_vec_exp_result one = VEK_CPDP_PVT_mi_vec_exp(1, 0.0f);
  EXPECT_EQ(one.mantissa, 0.5f);
  EXPECT_EQ(one.exponent, 1);
  // The first argument scales the input by a power of two: with 5 the result is e^(16x), so 0.25
  // gives e^4.
  const mi_vec_exp_result e4 = VEK_CPDP_PVT_mi_vec_exp(5, 0.25f);
  EXPECT_NEAR(std::ldexp(double(e4.mantissa), e4.exponent) / std::exp(4.0), 1.0, 2e-7);
  for (int i = -2000; i <= 2000; ++i) {
    const float x = static_cast<float>(i) / 2000.0f;
    const mi_vec_exp_result r = VEK_CPDP_PVT_mi_vec_exp(5, x);
    EXPECT_GE(r.mantissa, 0.35f);
    EXPECT_LE(r.mantissa, 0.71f);
    // The results run from e^-16 to e^16, so the ratio is compared, giving a relative error that
    // means the same at both ends.
    EXPECT_NEAR(std::ldexp(double(r.mantissa), r.exponent) / std::exp(16.0 * double(x)), 1.0, 2e-6) << x;
  }
}

TEST(VecMath, ArctangentInTurnsMatchesAtan2) {
  struct Case {
    float re, im, turns;
  };
  // The arguments are real part first, the reverse of atan2. An imaginary part of -0.0 on the
  // negative real axis gives 0.5, where atan2 would give minus half a turn; this keeps the range
  // at (-0.5, 0.5].
  const Case exact[] = {{1, 0, 0.0f}, {-1, 0, 0.5f}, {0, 1, 0.25f}, {0, -1, -0.25f}, {-1, -0.0f, 0.5f},
                        {0, 0, 0.0f}};
  for (const Case& c : exact) EXPECT_EQ(VEK_CPDP_PVT_mi_vec_atan(c.re, c.im), c.turns) << c.re << " " << c.im;
  EXPECT_NEAR(VEK_CPDP_PVT_mi_vec_atan(-1, -1), -0.375, 5e-5);
  EXPECT_NEAR(VEK_CPDP_PVT_mi_vec_atan(1, 1), 0.125, 5e-5);
  for (int i = 0; i < 3600; ++i) {
    // The offset of 0.37 steps keeps every angle off the axes, and so away from the jump between
    // -0.5 and 0.5. The lengths from 1 to 7 must not affect the angle.
    const double a = (i + 0.37) * 2 * kPi / 3600;
    const float re = static_cast<float>(std::cos(a) * (1 + i % 7)), im = static_cast<float>(std::sin(a) * (1 + i % 7));
    const float t = VEK_CPDP_PVT_mi_vec_atan(re, im);
    EXPECT_GT(t, -0.5f);
    EXPECT_LE(t, 0.5f);
    EXPECT_NEAR(t, std::atan2(double(im), double(re)) / (2 * kPi), 5e-5) << re << " " << im;
  }
}

TEST(VecMath, PowersAndRoots) {
  // Exponents of zero or below give 1 whatever the base.
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_pow(0, 3.0f), 1.0f);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_pow(-2, 3.0f), 1.0f);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_pow(3, -1.5f), -3.375f);
  EXPECT_NEAR(VEK_CPDP_PVT_mi_vec_root(2, 16.0f), 4.0f, 1e-5);
  EXPECT_NEAR(VEK_CPDP_PVT_mi_vec_root(3, -8.0f), -2.0f, 1e-5);
  // An even root of a negative number gives 1, as does a root of order 0 below, while the odd root
  // above keeps the sign.
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_root(2, -4.0f), 1.0f);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_root(0, 5.0f), 1.0f);
  EXPECT_EQ(VEK_CPDP_PVT_mi_vec_root(3, 0.0f), 0.0f);
  EXPECT_NEAR(VEK_CPDP_PVT_mi_vec_root(1, 0.7f), 0.7f, 1e-6);
  for (float a : {0.01f, 0.5f, 2.0f, 10.0f})
    for (int p = 2; p <= 4; ++p) EXPECT_NEAR(VEK_CPDP_PVT_mi_vec_root(p, a), std::pow(double(a), 1.0 / p), 1e-4) << a << p;
}

}  // namespace
