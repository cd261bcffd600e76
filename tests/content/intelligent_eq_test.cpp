// The intelligent equalizer: the preset's curve, the generated tuning rows,
// the band smoother, and the per-block gain toward the curve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "leveler_fixtures.h"
#include "vek/intelligent_eq.h"
#include "vek/level_math.h"

namespace {

using vek::test::CanaryBlock;
using vek::test::SoneRecord;

struct Preset {
  Preset(const std::vector<float>& targets, uint32_t partitions)
      : memory(VEK_CPDP_PVT_volume_and_ieq_preset_query_memory(20)),
        record(VEK_CPDP_PVT_volume_and_ieq_preset_init_generate(targets.data(), partitions, memory.data())) {}
  std::vector<uint8_t> memory;
  ieq_preset* record;
};

std::vector<float> random_targets(uint32_t seed, float spread = 0.05f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(-spread, spread);
  std::vector<float> t(20);
  for (float& v : t) v = d(gen);
  return t;
}

TEST(IeqPreset, CurveSumsToSixteenAndIgnoresACommonShift) {
  EXPECT_EQ(VEK_CPDP_PVT_volume_and_ieq_preset_query_memory(20), 106u);
  for (const uint32_t n : {20u, 19u})
    for (uint32_t seed = 1; seed <= 20; ++seed) {
      const std::vector<float> t = random_targets(seed, seed % 2 ? 0.05f : 0.2f);
      Preset p(t, n);
      double sum = 0;
      for (uint32_t b = 0; b < n; ++b) sum += double{p.record->curve[b]};
      ASSERT_NEAR(sum, 16.0, 1e-5) << n << " " << seed;
      EXPECT_GT(p.record->total, 0.0f);
      EXPECT_EQ(p.record->reserved, 0u);
      for (const float shift : {-0.1f, 0.03f, 0.2f}) {
        std::vector<float> u(t);
        for (float& v : u) v += shift;
        Preset q(u, n);
        for (uint32_t b = 0; b < n; ++b)
          ASSERT_NEAR(q.record->curve[b], p.record->curve[b], 3e-3 * double{p.record->curve[b]}) << shift << " " << b;
      }
    }
  // All targets 0: a flat spectrum's shape.
  Preset flat(std::vector<float>(20, 0.0f), 20);
  const float* w = VEK_CPDP_PVT_A_IEQ_WEIGHTS;
  double s2 = 0, s3 = 0;
  for (uint32_t b = 0; b < 20; ++b) s2 += double{w[b]} * 0.125 * 0.125, s3 += 0.125 * 0.125 * 0.125;
  double v[20], total = 0;
  for (uint32_t b = 0; b < 20; ++b) total += 0.0625 * (v[b] = std::max(s3 / s2 * double{w[b]} * 0.125, 0.25 * 0.125));
  for (uint32_t b = 0; b < 20; ++b) EXPECT_NEAR(flat.record->curve[b], v[b] / total, 1e-6) << b;
  // No partitions: only the record.
  Preset none(std::vector<float>(20, 0.0f), 0);
  EXPECT_EQ(none.record->total, 0.0f);
}

TEST(IeqPreset, CopyTakesTheCurveAndTheTotal) {
  Preset p(random_targets(3), 20);
  for (size_t offset = 0; offset < 32; ++offset) {
    CanaryBlock block(VEK_CPDP_PVT_volume_and_ieq_preset_query_memory(20), offset);
    const ieq_preset* c = VEK_CPDP_PVT_volume_and_ieq_preset_init_copy(p.record, 20, block.memory());
    ASSERT_TRUE(vek::test::aligned(c, 8) && vek::test::aligned(c->curve, 4));
    ASSERT_EQ(std::memcmp(c->curve, p.record->curve, 20 * sizeof(float)), 0);
    ASSERT_EQ(c->total, p.record->total);
    ASSERT_EQ(c->reserved, 0u);
    EXPECT_EQ(block.written_outside(), -1);
    CanaryBlock generated(VEK_CPDP_PVT_volume_and_ieq_preset_query_memory(19), offset);
    VEK_CPDP_PVT_volume_and_ieq_preset_init_generate(random_targets(4).data(), 19, generated.memory());
    EXPECT_EQ(generated.written_outside(), -1);
  }
}

// Rows monotone from their first value to the one they hold from partition
// 15 on, zero past the partition count; the poles keep their time in
// seconds (p^(48000 / F)).
TEST(IeqTuning, GeneratedRowsAreMonotoneAndKeepTheirTimes) {
  struct Family {
    const ieq_tuning* tuning;
    double rate;
    uint32_t partitions;
  } families[] = {{&VEK_CPDP_PVT_IEQ_TUNING_48K, 48000, 20},
                  {&VEK_CPDP_PVT_IEQ_TUNING_44K, 44100, 20},
                  {&VEK_CPDP_PVT_IEQ_TUNING_32K, 32000, 19}};
  const ieq_tuning& t48 = VEK_CPDP_PVT_IEQ_TUNING_48K;
  for (const Family& f : families) {
    const double e = 48000.0 / f.rate;
    EXPECT_NEAR(f.tuning->fall, std::pow(double{t48.fall}, e), 1e-5) << f.rate;
    for (uint32_t b = 0; b < 20; ++b) {
      if (b >= f.partitions) {
        EXPECT_EQ(f.tuning->weight[b], 0.0f);
        EXPECT_EQ(f.tuning->rise[b], 0.0f);
        continue;
      }
      EXPECT_NEAR(f.tuning->weight[b], std::pow(double{t48.weight[b]}, e), 1e-7) << f.rate << " " << b;
      EXPECT_NEAR(f.tuning->rise[b], std::pow(double{t48.rise[b]}, e), 1e-7) << f.rate << " " << b;
      if (b > 0) {
        EXPECT_LE(f.tuning->weight[b], f.tuning->weight[b - 1]) << f.rate << " " << b;
        EXPECT_GE(f.tuning->rise[b], f.tuning->rise[b - 1]) << f.rate << " " << b;
      }
      if (b >= 15) {
        EXPECT_EQ(f.tuning->weight[b], f.tuning->weight[15]);
        EXPECT_EQ(f.tuning->rise[b], f.tuning->rise[15]);
      }
    }
  }
  const float ends[][4] = {{0.99747f, 0.98639f, 0.65357f, 0.92428f}, {0.99651f, 0.98129f, 0.55648f, 0.89717f}};
  const ieq_tuning* rows[] = {&VEK_CPDP_PVT_IEQ_TUNING_44K, &VEK_CPDP_PVT_IEQ_TUNING_32K};
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(rows[i]->weight[0], ends[i][0], 1e-5);
    EXPECT_NEAR(rows[i]->weight[15], ends[i][1], 1.5e-5);
    EXPECT_NEAR(rows[i]->rise[0], ends[i][2], 1e-5);
    EXPECT_NEAR(rows[i]->rise[15], ends[i][3], 1e-5);
  }
}

