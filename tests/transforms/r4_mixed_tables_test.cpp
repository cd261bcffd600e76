// The six-decimal twiddle data of the radix-4 kernels of the lengths that are
// not powers of two: every entry, its place in the layout and its zero sign.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include "r4_mixed_tables.h"

namespace {

// Long double keeps the angle error far below the sixth decimal at which the values are rounded.
constexpr long double kPi = 3.141592653589793238462643383279502884L;

// cos or -sin of 2 pi e / m taken to six decimal places, then to float32.
// Exact zeros keep the sign of the value they stand for: -sin 0 and -sin pi
// are -0.0, cos(pi/2) is +0.0 and cos(3 pi/2) is -0.0.
float six_decimal(int e, int m, bool imaginary) {
  e %= m;
  // Integer arithmetic finds the multiples of pi/2 exactly. With m = 12, e = 3 gives 12 % 12 = 0
  // and quadrant 1; with m = 15 only e = 0 qualifies. Sines and cosines of a rounded pi would not
  // give the exact zeros and signs needed here.
  if (4 * e % m == 0) {
    const int quadrant = 4 * e / m;
    const float re[4] = {1.0f, 0.0f, -1.0f, -0.0f};
    const float im[4] = {-0.0f, -1.0f, -0.0f, 1.0f};
    return imaginary ? im[quadrant] : re[quadrant];
  }
  const long double a = 2.0L * kPi * e / m;
  const long double v = imaginary ? -std::sin(a) : std::cos(a);
  // Rounds to whole millionths before the only float32 rounding: cos(pi/6) = 0.8660254 becomes
  // 866025 and then 0.866025.
  return static_cast<float>(std::round(v * 1e6L) / 1e6L);
}

// Equality of bit patterns is needed because the sign of a zero is part of what is tested.
bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// A table has radix - 1 rows of m / radix complex twiddles. The floats field keeps the real array
// size, which the data pointer alone no longer carries.
struct Table {
  const char* name;
  const float* data;
  std::size_t floats;
  int m;
  int radix;
  bool interleaved;
  int scaled_by;  // 0, or N for constants stored times float32(1/N)
};

// std::size needs the array itself, so the macro takes the size where the array type is still
// known; #NAME supplies the label for failure messages.
#define TABLE(NAME, M, R, INTERLEAVED) {#NAME, NAME, std::size(NAME), M, R, INTERLEAVED, 0}
// These constants are all in split-quad layout, hence the fixed false.
#define CONST(M, R) {"W" #M, zyl_r4_twiddle_const_W##M, std::size(zyl_r4_twiddle_const_W##M), M, R, false, 0}
#define SCALED(M, R) \
  {"W" #M "_s", zyl_r4_twiddle_const_W##M##_s, std::size(zyl_r4_twiddle_const_W##M##_s), M, R, false, M}

// The interleaved tables are those whose row length is not a multiple of 4, such as 15 / 3 = 5 or
// 90 / 5 = 18. Split quads need full groups of four. Length 192 appears twice, with radix 3 and
// radix 4, and its rows hold 64 and 48 twiddles.
const Table kTables[] = {
    TABLE(zyl_r4_twiddle_table_L15, 15, 3, true),     TABLE(zyl_r4_twiddle_table_L18, 18, 3, true),
    TABLE(zyl_r4_twiddle_table_L30, 30, 5, true),     TABLE(zyl_r4_twiddle_table_L45, 45, 3, true),
    TABLE(zyl_r4_twiddle_table_L90, 90, 5, true),     TABLE(zyl_r4_twiddle_table_L72, 72, 3, false),
    TABLE(zyl_r4_twiddle_table_L80, 80, 5, false),    TABLE(zyl_r4_twiddle_table_L96, 96, 4, false),
    TABLE(zyl_r4_twiddle_table_L120, 120, 5, false),  TABLE(zyl_r4_twiddle_table_L128, 128, 4, false),
    TABLE(zyl_r4_twiddle_table_L144, 144, 4, false),  TABLE(zyl_r4_twiddle_table_L160, 160, 5, false),
    TABLE(zyl_r4_twiddle_table_L180, 180, 5, false),  TABLE(zyl_r4_twiddle_table_L192, 192, 3, false),
    TABLE(zyl_r4_twiddle_table_L192_R4, 192, 4, false), TABLE(zyl_r4_twiddle_table_L240, 240, 5, false),
    TABLE(zyl_r4_twiddle_table_L256, 256, 4, false),  TABLE(zyl_r4_twiddle_table_L288, 288, 4, false),
    TABLE(zyl_r4_twiddle_table_L320, 320, 5, false),  TABLE(zyl_r4_twiddle_table_L360, 360, 5, false),
    TABLE(zyl_r4_twiddle_table_L384, 384, 4, false),  TABLE(zyl_r4_twiddle_table_L480, 480, 5, false),
    TABLE(zyl_r4_twiddle_table_L576, 576, 4, false),  TABLE(zyl_r4_twiddle_table_L640, 640, 5, false),
    TABLE(zyl_r4_twiddle_table_L720, 720, 5, false),  TABLE(zyl_r4_twiddle_table_L768, 768, 3, false),
    TABLE(zyl_r4_twiddle_table_L960, 960, 5, false),  CONST(12, 3),
    CONST(16, 4),                                     CONST(20, 5),
    CONST(24, 3),                                     CONST(32, 4),
    CONST(36, 3),                                     CONST(40, 5),
    CONST(48, 4),                                     CONST(60, 3),
    CONST(64, 4),                                     SCALED(12, 3),
    SCALED(20, 5),                                    SCALED(24, 3),
    SCALED(36, 3),                                    SCALED(40, 5),
    SCALED(48, 4),                                    SCALED(60, 3),
};

TEST(R4MixedTables, EveryEntryFollowsTheSixDecimalRule) {
  for (const Table& t : kTables) {
    const int L = t.m / t.radix;
    // The row for t = 0 would be all ones and is not stored, so W12 with L = 4 and radix 3 has 2 *
    // 4 * 2 = 16 floats. The assertion comes first so that the indices below stay inside the
    // array.
    ASSERT_EQ(t.floats, static_cast<std::size_t>(2 * L * (t.radix - 1))) << t.name;
    // The reciprocal is itself rounded to float32, and the stored constants carry that rounding.
    const float s = t.scaled_by ? 1.0f / static_cast<float>(t.scaled_by) : 1.0f;
    for (int tt = 1; tt < t.radix; ++tt) {
      for (int k = 0; k < L; ++k) {
        const int entry = (tt - 1) * L + k;
        // Interleaved example: L15 with t = 2 and k = 3 is entry 8, at floats 16 and 17.
        // Split-quad example: W20 with t = 3 and k = 2 is at 16 + 0 + 2 = 18, with its imaginary
        // part at 22.
        const int re = t.interleaved ? 2 * entry : 2 * L * (tt - 1) + 8 * (k / 4) + k % 4;
        const int im = t.interleaved ? re + 1 : re + 4;
        float want_re = six_decimal(tt * k, t.m, false), want_im = six_decimal(tt * k, t.m, true);
        // Scaling follows the six-decimal rounding and is done in float32; the other order would
        // give different bits. The factor is positive, so zeros keep their sign.
        if (t.scaled_by) {
          want_re *= s;
          want_im *= s;
        }
        ASSERT_TRUE(same_bits(t.data[re], want_re)) << t.name << " t " << tt << " k " << k;
        ASSERT_TRUE(same_bits(t.data[im], want_im)) << t.name << " t " << tt << " k " << k;
      }
    }
  }
}

// The expected values here are literals, independent of six_decimal, so a mistake in that helper
// cannot hide the same mistake in the tables.
TEST(R4MixedTables, SixDecimalValuesAreNotTheNearestFloats) {
  // sin(pi/3) = 0.866025 (not 0.8660254), sqrt(1/2) = 0.707107, cos(pi/12) = 0.965926.
  EXPECT_EQ(std::bit_cast<uint32_t>(zyl_r4_twiddle_const_W12[1]), 0x3F5DB3D0u);  // cos(pi/6)
  EXPECT_EQ(std::bit_cast<uint32_t>(zyl_r4_twiddle_const_W16[2]), 0x3F3504F7u);  // cos(pi/4)
  EXPECT_EQ(std::bit_cast<uint32_t>(zyl_r4_twiddle_const_W24[1]), 0x3F7746EDu);  // cos(pi/12)
  // -sin 0 is stored as -0.0 and cos(pi/2) as +0.0.
  EXPECT_TRUE(same_bits(zyl_r4_twiddle_const_W12[4], -0.0f));
  // Index 3 is k = 3 of the first row, the angle 2 pi 3/12 = pi/2. Index 4 starts the imaginary
  // parts of the same quad.
  EXPECT_TRUE(same_bits(zyl_r4_twiddle_const_W12[3], 0.0f));
  // The scaled 20-point constants: 1/20 times cos(2 pi k/20).
  const float w20_s[4] = {0.05f, 0.04755285f, 0.040450852f, 0.029389251f};
  // The first quad holds the real parts for k = 0 to 3. For k = 1 the cosine is first cut to
  // 0.951057, and a twentieth of that is 0.04755285.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(zyl_r4_twiddle_const_W20_s[k], w20_s[k]) << k;
}

}  // namespace
