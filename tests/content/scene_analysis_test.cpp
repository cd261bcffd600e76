// The auditory scene analysis: the skewness against a double-precision
// formula, the event weights, the reset detector's block sequences, the noise
// floor, counters and probability, and the noise weight's cases.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "leveler_fixtures.h"
#include "vek/level_math.h"
#include "vek/scene_analysis.h"

namespace {

using vek::test::CanaryBlock;

// The skewness divided by 18 and limited to [-1, 1], mean over 20 and third
// moment over 19, in double precision.
double reference_skewness(const std::vector<float>& p) {
  // The divisors stay 20 and 19 whatever the size of p, so a vector of 7 or 2 values gives sums
  // over 20 partitions, not the true average of its own values. For {1, 0} the mean is 0.05, m2 is
  // 0.905 / 20 = 0.04525 and m3 is 0.85725 / 19 = 0.0451, which gives about 0.26. Dividing by
  // p.size() would break the comparison for the shorter spectra.
  double mean = 0;
  for (const double v : p) mean += v;
  mean /= 20;
  double m2 = 0, m3 = 0;
  for (const double v : p) {
    m2 += (v - mean) * (v - mean);
    m3 += (v - mean) * (v - mean) * (v - mean);
  }
  m2 /= 20;
  m3 /= 19;
  // m2 times its root is m2 to the power 1.5, the usual scale of a third moment. Twenty equal
  // values leave no spread to divide by, so flat input is checked against a fixed result and not
  // through this function.
  return std::clamp(m3 / 18 / (m2 * std::sqrt(m2)), -1.0, 1.0);
}

// Offsets 0 to 31 cover each remainder modulo 32, the alignment asserted for the vectors, so the
// largest padding an init can need occurs in the loop.
TEST(SceneAnalysisMemory, StatesStayInsideTheirQueriedSizesAtEveryOffset) {
  EXPECT_EQ(VEK_CPDP_PVT_asa_event_query_memory(20), 261u);
  EXPECT_EQ(VEK_CPDP_PVT_asa_reset_query_memory(20), 261u);
  EXPECT_EQ(VEK_CPDP_PVT_asa_noise_query_memory(20), 477u);
  std::vector<float> loud(20, 0.3f), quiet(20, -1.0f);
  for (const uint32_t partitions : {19u, 20u})
    for (size_t offset = 0; offset < 32; ++offset) {
      SCOPED_TRACE(testing::Message() << partitions << " partitions offset " << offset);
      CanaryBlock event(VEK_CPDP_PVT_asa_event_query_memory(partitions), offset);
      CanaryBlock reset(VEK_CPDP_PVT_asa_reset_query_memory(partitions), offset);
      CanaryBlock noise(VEK_CPDP_PVT_asa_noise_query_memory(partitions), offset);
      asa_event_state* e = VEK_CPDP_PVT_asa_event_init(partitions, event.memory());
      asa_reset_state* r = VEK_CPDP_PVT_asa_reset_init(&VEK_CPDP_PVT_ASA_RESET_PARAMS_48K, partitions, reset.memory());
      asa_noise_state* n = VEK_CPDP_PVT_asa_noise_init(partitions, noise.memory());
      ASSERT_TRUE(vek::test::aligned(e->smoothed_loudness, 32) && vek::test::aligned(e->previous_sone, 32));
      ASSERT_TRUE(vek::test::aligned(r->previous_levels, 32) && vek::test::aligned(r->older_levels, 32));
      ASSERT_TRUE(vek::test::aligned(n->smoothed_loudness, 32) && vek::test::aligned(n->spare, 32));
      // Level vectors must start at the floor, -1.0, while the sone history and the spare vector
      // start at 0.
      for (uint32_t b = 0; b < partitions; ++b)
        ASSERT_TRUE(e->smoothed_loudness[b] == -1.0f && e->previous_sone[b] == 0.0f && r->older_levels[b] == -1.0f &&
                    r->previous_levels[b] == -1.0f && n->smoothed_loudness[b] == -1.0f && n->spare[b] == 0.0f);
      // Even blocks are at the floor and odd ones loud, so the detectors meet rises and falls
      // across the whole range before the surroundings are checked.
      for (int block = 0; block < 8; ++block) {
        const float* x = block % 2 ? loud.data() : quiet.data();
        asa_event_out eo;
        asa_reset_out ro;
        asa_noise_out no;
        // The order matters: the reset detector's flag and hold value are inputs of the event
        // detector, and the event output is an input of the noise detector.
        VEK_CPDP_PVT_asa_reset_process(r, &VEK_CPDP_PVT_ASA_RESET_PARAMS_48K, x, partitions, 0, &ro, 0.4f);
        VEK_CPDP_PVT_asa_event_process(e, &VEK_CPDP_PVT_ASA_EVENT_PARAMS_48K, x, partitions, ro.reset != 0, &eo, 1.0f,
                                       ro.hold);
        VEK_CPDP_PVT_asa_noise_detect_process(&eo, x, ro.reset != 0, partitions, &VEK_CPDP_PVT_A_LDN_SMOOTHING_FAST_48K,
                                              n, &no);
      }
      // Checked after init and processing together, so a stray write from either one shows here.
      EXPECT_EQ(event.written_outside(), -1);
      EXPECT_EQ(reset.written_outside(), -1);
      EXPECT_EQ(noise.written_outside(), -1);
    }
}

TEST(EventDetector, SkewnessMatchesTheDoublePrecisionFormula) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // Counts below 20 check that the fixed divisors are used for short spectra too.
  for (const uint32_t n : {20u, 19u, 7u, 2u})
    for (int trial = 0; trial < 200; ++trial) {
      std::vector<float> p(n);
      // The eighth power pushes most values toward 0 and leaves a few peaks, which gives strongly
      // skewed spectra; the other trials stay close to even.
      for (float& v : p) v = trial % 3 == 0 ? std::pow(unit(gen), 8.0f) : unit(gen);
      if (trial % 5 == 0) p[0] = 1e-30f;  // a tiny spread is scaled up first
      ASSERT_NEAR(VEK_CPDP_PVT_asa_calculate_skewness(n, p.data()), reference_skewness(p), 1e-5)
          << n << " values, trial " << trial;
    }
  const float flat[20] = {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f,
                          0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f};
  // A spectrum without spread has no defined skewness, and an empty one has no values; both must
  // give exactly 0.15 and not a NaN.
  EXPECT_EQ(VEK_CPDP_PVT_asa_calculate_skewness(20, flat), 0.15f);
  EXPECT_EQ(VEK_CPDP_PVT_asa_calculate_skewness(0, flat), 0.15f);
}

