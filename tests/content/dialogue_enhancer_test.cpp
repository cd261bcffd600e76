// The dialogue enhancer's stages against closed forms and double-precision
// values: power smoothing weights, the flux of a steady spectrum, both noise
// floors, the hysteresis detectors, hiss, both compressor forms with the
// spread and cap, the block driver's no-op and padding, ducking ramps, the
// stereo cross-fade, the compressor tables, and init and clear in caller memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "core_test_support.h"
#include "dialogue_enhancer_state.h"
#include "tables/de_compr_tables.h"

namespace {

using vek::content::de::kRow;

// Levels and gains here are decibels divided by 130, so 1.0 stands for 130 dB: -60 dB is -0.4615,
// 6 dB is 0.04615, and a limit such as -0.6923077 reads as -90 dB.
constexpr float kDb = 1.0f / 130.0f;
const uint32_t kRates[] = {48000, 44100, 32000};

// Draws kRow values even where a rate uses fewer partitions, so the generator advances by the same
// amount per row and the padding entries hold random values too. That lets the no-op test see that
// the driver really zeroes the padding.
std::vector<float> random_row(std::mt19937& gen, float lo, float hi) {
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> r(kRow);
  for (float& v : r) v = d(gen);
  return r;
}

// A state in its own memory, at the first 32-byte boundary.
struct State {
  // The vector zero-fills the block, so bytes that init might leave alone start equal in two
  // states. This matters for the clear test, which compares two states byte by byte.
  explicit State(uint32_t rate) : memory(VEK_CPDP_PVT_de_query_memory()) {
    s = VEK_CPDP_PVT_de_init(rate, memory.data());
  }
  std::vector<uint8_t> memory;
  // Points into the heap block of memory and lives as long as that vector does. A copied State
  // would still point at the original's block, so a test that needs a second state constructs one.
  vek_cpdp_de_state* s;
};

// Partition rows of three channels for the level and gain records.
struct Records {
  explicit Records(uint32_t channels, uint32_t partitions) {
    for (uint32_t r = 0; r < 2; ++r) {
      for (uint32_t c = 0; c < 3; ++c) pointers[r][c] = rows[r][c];
      // Both records get the same channel and partition counts, while the last two values stay at
      // the full extent of 3 by kRow. All three row pointers are set even when fewer channels are
      // in use, so a test can check that the unused rows stay as they were.
      record[r] = {channels, partitions, pointers[r], 3, kRow};
    }
  }
  float rows[2][3][kRow] = {};
  // These point into this object's own rows. After a copy they still refer to the source, so a
  // copied Records serves for reading rows directly and must not be handed to the enhancer through
  // levels() or gains().
  float* pointers[2][3];
  vek_cpdp_partition_levels record[2];
  vek_cpdp_partition_levels* levels() { return &record[0]; }
  vek_cpdp_partition_levels* gains() { return &record[1]; }
};

TEST(DialogueEnhancerDetection, PowerSmoothingWeightsFollowTheStepSize) {
  struct Case {
    float from, to, weight;
  };
  // 48 kHz: a rise of more than 10 dB takes 0.990 of the step; exactly 2 dB
  // gives t = 0 (weights c: 0.4 rising, 0.05 falling).
  const Case cases[] = {{0.0f, 0.1f, 0.99f}, {0.0f, 0.015384615f, 0.4f}, {0.0f, -0.015384615f, 0.05f},
                        {0.0f, -0.1f, 0.309448242f * 0.969467f + 0.05f}};
  for (const Case& k : cases) {
    de_pow_smooth_state s;
    VEK_CPDP_PVT_de_pow_smooth_init(&s, 48000);
    float row[kRow];
    std::fill(row, row + kRow, k.to);
    const float* rows[1] = {row};
    VEK_CPDP_PVT_de_pow_smooth_process(rows, &s, 1, 0.0f);
    // The state starts at 0, so one block gives weight times step and the quotient is the weight
    // itself: the 13 dB rise ends at 0.1 * 0.99 = 0.099, and the 13 dB fall takes 0.35 of its
    // step. The latest row holds the unsmoothed level, hence the exact comparison below.
    EXPECT_NEAR(s.smoothed[0][3] / k.to, k.weight, 1e-4) << k.to;
    EXPECT_EQ(s.latest[0][3], k.to);
  }
  // Levels at or below -120 dB after the offset enter as -120 dB.
  de_pow_smooth_state s;
  VEK_CPDP_PVT_de_pow_smooth_init(&s, 44100);
  float row[kRow];
  std::fill(row, row + kRow, -0.95f);
  const float* rows[1] = {row};
  // The level -0.95 plus the offset -0.01 is -0.96, about -124.8 dB. That lies under the floor of
  // -120 / 130 = -0.9230769, so the floor must be stored and not the sum.
  VEK_CPDP_PVT_de_pow_smooth_process(rows, &s, 1, -0.01f);
  EXPECT_FLOAT_EQ(s.latest[0][0], -0.9230769f);
}

TEST(DialogueEnhancerDetection, SteadySpectrumDrivesTheFluxToMinusOneWithPoleNinetyNine) {
  for (const uint32_t rate : kRates) {
    de_flux_state s;
    VEK_CPDP_PVT_de_flux_state_init(&s, rate);
    std::mt19937 gen(rate);
    const std::vector<float> p = random_row(gen, 1e-9f, 1e-6f);
    float power[2][kRow];
    std::copy(p.begin(), p.end(), power[0]);
    std::copy(p.begin(), p.end(), power[1]);
    // Both channels hold the same spectrum but carry different constant tags. The exact equality
    // of the two fluxes at the end shows that a tag which stays the same from block to block has
    // no influence on the result.
    const uint32_t tags[2] = {1, 2};
    float flux[2] = {}, previous = 0.0f, settled = 0.0f;
    for (int n = 0; n < 1500; ++n) {
      // Read before the call overwrites flux, since the pole at block 400 is measured from two
      // successive values. The distance is taken from -1, the value the flux settles at, so the
      // quotient is the pole itself.
      previous = flux[0];
      VEK_CPDP_PVT_de_flux_process(&s, 2, power, tags, flux);
      // Once the windows hold the steady spectrum: (f + 1) shrinks by 0.99.
      if (n == 400) settled = (flux[0] + 1.0f) / (previous + 1.0f);
      ASSERT_GE(flux[0], -1.0f);
      ASSERT_LE(flux[0], 1.0f);
    }
    // From block 400 on, the distance to -1 shrinks by about 0.99 to the power 1100, or 1.6e-5.
    // Even a start at the largest distance of 2 therefore ends far inside the 0.001 allowed here.
    EXPECT_LT(flux[0], -0.999f) << rate;
    EXPECT_NEAR(settled, 0.99, 1e-3) << rate;
    EXPECT_EQ(flux[0], flux[1]);
  }
}

TEST(DialogueEnhancerDetection, LevelStatisticsFloorDropsAtOnceRisesSlowlyAndStopsAtMinusNinety) {
  de_powmin_state s;
  VEK_CPDP_PVT_de_powmin_state_init(&s, 48000);
  float latest[2][kRow];
  // Passing nullptr as the confidence selects the level statistics method. The state is kept
  // between calls of run, so each step below starts from the floor that the previous one left, and
  // their order matters.
  auto run = [&](float x, int blocks) {
    for (float* r : {latest[0], latest[1]}) std::fill(r, r + kRow, x);
    for (int n = 0; n < blocks; ++n) VEK_CPDP_PVT_de_powmin_process(&s, 2, 20, nullptr, latest);
  };
  run(-0.3f, 200);
  EXPECT_FLOAT_EQ(s.noise[0][5], -0.3f);
  run(-0.5f, 1);  // a lower level is taken at once
  EXPECT_FLOAT_EQ(s.noise[1][5], -0.5f);
  const float before = s.noise[0][5];
  run(-0.3f, 1);  // a higher one slowly: alpha lies between 0.99 and 1
  EXPECT_GT(s.noise[0][5], before);
  // The rise in one block is (1 - alpha) times the gap of 0.2, so at most 0.01 * 0.2 = 0.002. The
  // factor 0.0101 leaves a little room for rounding.
  EXPECT_LE(s.noise[0][5], before + 0.0101f * 0.2f);
  run(-0.9f, 1);
  // The input of -0.9 is -117 dB, but the floor stops at -90 / 130 = -0.6923077.
  EXPECT_FLOAT_EQ(s.noise[0][5], -0.6923077f);
  // 19 partitions: the last row entry is padding.
  for (float* r : {latest[0], latest[1]}) std::fill(r, r + kRow, -0.4f);
  VEK_CPDP_PVT_de_powmin_process(&s, 2, 19, nullptr, latest);
  // This entry held a floor from the 20-partition calls before, and the input row holds -0.4
  // there. A 0 therefore means that the call wrote the padding and did not just skip it.
  EXPECT_EQ(s.noise[0][19], 0.0f);
}

TEST(DialogueEnhancerDetection, ClassifierMethodStartsFromTheSubWindowMinimaAndResetsOnASwitch) {
  de_powmin_state s;
  VEK_CPDP_PVT_de_powmin_state_init(&s, 48000);  // U = 30, V = 4, alpha0 = 0.9
  float latest[2][kRow];
  for (float* r : {latest[0], latest[1]}) std::fill(r, r + kRow, -0.4f);
  // Start-up in double precision: the estimate is 0.5 mean + 0.5 min + 4 dB
  // of the four sub-window minima (1.0 until a sub-window completes).
  const float confidence = 1.0f;
  double noise = 0.0;
  for (int n = 0; n < 120; ++n) {
    // Integer division counts the sub-windows completed before this block, each 30 blocks long:
    // blocks 0 to 29 give 0 and block 30 is the first to give 1.
    const int done = n / 30;
    const double mean = ((4 - done) * 1.0 + done * -0.4) / 4.0;
    const double lowest = done > 0 ? -0.4 : 1.0;
    // The 1.0 placeholders hold the estimate up at first. With one sub-window done it is 0.325 -
    // 0.2 + 0.031 = 0.156 and is cut to 0; with two it is 0.15 - 0.2 + 0.031 = -0.019; with three,
    // -0.194. The floor thus stays at 0 until block 60 and then starts to fall.
    const double e = std::min(0.5 * mean + 0.5 * lowest + 0.03076923, 0.0);
    noise = std::max(0.9 * noise + 0.1 * e, -0.6923077);
    VEK_CPDP_PVT_de_powmin_process(&s, 2, 20, &confidence, latest);
    ASSERT_NEAR(s.noise[0][7], noise, 1e-6) << "block " << n;
  }
  // Past start-up a level below the floor is followed with alpha0.
  for (int n = 0; n < 200; ++n) VEK_CPDP_PVT_de_powmin_process(&s, 2, 20, &confidence, latest);
  EXPECT_NEAR(s.noise[1][7], -0.4f, 1e-5);
  // Back to the level statistics: everything starts afresh.
  VEK_CPDP_PVT_de_powmin_process(&s, 2, 20, nullptr, latest);
  // The switch clears the classifier's history, including the 1.0 that marks a sub-window without
  // a minimum. The level filter's position is 1 and not 0 because the same call that resets it
  // also takes in one block.
  EXPECT_EQ(s.stats[0].frames_seen, 0);
  EXPECT_EQ(s.stats[0].sub_minima[7][0], 1.0f);
  EXPECT_EQ(s.filters[0].level.position, 1u);
  EXPECT_FLOAT_EQ(s.noise[0][7], -0.4f);  // min(x, ...) from a floor of 0
  // And to the classifier method again: noise rows 0, minima 1.0.
  VEK_CPDP_PVT_de_powmin_process(&s, 2, 20, &confidence, latest);
  // The old floor of -0.4 must not survive the switch. After a reset the first estimate is above 0
  // and is cut to 0, just as for block 0 of the start-up loop, so the floor comes out as exactly
  // 0.
  EXPECT_EQ(s.noise[0][7], 0.0f);
  EXPECT_EQ(s.filters[0].level.position, 0u);
}

TEST(DialogueEnhancerDetection, HysteresisDetectorsSwitchOnlyPastTheirThresholds) {
  struct Case {
    const char* name;
    std::vector<float> inputs;  // the second confidence (detector B)
    std::vector<uint32_t> on;
  };
  // In the first two rows the detector is off when 0.6 arrives, yet one turns on and the other
  // does not. The threshold thus follows the past inputs and not just the last answer: it starts
  // at 0.5 and moves between 0.35 and 0.65. Reaching it is not enough, as 0.5 in the first row
  // stays off.
  const Case cases[] = {
      {"starts off, turns on at half", {0.45f, 0.5f, 0.6f}, {0, 0, 1}},
      {"after quiet, needs 0.65 to turn on", {0.0f, 0.0f, 0.0f, 0.6f, 0.64f, 0.66f}, {0, 0, 0, 0, 0, 1}},
      {"after speech, needs 0.35 or less to turn off", {1.0f, 1.0f, 1.0f, 0.4f, 0.36f, 0.34f}, {1, 1, 1, 1, 1, 0}},
      {"turns off and on again", {1.0f, 0.0f, 0.7f}, {1, 0, 1}},
  };
  for (const Case& k : cases) {
    de_speech_state s;
    VEK_CPDP_PVT_de_speech_init(&s, 48000, 20);
    for (size_t i = 0; i < k.inputs.size(); ++i) {
      // Neither answer can be 7, so a 7 left after the call proves that a detector without an
      // input leaves its output untouched. A caller must not read that output as an answer.
      uint32_t on_a = 7, on_b = 7;
      VEK_CPDP_PVT_de_hysteresis_detect(&s, nullptr, &k.inputs[i], &on_a, &on_b);
      EXPECT_EQ(on_a, 7u) << "detector A was not given";
      EXPECT_EQ(on_b, k.on[i]) << k.name << ", step " << i;
    }
    // Detector A on the squares of the same inputs gives the same answers.
    de_speech_state t;
    // A fresh state is needed because the thresholds depend on earlier inputs, and s has already
    // seen this whole sequence.
    VEK_CPDP_PVT_de_speech_init(&t, 48000, 20);
    for (size_t i = 0; i < k.inputs.size(); ++i) {
      // Detector A's input is on a squared scale: 0.66 enters as 0.4356 and must switch in the
      // same step in which 0.66 switches detector B.
      const float squared = k.inputs[i] * k.inputs[i];
      uint32_t on_a = 7, on_b = 7;
      VEK_CPDP_PVT_de_hysteresis_detect(&t, &squared, nullptr, &on_a, &on_b);
      EXPECT_EQ(on_a, k.on[i]) << k.name << ", detector A, step " << i;
      EXPECT_EQ(on_b, 7u);
    }
  }
}

TEST(DialogueEnhancerDetection, HissIsHighForAFlatOrRisingFloorThatIsNotVeryLow) {
  struct Case {
    const char* name;
    float level, rise_per_partition, hiss;
  };
  // The rising and falling rows stay above -85 dB throughout the top seven partitions, so the
  // slope alone decides them. The falling one, for example, runs from -36 dB down to -60 dB there
  // with 20 partitions.
  const Case cases[] = {{"flat at -60 dB", -60.0f * kDb, 0.0f, 0.5f},
                        {"below -85 dB", -88.0f * kDb, 0.0f, 0.0f},
                        {"rising 4 dB a partition", -60.0f * kDb, 4.0f * kDb, 1.0f},
                        {"falling 4 dB a partition", -40.0f * kDb, -4.0f * kDb, 0.0f}};
  for (const uint32_t partitions : {20u, 19u})
    for (const Case& k : cases) {
      de_hiss_state s;
      VEK_CPDP_PVT_de_hiss_init(&s);
      float noise[kRow] = {};
      const float centre = static_cast<float>(partitions) - 6.0f;  // within the top seven
      // The line passes through k.level at partition centre, which is 14 of 20 or 13 of 19.
      // Counting from the top gives both layouts the same levels in their highest partitions, so
      // one expected value fits both.
      for (uint32_t b = 0; b < partitions; ++b) noise[b] = k.level + k.rise_per_partition * (static_cast<float>(b) - centre);
      float hiss = 0.0f;
      // The state carries over from block to block, so the value compared is the one reached after
      // 3000 equal blocks and not the first answer.
      for (int n = 0; n < 3000; ++n) hiss = VEK_CPDP_PVT_de_hiss_process(&s, partitions, noise);
      EXPECT_NEAR(hiss, k.hiss, 2e-3) << k.name << ", " << partitions << " partitions";
    }
}

// Rows for the compressors: high SNR (latest 40 dB above the floor), speech
// above its threshold.
struct CompressorRows {
  // Just the out rows have an initial value. The five input rows are indeterminate until a test
  // fills them, so whoever creates this struct directly must write each of them before a
  // compressor call.
  float A[2][kRow], P[2][kRow], B[2][kRow], N[2][kRow], T[2][kRow], out[2][kRow] = {};
};
CompressorRows high_snr() {
  CompressorRows r;
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t b = 0; b < kRow; ++b) {
      // In decibels: A and P are at -39, B is at -78 and T at -65. That puts the level 39 dB above
      // B and 26 dB above T, with N equal to P.
      r.A[c][b] = r.P[c][b] = -0.3f;
      r.B[c][b] = -0.6f;
      r.N[c][b] = -0.3f;
      r.T[c][b] = -0.5f;
    }
  return r;
}

