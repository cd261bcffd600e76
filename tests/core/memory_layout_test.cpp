// Memory queries against what init carves.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core_test_support.h"
#include "layout.h"
#include "vek/vek_cpdp.h"
#include "vek/vek_cpdp_end_chain.h"

namespace {

using vek::test::make_info;

constexpr uint8_t kCanary = 0xA5;
// Guard bytes on each side of the block. A stray write that lands further out than the guard would
// not be noticed.
constexpr size_t kGuard = 64;

// Init at every offset 0..31 of one canary-filled block writes nothing before
// the offset and nothing past the queried size.
TEST(MemoryLayout, InitStaysInsideTheQueriedSizeAtEveryOffset) {
  std::vector<uint8_t> block;
  size_t configurations = 0;
  for (const auto& pair : vek::test::supported_pairs()) {
    for (uint32_t variant = 0; variant <= 3; ++variant) {
      for (uint32_t bass = 0; bass <= 2; ++bass) {
        for (bool classifier : {true, false}) {
          const vek_cpdp_init_info info = make_info(pair.rate, pair.flavour, variant, bass, classifier);
          const uint64_t size = vek_cpdp_query_memory(&info);
          ASSERT_GT(size, 0u) << vek::test::describe(info);
          // The extra 32 bytes let the start move by up to 31 and still leave a full guard behind
          // the block. At offset 31 the rear guard is 32 + 128 - 64 - 31 = 65 bytes.
          block.assign(static_cast<size_t>(size) + 32 + 2 * kGuard, kCanary);
          for (size_t offset = 0; offset < 32; ++offset) {
            // Most offsets give a misaligned start, so the queried size has to include the padding
            // that init spends on aligning its parts.
            uint8_t* start = block.data() + kGuard + offset;
            // Only the guards must hold the canary; a previous init may have
            // written anywhere inside.
            std::memset(block.data(), kCanary, kGuard + offset);
            // The rear guard moves with the offset and overlaps bytes that the previous init used,
            // so it is refilled each time.
            std::memset(start + size, kCanary, block.size() - kGuard - offset - static_cast<size_t>(size));
            vek_cpdp_state* state = vek_cpdp_init(&info, start);
            ASSERT_NE(state, nullptr);
            for (uint8_t* p = block.data(); p < start; ++p)
              ASSERT_EQ(*p, kCanary) << vek::test::describe(info) << " offset " << offset << " wrote before";
            for (uint8_t* p = start + size; p < block.data() + block.size(); ++p)
              ASSERT_EQ(*p, kCanary) << vek::test::describe(info) << " offset " << offset << " wrote "
                                     << (p - start - static_cast<ptrdiff_t>(size)) << " bytes past";
            // Clear gets its own check because it recomputes the extent of the histories and could
            // run past the end where init did not.
            vek_cpdp_clear(state);
            for (uint8_t* p = start + size; p < block.data() + block.size(); ++p)
              ASSERT_EQ(*p, kCanary) << "clear wrote past the block";
            // The core is shut down before the next round writes over it, since its mutex must be
            // destroyed while its memory is still intact.
            ASSERT_EQ(vek_cpdp_shutdown(state), 0);
          }
          ++configurations;
        }
      }
    }
  }
  // 240 configurations, each at 32 offsets. The fixed count makes the test fail if the list of
  // supported pairs shrinks or grows unnoticed.
  EXPECT_EQ(configurations, 10u * 4 * 3 * 2);
}

TEST(MemoryLayout, UnsupportedPairsAnswerZeroAndTouchNothing) {
  // The first two records have a known rate with an unknown flavour, the other two a rate that
  // isn't supported at all. Only the pair as a whole decides.
  const vek_cpdp_init_info bad[] = {make_info(48000, 2), make_info(44100, 9), make_info(22050, 0),
                                    make_info(0, 0)};
  for (const auto& info : bad) {
    EXPECT_EQ(vek_cpdp_query_memory(&info), 0u);
    EXPECT_EQ(vek_cpdp_query_scratch(&info), 0u);
    // The block is far smaller than a real core, so init has to reject the pair before its first
    // write. Every byte is checked, not just the first few.
    std::vector<uint8_t> block(4096, kCanary);
    EXPECT_EQ(vek_cpdp_init(&info, block.data()), nullptr);
    for (uint8_t b : block) ASSERT_EQ(b, kCanary);
  }
  EXPECT_EQ(vek_cpdp_query_memory(nullptr), 0u);
  EXPECT_EQ(vek_cpdp_query_scratch(nullptr), 0u);
  const vek_cpdp_init_info ok = make_info(48000, 1);
  EXPECT_EQ(vek_cpdp_init(nullptr, nullptr), nullptr);
  EXPECT_EQ(vek_cpdp_init(&ok, nullptr), nullptr);
}

// A caller allocates by the query and then runs init with the same record, so both must treat bad
// fields alike, or the block would be too small. Channels are clamped to 2..12, while a variant or
// bass value above 2 counts as 0.
TEST(MemoryLayout, QueriesSizeOutOfRangeFieldsAsInitTreatsThem) {
  for (const auto& pair : vek::test::supported_pairs()) {
    // Returns the memory and scratch sizes as a pair, so each comparison below checks both at
    // once.
    auto q = [&](uint32_t variant, uint32_t channels, uint32_t bass) {
      const vek_cpdp_init_info info = make_info(pair.rate, pair.flavour, variant, bass, true, channels);
      return std::make_pair(vek_cpdp_query_memory(&info), vek_cpdp_query_scratch(&info));
    };
    EXPECT_EQ(q(3, 12, 0), q(0, 12, 0));
    EXPECT_EQ(q(0, 1, 0), q(0, 2, 0));
    EXPECT_EQ(q(0, 0, 0), q(0, 2, 0));
    EXPECT_EQ(q(0, 40, 0), q(0, 12, 0));
    EXPECT_EQ(q(1, 12, 7), q(1, 12, 0));
    // Variant 2 needs less than variant 1, which needs less than variant 0.
    EXPECT_LT(q(2, 12, 0).first, q(1, 12, 0).first);
    EXPECT_LT(q(1, 12, 0).first, q(0, 12, 0).first);
  }
}

TEST(MemoryLayout, BassReservesItsUpperBandDelayAboveFortyEightKilohertz) {
  const uint64_t vb = VEK_CPDP_PVT_virtual_bass_query_memory();
  for (uint64_t rate : {48000ull, 96000ull, 192000ull}) {
    const uint64_t m = rate == 48000 ? 64 : (rate == 96000 ? 128 : 256);
    const vek_cpdp_init_info none = make_info(rate, 1, 0, 0), virtual_bass = make_info(rate, 1, 0, 2),
                             data_bass = make_info(rate, 1, 0, 1);
    // There are 17 vectors for each of 12 channels, and each vector takes 8 bytes per band above
    // the 64th plus 31 for alignment. At 96 kHz m is 128, so one vector is 8 * 64 + 31 = 543 bytes
    // and the whole delay 110772. Data bass uses 8 vectors, which makes 52128.
    const uint64_t delay_vb = m > 64 ? 17 * 12 * (8 * (m - 64) + 31) : 0;
    const uint64_t delay_db = m > 64 ? 8 * 12 * (8 * (m - 64) + 31) : 0;
    // Subtracting the size without bass leaves only what bass adds, so this test doesn't depend on
    // the size of the other modules.
    EXPECT_EQ(vek_cpdp_query_memory(&virtual_bass) - vek_cpdp_query_memory(&none), vb + delay_vb) << rate;
    EXPECT_EQ(vek_cpdp_query_memory(&data_bass) - vek_cpdp_query_memory(&none),
              VEK_CPDP_PVT_data_bass_query_memory(12) + delay_db)
        << rate;
  }
}

TEST(MemoryLayout, ModuleSizesFollowTheirFormulas) {
  const hybrid_filter_synthesis_config kHybrid12 = {12, 1, 64};
  const vek_cpdp_rate_config* r48 = VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 1);
  // Record 103, hybrid synthesis 505, filter-bank synthesis 28242 (with the 4
  // bytes per channel of the extra-latency synthesis's carried sample),
  // hearing protection 1374, limiters 3297 and 481.
  EXPECT_EQ(VEK_CPDP_PVT_hybrid_filter_synthesis_query_memory(&kHybrid12), 505u);
  EXPECT_EQ(VEK_CPDP_PVT_mfb_rcp10km_syn_query_mem(12, 0, 64), 28242u);
  // The sum of the parts listed above: 103 + 505 + 28242 + 1374 + 3297 + 481 = 34002.
  EXPECT_EQ(VEK_CPDP_PVT_vek_cpdp_end_chain_query_memory(r48, 12), 34002u);
  EXPECT_EQ(VEK_CPDP_PVT_hearing_protection_query_memory(48000, 256), 1374u);
  // Only the number of 4-byte slots changes with the rate: 287 here and 288 at 32 kHz, while the
  // 1374 at 48 kHz is 190 + 4 * 296.
  EXPECT_EQ(VEK_CPDP_PVT_hearing_protection_query_memory(44100, 256), 190u + 4 * 287);
  EXPECT_EQ(VEK_CPDP_PVT_hearing_protection_query_memory(32000, 256), 190u + 4 * 288);
  uint64_t fixed = 0, delay = 0;
  // The size is the fixed part, 4 bytes per channel and window sample, and 31 for alignment: 194 +
  // 12 * 64 * 4 + 31 = 3297. One channel gives 481.
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_query_memory(12, &fixed, &delay, 64), 3297u);
  EXPECT_EQ(fixed, 194u);
  // Both output pointers may be null when only the total is wanted.
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_query_memory(1, nullptr, nullptr, 64), 481u);
  // With a window of 32 the fixed part is 202 instead of 194, so the 64 case can't simply be
  // scaled down.
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_query_memory(1, nullptr, nullptr, 32), 202u + 4 * 32 + 31);
  EXPECT_EQ(VEK_CPDP_PVT_vek_cpdp_virt_chain_query_mem(r48, 12), 34002u + 3396 + 20 * 4 + 3);  // the kept gains
  // The two band-buffer mixers: the custom one for 12 inputs, the upmix-stage one
  // large enough for the 10 x 8 fixed matrix as well.
  for (uint32_t n = 2; n <= 12; ++n) {
    EXPECT_EQ(vek::core::mixer_reserve_custom(n), (8u * 12 + 86) * n + 78);
    EXPECT_GE(vek::core::mixer_reserve_upmix(n), (8u * 8 + 86) * 10 + 78);
    EXPECT_GE(vek::core::mixer_reserve_upmix(n), vek::core::mixer_reserve_custom(n));
  }
  // With 2 inputs the custom formula gives only 442, so the fixed matrix decides: 150 * 10 + 78 =
  // 1578. With 12 inputs the custom size is the larger one, 182 * 12 + 78 = 2262.
  EXPECT_EQ(vek::core::mixer_reserve_upmix(2), 1578u);
  EXPECT_EQ(vek::core::mixer_reserve_upmix(12), 2262u);
}