// A constant passes unchanged at every partition of 20 and of 19; an
// impulse spreads by the taps times the partition's scale.
TEST(BandSmoother, PassesAConstantAndSpreadsAnImpulseByItsTaps) {
  struct Smoother {
    const band_smoother* smoother;
    uint32_t partitions;
  } smoothers[] = {{&VEK_CPDP_PVT_BAND_SMOOTHER_20, 20}, {&VEK_CPDP_PVT_BAND_SMOOTHER_19, 19}};
  for (const Smoother& s : smoothers) {
    std::vector<float> in(20, 0.37f), out(20, 9.0f);
    VEK_CPDP_PVT_band_smoother_process(s.smoother, in.data(), s.partitions, out.data());
    for (uint32_t b = 0; b < s.partitions; ++b) ASSERT_NEAR(out[b], 0.37f, 1e-6f) << s.partitions << " " << b;
    EXPECT_EQ(out[19], s.partitions == 19 ? 9.0f : out[19]);
  }
  EXPECT_NEAR(VEK_CPDP_PVT_BAND_SMOOTHER_20.scale[2], 0.307544f, 1e-6f);
  EXPECT_NEAR(VEK_CPDP_PVT_BAND_SMOOTHER_20.scale[3], 0.3002639f, 1e-6f);
  EXPECT_NEAR(VEK_CPDP_PVT_BAND_SMOOTHER_20.scale[0], 0.4607259f, 1e-6f);
  EXPECT_NEAR(VEK_CPDP_PVT_BAND_SMOOTHER_20.scale[10], 0.2993144f, 1e-6f);
  const double taps[5] = {1.0, 0.7558391, 0.3252421, 0.0788359, 0.0105692};
  std::vector<float> impulse(20, 0.0f), out(20);
  impulse[9] = 0.5f;
  VEK_CPDP_PVT_band_smoother_process(&VEK_CPDP_PVT_BAND_SMOOTHER_20, impulse.data(), 20, out.data());
  for (uint32_t b = 0; b < 20; ++b) {
    const int d = std::abs(static_cast<int>(b) - 9);
    EXPECT_NEAR(out[b], d < 5 ? 0.5 * taps[d] * double{VEK_CPDP_PVT_BAND_SMOOTHER_20.scale[b]} : 0.0, 1e-7) << b;
  }
  // One tap only scales and floors at -1.
  const float scale[3] = {0.5f, 2.0f, 1.0f};
  const band_smoother one = {VEK_CPDP_PVT_BAND_SMOOTHER_20.taps, scale, 1};
  const float x[3] = {0.4f, -0.8f, -3.0f};
  float y[3];
  VEK_CPDP_PVT_band_smoother_process(&one, x, 3, y);
  EXPECT_FLOAT_EQ(y[0], 0.2f);
  EXPECT_EQ(y[1], -1.0f);
  EXPECT_EQ(y[2], -1.0f);
}