TEST(DialogueEnhancerCompressor, CurrentFormGivesTwelveDbAtFullConfidenceAndNothingWithoutIt) {
  for (const uint32_t rate : kRates) {
    de_compr_state s;
    VEK_CPDP_PVT_de_compr_state_init(&s, rate, vek::content::de::partitions_of(rate));
    const uint32_t partitions = vek::content::de::partitions_of(rate);
    // The state is shared by both passes, and full confidence comes first. The zero gain of the
    // second pass therefore also shows that no gain is carried over from the first.
    for (const float confidence : {1.0f, 0.0f}) {
      CompressorRows r = high_snr();
      for (int n = 0; n < 3; ++n)
        VEK_CPDP_PVT_de_compr_process(&s, 1, partitions, r.A, r.P, r.B, r.N, r.T, &confidence, r.out, 0.0f);
      // 20 log10(4 sqrt(0.99055827)) dB = 11.96 dB = 0.0923 in norm_log.
      const double expected = confidence == 1.0f ? 20.0 * std::log10(4.0 * std::sqrt(0.99055827)) / 130.0 : 0.0;
      for (uint32_t b = 0; b < partitions; ++b) EXPECT_NEAR(r.out[0][b], expected, 1e-4) << rate << " " << b;
    }
  }
}

TEST(DialogueEnhancerCompressor, GainsStayWithinTheHissCapAndTheSpreadWithinTheNeighbours) {
  std::mt19937 gen(5);
  for (const uint32_t rate : kRates)
    for (const bool legacy : {true, false})
      for (const float hiss : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << rate << (legacy ? " legacy" : " current") << " hiss " << hiss);
        const uint32_t partitions = vek::content::de::partitions_of(rate);
        de_compr_state s;
        VEK_CPDP_PVT_de_compr_state_init(&s, rate, partitions);
        VEK_CPDP_PVT_de_compr_set_amount(&s, 16);
        // The cap falls linearly with hiss: 0.1538 or 20 dB without it, 0.1154 or 15 dB at 0.5,
        // and 0.0769 or 10 dB at full hiss.
        const float top = 0.15384616f - 0.076934814f * hiss;
        for (int n = 0; n < 300; ++n) {
          CompressorRows r;
          for (uint32_t c = 0; c < 2; ++c) {
            auto fill = [&](float* row, float lo, float hi) {
              const auto v = random_row(gen, lo, hi);
              std::copy(v.begin(), v.end(), row);
            };
            fill(r.A[c], -0.7f, 0.0f);
            fill(r.P[c], -0.7f, 0.0f);
            fill(r.B[c], -0.7f, -0.3f);
            fill(r.N[c], -0.7f, 0.0f);
            fill(r.T[c], -0.7f, -0.2f);
          }
          // The legacy form takes two channels and reads both confidences, the first of which may
          // be negative. The current form runs on one channel and is given the second value, so it
          // works at full confidence in all blocks.
          const float c[2] = {std::uniform_real_distribution<float>(-1.0f, 1.0f)(gen), 1.0f};
          if (legacy)
            VEK_CPDP_PVT_de_compr_process_legacy(&s, 2, partitions, r.P, r.N, r.T, c, r.out, hiss);
          else
            VEK_CPDP_PVT_de_compr_process(&s, 1, partitions, r.A, r.P, r.B, r.N, r.T, &c[1], r.out, hiss);
          // Before the spread: min(G, cap) in [0, cap]; the spread is a
          // weighted mean of those values up to four partitions ahead.
          float lo = 1.0f, hi = 0.0f;
          for (uint32_t b = 0; b < partitions; ++b) {
            for (uint32_t j = b; j <= std::min(b + 4, partitions - 1); ++j) {
              // The state keeps the gain from before the cap and the spread, so the cap is applied
              // here again to rebuild the values that went into the spread.
              const float before = std::min(s.channel[0].gain[j], top);
              ASSERT_GE(before, 0.0f);
              ASSERT_LE(before, top);
              lo = std::min(lo, before);
              hi = std::max(hi, before);
            }
            // The relative margin covers rounding in the weights of the mean. The small absolute
            // one is needed where the bound is 0 and a relative margin would vanish.
            ASSERT_GE(r.out[0][b], lo * (1.0f - 1e-4f) - 1e-7f) << "block " << n << " partition " << b;
            ASSERT_LE(r.out[0][b], hi * (1.0f + 1e-4f) + 1e-7f) << "block " << n << " partition " << b;
          }
        }
      }
}