// Owns the memory of one 20-partition event detector. Members are initialized in declaration
// order, so memory must stay declared before state, which points into it. Don't copy an instance:
// the copied pointer would still refer to the first one's buffer.
struct Events {
  Events() : memory(VEK_CPDP_PVT_asa_event_query_memory(20)), state(VEK_CPDP_PVT_asa_event_init(20, memory.data())) {}
  // Runs one block; x must hold 20 values. By default there is no reset, and scale and hold are 1.
  asa_event_out block(const std::vector<float>& x, int32_t reset = 0, float scale = 1.0f, float hold = 1.0f) {
    asa_event_out out;
    VEK_CPDP_PVT_asa_event_process(state, &VEK_CPDP_PVT_ASA_EVENT_PARAMS_48K, x.data(), 20, reset, &out, scale, hold);
    return out;
  }
  std::vector<uint8_t> memory;
  asa_event_state* state;
};

TEST(EventDetector, FlatSpectrumGivesFullFlatness) {
  Events ev;
  const asa_event_out out = ev.block(std::vector<float>(20, -0.2f), 1);
  EXPECT_NEAR(out.skewness_factor, 1.0f, 1e-5f);
  EXPECT_NEAR(ev.state->scaled_skewness, 1.0f, 1e-5f);
}

// Silence stays silence: the smoothing keeps -1.0, the sone values are 0 and
// nothing is an event.
TEST(EventDetector, SilenceStaysAtTheFloorWithoutEvents) {
  Events ev;
  const std::vector<float> floor(20, -1.0f);
  for (int n = 0; n < 50; ++n) {
    // Only the first block carries a reset; the other 49 must keep the floor through the smoothing
    // itself. The comparisons are exact, so even a small drift away from -1.0 fails.
    const asa_event_out out = ev.block(floor, n == 0);
    ASSERT_EQ(out.strength_a, 0.0f);
    ASSERT_EQ(out.weight_a, 0.0f);
    ASSERT_EQ(out.weight_b, 0.0f);
  }
  for (uint32_t b = 0; b < 20; ++b) {
    EXPECT_EQ(ev.state->smoothed_loudness[b], -1.0f);
    EXPECT_EQ(ev.state->previous_sone[b], 0.0f);
  }
}