// The symmetric FIR truncated at both ends, scaled and floored, against a
// double-precision sum, for tap counts on either side of eight and rows of
// 3 to 20 partitions.
TEST(BandSmoother, TruncatesAtBothEndsLikeADoublePrecisionSum) {
  const float taps[10] = {1.0f, 0.8f, 0.6f, 0.45f, 0.3f, 0.2f, 0.12f, 0.07f, 0.03f, 0.01f};
  std::vector<float> scale(20);
  for (uint32_t b = 0; b < 20; ++b) scale[b] = 0.2f + 0.01f * static_cast<float>(b);
  std::vector<float> x(20);
  for (uint32_t b = 0; b < 20; ++b) x[b] = std::sin(1.7f * static_cast<float>(b)) * 2.5f;
  for (const uint32_t tap_count : {1u, 5u, 8u, 9u, 10u})
    for (const uint32_t n : {3u, 7u, 19u, 20u}) {
      const band_smoother smoother = {taps, scale.data(), tap_count};
      std::vector<float> out(20, 9.0f);
      VEK_CPDP_PVT_band_smoother_process(&smoother, x.data(), n, out.data());
      for (uint32_t b = 0; b < n; ++b) {
        double sum = double{taps[0]} * double{x[b]};
        for (uint32_t j = 1; j < tap_count; ++j) {
          if (b + j < n) sum += double{taps[j]} * double{x[b + j]};
          if (b >= j) sum += double{taps[j]} * double{x[b - j]};
        }
        EXPECT_NEAR(out[b], std::max(double{scale[b]} * sum, -1.0), 2e-6) << tap_count << " " << n << " " << b;
      }
      for (uint32_t b = n; b < 20; ++b) EXPECT_EQ(out[b], 9.0f) << "written beyond the row";
    }
}

// An equalizer with its inputs: a sone record of the channels' entries, the
// AGC's combined secondary estimate and a preset.
struct Ieq {
  explicit Ieq(uint32_t channel_count, const std::vector<float>& targets = std::vector<float>(20, 0.0f))
      : memory(VEK_CPDP_PVT_intelligent_eq_query_memory(20)),
        state(VEK_CPDP_PVT_intelligent_eq_init(20, memory.data())),
        channels(channel_count),
        loudness(channel_count >= 2 ? channel_count + 1 : channel_count, 0.2f),
        estimate_values(20, -1.0f),
        estimate{estimate_values.data(), -1.0f},
        preset(targets, 20),
        report(20, 0) {}
  void block(uint32_t apply = 1, uint32_t reset = 0, uint32_t direct = 0, float beta = 0.9f, float w = 0.0f) {
    VEK_CPDP_PVT_intelligent_eq_process(state, &VEK_CPDP_PVT_IEQ_TUNING_48K, &VEK_CPDP_PVT_BAND_SMOOTHER_20,
                                        preset.record, &estimate, 20, channels, apply, reset, direct,
                                        &loudness.record, report.data(), 0.0f, 1.0f, beta, w, 1.0f);
  }
  void clear_gains() {
    for (uint32_t e = 0; e < loudness.entries; ++e) std::fill(loudness.record.gains[e], loudness.record.gains[e] + 20, 0.0f);
  }
  std::vector<float> gains(uint32_t e) const { return {loudness.record.gains[e], loudness.record.gains[e] + 20}; }
  std::vector<float> smoothed_gain() const { return {state->gain, state->gain + 20}; }
  std::vector<uint8_t> memory;
  ieq_state* state;
  uint32_t channels;
  SoneRecord loudness;
  std::vector<float> estimate_values;
  agc_entry estimate;
  Preset preset;
  std::vector<int32_t> report;
};