TEST(DialogueEnhancerCompressor, CapFollowsTheAmountWhileSpeechLastsAndFallsWithTheSecondDetector) {
  de_compr_state s;
  VEK_CPDP_PVT_de_compr_state_init(&s, 48000, 20);
  VEK_CPDP_PVT_de_compr_set_amount(&s, 8);
  // One step of the amount is worth 0.75 dB, so an amount of 8 gives 6 dB or 0.04615, and the
  // highest amount, 16, gives 12 dB.
  const float cap = 8 * 0.00576923089f;
  float g[kRow];
  // Amount just changed, speech on: the cap is the amount cap at once.
  std::fill(g, g + kRow, 1.0f);
  // The gains are changed in place and g is not refilled between the calls, so each later call
  // smooths and caps what the one before it left. The final 1 tells the call that the amount has
  // changed; the calls after this one pass 0.
  VEK_CPDP_PVT_de_compr_gain_post_process(&s, g, 20, 1, 0, 1, 1);
  EXPECT_FLOAT_EQ(s.channel[0].cap, cap);
  // The second detector on: 0.993 a block.
  for (int n = 0; n < 10; ++n) VEK_CPDP_PVT_de_compr_gain_post_process(&s, g, 20, 1, 1, 1, 0);
  // 0.993 to the power 10 is 0.932, which takes the cap from 0.04615 to about 0.0430.
  EXPECT_NEAR(s.channel[0].cap, double{cap} * std::pow(0.993, 10), 1e-7);
  // Speech off: held.
  const float held = s.channel[0].cap;
  VEK_CPDP_PVT_de_compr_gain_post_process(&s, g, 20, 0, 0, 1, 0);
  EXPECT_EQ(s.channel[0].cap, held);
  // Gains are smoothed with 0.963 and never exceed the cap.
  for (int n = 0; n < 2000; ++n) VEK_CPDP_PVT_de_compr_gain_post_process(&s, g, 20, 1, 0, 1, 0);
  // With speech on and the second detector off, the cap climbs back from the held value to the
  // amount cap. 2000 blocks are enough to come within 1e-5 of it.
  EXPECT_NEAR(s.channel[0].cap, cap, 1e-5);
  for (float v : g) EXPECT_LE(v, s.channel[0].cap);
}