// A 20 dB step in half the partitions is a full event that raises weight A;
// held steady, the flux dies away and both weights decay as w0 decay^n.
TEST(EventDetector, StepIsAFullEventThenWeightsDecayGeometrically) {
  Events ev;
  std::vector<float> x(20, 0.3f);
  // The constant run leaves no flux behind, so whatever the next block reports comes from the step
  // alone.
  for (int n = 0; n < 100; ++n) ASSERT_EQ(ev.block(x, n == 0).strength_a, 0.0f) << n;  // constant: no flux
  // One unit of level is 130 dB, so 20 / 130 = 0.15384616. Only the ten even partitions rise.
  for (uint32_t b = 0; b < 20; b += 2) x[b] += 0.15384616f;
  const asa_event_out step = ev.block(x);
  EXPECT_EQ(step.strength_a, 1.0f);
  EXPECT_EQ(step.a_rising, 1u);
  EXPECT_EQ(step.weight_a, 1.0f);
  int settled = -1;
  double a0 = 0, b0 = 0;
  const double decay = VEK_CPDP_PVT_ASA_EVENT_PARAMS_48K.event_decay;
  for (int n = 0; n < 200; ++n) {
    const asa_event_out out = ev.block(x);
    // The first block without event strength becomes the origin of the decay: its weights are kept
    // as a0 and b0, and a block three later must show a0 decay^3. From then on the strength has to
    // stay 0, since a new event would lift the weights off the curve.
    if (settled < 0 && out.strength_a == 0.0f) settled = n, a0 = out.weight_a, b0 = out.weight_b;
    if (settled >= 0) {
      ASSERT_EQ(out.strength_a, 0.0f) << n;
      ASSERT_EQ(out.a_rising, 0u);
      ASSERT_NEAR(out.weight_a, a0 * std::pow(decay, n - settled), 1e-6) << n;
      ASSERT_NEAR(out.weight_b, b0 * std::pow(decay, n - settled), 1e-6) << n;
    }
  }
  // Without this check a flux that never dies away would pass, because the decay assertions above
  // run only once settled is set.
  EXPECT_GE(settled, 0);
  EXPECT_LT(settled, 100);
}

// Event strength from the flux: 0 up to 0.005, a straight line to 1 at 0.02.
TEST(EventDetector, LinearSoneAndMeanSone) {
  EXPECT_EQ(VEK_CPDP_PVT_asa_normlogsone_2sone(0.377f), 0.0f);
  EXPECT_EQ(VEK_CPDP_PVT_asa_normlogsone_2sone(-1.0f), 0.0f);
  EXPECT_NEAR(VEK_CPDP_PVT_asa_normlogsone_2sone(0.47593537f), 0.22313015f, 1e-7f);
  EXPECT_EQ(VEK_CPDP_PVT_asa_normlogsone_2sone(2.0f), 1.0f);
  // The sweep starts just above the point where the curve leaves 0. Each value is compared with
  // the one a step lower, which for the first lies on the flat part.
  for (float v = 0.3770246f; v < 0.8f; v += 0.001f) {
    const float s = VEK_CPDP_PVT_asa_normlogsone_2sone(v);
    ASSERT_TRUE(s >= 0.0f && s <= 1.0f) << v;
    ASSERT_LE(VEK_CPDP_PVT_asa_normlogsone_2sone(v - 0.001f), s) << v;  // monotone
  }
  // Values above 0.5688925 count as 0.5688925.
  const float v[3] = {0.9f, 0.5688925f, 0.1f};
  const float one = VEK_CPDP_PVT_asa_normlogsone_2sone(0.5688925f);
  // The sum is scaled by a fixed 0.05, one twentieth, though only three values are passed. 0.9 is
  // limited and counts like 0.5688925, and 0.1 lies on the zero part of the curve, which leaves
  // two equal terms.
  EXPECT_FLOAT_EQ(VEK_CPDP_PVT_asa_calculate_sldn_sone(v, 3), 0.05f * 2 * one);
}

