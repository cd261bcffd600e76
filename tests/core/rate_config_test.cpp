// The per-rate records: selection rule and grids.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vek/vek_cpdp_rate_config.h"

namespace {

// Flavour only matters at the three lowest rates: there 0 picks the legacy record, 1 the other,
// and 2 or more finds nothing. At 88200 even flavour 7 is answered.
TEST(RateSelection, AnswersEverySupportedPairAndNothingElse) {
  struct Row { uint64_t rate; uint32_t flavour; uint64_t band_rate; uint32_t spb; bool legacy; };
  const Row rows[] = {
      {32000, 0, 32000, 256, true},   {32000, 1, 32000, 256, false}, {44100, 0, 44100, 256, true},
      {44100, 1, 44100, 256, false},  {48000, 0, 48000, 256, true},  {48000, 1, 48000, 256, false},
      {88200, 0, 44100, 512, false},  {88200, 7, 44100, 512, false}, {96000, 7, 48000, 512, false},
      {176400, 2, 44100, 1024, false}, {192000, 1, 48000, 1024, false},
  };
  for (const Row& r : rows) {
    const vek_cpdp_rate_config* c = VEK_CPDP_PVT_vek_cpdp_coefs_find(r.rate, r.flavour);
    // Stops the test here on a null answer, since the lines below dereference the record.
    ASSERT_NE(c, nullptr) << r.rate << "/" << r.flavour;
    EXPECT_EQ(c->sample_rate, r.rate);
    EXPECT_EQ(c->band_rate, r.band_rate);
    EXPECT_EQ(c->samples_per_block, r.spb);
    EXPECT_EQ(c->partition_count, r.band_rate == 32000 ? 19u : 20u);
    EXPECT_EQ(c->split->taps, r.legacy ? 13u : 11u);
    EXPECT_EQ(c->split->delay, r.legacy ? 6u : 3u);
    // Comparing two booleans checks both directions: legacy rows must point at this table and the
    // other rows must not.
    EXPECT_EQ(c->prototype == VEK_CPDP_PVT_MFB_RCP10KM_P64QRV301_LEGACY, r.legacy);
    EXPECT_EQ(c->twiddles == VEK_CPDP_PVT_MFB_TWID64O, r.legacy);
  }
  const struct { uint64_t rate; uint32_t flavour; } none[] = {
      {48000, 2}, {32000, 5}, {44100, 0xFFFFFFFFu}, {0, 0}, {22050, 0}, {96001, 1}, {384000, 0}};
  for (const auto& n : none) EXPECT_EQ(VEK_CPDP_PVT_vek_cpdp_coefs_find(n.rate, n.flavour), nullptr) << n.rate;
}

// Numerators over 1024 for the first 16 band centres. Repeated values give neighbouring bands the
// same centre, so centres rise but not strictly.
const double kSplitM[16] = {1, 1, 3, 3, 5, 6, 7, 9, 10, 11, 14, 14, 18, 18, 22, 26};

// Independent form of the band-centre rule: exact rational arithmetic, halves rounded up.
uint32_t centre(double numerator, double f, double denominator) {
  // The denominators used are powers of two, so halves are exact in double: 127 * 48000 / 256 is
  // 23812.5 and becomes 23813.
  return static_cast<uint32_t>(std::floor(numerator * f / denominator + 0.5));
}

TEST(RateGrids, FollowTheirRulesAtEveryRate) {
  for (const vek_cpdp_rate_config& c : VEK_CPDP_PVT_RATE_CONFIGS) {
    const double f = static_cast<double>(c.band_rate);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(c.band_frequencies[k], centre(kSplitM[k], f, 1024)) << k;
    // The remaining 61 bands are uniform, with j = 3 landing on index 16 and j = 63 on index 76.
    for (int j = 3; j < 64; ++j) EXPECT_EQ(c.band_frequencies[13 + j], centre(2 * j + 1, f, 256)) << j;
    // Partition ends ascend to 77 and every centre lies inside its partition's frequency span.
    uint32_t start = 0;
    // Ends are exclusive, so each one is also the first band of the next partition; the strict
    // comparison rules out empty partitions.
    for (uint32_t p = 0; p < c.partition_count; ++p) {
      EXPECT_GT(c.partition_ends[p], start) << p;
      // Both bounds allow a difference of one.
      EXPECT_GE(c.partition_frequencies[p] + 1, c.band_frequencies[start]) << p;
      EXPECT_LE(c.partition_frequencies[p], c.band_frequencies[c.partition_ends[p] - 1] + 1) << p;
      start = c.partition_ends[p];
    }
    EXPECT_EQ(c.partition_ends[c.partition_count - 1], 77u);
    // With 19 partitions (band rate 32000) this entry lies past the count, yet it must still hold
    // 77.
    EXPECT_EQ(c.partition_ends[19], 77u);
    EXPECT_FLOAT_EQ(c.leveler_constant_a, static_cast<float>(-f / (25.0 * std::log(2.0))));
    EXPECT_FLOAT_EQ(c.leveler_constant_b, static_cast<float>(94.52308 / f));
    EXPECT_EQ(c.level_reference, 0.046312306f);
    EXPECT_EQ(c.lfe_band_gains[0], c.lfe_band_gains[1]);
    for (int h = 0; h < 2; ++h)
      for (int k = 0; k < 77; ++k) EXPECT_EQ(c.height_curves[h][k], 1.0f);
  }
  const vek_cpdp_rate_config* r48 = VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 1);
  EXPECT_EQ(r48->band_frequencies[76], 23813u);  // 127 x 187.5 rounds up
  EXPECT_EQ(VEK_CPDP_PVT_vek_cpdp_coefs_find(32000, 0)->band_frequencies[5], 188u);
  const vek_cpdp_rate_config* r88 = VEK_CPDP_PVT_vek_cpdp_coefs_find(88200, 0);
  const vek_cpdp_rate_config* r44 = VEK_CPDP_PVT_vek_cpdp_coefs_find(44100, 1);
  // 88200 has band rate 44100, so it must share the grids of that rate.
  EXPECT_EQ(r88->band_frequencies, r44->band_frequencies);
  EXPECT_EQ(r88->partition_ends, r44->partition_ends);
  for (int k = 0; k < 77; ++k) {
    // The same two rules as fractions of the band rate: index 16 gives 7/256, just above 26/1024
    // at index 15.
    const double m = k < 16 ? kSplitM[k] / 1024.0 : (2.0 * (k - 13) + 1) / 256.0;
    EXPECT_EQ(VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES[k], static_cast<float>(m)) << k;
  }
}

}  // namespace