TEST(DialogueEnhancerCompressor, TablesKeepTheirBoundsAtEveryRate) {
  const float* slopes[3] = {VEK_CPDP_PVT_AA_COMPR_COEFS_SLOPES_48K, VEK_CPDP_PVT_AA_COMPR_COEFS_SLOPES_44K,
                            VEK_CPDP_PVT_AA_COMPR_COEFS_SLOPES_32K};
  const float* offsets[3] = {VEK_CPDP_PVT_AA_COMPR_COEFS_OFFSETS_48K, VEK_CPDP_PVT_AA_COMPR_COEFS_OFFSETS_44K,
                             VEK_CPDP_PVT_AA_COMPR_COEFS_OFFSETS_32K};
  for (int r = 0; r < 3; ++r)
    for (uint32_t k = 0; k <= 16; ++k) {
      // Each table has 17 rows of 20 entries, one row per amount from 0 to 16, so entry 20 * k + b
      // belongs to amount k and partition b. The first offset of a row, -0.144231 or -18.75 dB,
      // does not depend on the amount.
      EXPECT_EQ(offsets[r][20 * k], -0.144231f) << r << " row " << k;
      for (uint32_t b = 0; b < kRow; ++b) {
        const float s = slopes[r][20 * k + b], o = offsets[r][20 * k + b];
        EXPECT_TRUE(s <= 0.0f && s >= -0.666656f) << r << " row " << k << " partition " << b;
        EXPECT_TRUE(o <= 0.0f && o >= -0.178846f) << r << " row " << k << " partition " << b;
        if (k > 0) {
          // For a given partition the slope may not become less negative as the amount grows, so a
          // higher amount never has the weaker slope.
          EXPECT_LE(s, slopes[r][20 * (k - 1) + b]) << r << " row " << k << " partition " << b;
        }
        // At 32 kHz just 19 partitions are used; the last column is padding and must be 0 in both
        // tables.
        if (r == 2 && b == 19) {
          EXPECT_TRUE(s == 0.0f && o == 0.0f);
        }
      }
    }
  // The given 48 kHz rows.
  EXPECT_EQ(VEK_CPDP_PVT_AA_COMPR_COEFS_SLOPES_48K[20 * 8 + 7], -0.212555f);
  EXPECT_EQ(VEK_CPDP_PVT_AA_COMPR_COEFS_SLOPES_48K[20 * 16 + 19], -0.666656f);
  EXPECT_EQ(VEK_CPDP_PVT_AA_COMPR_COEFS_OFFSETS_48K[20 * 3 + 16], -0.178846f);
  EXPECT_EQ(VEK_CPDP_PVT_AA_COMPR_COEFS_OFFSETS_48K[20 * 16 + 5], -0.068574f);
}