// ---- Reset detector ----

enum Level { kLoud, kQuiet, kDrop21, kDrop19 };

// One input sequence and the block numbers, from 0, at which each flag must be set. The lists are
// exhaustive: a flag on a block that isn't listed fails too.
struct ResetCase {
  const char* name;
  std::vector<Level> blocks;
  std::vector<int> resets;          // blocks that report a reset
  std::vector<int> silence_reached;
  std::vector<int> after_silence;
  std::vector<int> forced = {};
};

// Takes v by value and returns it extended, so calls can be nested to build a sequence from the
// inside out.
std::vector<Level> repeat(std::vector<Level> v, Level level, int count) {
  v.insert(v.end(), static_cast<size_t>(count), level);
  return v;
}

TEST(ResetDetector, BlockSequences) {
  // Reference 0.41538462: present when the power sum reaches 0 (a loud block
  // at 0.2 per partition sums to about 0.3, a quiet one at -0.4 to -0.3).
  const uint32_t silence = VEK_CPDP_PVT_ASA_RESET_PARAMS_48K.silence_length;
  const std::vector<Level> loud5 = repeat({}, kLoud, 5);
  const int s = static_cast<int>(silence);
  // In the long case blocks 0 to 4 are loud and quiet starts at block 5, so the quiet block number
  // s is block 4 + s, where silence is reached and a reset reported. The s + 10 quiet blocks end
  // at 14 + s, and the loud block 15 + s follows silence without a reset. A drop at block 5 is
  // reported at block 6, but a forced reset in its own block.
  const ResetCase cases[] = {
      {"first block resets and follows silence", loud5, {0}, {}, {0}},
      {"silence from the start: only the first block resets", repeat({}, kQuiet, 60), {0}, {}, {}},
      // The fall into silence is a drop too (reset at block 6).
      {"silence after signal is reached once, then signal follows silence",
       repeat(repeat(loud5, kQuiet, s + 10), kLoud, 3), {0, 6, 4 + s}, {4 + s}, {0, 5 + s + 10}},
      {"21 dB drop in every partition resets one block later", repeat(loud5, kDrop21, 4), {0, 6}, {}, {0}},
      {"19 dB drop does not reset", repeat(loud5, kDrop19, 4), {0}, {}, {0}},
      {"forced", repeat(loud5, kLoud, 3), {0, 6}, {}, {0}, {6}},
  };
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh state, because the first block's reset is part of what is expected.
    std::vector<uint8_t> memory(VEK_CPDP_PVT_asa_reset_query_memory(20));
    asa_reset_state* st = VEK_CPDP_PVT_asa_reset_init(&VEK_CPDP_PVT_ASA_RESET_PARAMS_48K, 20, memory.data());
    for (int n = 0; n < static_cast<int>(c.blocks.size()); ++n) {
      // Indexed by Level, so the order must match the enumerators. The last two are 21 and 19 dB
      // below the loud level, on either side of the drop that triggers a reset.
      const float level[] = {0.2f, -0.4f, 0.2f - 21.0f / 130.0f, 0.2f - 19.0f / 130.0f};
      const std::vector<float> x(20, level[c.blocks[static_cast<size_t>(n)]]);
      const bool force = std::count(c.forced.begin(), c.forced.end(), n) > 0;
      asa_reset_out out;
      VEK_CPDP_PVT_asa_reset_process(st, &VEK_CPDP_PVT_ASA_RESET_PARAMS_48K, x.data(), 20, force, &out, 0.41538462f);
      const auto in = [n](const std::vector<int>& v) { return std::count(v.begin(), v.end(), n) > 0 ? 1u : 0u; };
      ASSERT_EQ(out.reset, in(c.resets)) << "block " << n;
      ASSERT_EQ(out.silence_reached, in(c.silence_reached)) << "block " << n;
      ASSERT_EQ(out.signal_after_silence, in(c.after_silence)) << "block " << n;
    }
  }
}