TEST(IntelligentEq, StateStaysInsideItsQueriedSizeAtEveryOffset) {
  EXPECT_EQ(VEK_CPDP_PVT_intelligent_eq_query_memory(20), 189u);
  Ieq ieq(2);
  for (const uint32_t partitions : {19u, 20u})
    for (size_t offset = 0; offset < 32; ++offset) {
      CanaryBlock block(VEK_CPDP_PVT_intelligent_eq_query_memory(partitions), offset);
      ieq_state* s = VEK_CPDP_PVT_intelligent_eq_init(partitions, block.memory());
      for (uint32_t b = 0; b < partitions; ++b) ASSERT_TRUE(s->spectrum[b] == 0.0f && s->gain[b] == 0.0f);
      for (int n = 0; n < 4; ++n)
        VEK_CPDP_PVT_intelligent_eq_process(s, &VEK_CPDP_PVT_IEQ_TUNING_48K, &VEK_CPDP_PVT_BAND_SMOOTHER_20,
                                            ieq.preset.record, &ieq.estimate, partitions, 2, 1, n == 2, 0,
                                            &ieq.loudness.record, ieq.report.data(), 0.0f, 1.0f, 0.9f, 0.5f, 1.0f);
      EXPECT_EQ(block.written_outside(), -1) << partitions << " " << offset;
    }
}

// A played spectrum with the preset's shape needs no gain.
TEST(IntelligentEq, SpectrumOfThePresetsShapeGivesZeroGain) {
  const std::vector<float> targets = random_targets(9, 0.04f);
  for (const uint32_t channels : {1u, 2u, 3u}) {
    Ieq ieq(channels, targets);
    // 0.25 X - 0.094 takes 2^(93.12 (.)) the shape 2^(13 t): X = 13 t / 23.28 + const.
    const uint32_t c = ieq.loudness.entries - 1;
    for (uint32_t b = 0; b < 20; ++b) ieq.loudness.record.entries[c].specific[b] = 13.0f * targets[b] / 23.280012f + 0.3f;
    for (int n = 0; n < 400; ++n) {
      ieq.clear_gains();
      ieq.block(1, n == 0);
    }
    // The smoothed gain is 0; what reaches the entries is the fixed offset.
    for (uint32_t b = 0; b < 20; ++b) ASSERT_NEAR(ieq.state->gain[b], 0.0f, 3e-5f) << channels << " " << b;
    for (uint32_t e = 0; e < ieq.loudness.entries; ++e)
      for (uint32_t b = 0; b < 20; ++b) ASSERT_NEAR(ieq.gains(e)[b], 0.0015492858f, 3e-5f) << channels << " " << e;
  }
}

// A reset takes the gain at its target at once, as a direct block of a
// fresh equalizer does; a plain block smooths toward it.
TEST(IntelligentEq, ResetTakesTheGainAtItsTarget) {
  const std::vector<float> targets = random_targets(5, 0.1f);
  Ieq history(2, targets), fresh(2, targets), smoothed(2, targets);
  for (int n = 0; n < 50; ++n) {
    for (Ieq* q : {&history, &smoothed}) q->clear_gains(), q->block(1, 0, 0, 0.9f, 0.3f);
  }
  for (Ieq* q : {&history, &fresh, &smoothed}) q->clear_gains();
  history.block(1, 1);
  fresh.block(1, 0, 1);
  smoothed.block(1, 0, 0, 0.9f, 0.3f);
  EXPECT_EQ(history.smoothed_gain(), fresh.smoothed_gain());
  EXPECT_NE(history.smoothed_gain(), smoothed.smoothed_gain());
}