TEST(DialogueEnhancerDriver, AmountAndDuckingZeroLeaveTheRecordsBitForBit) {
  std::mt19937 gen(9);
  for (const uint32_t rate : kRates)
    for (const bool steered : {false, true})
      for (const uint32_t channels : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << rate << " steered " << steered << " channels " << channels);
        // One state runs through all 200 blocks, so its detectors and floors go on adapting to the
        // input. The records must stay unchanged whatever the state has learned by then.
        State st(rate);
        const uint32_t partitions = vek::content::de::partitions_of(rate);
        const float speech = 0.9f, second = 0.2f;
        for (int n = 0; n < 200; ++n) {
          Records r(channels, partitions);
          for (uint32_t k = 0; k < 2; ++k)
            for (uint32_t c = 0; c < 3; ++c) {
              const auto v = random_row(gen, -0.6f, 0.0f);
              std::copy(v.begin(), v.end(), r.rows[k][c]);
            }
          // Its pointers still lead to the rows of r, which the call below may change. The
          // expected values are therefore read from copy.rows and not through its records.
          Records copy = r;
          float out[kRow];
          std::fill(out, out + kRow, 5.0f);
          int32_t report[kRow] = {3};
          // The amount and the ducking are both 0 but the level offset is 0.01, so the test also
          // shows that the offset does not leak into the caller's level rows.
          VEK_CPDP_PVT_de_process(st.s, 0, steered ? &speech : nullptr, steered ? &second : nullptr, r.levels(),
                                  r.gains(), out, report, 0.0f, 0.01f);
          for (uint32_t k = 0; k < 2; ++k)
            for (uint32_t c = 0; c < 3; ++c)
              for (uint32_t b = 0; b < kRow; ++b) {
                // Padding is zeroed in the channels in use, while rows of unused channels keep
                // even their padding. The bytes are compared because == would accept -0.0 in place
                // of 0.0.
                const float expected = b < partitions || c >= channels ? copy.rows[k][c][b] : 0.0f;
                ASSERT_EQ(std::memcmp(&r.rows[k][c][b], &expected, 4), 0) << k << " " << c << " " << b;
              }
          for (float v : out) ASSERT_EQ(v, 0.0f);
          // The gain row is overwritten with zeros, but the report is left as the caller had it:
          // the 3 is still there.
          ASSERT_EQ(report[0], 3);
          ASSERT_EQ(report[1], 0);
        }
      }
}

