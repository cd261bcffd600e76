// The loudness statistics: the histogram's soft bins and sliding window, and
// the AGC's estimates, reset and confidence, checked against independent sums
// and closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "leveler_fixtures.h"
#include "vek/level_math.h"
#include "vek/loudness_statistics.h"

namespace {

using vek::test::CanaryBlock;
using vek::test::SoneRecord;

constexpr double kOrigin = 0.5688925;
const agc_params& k48 = VEK_CPDP_PVT_AGC_PARAMS_48K;

// Soft binning in double precision: the bin and the shares of it and the next.
void reference_bin(double value, uint32_t* bin, double* lower, double* upper) {
  const double x = (value - kOrigin) * 140.0;
  const double k = std::floor(x);
  if (k < 0) {
    *bin = 0, *lower = 1, *upper = 0;
  } else if (k >= 50) {
    *bin = 49, *lower = 0, *upper = 1;
  } else {
    *bin = static_cast<uint32_t>(k);
    *lower = std::cos((x - k) * M_PI / 2);
    *upper = std::sin((x - k) * M_PI / 2);
  }
}

TEST(Histogram, SharesLieOnAQuarterCircleAndTheEdgesFillOneBin) {
  for (double v = 0.55; v < 0.95; v += 0.00137) {
    float lower = 0, upper = 0;
    const uint32_t bin = VEK_CPDP_PVT_hist_value_to_bin(&upper, &lower, static_cast<float>(v));
    uint32_t want = 0;
    double wl = 0, wu = 0;
    reference_bin(static_cast<float>(v), &want, &wl, &wu);
    ASSERT_EQ(bin, want) << v;
    ASSERT_NEAR(lower * lower + upper * upper, 1.0, 2e-6) << v;
    ASSERT_NEAR(lower, wl, 1e-5) << v;
  }
  struct Edge {
    float value;
    uint32_t bin;
    float lower, upper;
  } edges[] = {{0.5f, 0, 1, 0}, {0.5688925f, 0, 1, 0}, {-1.0f, 0, 1, 0}, {NAN, 0, 1, 0},
               {0.5688925f + 50.0f / 140.0f + 1e-4f, 49, 0, 1}, {1.2f, 49, 0, 1}, {INFINITY, 49, 0, 1}};
  for (const Edge& e : edges) {
    float lower = -1, upper = -1;
    EXPECT_EQ(VEK_CPDP_PVT_hist_value_to_bin(&upper, &lower, e.value), e.bin) << e.value;
    EXPECT_EQ(lower, e.lower) << e.value;
    EXPECT_EQ(upper, e.upper) << e.value;
  }
}

// At 48 kHz a segment closes every 9 or 10 calls with its heaviest value (the
// larger value on equal weights); after more than 80 segments the bins and
// the total are the sum of the last 80 entries, and the count stays at 80.
TEST(Histogram, WindowHoldsTheLastEightySegmentsHeaviestValues) {
  hist_state h;
  VEK_CPDP_PVT_hist_init(&h);
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> value(0.5f, 1.0f), weight(0.1f, 1.0f);
  std::vector<double> segment_values, segment_weights;
  float best_value = 0, best_weight = -1;
  uint32_t calls_in_segment = 0;
  for (int call = 0; call < 1200; ++call) {
    const float v = value(gen);
    const float w = call % 7 == 0 ? 0.5f : weight(gen);  // some equal weights
    if (w > best_weight || (w == best_weight && v > best_value)) best_value = v, best_weight = w;
    const uint32_t before = h.position;
    VEK_CPDP_PVT_hist_add_element(&h, &k48.histogram_step, v, w);
    ++calls_in_segment;
    if (h.position != before) {
      if (!segment_values.empty()) {
        ASSERT_TRUE(calls_in_segment == 9 || calls_in_segment == 10) << calls_in_segment;
      }
      segment_values.push_back(best_value);
      segment_weights.push_back(best_weight);
      best_weight = -1;
      calls_in_segment = 0;
    }
    ASSERT_EQ(VEK_CPDP_PVT_hist_get_num_vals_in_hist(&h), std::min<size_t>(segment_values.size(), 80));
  }
  ASSERT_GT(segment_values.size(), 100u);
  std::vector<double> bins(51, 0.0);
  double total = 0;
  for (size_t i = segment_values.size() - 80; i < segment_values.size(); ++i) {
    uint32_t bin = 0;
    double lower = 0, upper = 0;
    reference_bin(segment_values[i], &bin, &lower, &upper);
    const double w = segment_weights[i] * 0.00833;
    bins[bin] += w * lower;
    bins[bin + 1] += w * upper;
    total += w;
  }
  EXPECT_NEAR(h.total, total, 1e-5 * total);
  for (uint32_t b = 0; b < 51; ++b) EXPECT_NEAR(h.bin[b], bins[b], 1e-5 * total) << b;
  // The probability of a value is its bins' shares over the total.
  uint32_t bin = 0;
  double lower = 0, upper = 0;
  reference_bin(0.75f, &bin, &lower, &upper);
  EXPECT_NEAR(VEK_CPDP_PVT_hist_get_probability(&h, 0.75f), (lower * bins[bin] + upper * bins[bin + 1]) / total,
              1e-5);
  hist_state empty;
  VEK_CPDP_PVT_hist_init(&empty);
  EXPECT_EQ(VEK_CPDP_PVT_hist_get_probability(&empty, 0.75f), 0.0f);
}

struct Agc {
  Agc(uint32_t channel_count, uint32_t partition_count = 20)
      : memory(VEK_CPDP_PVT_agc_query_memory(channel_count, partition_count)),
        state(VEK_CPDP_PVT_agc_init(channel_count, partition_count, memory.data())),
        channels(channel_count),
        partitions(partition_count) {}
  void block(const SoneRecord& x, float w_rise, float w_fall, float q_scale = 1.0f, int32_t reset = 0) {
    const agc_entry *s = nullptr, *q = nullptr;
    VEK_CPDP_PVT_agc_process(state, &k48, channels, partitions, &x.record, reset, &s, &q, w_rise, w_fall, q_scale);
    ASSERT_EQ(s, state->main);
    ASSERT_EQ(q, state->secondary);
  }
  uint32_t combined() const { return channels >= 2 ? channels : 0; }
  std::vector<uint8_t> memory;
  agc_state* state;
  uint32_t channels, partitions;
};

TEST(Agc, QueriesFollowTheirFormulaAndInitStaysInside) {
  EXPECT_EQ(VEK_CPDP_PVT_agc_query_memory(3, 20), 4 * 127 * 2 + 1565u);
  EXPECT_EQ(VEK_CPDP_PVT_agc_query_memory(1, 20), 1 * 127 * 2 + 1565u);
  EXPECT_EQ(sizeof(hist_state), 1512u);
  for (uint32_t channels = 1; channels <= 3; ++channels)
    for (const uint32_t partitions : {19u, 20u})
      for (size_t offset = 0; offset < 32; ++offset) {
        SCOPED_TRACE(testing::Message() << channels << " channels " << partitions << " partitions offset " << offset);
        CanaryBlock block(VEK_CPDP_PVT_agc_query_memory(channels, partitions), offset);
        agc_state* s = VEK_CPDP_PVT_agc_init(channels, partitions, block.memory());
        const uint32_t entries = VEK_CPDP_PVT_agc_entries(channels);
        ASSERT_EQ(entries, channels >= 2 ? channels + 1 : 1);
        for (uint32_t e = 0; e < entries; ++e) {
          ASSERT_TRUE(vek::test::aligned(s->main[e].specific, 32) && vek::test::aligned(s->secondary[e].specific, 32));
          ASSERT_EQ(s->main[e].wide_band, 0.8019793f);
          ASSERT_EQ(s->secondary[e].wide_band, VEK_NORM_LOG_ABOVE_FLOOR);
          for (uint32_t b = 0; b < partitions; ++b) {
            ASSERT_EQ(s->main[e].specific[b], 0.44002658f);
            ASSERT_EQ(s->secondary[e].specific[b], VEK_NORM_LOG_ABOVE_FLOOR);
          }
        }
        SoneRecord x(entries, 0.9f);
        for (int n = 0; n < 60; ++n) {
          VEK_CPDP_PVT_agc_calc_loudness(s, &k48, channels, partitions, &x.record, 1.0f, 1.0f, 0.5f);
          VEK_CPDP_PVT_agc_reset(s, entries, partitions);
        }
        EXPECT_EQ(block.written_outside(), -1);
      }
}

// With fewer than five segments and weights 1 the combined estimate follows
// S = a S + (0.9999999 - a) L with the plain coefficient a = 2^P1 (falling
// toward L), 2^x by the fast power of two.
TEST(Agc, FewSegmentsFollowThePlainCoefficient) {
  const double a = VEK_CPDP_PVT_hdr_P2powP(k48.slow_exponent / VEK_NORM_LOG_BELOW_CEILING);
  EXPECT_NEAR(a, std::exp2(double{k48.slow_exponent}), 1e-5);
  for (const uint32_t channels : {1u, 2u, 3u}) {
    Agc agc(channels);
    SoneRecord x(VEK_CPDP_PVT_agc_entries(channels), 0.72f);
    const double one = double{VEK_NORM_LOG_BELOW_CEILING};
    double s = 0.8019793;
    for (int n = 0; n < 40; ++n) {
      agc.block(x, 1.0f, 1.0f);
      ASSERT_LT(VEK_CPDP_PVT_hist_get_num_vals_in_hist(&agc.state->histogram), 5u);
      s = a * s + (one - a) * 0.72;
      ASSERT_NEAR(agc.state->main[agc.combined()].wide_band, s, 2e-6) << channels << " channels block " << n;
    }
    EXPECT_LT(agc.state->main[agc.combined()].wide_band, 0.8019f);
  }
}

// Loudness at or below the counting threshold leaves the combined estimate
// and the histogram exactly as they are, one channel included.
TEST(Agc, UncountedLoudnessLeavesTheCombinedEstimateAndHistogram) {
  for (const uint32_t channels : {1u, 2u, 3u})
    for (const float level : {VEK_CPDP_PVT_AGC_MIN, 0.5f, -1.0f}) {
      Agc agc(channels);
      SoneRecord loud(VEK_CPDP_PVT_agc_entries(channels), 0.9f);
      for (int n = 0; n < 30; ++n) agc.block(loud, 1.0f, 1.0f);
      const float before = agc.state->main[agc.combined()].wide_band;
      hist_state histogram;
      std::memcpy(&histogram, &agc.state->histogram, sizeof histogram);
      SoneRecord quiet(VEK_CPDP_PVT_agc_entries(channels), level);
      for (int n = 0; n < 30; ++n) agc.block(quiet, 1.0f, 1.0f);
      EXPECT_EQ(agc.state->main[agc.combined()].wide_band, before) << channels << " " << level;
      EXPECT_EQ(std::memcmp(&histogram, &agc.state->histogram, sizeof histogram), 0) << channels << " " << level;
    }
}

// An event weight of exactly 0.1 moves the estimates but adds nothing to the
// histogram; below 0.1 the combined estimate's pole is 0.9999999.
TEST(Agc, WeightOfOneTenthMovesEstimatesWithoutCounting) {
  Agc agc(2);
  SoneRecord x(3, 0.75f);
  for (int n = 0; n < 20; ++n) agc.block(x, 0.0f, 0.1f);
  EXPECT_EQ(agc.state->histogram.segment_time, 0.0f);
  EXPECT_EQ(agc.state->histogram.new_segment, 1u);
  EXPECT_LT(agc.state->main[2].wide_band, 0.80197f);
  const float s = agc.state->main[2].wide_band;
  agc.block(x, 0.0f, 0.0999f);
  EXPECT_EQ(agc.state->main[2].wide_band, VEK_NORM_LOG_BELOW_CEILING * s);
}

// A reset starts the secondary estimates, the hold, the confidence and the
// histogram again and keeps the main estimates; from the fifth segment on
// the confidence ramps up as 0.9999999 (1 - pole^n).
TEST(Agc, ResetClearsAllButTheMainEstimatesThenTheConfidenceRamps) {
  Agc agc(2);
  SoneRecord x(3, 0.9f);
  for (int n = 0; n < 200; ++n) agc.block(x, 0.8f, 0.8f, 0.9f);
  ASSERT_GT(agc.state->confidence, 0.5f);
  std::vector<float> main_before;
  for (uint32_t e = 0; e < 3; ++e) {
    main_before.push_back(agc.state->main[e].wide_band);
    for (uint32_t b = 0; b < 20; ++b) main_before.push_back(agc.state->main[e].specific[b]);
  }
  VEK_CPDP_PVT_agc_reset(agc.state, 3, 20);
  size_t i = 0;
  for (uint32_t e = 0; e < 3; ++e) {
    EXPECT_EQ(agc.state->main[e].wide_band, main_before[i++]);
    EXPECT_EQ(agc.state->secondary[e].wide_band, VEK_NORM_LOG_ABOVE_FLOOR);
    for (uint32_t b = 0; b < 20; ++b) {
      EXPECT_EQ(agc.state->main[e].specific[b], main_before[i++]);
      EXPECT_EQ(agc.state->secondary[e].specific[b], VEK_NORM_LOG_ABOVE_FLOOR);
    }
  }
  EXPECT_EQ(agc.state->hold, VEK_NORM_LOG_BELOW_CEILING);
  EXPECT_EQ(agc.state->hold_counter, 0u);
  EXPECT_EQ(agc.state->confidence, 0.0f);
  hist_state cleared;
  VEK_CPDP_PVT_hist_reset(&cleared);
  EXPECT_EQ(std::memcmp(&cleared, &agc.state->histogram, sizeof cleared), 0);

  const double pole = k48.confidence_pole;
  int ramp = 0;
  for (int n = 0; n < 150; ++n) {
    agc.block(x, 0.8f, 0.8f, 0.9f);
    if (VEK_CPDP_PVT_hist_get_num_vals_in_hist(&agc.state->histogram) < 5) {
      ASSERT_EQ(agc.state->confidence, 0.0f);
      continue;
    }
    ++ramp;
    ASSERT_NEAR(agc.state->confidence, 0.9999999 * (1.0 - std::pow(pole, ramp)), 1e-5) << ramp;
  }
  EXPECT_GT(ramp, 50);
}

// A rising level: the event weight counts after the hold (375 blocks) and
// then fades in by the hold decay.
TEST(Agc, RisingLevelHoldsForTheHoldLengthThenDecays) {
  Agc agc(2);
  SoneRecord x(3, 0.99f);
  for (uint32_t n = 1; n <= k48.hold_length + 20; ++n) {
    agc.block(x, 0.0f, 0.0f);
    if (n <= k48.hold_length) {
      ASSERT_EQ(agc.state->hold, VEK_NORM_LOG_BELOW_CEILING) << n;
      ASSERT_EQ(agc.state->hold_counter, n);
    } else {
      ASSERT_NEAR(agc.state->hold, 0.9999999 * std::pow(double{k48.hold_decay}, n - k48.hold_length), 1e-6) << n;
    }
  }
}

// Loudness all at 1.2 or all at -1 with extreme weights keeps every
// estimate finite and between the inputs' extremes.
TEST(Agc, ExtremeLoudnessKeepsEstimatesFiniteAndInRange) {
  std::mt19937 gen(3);
  Agc agc(3);
  SoneRecord x(4);
  for (int n = 0; n < 3000; ++n) {
    x.set(gen() % 3 == 0 ? -1.0f : 1.2f);
    const float w = (gen() % 2) ? 1.0f : 0.0f;
    agc.block(x, w, 1.0f - w, (gen() % 2) ? 1.0f : 0.01f, n % 500 == 0);
    for (uint32_t e = 0; e < 4; ++e) {
      const float vs[2] = {agc.state->main[e].wide_band, agc.state->secondary[e].wide_band};
      for (const float v : vs) ASSERT_TRUE(std::isfinite(v) && v >= -1.0f && v <= 1.2f) << n << " " << v;
      for (uint32_t b = 0; b < 20; ++b)
        ASSERT_TRUE(agc.state->main[e].specific[b] >= -1.0f && agc.state->main[e].specific[b] <= 1.2f &&
                    agc.state->secondary[e].specific[b] >= -1.0f && agc.state->secondary[e].specific[b] <= 1.2f);
    }
  }
}

}  // namespace