// After a reset the hold value climbs back as 1 - 0.99 pole^n.
TEST(ResetDetector, HoldClimbsBackAfterAReset) {
  std::vector<uint8_t> memory(VEK_CPDP_PVT_asa_reset_query_memory(20));
  const asa_reset_params& p = VEK_CPDP_PVT_ASA_RESET_PARAMS_48K;
  asa_reset_state* st = VEK_CPDP_PVT_asa_reset_init(&p, 20, memory.data());
  const std::vector<float> x(20, 0.2f);
  asa_reset_out out;
  for (int n = 0; n < 300; ++n) {
    VEK_CPDP_PVT_asa_reset_process(st, &p, x.data(), 20, n == 100, &out, 0.41538462f);
    // Block 0 resets as well and starts a climb of its own, so checking begins at the forced
    // reset. There the hold is 1 - 0.99 = 0.01, and its distance to 1 then shrinks by the pole in
    // each block.
    if (n >= 100) {
      ASSERT_NEAR(out.hold, 1.0 - 0.99 * std::pow(double{p.hold_pole}, n - 100), 2e-6) << n;
    }
  }
}

// ---- Noise detector ----

struct Noise {
  // As in Events, memory must be declared before state, and instances must not be copied.
  Noise() : memory(VEK_CPDP_PVT_asa_noise_query_memory(20)), state(VEK_CPDP_PVT_asa_noise_init(20, memory.data())) {}
  asa_noise_out block(const asa_event_out& ev, const std::vector<float>& x, int32_t reset = 0) {
    asa_noise_out out;
    VEK_CPDP_PVT_asa_noise_detect_process(&ev, x.data(), reset, 20, &VEK_CPDP_PVT_A_LDN_SMOOTHING_FAST_48K, state,
                                          &out);
    return out;
  }
  std::vector<uint8_t> memory;
  asa_noise_state* state;
};

// The excitation whose specific loudness is `specific` in every partition.
std::vector<float> excitation_of(const std::vector<float>& specific) {
  // Lets a test choose levels in specific loudness, the unit of the noise floor table, while the
  // detector is fed excitations.
  std::vector<float> x(20);
  VEK_CPDP_PVT_ldn_excitation_transform(20, specific.data(), x.data());
  return x;
}

// Gives the loudness the detector sees after the trip through excitation_of, including its
// rounding, so the floor can be compared exactly.
std::vector<float> specific_of(const std::vector<float>& x) {
  std::vector<float> l(20);
  VEK_CPDP_PVT_ldn_specific_loudness_transform(20, x.data(), l.data());
  return l;
}

// Initialized by position, so the values depend on the field order of asa_event_out.
constexpr asa_event_out kNoEvent = {0, 0.0f, 0.0f, 0, 0.2f, 0.0f};

// After silence the first quiet block takes its loudness as the floor; then
// the slow follow lifts it toward louder quiet input, never above the table.
TEST(NoiseDetector, FloorTakesTheLoudnessAfterSilenceAndStaysUnderTheTable) {
  Noise noise;
  std::vector<float> low(20), high(20);
  for (uint32_t b = 0; b < 20; ++b) {
    low[b] = VEK_CPDP_PVT_A_ASA_NOISE_FLOOR[b] - 0.02f;
    high[b] = VEK_CPDP_PVT_A_ASA_NOISE_FLOOR[b] + 0.03f;
  }
  const std::vector<float> x = excitation_of(low);
  // The state starts with its silence flag set, and this block must both set the floor and clear
  // the flag.
  noise.block(kNoEvent, x, 1);
  const std::vector<float> l = specific_of(x);
  for (uint32_t b = 0; b < 20; ++b) EXPECT_EQ(noise.state->noise_floor[b], l[b]) << b;
  EXPECT_EQ(noise.state->silence, 0u);
  const std::vector<float> y = excitation_of(high);
  std::vector<float> previous(noise.state->noise_floor, noise.state->noise_floor + 20);
  for (int n = 0; n < 3000; ++n) {
    noise.block(kNoEvent, y);
    for (uint32_t b = 0; b < 20; ++b) {
      ASSERT_LE(noise.state->noise_floor[b], VEK_CPDP_PVT_A_ASA_NOISE_FLOOR[b]) << n << " " << b;
      // The input stays above the floor, so the floor may only rise or stand still from block to
      // block.
      ASSERT_GE(noise.state->noise_floor[b], previous[b]) << n << " " << b;
      previous[b] = noise.state->noise_floor[b];
    }
  }
  for (uint32_t b = 0; b < 20; ++b) EXPECT_NEAR(noise.state->noise_floor[b], VEK_CPDP_PVT_A_ASA_NOISE_FLOOR[b], 1e-3);
}