TEST(DialogueEnhancerDriver, SpeechMeanExcessDividesByTheUsedPartitions) {
  for (const uint32_t partitions : {20u, 19u}) {
    de_speech_state s;
    VEK_CPDP_PVT_de_speech_init(&s, 48000, partitions);
    float X[2][kRow], N[2][kRow], T[2][kRow];
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t b = 0; b < kRow; ++b) {
        X[c][b] = b < partitions ? -0.4f : 9.0f;  // padding must not count
        N[c][b] = -0.5f;
      }
    const float weight[2] = {1.0f, 0.0f};
    VEK_CPDP_PVT_de_speech_process(&s, T, X, weight, N, partitions, 2);
    // Excess 0.1 in each used partition: mean 0.1, threshold noise + 6 dB - 0.1.
    EXPECT_NEAR(T[0][3], -0.5f + 0.046153847f - 0.1f, 1e-6) << partitions;
    EXPECT_NEAR(T[1][3], -0.5f + 0.046153847f, 1e-6) << partitions;
    EXPECT_EQ(s.level[0][19], partitions == 19 ? 0.0f : s.level[0][0]);
  }
}

TEST(DialogueEnhancerDriver, NineteenPartitionRecordsArePaddedWithZeros) {
  State st(32000);
  Records r(3, 19);
  for (uint32_t k = 0; k < 2; ++k)
    for (uint32_t c = 0; c < 3; ++c) std::fill(r.rows[k][c], r.rows[k][c] + kRow, -0.2f);
  float out[kRow];
  // Amount and ducking are both on here, unlike in the no-op test, so the padding must come out as
  // 0 after real gains have been computed and added.
  VEK_CPDP_PVT_de_process(st.s, 12, nullptr, nullptr, r.levels(), r.gains(), out, nullptr, 1.0f, 0.0f);
  for (uint32_t k = 0; k < 2; ++k)
    for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(r.rows[k][c][19], 0.0f) << k << " " << c;
}

// A non-finite level or offset enters as the floor: nothing keeps it.
TEST(DialogueEnhancerDriver, NonFiniteLevelsLeaveNoTraceInTheGains) {
  for (const bool steered : {false, true}) {
    State st(48000);
    const float speech = 1.0f, second = 0.0f;
    for (int n = 0; n < 100; ++n) {
      Records r(3, 20);
      for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t b = 0; b < kRow; ++b) r.rows[0][c][b] = -0.3f + 0.01f * static_cast<float>((n * 7 + b) % 5);
      // The three disturbances come one block after another: a NaN level, an infinite level, then
      // a NaN offset. Records are built anew for each block, so a non-finite gain in a later block
      // could come from nothing but the state, and the remaining blocks look for that.
      if (n == 10) r.rows[0][0][4] = std::nanf("");
      if (n == 11) r.rows[0][1][4] = INFINITY;
      float out[kRow];
      int32_t report[kRow] = {};
      VEK_CPDP_PVT_de_process(st.s, 16, steered ? &speech : nullptr, steered ? &second : nullptr, r.levels(),
                              r.gains(), out, report, 1.0f, n == 12 ? std::nanf("") : 0.0f);
      for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t b = 0; b < kRow; ++b) ASSERT_TRUE(std::isfinite(r.rows[1][c][b])) << n << " " << c << " " << b;
      for (float v : out) ASSERT_TRUE(std::isfinite(v));
    }
  }
}

// Ducking inputs: speech in every partition of the dialogue channel, a loud
// other channel and a low dialogue level, so that the target is well below 0.
struct DuckInputs {
  float X0[kRow], X1[kRow], X2[kRow], T0[kRow], L[kRow];
  // x0 alone decides whether there is speech: -0.2 lies above the threshold row of -0.4 and -0.6
  // lies below it. The other channels stay loud in both cases.
  DuckInputs(float x0) {
    std::fill(X0, X0 + kRow, x0);
    std::fill(X1, X1 + kRow, -0.1f);
    std::fill(X2, X2 + kRow, -0.05f);
    std::fill(T0, T0 + kRow, -0.4f);
    std::fill(L, L + kRow, -0.15f);
  }
};

