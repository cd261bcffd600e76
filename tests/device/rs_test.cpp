// The rs band processor, run on its own state with the rate records' tables.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "vek/rs.h"
#include "vek/vek_cpdp_rate_config.h"

namespace {

// A levels or gains record of `channels` rows of 20.
struct Rows {
  std::vector<float> data;
  std::vector<float*> rows;
  vek_cpdp_partition_levels rec{};
  // The row pointers and rec point into this object's own vectors, so a copied Rows would still
  // refer to the storage of its source. A row has 20 cells whatever the partition count, so a
  // record of 19 or 0 partitions still has cells behind its last partition that hold the start
  // value.
  Rows(uint32_t channels, uint32_t partitions, float value) : data(20u * channels, value), rows(channels) {
    for (uint32_t c = 0; c < channels; ++c) rows[c] = &data[20u * c];
    rec = {channels, partitions, rows.data(), channels, 20};
  }
};

struct Rs {
  // One byte more than the query asks for, because init is handed data() + 1. The state thus has
  // to be placed correctly from an odd address within its queried size, and the tests go through
  // the pointer init returns, not through memory.
  std::vector<uint8_t> memory = std::vector<uint8_t>(VEK_CPDP_PVT_rs_query_memory() + 1);
  rs_state* s;
  uint32_t partitions;
  explicit Rs(uint64_t rate = 48000) {
    const vek_cpdp_rate_config* rec = VEK_CPDP_PVT_vek_cpdp_coefs_find(rate, 0);
    s = VEK_CPDP_PVT_rs_init(rec->rs, rec->band_rate, memory.data() + 1);
    partitions = rec->band_rate == 32000 ? 19 : 20;
  }
};

TEST(Rs, AmountRule) {
  Rs rs;
  // The amount is given in sixteenths: 8 becomes 8 / 16 = 0.5.
  EXPECT_EQ(VEK_CPDP_PVT_rs_set_amount(rs.s, 16)->amount, 1.0f);
  EXPECT_EQ(VEK_CPDP_PVT_rs_set_amount(rs.s, 8)->amount, 0.5f);
  EXPECT_EQ(VEK_CPDP_PVT_rs_set_amount(rs.s, 0)->amount, 0.0f);
}

// The band-pass across blocks equals a double-precision filter
// (b0, 0, -b0; 1, a1, a2) run on u = tracked level + 90 dB.
TEST(Rs, BandPassMatchesADoublePrecisionFilter) {
  Rs rs;
  const vek_cpdp_rate_config* rec = VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 0);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> level(-0.9f, 0.2f);
  std::vector<double> x1(20), x2(20), y1(20), y2(20);
  for (int block = 0; block < 400; ++block) {
    // Fresh records per block: the processor adds its gain to both, so reused ones would pile up
    // the gains of earlier blocks.
    Rows levels(2, 20, 0.0f), gains(2, 20, 0.0f);
    for (uint32_t p = 0; p < 20; ++p) levels.rows[0][p] = level(rng);
    VEK_CPDP_PVT_rs_process(rs.s, &levels.rec, &gains.rec);
    for (uint32_t p = 0; p < 20; ++p) {
      const uint32_t f = rec->rs->partition_filters[p];
      const double b0 = rec->rs->numerators[3 * f], a1 = rec->rs->denominators[2 * f],
                   a2 = rec->rs->denominators[2 * f + 1];
      // The tracked level is read after the block, so the reference filter gets the input the
      // processor used. Levels are in units of 130 dB, which makes the 90 dB offset 90 / 130 =
      // 0.6923077.
      const double u = double{rs.s->tracked_level[p]} + double{0.6923077f};
      const double y = b0 * u - b0 * x2[p] - a1 * y1[p] - a2 * y2[p];
      x2[p] = x1[p];
      x1[p] = u;
      y2[p] = y1[p];
      y1[p] = y;
      ASSERT_NEAR(rs.s->y1[p], y, 1e-6) << "block " << block << " partition " << p;
    }
  }
}