// Loud blocks count up to 2200 and stop there; silence clears the counters.
TEST(NoiseDetector, CountersSaturateAndSilenceClearsThem) {
  Noise noise;
  const asa_event_out loud_event = {0, 1.0f, 1.0f, 1, 0.5f, 1.0f};
  const std::vector<float> loud(20, 0.6f), silence(20, -1.0f);
  // The silence flag of the start holds the counters at 0 until a quiet
  // block that is not silent clears it.
  std::vector<float> quiet(20);
  for (uint32_t b = 0; b < 20; ++b) quiet[b] = VEK_CPDP_PVT_A_ASA_NOISE_FLOOR[b] - 0.02f;
  noise.block(kNoEvent, excitation_of(quiet), 1);
  ASSERT_EQ(noise.state->silence, 0u);
  // The run goes 100 blocks past the limit: block 2199 brings the count to 2200, and block 2299
  // must still show 2200.
  for (int n = 0; n < 2300; ++n) {
    const asa_noise_out out = noise.block(loud_event, loud);
    ASSERT_EQ(noise.state->loud_counter, std::min(n + 1, 2200)) << n;
    ASSERT_EQ(out.gain, 1.0f);
  }
  // The silence flag need not appear in the first silent block, so the loop waits for it, for at
  // most 400 blocks.
  for (int n = 0; n < 400 && noise.state->silence == 0; ++n) noise.block(kNoEvent, silence);
  EXPECT_EQ(noise.state->silence, 1u);
  EXPECT_EQ(noise.state->loud_counter, 0);
  EXPECT_EQ(noise.state->soft_counter, 0);
}

// The probability: 0 below 0.15; between 0.15 and 0.25 it settles at half
// the logarithmic ramp t; above 0.25 it climbs by g (s - 0.15) + 0.01 of the
// remaining distance.
TEST(NoiseDetector, ProbabilityInItsThreeRanges) {
  // A previous probability of 0.7 must drop to 0 at once, without a gradual release.
  EXPECT_EQ(VEK_CPDP_PVT_asa_noise_calc_attenuation_factor(0.7f, 0.149f, 1.0f), 0.0f);
  for (const double s : {0.15, 0.17, 0.2, 0.23, 0.25}) {
    // The ramp runs from t = 0 at s = 0.15, where log2(0.5) + 1 = 0, to t = 1 at s = 0.25. At s =
    // 0.2 it is 0.415 / 0.737 = 0.563, so p settles near 0.28.
    const double t = std::min((std::log2(s / 0.3) + 1) / std::log2(0.25 / 0.3 * 2), 1.0);
    float p = 0.0f;
    // The result is fed back as the previous probability until it no longer moves noticeably.
    for (int n = 0; n < 400; ++n) p = VEK_CPDP_PVT_asa_noise_calc_attenuation_factor(p, static_cast<float>(s), 0.5f);
    EXPECT_NEAR(p, t / 2, 2e-3) << s;
  }
  for (const double s : {0.26, 0.4, 0.6})
    for (const double g : {0.0, 0.5, 1.0}) {
      const double p0 = 0.3;
      // A single step from 0.3: with s = 0.4 and g = 0.5 the rate is 0.5 * 0.25 + 0.01 = 0.135,
      // and 0.135 of the remaining 0.7 gives 0.3945. With g = 0 the 0.01 still lifts it a little.
      EXPECT_NEAR(VEK_CPDP_PVT_asa_noise_calc_attenuation_factor(0.3f, static_cast<float>(s), static_cast<float>(g)),
                  p0 + (g * (s - 0.15) + 0.01) * (1 - p0), 1e-6)
          << s << " " << g;
    }
  float p = 0.0f;
  for (int n = 0; n < 100; ++n) {
    const float next = VEK_CPDP_PVT_asa_noise_calc_attenuation_factor(p, 0.6f, 1.0f);
    ASSERT_TRUE(next >= p && next <= 1.0f) << n;
    p = next;
  }
  EXPECT_GT(p, 0.9999f);
}