TEST(DialogueEnhancerDucking, RampsOneStepABlockAndScalesWithTheAmount) {
  for (const uint32_t rate : kRates) {
    SCOPED_TRACE(rate);
    const uint32_t partitions = vek::content::de::partitions_of(rate);
    de_duck_state full, half;
    VEK_CPDP_PVT_de_duck_state_init(&full, rate, partitions);
    VEK_CPDP_PVT_de_duck_state_init(&half, rate, partitions);
    VEK_CPDP_PVT_de_duck_set_amount(&half, 0.5f);
    // The unit in which the output moves. A block may change it by at most 8 of these, and the
    // release takes exactly 4.
    const float sigma = full.step_base / 8192.0f;
    float last[kRow] = {}, out1[kRow], out2[kRow], h1[kRow], h2[kRow];
    bool ducked = false;
    for (int n = 0; n < 4000; ++n) {
      const bool speech = n < 1000;
      // Blocks 0 to 199 have loud side channels without dialogue, blocks 200 to 999 have speech,
      // and from 1000 on the dialogue is quiet again and the gain is released.
      DuckInputs in(speech ? -0.2f : -0.6f);
      // Speech pulls the side levels up before the dialogue starts.
      if (n < 200) std::fill(in.X0, in.X0 + kRow, -0.6f);
      VEK_CPDP_PVT_de_duck_process(&full, 3, partitions, in.X0, in.X1, in.X2, in.T0, in.L, out1, out2, 1.0f, -1.0f);
      VEK_CPDP_PVT_de_duck_process(&half, 3, partitions, in.X0, in.X1, in.X2, in.T0, in.L, h1, h2, 1.0f, -1.0f);
      for (uint32_t b = 0; b < partitions; ++b) {
        // Both states see the same input, so an exact half shows that the amount scales the output
        // and leaves the ramp itself alone. Multiplying by 0.5 does not round, hence no tolerance.
        ASSERT_EQ(h1[b], 0.5f * out1[b]) << n;
        ASSERT_EQ(h2[b], 0.5f * out2[b]) << n;
        ASSERT_LE(std::fabs(out1[b] - last[b]), 8.0f * sigma * 1.0001f) << "block " << n;
        ASSERT_LE(out1[b], 0.0f);
        ASSERT_GE(full.counter[0][b], -32768);
        // Testing the previous value includes the block that arrives at 0, so even the last step
        // of the release must be a full one.
        if (n > 1000 && last[b] < 0.0f) {  // release: one step a block back to 0
          ASSERT_NEAR(out1[b] - last[b], 4.0f * sigma, 1e-7) << "block " << n;
        }
        last[b] = out1[b];
        ducked = ducked || out1[b] < -0.02f;
      }
    }
    // Without this the bounds above would also pass for an output that stays at 0 throughout;
    // -0.02 is a cut of 2.6 dB.
    EXPECT_TRUE(ducked);
    for (uint32_t b = 0; b < partitions; ++b) EXPECT_EQ(out1[b], 0.0f);
  }
}

TEST(DialogueEnhancerDucking, CountersStopAtTheirLimitAndOneChannelWritesNothing) {
  de_duck_state s;
  VEK_CPDP_PVT_de_duck_state_init(&s, 48000, 20);
  DuckInputs in(-0.2f);
  for (uint32_t b = 0; b < kRow; ++b) {
    // The counter starts 8 above its limit and the target of -100 keeps asking for more, so the 20
    // blocks press against the limit. It must stop at -32768 and not wrap round.
    s.counter[0][b] = -32760;
    s.first.target[b] = -100.0f;
  }
  float out1[kRow], out2[kRow];
  for (int n = 0; n < 20; ++n)
    VEK_CPDP_PVT_de_duck_process(&s, 2, 20, in.X0, in.X1, in.X2, in.T0, in.L, out1, out2, 1.0f, -1.0f);
  for (uint32_t b = 0; b < kRow; ++b) EXPECT_EQ(s.counter[0][b], -32768);
  std::fill(out1, out1 + kRow, 7.0f);
  std::fill(out2, out2 + kRow, 7.0f);
  // With one channel there is nothing to duck, and both output rows keep the caller's 7.0. They
  // are not zeroed, so a caller must not read them as gains in that case.
  VEK_CPDP_PVT_de_duck_process(&s, 1, 20, in.X0, in.X1, in.X2, in.T0, in.L, out1, out2, 1.0f, -1.0f);
  for (uint32_t b = 0; b < kRow; ++b) EXPECT_TRUE(out1[b] == 7.0f && out2[b] == 7.0f);
}

TEST(DialogueEnhancerStereo, CrossFadeMovesTowardWetOnlyWhenALowAndBDominates) {
  struct Case {
    const char* name;
    float a, b;
    int32_t exponent_a;
    uint32_t exponent_b;
    bool rises;
  };
  // Whether a is low depends on its exponent: 0.5 is low at 34 but not at 20. At 20 b need not
  // exceed a, since equal values of 1e-5 rise. With b's exponent at 25, 1.0 counts as less than
  // 0.5 while 1000 counts as more.
  const Case cases[] = {
      {"a low, b above it", 0.5f, 1.0f, 34, 15, true},
      {"a not low", 1.0f, 2.0f, 34, 15, false},
      {"b below a", 0.5f, 0.2f, 34, 15, false},
      {"a's exponent at most 33", 1e-5f, 1e-5f, 20, 0, true},
      {"a's exponent at most 33, a not low", 0.5f, 1.0f, 20, 0, false},
      {"b shifted down, below a", 0.5f, 1.0f, 34, 25, false},
      {"b shifted down, above a", 0.5f, 1000.0f, 34, 25, true},
  };
  for (const Case& k : cases) {
    de_stereo_state s;
    VEK_CPDP_PVT_de_stereo_init(&s, 48000);
    // Starting in the middle leaves room for a full step either way; at init's value of 0 a
    // downward step could not show.
    s.mix = 0.5f;
    float a[kRow], b[kRow], dry[kRow], wet[kRow];
    std::fill(a, a + kRow, k.a);
    std::fill(b, b + kRow, k.b);
    std::fill(dry, dry + kRow, 1.0f);
    std::fill(wet, wet + kRow, 3.0f);
    VEK_CPDP_PVT_de_stereo_process(&s, a, b, k.exponent_a, k.exponent_b, 20, dry, wet);
    const float mix = k.rises ? 0.5f + 0.010009766f : 0.5f - 0.010009766f;
    EXPECT_FLOAT_EQ(s.mix, mix) << k.name;
    // The result replaces the wet row. A rise gives 0.51001 * 3 + 0.48999 = 2.02, and a fall 1.98.
    EXPECT_FLOAT_EQ(wet[4], mix * 3.0f + (1.0f - mix)) << k.name;
  }
  de_stereo_state s;
  VEK_CPDP_PVT_de_stereo_init(&s, 32000);
  EXPECT_EQ(s.step, 0.006652832f);
  EXPECT_EQ(s.mix, 0.0f);
}