TEST(MemoryLayout, ScratchCoversTheLargestModuleNeed) {
  for (const auto& pair : vek::test::supported_pairs()) {
    for (uint32_t variant = 0; variant <= 2; ++variant) {
      const vek_cpdp_init_info info = make_info(pair.rate, pair.flavour, variant, 2);
      const uint64_t m = VEK_CPDP_PVT_vek_cpdp_coefs_find(pair.rate, pair.flavour)->samples_per_block / 4;
      const uint64_t scratch = vek_cpdp_query_scratch(&info);
      // This lower bound is the same for all pairs, while the next one grows with the band count:
      // at 256 bands it is 4127 bytes.
      EXPECT_GE(scratch, 22319u + 3419u);
      EXPECT_GE(scratch, 16 * m + 31);
    }
  }
  // 48 kHz, low latency, variant 0, 12 channels, classifier, virtual bass:
  // own (analysis, planar input, hybrid buffer, tables) + margin + the steering upmixer.
  const vek_cpdp_init_info info = make_info(48000, 1, 0, 2);
  // The first four terms are the core's own buffers in the order named above; the planar input,
  // for instance, is 12 channels * 256 samples * 4 bytes = 12288. The total is 80802, so a change
  // to any of these buffers has to be reflected here.
  EXPECT_EQ(vek_cpdp_query_scratch(&info), 6144u + 12288 + 30720 + 674 + 8657 + 22319);
}

}  // namespace
