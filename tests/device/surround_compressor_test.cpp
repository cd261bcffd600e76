// The surround compressor on its own state: the boost of the group level, the
// noise gate ramp, its records and accumulator, and the smoother's bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "vek/surround_compressor.h"

namespace {

struct Compressor {
  std::vector<uint8_t> memory = std::vector<uint8_t>(VEK_CPDP_PVT_surround_compressor_query_memory() + 3);
  surround_compressor_state* s;
  explicit Compressor(uint32_t rate = 48000) : s(VEK_CPDP_PVT_surround_compressor_init(rate, memory.data() + 3)) {}
};

// Three groups of 20 partitions; the compressor works on group 2.
struct Rows {
  std::vector<float> data;
  std::vector<float*> rows;
  vek_cpdp_partition_levels rec{};
  Rows(uint32_t partitions, float value) : data(60, value), rows(3) {
    for (uint32_t c = 0; c < 3; ++c) rows[c] = &data[20u * c];
    rec = {3, partitions, rows.data(), 3, 20};
  }
};

TEST(SurroundCompressor, BoostFollowsTheGroupLevel) {
  Compressor c;
  const float boost = 0.04f;
  const float open[20] = {};  // every partition far above its gate
  struct Case {
    float group, share;
  };
  for (const Case k : {Case{-0.3f, 1.0f}, {-0.24615385f, 1.0f}, {-0.2f, 0.5f}, {-0.15384616f, 0.0f}}) {
    float g[20];
    VEK_CPDP_PVT_surround_compressor_compute_gain(c.s, 1, 20, open, g, boost, k.group);
    for (float v : g) EXPECT_NEAR(v, k.share * boost, 1e-6f) << k.group;
  }
}

TEST(SurroundCompressor, GateRampsOverTenDecibelsPerPartition) {
  Compressor c;
  const float b = 0.04f;
  float min[20], max[20], mid[20], g[20];
  for (uint32_t p = 0; p < 20; ++p) {
    min[p] = c.s->noise_gate_min[p];
    max[p] = c.s->noise_gate_max[p];
    mid[p] = 0.5f * (min[p] + max[p]);
    EXPECT_NEAR(max[p] - min[p], 10.0f / 130.0f, 1e-6f);
  }
  VEK_CPDP_PVT_surround_compressor_compute_gain(c.s, 1, 20, min, g, b, -0.5f);
  for (float v : g) EXPECT_EQ(v, 0.0f);
  VEK_CPDP_PVT_surround_compressor_compute_gain(c.s, 1, 20, max, g, b, -0.5f);
  for (float v : g) EXPECT_EQ(v, b);
  VEK_CPDP_PVT_surround_compressor_compute_gain(c.s, 1, 20, mid, g, b, -0.5f);
  for (float v : g) EXPECT_NEAR(v, 0.5f * b, 1e-5f);
  VEK_CPDP_PVT_surround_compressor_compute_gain(c.s, 1, 7, max, g, b, -0.5f);
  for (uint32_t p = 7; p < 20; ++p) EXPECT_EQ(g[p], 0.0f);
}

TEST(SurroundCompressor, SilenceChangesNothing) {
  Compressor c;
  Rows levels(20, -1.0f), gains(20, 0.0f);
  std::vector<int32_t> acc(20, 5);
  for (int block = 0; block < 10; ++block)
    VEK_CPDP_PVT_surround_compressor_process(c.s, 1, &levels.rec, &gains.rec, acc.data(), 0.0f, 0.0461538f);
  for (float v : levels.data) EXPECT_EQ(v, -1.0f);
  for (float v : gains.data) EXPECT_EQ(v, 0.0f);
  for (int32_t v : acc) EXPECT_EQ(v, 5);
}

// Partitions at -0.4 after weighting: each clears its gate, and their power
// sum (about -0.3) lies below -32 dB, so each gets the whole 6 dB.
TEST(SurroundCompressor, FullBoostAdds96ToTheAccumulator) {
  for (const uint32_t rate : {48000u, 44100u, 32000u}) {
    Compressor c(rate);
    const uint32_t n = rate == 32000 ? 19 : 20;
    Rows levels(n, 0.0f), gains(n, 0.0f);
    for (uint32_t p = 0; p < n; ++p) levels.rows[2][p] = -0.4f - c.s->tf_db[p];
    const std::vector<float> before = levels.data;
    std::vector<int32_t> acc(20, 0);
    const float boost = 96.0f / 2080.0f;
    VEK_CPDP_PVT_surround_compressor_process(c.s, 1, &levels.rec, &gains.rec, acc.data(), 0.0f, boost);
    for (uint32_t p = 0; p < n; ++p) {
      EXPECT_EQ(acc[p], 96) << rate << " partition " << p;
      EXPECT_EQ(gains.rows[2][p], boost);
      EXPECT_EQ(levels.rows[2][p], before[40 + p] + boost);
      EXPECT_EQ(gains.rows[0][p], 0.0f);
      EXPECT_EQ(gains.rows[1][p], 0.0f);
    }
    for (uint32_t p = n; p < 20; ++p) {
      EXPECT_EQ(acc[p], 0);
      EXPECT_EQ(gains.rows[2][p], 0.0f);
    }
  }
}

TEST(SurroundCompressor, SmootherRisesAtOnceAndFallsSlowly) {
  Compressor c;
  float out[20];
  float x[20];
  for (uint32_t p = 0; p < 20; ++p) x[p] = -c.s->tf_db[p];  // weighted level 0
  VEK_CPDP_PVT_surround_compressor_smooth_power_approximation(c.s, 1, 20, x, out, 0.0f);
  for (uint32_t p = 0; p < 20; ++p) {
    EXPECT_LE(c.s->partition_level[p], 0.0f);
    EXPECT_GE(c.s->partition_level[p], -0.0001594f);
  }
  // A far fall is limited to 0.0007146 a block, a near one to 1.05% of the distance.
  for (uint32_t p = 0; p < 20; ++p) c.s->partition_level[p] = 0.0f;
  for (uint32_t p = 0; p < 10; ++p) x[p] = -1.0f - c.s->tf_db[p];
  for (uint32_t p = 10; p < 20; ++p) x[p] = -0.01f - c.s->tf_db[p];
  VEK_CPDP_PVT_surround_compressor_smooth_power_approximation(c.s, 1, 20, x, out, 0.25f);
  for (uint32_t p = 0; p < 10; ++p) EXPECT_NEAR(c.s->partition_level[p], -0.00071459409, 1e-7);
  for (uint32_t p = 10; p < 20; ++p) EXPECT_NEAR(c.s->partition_level[p], -0.01 * 0.010534012, 2e-7);
  for (uint32_t p = 0; p < 20; ++p) EXPECT_FLOAT_EQ(out[p], c.s->partition_level[p] + 0.25f);
}

TEST(SurroundCompressor, ResetKeepsTheTables) {
  Compressor c(44100);
  const float* tf = c.s->tf_db;
  c.s->level = 0.3f;
  c.s->partition_level[19] = 0.2f;
  VEK_CPDP_PVT_surround_compressor_reset(c.s, 44100);
  EXPECT_EQ(c.s->tf_db, tf);
  EXPECT_EQ(c.s->smooth_coef, VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_SMOOTH_COEF_TAB[1]);
  EXPECT_EQ(c.s->level, -1.0f);
  EXPECT_EQ(c.s->partition_level[19], -1.0f);
}

// Every partition, in the four-partition steps and the 32 kHz tail alike,
// follows the smoother and the gate as a double-precision model of them gives
// them, block after block; a NaN level is passed over by the smoother.
TEST(SurroundCompressor, EveryPartitionFollowsTheSmootherAndTheGate) {
  for (const uint32_t rate : {48000u, 44100u, 32000u}) {
    Compressor c(rate);
    const uint32_t n = rate == 32000 ? 19 : 20;
    const double k[4] = {c.s->smooth_coef[0], c.s->smooth_coef[1], c.s->smooth_coef[2], c.s->smooth_coef[3]};
    const auto smooth = [&](double s, double x) {
      return x >= s ? std::max(k[0] + x, s + k[2] * (x - s)) : std::max(k[1] + s, s + k[3] * (x - s));
    };
    std::vector<double> state(n, -1.0);
    std::mt19937 gen(rate);
    std::uniform_real_distribution<float> level(-0.7f, -0.2f);
    const float boost = 0.0461538f, offset = 0.02f;
    for (int block = 0; block < 30; ++block) {
      Rows levels(n, 0.0f), gains(n, 0.0f);
      for (uint32_t p = 0; p < n; ++p) levels.rows[2][p] = level(gen);
      if (block == 5) levels.rows[2][n - 1] = std::numeric_limits<float>::quiet_NaN();
      const std::vector<float> in(levels.rows[2], levels.rows[2] + n);
      VEK_CPDP_PVT_surround_compressor_process(c.s, 1, &levels.rec, &gains.rec, nullptr, offset, boost);
      // The block's boost, from the compressor's own group level (the power
      // sum is checked elsewhere).
      const double g_level = double(c.s->level) + double(offset);
      const double b = g_level <= -0.24615385   ? double(boost)
                       : g_level >= -0.15384616 ? 0.0
                                                : (g_level + 0.15384616) / (-0.24615385 + 0.15384616) * double(boost);
      for (uint32_t p = 0; p < n; ++p) {
        const double x = double(in[p]) + double(c.s->tf_db[p]);
        state[p] = std::isnan(x) ? k[1] + state[p] : smooth(state[p], x);  // NaN: the fall step alone
        SCOPED_TRACE(testing::Message() << rate << " Hz block " << block << " partition " << p);
        ASSERT_NEAR(c.s->partition_level[p], state[p], 2e-6);
        const double y = state[p] + double(offset), lo = c.s->noise_gate_min[p], hi = c.s->noise_gate_max[p];
        const double want = y >= hi ? b : y > lo ? b * (y - lo) / (hi - lo) : 0.0;
        EXPECT_NEAR(gains.rows[2][p], want, 2e-5);
      }
    }
  }
}

}  // namespace