// G is amount_smoothed (20 log10 v + 4.5 dB) / 130 for the smooth gain v.
TEST(Rs, GainFollowsTheSmoothGainInDecibels) {
  // The three cases are +4.5 dB at v = 1, the finite bottom at v = 0, and a v of -4.5 dB, where
  // the offset cancels the gain and nothing is added.
  for (const float v : {1.0f, 0.0f, 0.595662117f}) {
    Rs rs;
    VEK_CPDP_PVT_rs_set_amount(rs.s, 16);
    // A held gate above 1 makes every raw gain 1; the middle tap then sets v.
    for (uint32_t p = 0; p < 20; ++p) rs.s->held_gate[p] = 10.0f;
    for (float& t : rs.s->taps) t = 0.0f;
    rs.s->taps[2] = v;
    Rows levels(3, 20, -0.5f), gains(3, 20, 0.25f);
    VEK_CPDP_PVT_rs_process(rs.s, &levels.rec, &gains.rec);
    // Read back after the block, since the first block moves the smoothed amount only part of the
    // way to 1.
    const double amount = rs.s->amount_smoothed;
    // The logarithm of 0 has no finite value, so v = 0 has its own figure: 0.046312306 is 20
    // log10(2) / 130, one doubling, and the sum comes to about -2.89 times the amount.
    const double want = v == 0.0f ? amount * (-3.1640625 * 0.046312306 - 60 * 0.046312306 + 0.034615386)
                                  : amount * (20.0 * std::log10(double{v}) + 4.5) / 130.0;
    for (uint32_t c = 0; c < 3; ++c)
      for (uint32_t p = 0; p < 20; ++p) {
        ASSERT_EQ(rs.s->smooth_gain[p], v);
        EXPECT_NEAR(double{levels.rows[c][p]} + 0.5, want, 3e-5 * amount) << v;
        EXPECT_NEAR(double{gains.rows[c][p]} - 0.25, want, 3e-5 * amount) << v;
      }
  }
}

TEST(Rs, HeldGateSettlesAtTheLowGateOnTheFloor) {
  Rs rs;
  for (int block = 0; block < 3000; ++block) {
    Rows levels(1, 20, -1.0f), gains(1, 20, 0.0f);
    VEK_CPDP_PVT_rs_process(rs.s, &levels.rec, &gains.rec);
  }
  for (uint32_t p = 0; p < 20; ++p) EXPECT_NEAR(rs.s->held_gate[p], 0.1585, 1e-4);
}

// With no partitions the amount still moves, from 0 to (1 - 0.8988) * 12 / 16, about 0.076, while
// the records and the tracked levels keep their values.
TEST(Rs, FirstBlockAmountAndEmptyRecords) {
  Rs rs;
  VEK_CPDP_PVT_rs_set_amount(rs.s, 12);
  const float c = rs.s->rate_coef;
  EXPECT_FLOAT_EQ(c, 0.898825228f);
  Rows levels(2, 0, 0.125f), gains(2, 0, 0.5f);
  const auto before_levels = levels.data, before_gains = gains.data;
  VEK_CPDP_PVT_rs_process(rs.s, &levels.rec, &gains.rec);
  EXPECT_FLOAT_EQ(rs.s->amount_smoothed, (1.0f - c) * 0.75f);
  EXPECT_EQ(levels.data, before_levels);
  EXPECT_EQ(gains.data, before_gains);
  for (uint32_t p = 0; p < 20; ++p) EXPECT_EQ(rs.s->tracked_level[p], -1.0f);
}

TEST(Rs, EdgeCopiesAt19And20Partitions) {
  for (const uint64_t rate : {32000u, 48000u}) {
    Rs rs(rate);
    const uint32_t n = rs.partitions;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> level(-0.6f, 0.3f);
    for (int block = 0; block < 50; ++block) {
      Rows levels(1, n, 0.0f), gains(1, n, 0.0f);
      for (uint32_t p = 0; p < n; ++p) levels.rows[0][p] = level(rng);
      VEK_CPDP_PVT_rs_process(rs.s, &levels.rec, &gains.rec);
      // Partition p has its raw gain at index p + 2, with two copies of the edge value on either
      // side. For 19 partitions the last gain is at 20 and its copies are at 21 and 22.
      EXPECT_EQ(rs.s->raw_gain[0], rs.s->raw_gain[2]);
      EXPECT_EQ(rs.s->raw_gain[1], rs.s->raw_gain[2]);
      EXPECT_EQ(rs.s->raw_gain[n + 2], rs.s->raw_gain[n + 1]);
      EXPECT_EQ(rs.s->raw_gain[n + 3], rs.s->raw_gain[n + 1]);
    }
  }
}

// The tracked level reads channel 0 before the gain is added to it.
TEST(Rs, TrackedLevelTendsToTheInputNotInputPlusGain) {
  Rs rs;
  VEK_CPDP_PVT_rs_set_amount(rs.s, 16);
  const float x = -0.3f;
  float g = 0.0f;
  for (int block = 0; block < 2000; ++block) {
    Rows levels(2, 20, x), gains(2, 20, 0.0f);
    VEK_CPDP_PVT_rs_process(rs.s, &levels.rec, &gains.rec);
    g = gains.rows[0][5];
  }
  // The gain has to be well above the 2e-3 tolerance below, or x and x + g could not be told
  // apart.
  EXPECT_GT(std::fabs(g), 0.01f);
  for (uint32_t p = 0; p < 20; ++p) EXPECT_NEAR(rs.s->tracked_level[p], x, 2e-3);
}

}  // namespace
