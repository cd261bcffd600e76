// The kernels' constant tables hold the values and layouts their kernels read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "fft_tables.h"
#include "vek/zyl_fft_object.h"

namespace {

// Held in long double so that the expected sines and cosines are rounded to float32 only once, by
// the cast in nearest.
constexpr long double kPi = 3.141592653589793238462643383279502884L;

// The float32 nearest to v, with exact zeros stored as +0.0.
float nearest(long double v) {
  // A rounded pi makes cos(pi/2) come out as a tiny residue instead of zero. The smallest true
  // nonzero value in these tables is about 7.7e-4, so the cutoff catches zeros only; it also turns
  // the -0.0 of -sin 0 into +0.0.
  if (std::fabs(v) < 1e-12L) return 0.0f;  // an exact zero of the formula
  return static_cast<float>(v);
}

// Comparing bytes tells +0.0 from -0.0, which == would treat as equal.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reverses the low ten bits of g, so 1 gives 512 and 3 gives 768.
unsigned bitrev10(unsigned g) {
  unsigned r = 0;
  for (int b = 0; b < 10; ++b) r |= ((g >> b) & 1u) << (9 - b);
  return r;
}

// The table is six rows of 1024 floats: a cosine row and then a -sine row for each of m = 1, 2, 3,
// with columns in bit-reversed order of the angle.
TEST(FftTables, Radix4BitReversedTwiddles) {
  for (unsigned g = 0; g < 1024; ++g) {
    // Column 1 has bitrev10(1) = 512, so theta is pi/4 and m = 2 lands on cos(pi/2), the zero
    // checked after the loops.
    const long double theta = 2.0L * kPi * bitrev10(g) / 4096.0L;
    for (int m = 1; m <= 3; ++m) {
      const float c = zyl_r4_bitrev_twiddle_table[(2 * m - 2) * 1024 + g];
      const float s = zyl_r4_bitrev_twiddle_table[(2 * m - 1) * 1024 + g];
      EXPECT_TRUE(same_bits(c, nearest(std::cos(m * theta)))) << "g " << g << " m " << m;
      EXPECT_TRUE(same_bits(s, nearest(-std::sin(m * theta)))) << "g " << g << " m " << m;
    }
  }
  // cos(pi/2) at row 2, index 1, and the -sin entries of index 0 are +0.0.
  EXPECT_TRUE(same_bits(zyl_r4_bitrev_twiddle_table[2 * 1024 + 1], 0.0f));
  EXPECT_TRUE(same_bits(zyl_r4_bitrev_twiddle_table[1 * 1024], 0.0f));
}

// Valid for g below 512: bit 9 of g is then clear, so the shift drops a zero bit. For example, 1
// gives 512 >> 1 = 256.
unsigned bitrev9(unsigned g) { return bitrev10(g) >> 1; }

TEST(FftTables, ObjectBitReversedTwiddles) {
  for (unsigned g = 0; g < 512; ++g) {
    const long double theta = 2.0L * kPi * bitrev9(g) / 2048.0L;
    for (int m = 1; m <= 3; ++m) {
      const float c = zyl_fft_bitrev_twiddle_table[(2 * m - 2) * 512 + g];
      const float s = zyl_fft_bitrev_twiddle_table[(2 * m - 1) * 512 + g];
      EXPECT_TRUE(same_bits(c, nearest(std::cos(m * theta)))) << "g " << g << " m " << m;
      // Entry 0 stores -sin 0 as -0.0.
      EXPECT_TRUE(same_bits(s, g == 0 ? -0.0f : nearest(-std::sin(m * theta)))) << "g " << g << " m " << m;
    }
  }
  EXPECT_TRUE(same_bits(zyl_fft_bitrev_twiddle_table[2 * 512 + 1], 0.0f));  // cos(pi/2)
}

// The first 2048 floats are sines and the next 2048 cosines of the same angles, which run from 0
// to just below pi/2.
TEST(FftTables, ObjectRealTransformSinesAndCosines) {
  for (int j = 0; j < 2048; ++j) {
    const long double a = kPi * j / 4096.0L;
    ASSERT_TRUE(same_bits(zyl_fft_real_twiddle_table[j], nearest(std::sin(a)))) << j;
    ASSERT_TRUE(same_bits(zyl_fft_real_twiddle_table[2048 + j], nearest(std::cos(a)))) << j;
  }
}

// One twiddle table: m is the denominator of its angles, and m / radix is the number of twiddles
// for each p.
struct R8Table {
  const float* data;
  int m;
  int radix;
};

TEST(FftTables, Radix8TwiddlesInSplitQuadLayout) {
  const R8Table tables[] = {{zyl_r8_twiddle_table_L64, 64, 8},     {zyl_r8_twiddle_table_L128, 128, 4},
                            {zyl_r8_twiddle_table_L256, 256, 4},   {zyl_r8_twiddle_table_L512, 512, 8},
                            {zyl_r8_twiddle_table_L1024, 1024, 4}, {zyl_r8_twiddle_table_L2048, 2048, 4},
                            {zyl_r8_twiddle_table_L4096, 4096, 8}};
  for (const R8Table& t : tables) {
    const int l = t.m / t.radix;
    for (int p = 1; p < t.radix; ++p) {
      for (int k = 0; k < l; ++k) {
        const long double a = 2.0L * kPi * (p * k % t.m) / t.m;
        // Four real parts are followed by their four imaginary parts. With m = 64, l = 8, p = 2
        // and k = 5, re is 16 + 8 + 1 = 25 and the imaginary part is at 29.
        const int re = 2 * l * (p - 1) + 8 * (k / 4) + k % 4;
        ASSERT_TRUE(same_bits(t.data[re], nearest(std::cos(a)))) << t.m << " p " << p << " k " << k;
        ASSERT_TRUE(same_bits(t.data[re + 4], nearest(-std::sin(a)))) << t.m << " p " << p << " k " << k;
        // Here the angle is exactly pi/2, as for m = 64 with p = 4 and k = 4, and the stored
        // cosine must be +0.0.
        if (4 * p * k == t.m) {
          EXPECT_TRUE(same_bits(t.data[re], 0.0f));
        }
      }
    }
  }
}

struct SineTable {
  const float* data;
  int length;
};

TEST(FftTables, RealFftSineTables) {
  const SineTable tables[] = {{zyl_r4_rfft_twiddle_L8, 8},         {zyl_r4_rfft_twiddle_L16, 16},
                              {zyl_r4_rfft_twiddle_L32, 32},       {zyl_r4_rfft_twiddle_L64, 64},
                              {zyl_r4_rfft_twiddle_L128, 128},     {zyl_r4_rfft_twiddle_L256, 256},
                              {zyl_r4_rfft_twiddle_L512, 512},     {zyl_r4_rfft_twiddle_L1024, 1024},
                              {zyl_r4_rfft_twiddle_L2048, 2048},   {zyl_r4_rfft_twiddle_L4096, 4096},
                              {zyl_r4_rfft_twiddle_L8192, 8192}};
  for (const SineTable& t : tables) {
    // The tables start at j + 1 because sin 0 is not stored. Length 8 thus has a single sine,
    // sin(pi/4), at index 0.
    for (int j = 0; j < t.length / 4 - 1; ++j)
      ASSERT_TRUE(same_bits(t.data[j], nearest(std::sin(2.0L * kPi * (j + 1) / t.length)))) << t.length << " " << j;
    // The slot after the sines is zero, not the sin(pi/2) = 1 that the formula would give there.
    // For length 8192 that slot is not read.
    if (t.length != 8192) {
      EXPECT_EQ(t.data[t.length / 4 - 1], 0.0f) << t.length;
    }
  }
}

}  // namespace
