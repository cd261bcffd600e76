/*
 * Checks the lookup functions that map a transform size to FFT kernels, comparing only pointers
 * and never running a kernel. A pair selector returns a record holding the unscaled and scaled
 * kernel of one direction, and the direct radix-4 selectors must return the same pointers as those
 * records. The size lists from the header drive most loops, while literal lists pin the order that
 * the lists and record tables must keep. The remaining tests cover the 8192 alias, sizes that give
 * null, and the preference for radix-8.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <set>

#include "vek/zyl_fft.h"

namespace {

#define SIZE_ENTRY(N) N,
// SIZE_ENTRY leaves a comma after each size, so the two lists join into one initializer without a
// separator. The set sorts the sizes and drops duplicates, so nothing here can depend on list
// order.
const std::set<int32_t> kR4Sizes = {ZYL_R4_POW2_SIZES(SIZE_ENTRY) ZYL_R4_OTHER_SIZES(SIZE_ENTRY)};
const std::set<int32_t> kR8Sizes = {ZYL_R8_POW2_SIZES(SIZE_ENTRY) ZYL_R8_OTHER_SIZES(SIZE_ENTRY)};

TEST(Selectors, LengthTableIsAscendingAndComplete) {
  // This must stop the test on a mismatch, because the loop below indexes the table up to entry
  // 30.
  ASSERT_EQ(zyl_num_of_non_power_two_lengths, 31);
  const int32_t expected[31] = {6,   12,  15,  20,  24,  30,  36,  40,  45,  48,  60,  72,  80,  90,  96, 120,
                                144, 160, 180, 192, 240, 288, 320, 360, 384, 480, 576, 640, 720, 768, 960};
  for (int i = 0; i < 31; ++i) EXPECT_EQ(zyl_non_power_two_lengths[i], expected[i]) << "index " << i;
}

TEST(Selectors, SizesOfEachFamilyAnswerWithTheirOwnKernels) {
  for (int32_t n : kR4Sizes) {
    const zyl_fft_pair* fwd = ZYL_r4_cplx_fwd_pair(n);
    const zyl_fft_pair* inv = ZYL_r4_cplx_inv_pair(n);
    // Fatal checks, since both records are dereferenced below.
    ASSERT_NE(fwd, nullptr) << n;
    ASSERT_NE(inv, nullptr) << n;
    EXPECT_NE(fwd->unscaled, nullptr) << n;
    EXPECT_NE(fwd->scaled, nullptr) << n;
    // Compares record addresses: forward and inverse must have separate records even for the same
    // size.
    EXPECT_NE(fwd, inv) << n;
    // The direct selectors hand out exactly the kernels of the pair records.
    EXPECT_EQ(ZYL_r4_cplx_fwd_unscaled(n), fwd->unscaled) << n;
    EXPECT_EQ(ZYL_r4_cplx_fwd_scaled(n), fwd->scaled) << n;
    EXPECT_EQ(ZYL_r4_cplx_inv_unscaled(n), inv->unscaled) << n;
    EXPECT_EQ(ZYL_r4_cplx_inv_scaled(n), inv->scaled) << n;
    EXPECT_EQ(zyl_valid_pair_ptr(fwd), 1);
  }
  for (int32_t n : kR8Sizes) {
    const zyl_fft_pair* fwd = ZYL_r8_cplx_fwd_pair(n);
    const zyl_fft_pair* inv = ZYL_r8_cplx_inv_pair(n);
    ASSERT_NE(fwd, nullptr) << n;
    ASSERT_NE(inv, nullptr) << n;
    EXPECT_NE(fwd->unscaled, fwd->scaled) << n;
    EXPECT_NE(fwd->unscaled, inv->unscaled) << n;
    // The two families are different kernels of the same size.
    EXPECT_NE(fwd->unscaled, ZYL_r4_cplx_fwd_unscaled(n)) << n;
  }
}

// Records 0..11 are the powers of two ascending, 12..42 the other lengths in
// the order of zyl_non_power_two_lengths, in both radix-4 tables.
TEST(Selectors, Radix4RecordsFollowTheLengthTable) {
  // Size 2 is record 0, so its address serves as the table base and every other record is checked
  // as an offset from it. For example, 4096 must be at fwd + 11.
  const zyl_fft_pair* fwd = ZYL_r4_cplx_fwd_pair(2);
  const zyl_fft_pair* inv = ZYL_r4_cplx_inv_pair(2);
  int index = 0;
  for (int32_t n : {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096}) {
    EXPECT_EQ(ZYL_r4_cplx_fwd_pair(n), fwd + index) << n;
    EXPECT_EQ(ZYL_r4_cplx_inv_pair(n), inv + index) << n;
    ++index;
  }
  for (int i = 0; i < zyl_num_of_non_power_two_lengths; ++i) {
    const int32_t n = zyl_non_power_two_lengths[i];
    // The twelve powers of two come first, so length 15, at index 2 of the length table, must be
    // record 14.
    EXPECT_EQ(ZYL_r4_cplx_fwd_pair(n), fwd + 12 + i) << n;
    EXPECT_EQ(ZYL_r4_cplx_inv_pair(n), inv + 12 + i) << n;
  }
}

// Records 0..6 are the powers of two ascending, 7..15 the other lengths, each
// holding the unscaled and the scaled kernel of its size and direction.
TEST(Selectors, Radix8RecordsFollowTheSizeLists) {
  struct Row {
    int32_t n;
    zyl_fft_kernel fwd, fwd_s, inv, inv_s;
  };
// Pastes the size into the four kernel names: R8_ROW(64) gives {64, ZYL_r8_fft_64,
// ZYL_r8_fft_64_s, ZYL_r8_inv_fft_64, ZYL_r8_inv_fft_64_s}. The order must match the fields of
// Row.
#define R8_ROW(N) {N, ZYL_r8_fft_##N, ZYL_r8_fft_##N##_s, ZYL_r8_inv_fft_##N, ZYL_r8_inv_fft_##N##_s},
  const Row rows[] = {ZYL_R8_POW2_SIZES(R8_ROW) ZYL_R8_OTHER_SIZES(R8_ROW)};
#undef R8_ROW
  ASSERT_EQ(std::size(rows), 16u);
  // The rows take their order from the header lists, so this literal copy catches a reordering
  // there. Length 320 is other[3] and therefore record 10.
  const int32_t other[9] = {144, 192, 240, 320, 384, 576, 720, 768, 960};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(rows[7 + i].n, other[i]) << "record " << 7 + i;
  const zyl_fft_pair* fwd = ZYL_r8_cplx_fwd_pair(64);
  const zyl_fft_pair* inv = ZYL_r8_cplx_inv_pair(64);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    // Establishes that fwd + i really is the record for this size before its fields are read
    // through the base pointer.
    ASSERT_EQ(ZYL_r8_cplx_fwd_pair(r.n), fwd + i) << r.n;
    ASSERT_EQ(ZYL_r8_cplx_inv_pair(r.n), inv + i) << r.n;
    EXPECT_EQ(fwd[i].unscaled, r.fwd) << r.n;
    EXPECT_EQ(fwd[i].scaled, r.fwd_s) << r.n;
    EXPECT_EQ(inv[i].unscaled, r.inv) << r.n;
    EXPECT_EQ(inv[i].scaled, r.inv_s) << r.n;
  }
}

TEST(Selectors, EightThousandOneHundredNinetyTwoAnswersAsFourThousandNinetySix) {
  EXPECT_EQ(ZYL_r4_cplx_fwd_pair(8192), ZYL_r4_cplx_fwd_pair(4096));
  EXPECT_EQ(ZYL_r4_cplx_inv_pair(8192), ZYL_r4_cplx_inv_pair(4096));
  EXPECT_EQ(ZYL_r8_cplx_fwd_pair(8192), ZYL_r8_cplx_fwd_pair(4096));
  EXPECT_EQ(ZYL_r8_cplx_inv_pair(8192), ZYL_r8_cplx_inv_pair(4096));
  EXPECT_EQ(ZYL_r4_cplx_fwd_unscaled(8192), ZYL_r4_fft_4096);
  EXPECT_EQ(ZYL_r4_cplx_inv_unscaled(8192), ZYL_r4_inv_fft_4096);
  EXPECT_EQ(ZYL_r4_cplx_fwd_scaled(8192), ZYL_r4_fft_4096_s);
  EXPECT_EQ(ZYL_r4_cplx_inv_scaled(8192), ZYL_r4_inv_fft_4096_s);
  // Two null results would also compare equal above, so this shows that the radix-8 forward match
  // is a real record.
  EXPECT_NE(ZYL_r8_cplx_fwd_pair(4096), nullptr);
}

TEST(Selectors, UnsupportedSizesGiveNull) {
  // Includes 8191 and 16384 on either side of the 8192 alias, and negated valid sizes. The
  // smallest int32_t is written as a subtraction because 2147483648 does not fit in an int before
  // the minus sign applies.
  const int32_t sizes[] = {0, 1, 3, 5, 7, 100, 8191, 16384, -64, -4096, 2147483647, -2147483647 - 1};
  for (int32_t n : sizes) {
    EXPECT_EQ(ZYL_r4_cplx_fwd_pair(n), nullptr) << n;
    EXPECT_EQ(ZYL_r4_cplx_inv_pair(n), nullptr) << n;
    EXPECT_EQ(ZYL_r8_cplx_fwd_pair(n), nullptr) << n;
    EXPECT_EQ(ZYL_r8_cplx_inv_pair(n), nullptr) << n;
    EXPECT_EQ(ZYL_r4_cplx_fwd_unscaled(n), nullptr) << n;
    EXPECT_EQ(ZYL_r4_cplx_inv_unscaled(n), nullptr) << n;
    EXPECT_EQ(ZYL_r4_cplx_fwd_scaled(n), nullptr) << n;
    EXPECT_EQ(ZYL_r4_cplx_inv_scaled(n), nullptr) << n;
    EXPECT_EQ(zyl_valid_pair_ptr(ZYL_r8_cplx_fwd_pair(n)), 0) << n;
  }
  // Sizes of the radix-4 family only: the radix-8 selectors answer NULL.
  for (int32_t n : {2, 4, 8, 16, 32, 6, 180, 480}) {
    EXPECT_EQ(ZYL_r8_cplx_fwd_pair(n), nullptr) << n;
    EXPECT_EQ(ZYL_r8_cplx_inv_pair(n), nullptr) << n;
  }
}

// The choice rule: radix-8 where it exists, radix-4 otherwise.
TEST(Selectors, ChoiceRulePrefersRadix8) {
  // Yields null when neither family has the size, so the checks below dereference the result only
  // for supported sizes.
  auto choose = [](int32_t n) {
    const zyl_fft_pair* p = ZYL_r8_cplx_fwd_pair(n);
    return p ? p : ZYL_r4_cplx_fwd_pair(n);
  };
  EXPECT_EQ(choose(4096), ZYL_r8_cplx_fwd_pair(4096));
  EXPECT_EQ(choose(64)->unscaled, ZYL_r8_fft_64);
  EXPECT_EQ(choose(32)->unscaled, ZYL_r4_fft_32);
  EXPECT_EQ(choose(4)->scaled, ZYL_r4_fft_4_s);
  // Lengths only the radix-4 family has.
  EXPECT_EQ(choose(180)->unscaled, ZYL_r4_fft_180);
  EXPECT_EQ(choose(180)->scaled, ZYL_r4_fft_180_s);
  EXPECT_EQ(choose(6)->unscaled, ZYL_r4_fft_6);
  // Lengths both families have: the radix-8 kernels run.
  EXPECT_EQ(choose(960)->unscaled, ZYL_r8_fft_960);
  EXPECT_EQ(choose(144)->scaled, ZYL_r8_fft_144_s);
  EXPECT_EQ(choose(720)->unscaled, ZYL_r8_fft_720);
  // These last two checks call the inverse radix-4 selectors directly, as choose only looks up
  // forward pairs.
  EXPECT_EQ(ZYL_r4_cplx_inv_pair(480)->unscaled, ZYL_r4_inv_fft_480);
  EXPECT_EQ(ZYL_r4_cplx_inv_scaled(15), ZYL_r4_inv_fft_15_s);
}

}  // namespace
