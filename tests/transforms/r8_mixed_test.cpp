// The twiddle data and the shared passes of the radix-8 kernels of the lengths
// that are not powers of two.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "r8_mixed_passes.h"
#include "r8_mixed_tables.h"
#include "reference_dft.h"
#include "test_buffers.h"

namespace {

using vek::test::cdouble;
using vek::test::GuardedFloats;

constexpr long double kPi = 3.141592653589793238462643383279502884L;

bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// cos or -sin of 2 pi e / m as the float32 nearest to the exact value. Exact
// zeros keep the sign of the value they stand for: -sin 0 and -sin pi are
// -0.0, cos(pi/2) is +0.0 and cos(3 pi/2) is -0.0.
float nearest(int e, int m, bool imaginary) {
  e %= m;
  if (4 * e % m == 0) {
    const int quadrant = 4 * e / m;
    const float re[4] = {1.0f, 0.0f, -1.0f, -0.0f};
    const float im[4] = {-0.0f, -1.0f, -0.0f, 1.0f};
    return imaginary ? im[quadrant] : re[quadrant];
  }
  const long double a = 2.0L * kPi * e / m;
  return static_cast<float>(imaginary ? -std::sin(a) : std::cos(a));
}

struct Table {
  const char* name;
  const float* data;
  std::size_t floats;
  int m;
  int radix;
};

#define TABLE(NAME, M, R) {#NAME, NAME, std::size(NAME), M, R}
const Table kTables[] = {
    TABLE(zyl_r8_twiddle_table_L144, 144, 3),    TABLE(zyl_r8_twiddle_table_L192, 192, 8),
    TABLE(zyl_r8_twiddle_table_L240, 240, 5),    TABLE(zyl_r8_twiddle_table_L320, 320, 8),
    TABLE(zyl_r8_twiddle_table_L384, 384, 8),    TABLE(zyl_r8_twiddle_table_L576, 576, 8),
    TABLE(zyl_r8_twiddle_table_L144_R6, 144, 6), TABLE(zyl_r8_twiddle_table_L720, 720, 5),
    TABLE(zyl_r8_twiddle_table_L192_R3, 192, 3), TABLE(zyl_r8_twiddle_table_L768, 768, 4),
    TABLE(zyl_r8_twiddle_table_L960, 960, 5),    TABLE(zyl_r8_twiddle_const_W24, 24, 3),
    TABLE(zyl_r8_twiddle_const_W40, 40, 5),      TABLE(zyl_r8_twiddle_const_W48, 48, 6),
    TABLE(zyl_r8_twiddle_const_W72, 72, 3),
};

// Entry (t, k) holds W_m^(t k) with its real part at 2 L (t-1) + 8 (k / 4) + k % 4
// and its imaginary part 4 floats later.
TEST(R8MixedTables, EveryEntryIsTheNearestFloatWithSignedZeros) {
  for (const Table& t : kTables) {
    const int L = t.m / t.radix;
    ASSERT_EQ(t.floats, static_cast<std::size_t>(2 * L * (t.radix - 1))) << t.name;
    for (int tt = 1; tt < t.radix; ++tt) {
      for (int k = 0; k < L; ++k) {
        const int re = 2 * L * (tt - 1) + 8 * (k / 4) + k % 4;
        ASSERT_TRUE(same_bits(t.data[re], nearest(tt * k, t.m, false))) << t.name << " t " << tt << " k " << k;
        ASSERT_TRUE(same_bits(t.data[re + 4], nearest(tt * k, t.m, true))) << t.name << " t " << tt << " k " << k;
      }
    }
  }
}

TEST(R8MixedTables, ValuesAreNotTheSixDecimalOnes) {
  EXPECT_EQ(std::bit_cast<uint32_t>(zyl_r8_twiddle_const_W24[1]), 0x3F7746EAu);   // cos(pi/12)
  EXPECT_EQ(std::bit_cast<uint32_t>(zyl_r8_twiddle_const_W24[2]), 0x3F5DB3D7u);   // cos(pi/6) = S3
  EXPECT_EQ(std::bit_cast<uint32_t>(zyl_r8_twiddle_const_W24[3]), 0x3F3504F3u);   // cos(pi/4) = R
  EXPECT_TRUE(same_bits(zyl_r8_twiddle_const_W24[4], -0.0f));                      // -sin 0
  EXPECT_TRUE(same_bits(zyl_r8_twiddle_const_W24[10], 0.0f));                      // cos(pi/2)
  EXPECT_TRUE(same_bits(zyl_r8_twiddle_const_W24[30], -0.0f));                     // -sin pi
  EXPECT_TRUE(same_bits(zyl_r8_twiddle_table_L240[288 + 8 * 11 + 1], -0.0f));      // cos(3 pi/2), t 4 k 45
}

// Value p of a buffer in interleaved or split-quad layout.
cdouble value_at(const float* b, int p, bool split) {
  const int re = split ? 8 * (p / 4) + p % 4 : 2 * p;
  const int im = split ? re + 4 : re + 1;
  return {static_cast<double>(b[re]), static_cast<double>(b[im])};
}

using OddPass = void (*)(float*, const float*, int32_t);

// Column q of the output holds the 8-point DFT of in[q + M t] in split quads,
// including the columns that the overlapping last step computes twice.
TEST(R8MixedPasses, OddPassWritesTheDftOfEveryColumn) {
  for (int32_t n : {32, 40, 144, 240, 720}) {
    const auto x = vek::test::random_floats(2 * static_cast<std::size_t>(n), 300 + static_cast<uint32_t>(n));
    const int M = n / 8;
    for (auto [pass, sign] : {std::pair<OddPass, int>{zyl_r8_fft_odd_pass, -1}, {zyl_r8_inv_fft_odd_pass, +1}}) {
      GuardedFloats in(x.size()), out(x.size());
      std::copy(x.begin(), x.end(), in.data());
      pass(out.data(), in.data(), n);
      const std::string what = "n " + std::to_string(n) + " sign " + std::to_string(sign);
      EXPECT_TRUE(in.intact() && out.intact()) << what;
      EXPECT_TRUE(vek::test::bit_equal(in.data(), x.data(), x.size())) << what;
      for (int q = 0; q < M; ++q) {
        std::vector<cdouble> column(8);
        for (int t = 0; t < 8; ++t) column[static_cast<std::size_t>(t)] = value_at(x.data(), q + M * t, false);
        const auto want = vek::test::reference_dft(column, sign);
        double peak = 0.0, err = 0.0;
        for (int r = 0; r < 8; ++r) {
          peak = std::max(peak, std::abs(want[static_cast<std::size_t>(r)]));
          err = std::max(err, std::abs(value_at(out.data(), 8 * q + r, true) - want[static_cast<std::size_t>(r)]));
        }
        EXPECT_LE(err, 3e-7 * peak) << what << " column " << q;
      }
    }
  }
}

// Below four columns the last step would reach before the buffers: the pass
// runs no step at all. A count that is no multiple of 8 stays inside n values.
// The input is finite, before and after its n values too, so that a step that
// ran anyway would leave finite values where the guard words of out are.
TEST(R8MixedPasses, OddPassRunsWholeStepsOnly) {
  const std::size_t slack = 64;
  for (int32_t n : {-64, -9, -1, 0, 1, 8, 24, 31}) {
    const auto x = vek::test::random_floats(64 + 2 * slack, 8);
    GuardedFloats out(64);
    zyl_r8_fft_odd_pass(out.data(), x.data() + slack, n);
    zyl_r8_inv_fft_odd_pass(out.data(), x.data() + slack, n);
    bool untouched = out.intact();
    const uint32_t mark = out.pattern();
    for (std::size_t i = 0; i < 64; ++i) untouched = untouched && std::memcmp(&out[i], &mark, 4) == 0;
    EXPECT_TRUE(untouched) << n;
  }
  for (int32_t n : {33, 39, 47, 100, 251}) {
    const auto x = vek::test::random_floats(2 * static_cast<std::size_t>(n) + 2 * slack, 9);
    GuardedFloats out(2 * static_cast<std::size_t>(n));
    zyl_r8_fft_odd_pass(out.data(), x.data() + slack, n);
    EXPECT_TRUE(out.intact()) << n;
  }
}

// dst[40 q + k + 8 r] = sum_t src[8 (q + 8 t) + k] W_40^(t k) W_5^(t r).
TEST(R8MixedPasses, Pass320ComputesThePassRule) {
  constexpr double kPiD = 3.14159265358979323846;
  const auto src = vek::test::random_floats(640, 320);
  using Pass = void (*)(float*, const float*);
  for (auto [pass, sign] : {std::pair<Pass, int>{zyl_r8_fft_320_pass, -1}, {zyl_r8_inv_fft_320_pass, +1}}) {
    GuardedFloats dst(640);
    std::vector<float> src_copy = src;
    pass(dst.data(), src_copy.data());
    EXPECT_TRUE(dst.intact()) << sign;
    EXPECT_TRUE(vek::test::bit_equal(src_copy.data(), src.data(), src.size())) << sign;
    double worst = 0.0, peak = 0.0;
    for (int q = 0; q < 8; ++q)
      for (int k = 0; k < 8; ++k)
        for (int r = 0; r < 5; ++r) {
          cdouble want = 0.0;
          for (int t = 0; t < 5; ++t) {
            const double a = sign * 2.0 * kPiD * (static_cast<double>(t * k) / 40.0 + static_cast<double>(t * r) / 5.0);
            want += std::polar(1.0, a) * value_at(src.data(), 8 * (q + 8 * t) + k, true);
          }
          peak = std::max(peak, std::abs(want));
          worst = std::max(worst, std::abs(value_at(dst.data(), 40 * q + k + 8 * r, true) - want));
        }
    EXPECT_LE(worst, 3e-7 * peak) << sign;
  }
}

}  // namespace