TEST(NoiseWeight, CombinesTheNoiseOutputWithTheClassifierWeight) {
  // In the ordinary cases the weight is w = 0.2 c + 0.8 G, then lifted to p + (1 - p) w. With G =
  // 0.5, c = 0.3 and p = 0.25, w is 0.46 and the result 0.595. A weight A of 0.5 raises c to 0.8,
  // and 0.9 + 0.9 is limited to 1, while A = 0.1 leaves c unchanged.
  struct Case {
    asa_noise_out noise;
    float classifier, want;
  } cases[] = {
      {{0.0f, 0.5f, 0.0f}, 0.999f, 0.5f * 0.999f},            // classifier sure: G c
      {{0.0f, 0.5f, 0.5f}, 0.999f, 0.5f + 0.5f * 0.5f * 0.999f},  // lifted by p
      {{0.0f, 0.9995f, 0.0f}, 0.5f, 1.0f},                    // G above 0.999: 1
      {{0.5f, 0.5f, 0.0f}, 0.3f, 0.2f * 0.8f + 0.8f * 0.5f},  // A adds to c
      {{0.1f, 0.5f, 0.0f}, 0.3f, 0.2f * 0.3f + 0.8f * 0.5f},  // small A: c alone
      {{0.1f, 0.5f, 0.25f}, 0.3f, 0.25f + 0.75f * (0.2f * 0.3f + 0.8f * 0.5f)},
      {{0.9f, 0.99f, 0.0f}, 0.9f, 0.2f * 1.0f + 0.8f * 0.99f},
      {{0.0f, 0.0f, 0.0f}, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const float got = VEK_CPDP_PVT_calc_noise_weight_gain(&c.noise, c.classifier);
    EXPECT_NEAR(got, c.want, 1e-6f) << c.noise.weight_a << " " << c.noise.gain << " " << c.noise.probability << " "
                                    << c.classifier;
    EXPECT_TRUE(got >= 0.0f && got <= 1.0f);
  }
}

// Excitations all at 1.2 or all at -1 in random order, silence and
// full-scale steps, through all three detectors: every output finite and in
// range.
TEST(SceneAnalysis, ExtremeExcitationsKeepOutputsFiniteAndInRange) {
  std::mt19937 gen(5);
  std::vector<uint8_t> rm(VEK_CPDP_PVT_asa_reset_query_memory(20));
  asa_reset_state* r = VEK_CPDP_PVT_asa_reset_init(&VEK_CPDP_PVT_ASA_RESET_PARAMS_48K, 20, rm.data());
  Events ev;
  Noise noise;
  for (int n = 0; n < 5000; ++n) {
    // Kinds 1 and 3 both leave the spectrum at the floor, so about half the blocks are silent;
    // kind 2 mixes both extremes across the partitions. The fixed seed makes a failing block
    // number repeatable.
    const int kind = static_cast<int>(gen() % 4);
    std::vector<float> x(20, kind == 0 ? 1.2f : -1.0f);
    if (kind == 2)
      for (uint32_t b = 0; b < 20; ++b) x[b] = gen() % 2 ? 1.2f : -1.0f;
    asa_reset_out ro;
    VEK_CPDP_PVT_asa_reset_process(r, &VEK_CPDP_PVT_ASA_RESET_PARAMS_48K, x.data(), 20, 0, &ro, 0.41538462f);
    // Signal returning after silence restarts the later detectors just as a reset does; the reset
    // detector reports the two separately.
    const int32_t reset = ro.reset != 0 || ro.signal_after_silence != 0;
    const asa_event_out eo = ev.block(x, reset, 1.0f, ro.hold);
    const asa_noise_out no = noise.block(eo, x, reset);
    const float unit[] = {ro.hold, eo.weight_a, eo.weight_b, eo.skewness_factor, eo.strength_a, no.gain,
                          no.probability, VEK_CPDP_PVT_calc_noise_weight_gain(&no, 0.5f)};
    // (the flatness of a flat spectrum rounds to 1.0000001)
    for (const float v : unit) ASSERT_TRUE(v >= 0.0f && v <= 1.0000002f) << n << " " << v;
    // These internal values have no common range, so only finiteness is required. A NaN here could
    // stay hidden behind limited outputs and carry over into later blocks.
    const float state[] = {noise.state->level_sigmoid, noise.state->tilt_sigmoid, noise.state->share,
                           noise.state->tilt, noise.state->low_energy, noise.state->mid_energy};
    for (const float v : state) ASSERT_TRUE(std::isfinite(v)) << n;
  }
}

}  // namespace