TEST(DialogueEnhancerState, InitAndClearWriteOnlyInsideTheirMemoryAtEveryOffset) {
  const uint64_t size = VEK_CPDP_PVT_de_query_memory();
  EXPECT_EQ(size, 20799u);
  for (const uint32_t rate : kRates)
    for (size_t offset = 0; offset < 32; ++offset) {
      // The guard bytes leave at least 64 in front of the memory and, at the largest offset, 128 -
      // 64 - 31 = 33 behind it.
      std::vector<uint8_t> block(size + 128, 0xC3);
      uint8_t* start = block.data() + 64 + offset;
      vek_cpdp_de_state* s = VEK_CPDP_PVT_de_init(rate, start);
      // The state must lie on a 32-byte boundary at each of the 32 offsets, so up to 31 bytes may
      // be passed over at the front. The queried size has to cover these as well as the state.
      ASSERT_EQ(reinterpret_cast<uintptr_t>(s) % 32, 0u);
      Records r(3, vek::content::de::partitions_of(rate));
      float out[kRow];
      VEK_CPDP_PVT_de_process(s, 9, nullptr, nullptr, r.levels(), r.gains(), out, nullptr, 0.5f, 0.0f);
      VEK_CPDP_PVT_de_clear(s);
      EXPECT_EQ(vek::test::written_outside(block, start, size, 0xC3), -1) << rate << " offset " << offset;
    }
}

TEST(DialogueEnhancerState, ClearEqualsAFreshInitButForAmountRowsAndDucking) {
  std::mt19937 gen(3);
  for (const uint32_t rate : kRates)
    for (const bool steered : {false, true}) {
      State run(rate), fresh(rate);
      // Same address for both images: pointers into the state compare equal.
      std::vector<uint8_t> initial(fresh.memory.begin(), fresh.memory.end());
      const float speech = 1.0f, second = 0.8f;
      for (int n = 0; n < 300; ++n) {
        Records r(3, vek::content::de::partitions_of(rate));
        for (uint32_t k = 0; k < 2; ++k)
          for (uint32_t c = 0; c < 3; ++c) {
            const auto v = random_row(gen, -0.6f, 0.0f);
            std::copy(v.begin(), v.end(), r.rows[k][c]);
          }
        float out[kRow];
        VEK_CPDP_PVT_de_process(run.s, 11, steered ? &speech : nullptr, steered ? &second : nullptr, r.levels(),
                                r.gains(), out, nullptr, 0.75f, 0.0f);
      }
      VEK_CPDP_PVT_de_clear(run.s);
      EXPECT_EQ(run.s->compr.amount, 11);
      EXPECT_EQ(run.s->duck.amount, 0.75f);
      // Clear keeps the pointer to the slopes of amount 11, which start 220 entries into the 48
      // kHz table.
      EXPECT_EQ(run.s->compr.slopes - VEK_CPDP_PVT_AA_COMPR_COEFS_SLOPES_48K,
                rate == 48000 ? 11 * 20 : run.s->compr.slopes - VEK_CPDP_PVT_AA_COMPR_COEFS_SLOPES_48K);
      // Put the kept values back to their initial ones, then compare images
      // relative to each state's own address.
      vek_cpdp_de_state* a = run.s;
      const vek_cpdp_de_state* b = fresh.s;
      // Clear deliberately leaves these five members alone, so they are set to init's values
      // before the comparison. A member that clear is changed to keep must be added here too.
      a->compr.amount = b->compr.amount;
      a->compr.amount_cap = b->compr.amount_cap;
      a->compr.slopes = b->compr.slopes;
      a->compr.offsets = b->compr.offsets;
      a->duck.amount = b->duck.amount;
      // Pointers into each state differ by the distance between the states.
      const ptrdiff_t shift = reinterpret_cast<const uint8_t*>(a) - reinterpret_cast<const uint8_t*>(b);
      // Moves a pointer from a's block to the same offset in b's: with a at 0x5000 and b at
      // 0x2000, 0x5140 becomes 0x2140. Integers are used because the two blocks are separate
      // allocations. Each pointer must be moved exactly once, and a must not be processed
      // afterwards, as its pointers now lead into the other state.
      auto rebase = [&](auto*& p) { p = reinterpret_cast<std::remove_reference_t<decltype(p)>>(reinterpret_cast<uintptr_t>(p) - static_cast<uintptr_t>(shift)); };
      for (de_powmin_filters& f : a->powmin.filters) {
        rebase(f.level.history);
        rebase(f.deviation.history);
      }
      for (de_flux_channel& ch : a->flux.channel) {
        rebase(ch.window_sum.history);
        rebase(ch.window_sum.tags);
        rebase(ch.delay.rows);
        rebase(ch.delay.tags);
        rebase(ch.average.history);
      }
      const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
      const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
      // The comparison covers the whole struct, padding included. A new member that clear does not
      // reset, or a new internal pointer that is not rebased above, shows up as a differing byte
      // offset.
      for (size_t i = 0; i < sizeof(vek_cpdp_de_state); ++i)
        ASSERT_EQ(pa[i], pb[i]) << rate << (steered ? " steered" : " legacy") << ", byte " << i;
      (void)initial;
    }
}

}  // namespace
