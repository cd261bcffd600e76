// The shared passes of the radix-4 kernels of the lengths that are not powers
// of two, each against a double-precision DFT of the blocks it transforms.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "r4_mixed_passes.h"
#include "r4_mixed_tables.h"
#include "reference_dft.h"
#include "test_buffers.h"

namespace {

using vek::test::cdouble;
using vek::test::GuardedFloats;

using FirstPass = void (*)(float*, const float*, int32_t);

// Value p of a buffer in interleaved or in split-quad layout.
cdouble value_at(const float* b, int p, bool split) {
  // Value 6 has its parts at floats 10 and 14 in split-quad layout, and at 12 and 13 in
  // interleaved layout.
  const int re = split ? 8 * (p / 4) + p % 4 : 2 * p;
  const int im = split ? re + 4 : re + 1;
  return {static_cast<double>(b[re]), static_cast<double>(b[im])};
}

// n counts complex values, so the buffers hold 2 n floats. The split flag describes the output
// only; the input is interleaved in each case.
struct FirstPassCase {
  const char* name;
  FirstPass fwd, inv;
  int radix;
  int n;
  bool split;
};

// Where n equals the radix there is a single block, the smallest run of that pass. The 32m cases
// start at 32 values, which is four radix-8 blocks.
const FirstPassCase kFirstPasses[] = {
    {"15 core", zyl_r4_fft_15_core, zyl_r4_inv_fft_15_core, 5, 5, false},
    {"15 core", zyl_r4_fft_15_core, zyl_r4_inv_fft_15_core, 5, 45, false},
    {"30 core", zyl_r4_fft_30_core, zyl_r4_inv_fft_30_core, 6, 6, false},
    {"30 core", zyl_r4_fft_30_core, zyl_r4_inv_fft_30_core, 6, 90, false},
    {"8m", zyl_r4_fft_8m_pass, zyl_r4_inv_fft_8m_pass, 8, 8, true},
    {"8m", zyl_r4_fft_8m_pass, zyl_r4_inv_fft_8m_pass, 8, 40, true},
    {"8m", zyl_r4_fft_8m_pass, zyl_r4_inv_fft_8m_pass, 8, 360, true},
    {"32m", zyl_r4_fft_32m_pass, zyl_r4_inv_fft_32m_pass, 8, 32, true},
    {"32m", zyl_r4_fft_32m_pass, zyl_r4_inv_fft_32m_pass, 8, 96, true},
};

// Block q of the output holds the radix-point DFT of in[q + M t], t < radix.
TEST(R4MixedPasses, FirstPassesWriteTheDftOfEveryBlock) {
  for (const FirstPassCase& c : kFirstPasses) {
    const auto x = vek::test::random_floats(2 * static_cast<std::size_t>(c.n), 100 + static_cast<uint32_t>(c.n));
    // M is both the number of blocks and the distance between the inputs of one block; n = 45 with
    // radix 5 gives 9.
    const int M = c.n / c.radix;
    // The sign is that of the DFT exponent, -1 for forward and +1 for inverse, and it also picks
    // the function under test.
    for (int sign : {-1, +1}) {
      GuardedFloats in(x.size()), out(x.size());
      std::copy(x.begin(), x.end(), in.data());
      (sign < 0 ? c.fwd : c.inv)(out.data(), in.data(), c.n);
      const std::string what = std::string(c.name) + " n " + std::to_string(c.n) + " sign " + std::to_string(sign);
      EXPECT_TRUE(in.intact() && out.intact()) << what;
      // These passes must leave their source as it was, down to the bit.
      EXPECT_TRUE(vek::test::bit_equal(in.data(), x.data(), x.size())) << what;
      for (int q = 0; q < M; ++q) {
        std::vector<cdouble> block(static_cast<std::size_t>(c.radix));
        // For n = 45 and q = 2 the block gathers values 2, 11, 20, 29 and 38.
        for (int t = 0; t < c.radix; ++t) block[static_cast<std::size_t>(t)] = value_at(x.data(), q + M * t, false);
        const auto want = vek::test::reference_dft(block, sign);
        double peak = 0.0, err = 0.0;
        for (int r = 0; r < c.radix; ++r) {
          const cdouble w = want[static_cast<std::size_t>(r)];
          peak = std::max(peak, std::abs(w));
          // Outputs of one block lie next to each other, unlike its inputs: with radix 5, bin 3 of
          // block 2 is value 13.
          err = std::max(err, std::abs(value_at(out.data(), c.radix * q + r, c.split) - w));
        }
        // The bound is relative to the largest bin of the block, so a bin that nearly cancels is
        // not held to its own small size.
        EXPECT_LE(err, 3e-7 * peak) << what << " block " << q;
      }
    }
  }
}

// A count that is no positive multiple of 32 must not reach past the buffers:
// the pass runs whole steps only, and none at all below 32.
TEST(R4MixedPasses, Pass32mRunsWholeStepsOnly) {
  // Negative counts, zero and counts just under one step must all lead to no iteration.
  for (int32_t n : {-64, -33, -3, -1, 0, 1, 3, 4, 31}) {
    GuardedFloats in(64), out(64);
    const uint32_t mark = out.pattern();
    // Both directions write to the same output with no reset between them, so the check below
    // covers the two calls together.
    zyl_r4_fft_32m_pass(out.data(), in.data(), n);
    zyl_r4_inv_fft_32m_pass(out.data(), in.data(), n);
    bool untouched = out.intact();
    // The fill pattern is a 32-bit word, so it is compared as bytes and not as a float value.
    for (std::size_t i = 0; i < 64; ++i) untouched = untouched && std::memcmp(&out[i], &mark, 4) == 0;
    EXPECT_TRUE(untouched) << n;
  }
  // These counts exceed one step but are not multiples of 32. Only the guards are checked, since
  // the values left over after the last whole step have no defined result here.
  for (int32_t n : {40, 48, 100, 200}) {
    const auto x = vek::test::random_floats(2 * static_cast<std::size_t>(n), 7);
    GuardedFloats in(x.size()), out(x.size());
    std::copy(x.begin(), x.end(), in.data());
    zyl_r4_fft_32m_pass(out.data(), in.data(), n);
    EXPECT_TRUE(in.intact() && out.intact()) << n;
  }
}

TEST(R4MixedPasses, RadixPassRunsWholeBlocksOnly) {
  // 60 floats are the 30 complex values passed as the count below.
  const auto x = vek::test::random_floats(60, 8);
  for (int32_t L : {4, 7, 0, -5}) {  // 3 L does not divide 30, or L is no length
    GuardedFloats in(60), out(60);
    std::copy(x.begin(), x.end(), in.data());
    zyl_r4_fft_radix_pass(out.data(), in.data(), zyl_r4_twiddle_table_L30, 30, L);
    EXPECT_TRUE(in.intact() && out.intact()) << L;
  }
}

using LastPass = void (*)(float*, const float*, const float*, int32_t);
using ScaledLastPass = void (*)(float*, const float*, const float*, int32_t, float);

// The plain and the scaled function of a case take the same twiddles and count, which lets their
// outputs be compared directly.
struct LastPassCase {
  LastPass plain;
  ScaledLastPass scaled;
  const float* twiddles;
  int n;
};

// Each table must match both the count and the radix of its pass: the 15 and 45 tables serve radix
// 3, the 30 and 90 tables radix 5.
const LastPassCase kLastPasses[] = {
    {zyl_r4_fft_radix3_last_pass, zyl_r4_fft_radix3_last_pass_s, zyl_r4_twiddle_table_L15, 15},
    {zyl_r4_inv_fft_radix3_last_pass, zyl_r4_inv_fft_radix3_last_pass_s, zyl_r4_twiddle_table_L45, 45},
    {zyl_r4_fft_radix5_last_pass, zyl_r4_fft_radix5_last_pass_s, zyl_r4_twiddle_table_L30, 30},
    {zyl_r4_inv_fft_radix5_last_pass, zyl_r4_inv_fft_radix5_last_pass_s, zyl_r4_twiddle_table_L90, 90},
};

TEST(R4MixedPasses, LastPassesInPlaceAndWithScaleOneMatchTheSeparatePass) {
  for (const LastPassCase& c : kLastPasses) {
    const auto x = vek::test::random_floats(2 * static_cast<std::size_t>(c.n), 9);
    // in_place begins as a copy of x because the in-place call gets its input through the
    // destination buffer.
    std::vector<float> src = x, separate(x.size()), in_place = x, scaled(x.size());
    c.plain(separate.data(), src.data(), c.twiddles, c.n);
    // A null source selects in-place operation. The pass then overwrites its own input, so it has
    // to read the values of a step before storing over them.
    c.plain(in_place.data(), nullptr, c.twiddles, c.n);
    // Multiplying by 1.0f changes no float, so the scaled pass can be held to bit equality instead
    // of a tolerance.
    c.scaled(scaled.data(), src.data(), c.twiddles, c.n, 1.0f);
    EXPECT_TRUE(vek::test::bit_equal(in_place.data(), separate.data(), x.size())) << c.n;
    EXPECT_TRUE(vek::test::bit_equal(scaled.data(), separate.data(), x.size())) << c.n;
    // Checked after both calls that read src, so a write by either of them would show.
    EXPECT_TRUE(vek::test::bit_equal(src.data(), x.data(), x.size())) << c.n;
  }
}

}  // namespace
