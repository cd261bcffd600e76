// The gain calculation: its memory, its level gains against an independent
// double-precision inverse of the specific loudness tables, the masking
// correction, the coupling of the channels and the integer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "leveler_fixtures.h"
#include "tables/gain_smoothing_tables.h"
#include "vek/gain_calc.h"
#include "vek/level_math.h"
#include "vek/loudness_model.h"

namespace {

using vek::test::CanaryBlock;

// Partitions 0 to 6 each have a table of their own; from 7 on they share table 7.
uint32_t table_of(uint32_t b) { return std::min(b, 7u); }

// The specific loudness of a table's grid, linear between its points.
double forward(uint32_t k, double x) {
  // The grid starts at the threshold in quiet and has a step of 0.05: an x that is 0.12 above the
  // threshold gives pos 2.4, so 0.4 of the way from point 2 to point 3. The caller must keep x at
  // or above the threshold and below the last point, as t[j + 1] is read without a check.
  const float* t = VEK_CPDP_PVT_AP_LDN_SL_TABLE_PTRS[k];
  const double pos = (x - static_cast<double>(VEK_CPDP_PVT_A_LDN_THRESHOLD_IN_QUIET[k])) / 0.05;
  const auto j = static_cast<uint32_t>(std::floor(pos));
  return static_cast<double>(t[j]) + (pos - j) * (static_cast<double>(t[j + 1]) - static_cast<double>(t[j]));
}

// Its inverse: the grid excitation at which the line through the points
// reaches n.
double inverse(uint32_t k, double n) {
  const float* t = VEK_CPDP_PVT_AP_LDN_SL_TABLE_PTRS[k];
  // The search stops at the last segment, so t[j + 1] stays inside the table and a larger n is
  // extended along that segment's line; an n below the first value extends the first. The table
  // must rise strictly, or the division below fails.
  uint32_t j = 0;
  while (j + 2 < VEK_CPDP_PVT_A_LDN_NUM_SL_TABLE_VALS[k] && static_cast<double>(t[j + 1]) <= n) ++j;
  const double t0 = t[j], t1 = t[j + 1];
  return static_cast<double>(VEK_CPDP_PVT_A_LDN_THRESHOLD_IN_QUIET[k]) + 0.05 * (j + (n - t0) / (t1 - t0));
}

using Levels = vek::test::PartitionRows;

struct GainCalc {
  explicit GainCalc(uint32_t channels, size_t offset = 0)
      : block(VEK_CPDP_PVT_gain_calc_query_memory(channels, 20), offset),
        state(VEK_CPDP_PVT_gain_calc_init(channels, 20, block.memory())) {}
  // Must stay declared before state: members are initialised in this order, and init is given the
  // memory of block.
  CanaryBlock block;
  gain_calc_state* state;
};

// One block on fresh state (copy) with the excitation rows given: returns the
// level gains added to zero gain rows.
struct Block {
  // The gain rows g hold one row per channel and then one for the combination of the channels, so
  // a mono test passes two rows and a stereo test three.
  Block(const std::vector<std::vector<float>>& excitation, const std::vector<std::vector<float>>& g,
      const std::vector<float>& weights, float t_o = 0.0f, float g_o = 0.0f, float l_o = 0.0f, float mu = 1.0f)
      : calc(static_cast<uint32_t>(excitation.size())),
        in(static_cast<uint32_t>(excitation.size()), 0.0f),
        a(static_cast<uint32_t>(excitation.size()), 0.0f),
        b(static_cast<uint32_t>(excitation.size()), 0.0f),
        report(20, 0) {
    // The assignment may give the rows new storage, so the record's pointers have to be set again
    // afterwards.
    in.rows = excitation;
    for (size_t c = 0; c < excitation.size(); ++c) in.pointers[c] = in.rows[c].data();
    std::vector<std::vector<float>> gains = g;
    std::vector<float*> gp;
    for (auto& v : gains) gp.push_back(v.data());
    VEK_CPDP_PVT_gain_calc_process(calc.state, VEK_CPDP_PVT_A_GAIN_SMOOTHING_48K, &in.record, gp.data(), weights.data(),
                                   1, &a.record, &b.record, report.data(), t_o, g_o, l_o, mu);
  }
  GainCalc calc;
  Levels in, a, b;
  std::vector<int32_t> report;
};

TEST(GainCalc, MemoryLayoutStaysInsideTheQueriedBlock) {
  for (const uint32_t channels : {1u, 2u, 3u})
    for (size_t offset = 0; offset < 32; ++offset) {
      // Gives 141, 260 and 379 bytes for one, two and three channels, whatever the offset of the
      // block.
      EXPECT_EQ(VEK_CPDP_PVT_gain_calc_query_memory(channels, 20), channels * 119u + 22u);
      GainCalc g(channels, offset);
      for (uint32_t c = 0; c < channels; ++c) {
        EXPECT_TRUE(vek::test::aligned(g.state->excitations[c], 32));
        for (uint32_t b = 0; b < 20; ++b) EXPECT_EQ(g.state->excitations[c][b], -1.0f);
      }
      EXPECT_EQ(g.block.written_outside(), -1) << channels << " " << offset;
    }
}

TEST(GainCalc, ZeroLoudnessGainsGiveZeroLevelGains) {
  std::vector<std::vector<float>> e(1, std::vector<float>(20));
  for (const float level : {-0.2f, 0.0f, 0.1f, 0.3f, 0.55f}) {
    // The small spread over the partitions puts the excitations at different places between the
    // grid points, so the round trip through table and inverse is not tested on the points alone.
    for (uint32_t b = 0; b < 20; ++b) e[0][b] = level + 0.01f * static_cast<float>(b % 5);
    const Block r(e, {std::vector<float>(20, 0.0f), std::vector<float>(20, 0.0f)}, std::vector<float>(60, 1.0f));
    for (uint32_t b = 0; b < 20; ++b) {
      EXPECT_NEAR(r.a.rows[0][b], 0.0f, 1e-5) << level << " " << b;
      EXPECT_EQ(r.a.rows[0][b], r.b.rows[0][b]);
    }
  }
}

TEST(GainCalc, ADoublingMatchesAnIndependentInverse) {
  const double doubling = 0.0429553;
  std::vector<std::vector<float>> e(1, std::vector<float>(20));
  for (const float level : {-0.1f, 0.1f, 0.3f, 0.5f})
    for (const double steps : {1.0, -1.0, 2.5}) {
      for (uint32_t b = 0; b < 20; ++b) e[0][b] = level + 0.013f * static_cast<float>(b % 7);
      // The calculation works with four times the gain given, so a quarter goes in: for one step,
      // 0.0107 is passed and the specific loudness is expected to rise by 0.04296.
      const std::vector<float> g(20, static_cast<float>(0.25 * steps * doubling));
      const Block r(e, {g, g}, std::vector<float>(60, 1.0f));
      for (uint32_t b = 0; b < 20; ++b) {
        const uint32_t k = table_of(b);
        const double x = e[0][b];
        const double want = inverse(k, forward(k, x) + steps * doubling) - x;
        EXPECT_NEAR(r.a.rows[0][b], want, 1e-5) << level << " " << steps << " " << b;
        // The report counts sixteenths of a decibel, as 2080 is 16 * 130: 6 dB reads as 96. Floor
        // rounds a cut downwards, so -2.08 becomes -3 and not -2.
        EXPECT_EQ(r.report[b], static_cast<int32_t>(std::floor(r.a.rows[0][b] * 2080.0f))) << b;
      }
    }
}

TEST(GainCalc, MaskingCorrectionCases) {
  const float w[8] = {0.000730803f, 0.026451688f, 0.088950656f, 0.18822786f,
                      0.32428303f,  0.49711633f,  0.70672804f,  0.95311761f};
  for (const float mu : {0.5f, 0.0f, -0.3f, -0.9f, -1.0f, -2.0f}) {
    float out[20];
    VEK_CPDP_PVT_gain_calc_masking_correction(20, out, mu);
    for (uint32_t b = 0; b < 20; ++b) {
      double want = 0.0;
      // Partitions below 12 and positive mu get no correction. For mu = -0.3 partition 19 gets
      // -0.3 * 0.2695 * 0.9531 = -0.0771. At -1 the value jumps to the floor of -1 and does not
      // continue the line, which would reach just -0.257.
      if (mu <= 0.0f && b >= 12) want = mu <= -1.0f ? -1.0 : static_cast<double>(mu) * 0.26953775 * static_cast<double>(w[b - 12]);
      EXPECT_NEAR(out[b], want, 1e-7) << mu << " " << b;
    }
  }
  float out[12];
  // With 12 partitions there is none in the corrected range, so even mu = -1 gives zeros and
  // nothing is written past the row.
  VEK_CPDP_PVT_gain_calc_masking_correction(12, out, -1.0f);
  for (const float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(GainCalc, FullyCoupledChannelsTakeTheCombinationsGain) {
  // Two equal channels that ask for nothing while the combination asks for a
  // cut: a weight of 1 gives each the combination's level gain, 0 none.
  std::vector<std::vector<float>> e(2, std::vector<float>(20, 0.3f));
  const double doubling = 0.0429553;
  const std::vector<float> zero(20, 0.0f), cut(20, static_cast<float>(-0.25 * doubling));
  for (const float weight : {1.0f, 0.0f, 0.5f}) {
    const Block r(e, {zero, zero, cut}, std::vector<float>(60, weight));
    for (uint32_t b = 0; b < 20; ++b) {
      const uint32_t k = table_of(b);
      // The combination's gain is looked up at the joint level of both channels and not at 0.3, as
      // the slope of the table differs there. A weight of 0.5 passes on half of the resulting cut.
      const double x = VEK_CPDP_PVT_power_log_add(0.3f, 0.3f);
      const double want = static_cast<double>(weight) * std::min(inverse(k, forward(k, x) - doubling) - x, 0.0);
      for (uint32_t c = 0; c < 2; ++c) EXPECT_NEAR(r.a.rows[c][b], want, 2e-5) << weight << " " << b;
    }
  }
}

TEST(GainCalc, OffsetsAtTheFloorMute) {
  std::vector<std::vector<float>> e(1, std::vector<float>(20, 0.3f));
  const std::vector<float> zero(20, 0.0f);
  for (const bool gain_floor : {true, false}) {
    // Either offset at -1 is enough by itself: the gain must be exactly the floor and not a sum
    // near it, and the report shows -1 * 2080.
    const Block r(e, {zero, zero}, std::vector<float>(60, 1.0f), 0.0f, gain_floor ? -1.0f : 0.0f,
                gain_floor ? 0.0f : -1.0f);
    for (uint32_t b = 0; b < 20; ++b) {
      EXPECT_EQ(r.a.rows[0][b], -1.0f);
      EXPECT_EQ(r.report[b], -2080);
    }
  }
}

TEST(GainCalc, SmoothingRowsKeepTheirTimesAcrossRates) {
  // Poles to the power 48000 / F keep their time; the inputs' weights are
  // their complements; C0 scales with the block rate.
  const float* rows[3] = {VEK_CPDP_PVT_A_GAIN_SMOOTHING_48K, VEK_CPDP_PVT_A_GAIN_SMOOTHING_44K,
                          VEK_CPDP_PVT_A_GAIN_SMOOTHING_32K};
  const double rates[3] = {48000, 44100, 32000};
  for (int f = 1; f < 3; ++f)
    for (uint32_t b = 0; b < (f == 2 ? 19u : 20u); ++b) {
      // A block lasts longer at a lower rate, by 1.088 at 44.1 kHz and 1.5 at 32 kHz. A pole of
      // 0.9 would thus become 0.9 to the power 1.5, or 0.854, at 32 kHz.
      const double e = 48000 / rates[f];
      const float* r = rows[f] + 6 * b;
      const float* base = rows[0] + 6 * b;
      EXPECT_NEAR(r[0], static_cast<double>(base[0]) * e, 1e-8);
      EXPECT_NEAR(r[2], std::pow(static_cast<double>(base[2]), e), 1e-6);
      EXPECT_NEAR(r[4], std::pow(static_cast<double>(base[4]), e), 1e-6);
      EXPECT_NEAR(r[3], 1.0 - static_cast<double>(r[2]), 1e-7);
      EXPECT_NEAR(r[5], 1.0 - static_cast<double>(r[4]), 1e-7);
    }
  // With six values per partition, entry 60 is the first coefficient of partition 10, and the next
  // line reads the second one of partition 15, which the loop above does not cover.
  EXPECT_NEAR(VEK_CPDP_PVT_A_GAIN_SMOOTHING_48K[60], -0.002337908f, 1e-9);
  EXPECT_NEAR(VEK_CPDP_PVT_A_GAIN_SMOOTHING_44K[6 * 15 + 1], -0.05978263f, 1e-9);
}

}  // namespace