// A gain above its target drops to it at once while its band grows louder;
// a gain below its target in a shrinking band follows with the pole
// beta (1 - w + w w0), slower on events.
TEST(IntelligentEq, GainDropsAtOnceInAGrowingBandAndRisesSlowerOnEvents) {
  const std::vector<float> targets = random_targets(12, 0.1f);
  for (const float w : {0.0f, 1.0f}) {
    for (const float step : {0.02f, -0.02f}) {
      Ieq ieq(2, targets), twin(2, targets);
      for (Ieq* q : {&ieq, &twin}) q->clear_gains(), q->block(1, 1);
      for (int n = 0; n < 30; ++n)
        for (Ieq* q : {&ieq, &twin}) q->clear_gains(), q->block(1, 0, 0, 0.9f, w);
      // Louder or softer from here; the twin takes each gain at its target.
      for (Ieq* q : {&ieq, &twin}) {
        q->clear_gains();
        for (uint32_t b = 0; b < 20; ++b) q->loudness.record.entries[2].specific[b] += step;
      }
      const bool growing = step > 0;
      std::vector<float> before(20);
      for (uint32_t b = 0; b < 20; ++b) before[b] = ieq.state->gain[b] = twin.state->gain[b] + (growing ? 0.05f : -0.05f);
      ieq.block(1, 0, 0, 0.9f, w);
      twin.block(1, 0, 1, 0.9f, w);
      for (uint32_t b = 0; b < 20; ++b) {
        const float target = twin.state->gain[b];
        if (growing) {
          ASSERT_EQ(ieq.state->gain[b], target) << w << " " << b;
        } else {
          const double wd = w, alpha = 0.9 * (1.0 - wd + wd * double{VEK_CPDP_PVT_IEQ_TUNING_48K.weight[b]});
          ASSERT_NEAR(ieq.state->gain[b], (1 - alpha) * double{target} + alpha * double{before[b]}, 1e-6) << w << " " << b;
        }
      }
    }
  }
}

// apply = 0 updates the smoothed gain but leaves the gain vectors and the
// report exactly as they were.
TEST(IntelligentEq, WithoutApplyOnlyTheSmoothedGainMoves) {
  Ieq ieq(3, random_targets(6, 0.1f));
  ieq.block(1, 1);
  const std::vector<float> b0 = ieq.smoothed_gain();
  std::vector<std::vector<float>> g0;
  for (uint32_t e = 0; e < 4; ++e) g0.push_back(ieq.gains(e));
  const std::vector<int32_t> r0 = ieq.report;
  for (uint32_t b = 0; b < 20; ++b) ieq.loudness.record.entries[3].specific[b] = 0.1f + 0.02f * static_cast<float>(b);
  ieq.block(0);
  EXPECT_NE(ieq.smoothed_gain(), b0);
  for (uint32_t e = 0; e < 4; ++e) EXPECT_EQ(std::memcmp(ieq.gains(e).data(), g0[e].data(), 80), 0) << e;
  EXPECT_EQ(ieq.report, r0);
}

// Every entry receives the same gain u, and the report steps floor(u 14899.2)
// (a quarter-step loudness gain counted at 10 dB per doubling, in 1/16 dB).
TEST(IntelligentEq, EveryEntryGetsTheGainAndTheReportCountsIt) {
  Ieq ieq(2, random_targets(8, 0.15f));
  ieq.clear_gains();
  ieq.block(1, 1);
  const std::vector<float> u = ieq.gains(2);
  bool nonzero = false;
  for (uint32_t b = 0; b < 20; ++b) {
    EXPECT_EQ(ieq.gains(0)[b], u[b]);
    EXPECT_EQ(ieq.gains(1)[b], u[b]);
    const double steps = double{u[b]} * 640.0 / 0.0429553;
    EXPECT_NEAR(ieq.report[b], std::floor(steps), std::fabs(steps - std::round(steps)) < 1e-3 ? 1.0 : 0.0) << b;
    nonzero = nonzero || ieq.report[b] != 0;
  }
  EXPECT_TRUE(nonzero);
}

// Played loudness all at 1.2 or all at -1, gains at their extremes, estimates
// at the floor: every gain and report finite.
TEST(IntelligentEq, ExtremeInputsKeepGainsFinite) {
  std::mt19937 gen(2);
  Ieq ieq(3, random_targets(1, 0.3f));
  for (int n = 0; n < 2000; ++n) {
    ieq.clear_gains();
    ieq.loudness.set(gen() % 2 ? 1.2f : -1.0f);
    for (uint32_t b = 0; b < 20; ++b) ieq.loudness.record.gains[3][b] = gen() % 3 == 0 ? 0.9f : -1.0f;
    ieq.estimate_values.assign(20, gen() % 2 ? 1.2f : -1.0f);
    ieq.block(1, n % 300 == 0, 0, 0.5f, 1.0f);
    for (uint32_t b = 0; b < 20; ++b) {
      ASSERT_TRUE(std::isfinite(ieq.state->gain[b]) && std::isfinite(ieq.state->spectrum[b])) << n;
      ASSERT_TRUE(std::isfinite(ieq.gains(0)[b])) << n;
      ASSERT_LT(std::abs(ieq.report[b]), 1 << 30);
    }
  }
}

}  // namespace
