// The audio regulator's stages against double-precision forms of their laws,
// its group selection and state resets, and its two detectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "vek/arle.h"
#include "vek/vek_cpdp_rate_config.h"

namespace {

// The init calls and the reference formulas below read this one record, so a retuned constant
// moves the code and its expected values together. The lookup must succeed, since its result is
// dereferenced at once.
const arle_tuning* tuning48() { return VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 0)->regulator; }

// Level and gain records of up to 12 channels of 20 values.
struct Records {
  // One block of 480 floats holds both records: levels in the first 240, gains after them. Channel
  // 3 has its levels from index 60 and its gains from (12 + 3) * 20 = 300. The rows point into
  // `values`, so a copied Records would still write to the storage of its source.
  explicit Records(uint32_t channels, float level = -0.5f) : values(2 * 12 * 20, 0.0f) {
    for (uint32_t c = 0; c < 12; ++c) {
      level_rows[c] = values.data() + c * 20;
      gain_rows[c] = values.data() + (12 + c) * 20;
    }
    // The views name `channels` rows, but storage for 12 is there, so a test can raise the count
    // later without rebuilding the object.
    levels = {channels, 20, level_rows, 12, 20};
    gains = {channels, 20, gain_rows, 12, 20};
    fill(level);
  }
  void fill(float level) {
    // Rows beyond the channel count are written too, so two Records can be compared over their
    // whole `values`.
    for (uint32_t c = 0; c < 12; ++c)
      for (uint32_t b = 0; b < 20; ++b) {
        level_rows[c][b] = level;
        gain_rows[c][b] = 0.0f;
      }
  }
  std::vector<float> values;
  float* level_rows[12];
  float* gain_rows[12];
  vek_cpdp_partition_levels levels, gains;
};

class Regulator {
 public:
  // The fill pattern is not zero, so a field that the init leaves unset does not pass for a
  // cleared one. It is also the same for each instance, which lets whole states be compared byte
  // by byte.
  Regulator() : memory_(VEK_CPDP_PVT_arle_query_memory(), 0xA5) {
    // The init gets an odd address and one byte less than the queried size. The state is therefore
    // taken from the return value and not from the address passed in.
    state = VEK_CPDP_PVT_arle_init(tuning48(), tuning48()->band_frequencies, memory_.data() + 1);
  }
  // Points into `memory_`, so it is valid only as long as this object lives.
  arle_state* state;

 private:
  std::vector<unsigned char> memory_;
};

constexpr float kInputs[5] = {1.0f, 0.0f, 0.05f, 0.0f, 0.154f};

// One block of the tuned mode with every option: stress and sibilance
// amounts for up to four groups.
uint32_t tuned_block(arle_state* s, Records& r, uint32_t stress_count, uint32_t sibilance_count) {
  static const float a[20] = {-0.1f, -0.1f, -0.1f, -0.1f, -0.1f, -0.1f, -0.1f, -0.1f, -0.1f, -0.1f,
                              -0.1f, -0.1f, -0.1f, -0.1f, -0.1f, -0.1f, -0.1f, -0.1f, -0.1f, -0.1f};
  static const float b[20] = {-0.05f, -0.05f, -0.05f, -0.05f, -0.05f, 0, 0, 0, 0, 0,
                              0,      0,      0,      0,      0,      0, 0, 0, 0, 0};
  // Band 3 alone is flagged; the 16 entries not listed are zero.
  static const uint32_t flags[20] = {0, 0, 0, 1};
  static const float stress[4] = {0.05f, 0.04f, 0.03f, 0.02f};
  static const float set[6] = {-0.1f, -0.1f, -0.1f, -0.1f, -0.1f, -0.1f};
  static const float* const sets[4] = {set, set, set, set};
  uint32_t groups = 0;
  // `r.levels` is passed in two places, and the gains persist in `r`, so callers that run several
  // blocks rewrite both records before each call.
  VEK_CPDP_PVT_arle_process(s, a, b, flags, kInputs, &r.levels, &r.gains, &r.levels, -0.01f, 0.004f, stress_count,
                            stress, 0, 1, sibilance_count, sets, nullptr, nullptr, &groups);
  // The count starts at 0, which no test case expects, so a call that failed to report it would be
  // noticed.
  return groups;
}

// Levels that move from block to block, differently per channel.
void moving_levels(Records& r, int block) {
  for (uint32_t c = 0; c < 12; ++c)
    for (uint32_t b = 0; b < 20; ++b) {
      // Values stay between -0.6 and -0.2. They depend on the block, band and channel alone, so
      // two Records given the same block number hold identical input.
      r.level_rows[c][b] = -0.4f + 0.2f * std::sin(0.7f * static_cast<float>(block) + 0.3f * static_cast<float>(b + c));
      r.gain_rows[c][b] = 0.0f;
    }
}

TEST(ArleKnee, GainIsZeroBelowTheKneeQuadraticInsideAndTheLineAbove) {
  // 0.046153847 is 6/130: one dB is 1/130 in these units, as in the checks at the end of the test.
  const float upper = -0.02f, lower = upper - 0.046153847f;  // the knee 6 dB (halved) either side
  struct Case {
    float above;  // x - upper, halved units
    double want;
  };
  const double d6 = 0.046153847;
  // The wants of the cases inside the knee are replaced in the loop. For -0.03 the table rounds
  // the distance from the lower edge to 0.016, where the exact figure is 0.016153847.
  const Case cases[] = {{-0.08f, 0.0}, {static_cast<float>(-d6), 0.0}, {-0.03f, -0.016 * 0.016 / (4 * d6)},
                        {0.0f, -d6 / 4}, {0.02f, -(d6 + 0.02) * (d6 + 0.02) / (4 * d6)},
                        {static_cast<float>(d6), -d6}, {0.1f, -0.1}};
  for (const Case& c : cases) {
    const float x = upper + c.above;
    double want = c.want;
    // Inside the knee the double form of (x - K)^2 / (4 (K - U)).
    if (double{c.above} > -d6 && double{c.above} < d6) {
      const double k = double{lower}, u = double{upper};
      // In dB, with K - U = -6: at the threshold 6 * 6 / -24 = -1.5, and 6 dB over it 12 * 12 /
      // -24 = -6, where the line U - x takes over.
      want = (double{x} - k) * (double{x} - k) / (4.0 * (k - u));
    }
    EXPECT_NEAR(VEK_CPDP_PVT_arle_knee_gain(x, upper, lower), want, 2e-7) << "x - U = " << c.above;
  }
  // The stated points: 0 at 6 dB under, -1.5 dB at the threshold, -6 dB at 6 dB over.
  EXPECT_NEAR(VEK_CPDP_PVT_arle_knee_gain(upper, upper, lower), -1.5 / 130, 1e-7);
  EXPECT_NEAR(VEK_CPDP_PVT_arle_knee_gain(upper + 0.046153847f, upper, lower), -6.0 / 130, 1e-7);
}

TEST(ArleThreshold, FollowsTheDoubleRecurrenceUnderAConstantLimiterReduction) {
  const arle_tuning* t = tuning48();
  struct Case {
    float feedback;  // norm_log
    float start;
  };
  // The feedbacks cover no reduction, exactly -1 dB, about -1.5 and -3 dB, and about -10 dB. The
  // starts lie on both sides of -3 dB (-0.0231), where the law changes.
  const Case cases[] = {{0.0f, 0.06922409f},       {-0.0076923077f, 0.06922409f}, {-0.0076923077f, -0.02f},
                        {-0.0115f, 0.06922409f},   {-0.023f, 0.06922409f},        {-0.077f, 0.06922409f},
                        {0.0f, -0.3f}};
  for (const Case& c : cases) {
    arle_group_state g{};
    g.threshold = c.start;
    // The reference runs on its own past values and never on the tested ones, so rounding errors
    // that pile up over the 3000 blocks show.
    double ref = c.start;
    for (int block = 0; block < 3000; ++block) {
      VEK_CPDP_PVT_arle_compressor_threshold_calculation(&g, t, c.feedback);
      // The stated constants: 1 dB, -3 dB, -2.9 dB and 9 dB as floats.
      const double l = c.feedback, one = double{0.0076923077f}, three = double{0.023076924f};
      if (l < -one) {
        // The step is in proportion to the reduction beyond 1 dB: a feedback of -0.023 gives a
        // factor of about -0.0153. The coefficient changes once the threshold is at or below -3
        // dB.
        ref += (ref > -three ? double{t->threshold[1]} : double{t->threshold[3]}) * (l + one);
      } else {
        // The recovery target fades from -2.9 dB to 9 dB as the threshold climbs from -3 dB to
        // 1/64 (about 2 dB) above it. At -2.9 dB f is already about 0.049 and the target about
        // -0.0178, higher than the threshold, so recovery does not stall there.
        const double f = std::clamp(64.0 * (ref + three), 0.0, 1.0);
        ref = double{t->threshold[4]} * ref +
              double{t->threshold[5]} * (double{-0.022307692f} * (1 - f) + double{0.06922409f} * f);
      }
      // The reference has no lower limit, so the tolerance grows with the size of the threshold.
      ASSERT_NEAR(g.threshold, ref, 2e-5 * (1.0 + std::fabs(ref))) << "feedback " << c.feedback << " start " << c.start << " block " << block;
    }
  }
  // Exactly -1 dB of reduction is the recovery path: T stays at 9 dB.
  arle_group_state g{};
  VEK_CPDP_PVT_arle_threshold_init(&g);
  for (int block = 0; block < 100; ++block)
    VEK_CPDP_PVT_arle_compressor_threshold_calculation(&g, t, -0.0076923077f);
  EXPECT_NEAR(g.threshold, 0.06922409f, 1e-6);
}

TEST(ArleCompressor, EveryBandFlaggedGivesNoBroadbandGainAndNoTimbreChange) {
  const arle_tuning* t = tuning48();
  arle_group_state g{};
  // Starts away from zero so that the reset to 0 can be seen.
  g.broadband = -0.02f;
  float x[20], upper[20], lower[20], slow[20], gains[20];
  uint32_t flags[20];
  for (uint32_t b = 0; b < 20; ++b) {
    x[b] = 0.1f;
    upper[b] = -0.01f * static_cast<float>(b);
    lower[b] = upper[b] - 0.046153847f;
    slow[b] = 0.2f - 0.02f * static_cast<float>(b);
    flags[b] = 1;
  }
  float u2[20], l2[20];
  // The originals stay untouched as the expected values; the comparison is by bytes, so even a
  // rounding change would fail.
  std::memcpy(u2, upper, sizeof u2);
  std::memcpy(l2, lower, sizeof l2);
  VEK_CPDP_PVT_arle_constrain_compressor_threshold(u2, l2, slow, flags, 20, 1.0f);
  EXPECT_EQ(std::memcmp(u2, upper, sizeof u2), 0);
  EXPECT_EQ(std::memcmp(l2, lower, sizeof l2), 0);
  VEK_CPDP_PVT_arle_compressor_gains_update(&g, t, x, upper, lower, flags, 20, 1.0f, gains);
  EXPECT_EQ(g.broadband, 0.0f);
  // Each x lies at least 0.1 over its threshold, beyond the knee, so the line U - x applies. The
  // extra -0.02 equals the broadband gain held before the call, although the state reads 0 after
  // it. Band 5 gives -0.05 - 0.1 - 0.02 = -0.17.
  for (uint32_t b = 0; b < 20; ++b) EXPECT_FLOAT_EQ(gains[b], upper[b] - x[b] - 0.02f) << b;
}

TEST(ArleGroups, GroupCountFollowsChannelsStressAndSibilanceCounts) {
  struct Case {
    uint32_t mode, channels, stress_count, sibilance_count, groups;
  };
  // In mode 1 each channel gets its own group when the stress or the sibilance count equals the
  // channel count, as with 3 channels and counts 2 and 3. Otherwise one group serves them all, as
  // it does for 5 channels and in mode 0.
  const Case cases[] = {{1, 3, 3, 0, 3}, {1, 3, 2, 0, 1}, {1, 3, 2, 3, 3}, {1, 5, 5, 5, 1},
                        {1, 2, 1, 2, 2}, {1, 4, 4, 1, 4}, {0, 3, 3, 3, 1}, {1, 1, 1, 1, 1}};
  for (const Case& c : cases) {
    // A new instance per case keeps the state of an earlier mode or channel count out of the
    // result.
    Regulator reg;
    VEK_CPDP_PVT_arle_set_mode(reg.state, c.mode);
    Records r(c.channels);
    EXPECT_EQ(tuned_block(reg.state, r, c.stress_count, c.sibilance_count), c.groups)
        << "mode " << c.mode << ", " << c.channels << " channels, stress " << c.stress_count << ", sibilance "
        << c.sibilance_count;
  }
}

TEST(ArleState, AChannelCountChangeEqualsAFreshInstanceBitForBit) {
  Regulator changed, fresh;
  for (arle_state* s : {changed.state, fresh.state}) VEK_CPDP_PVT_arle_set_mode(s, 1);
  Records a(2), b(3);
  for (int block = 0; block < 20; ++block) {
    moving_levels(a, block);
    tuned_block(changed.state, a, 2, 2);
  }
  // Both views must change together. The third row already exists, and moving_levels has been
  // filling it.
  a.levels.channels = a.gains.channels = 3;
  for (int block = 0; block < 30; ++block) {
    // Rewrites the levels and gains of all 12 rows, so nothing from the 20 earlier blocks is left
    // in the input and a difference can come only from the state.
    moving_levels(a, block);
    moving_levels(b, block);
    tuned_block(changed.state, a, 3, 3);
    tuned_block(fresh.state, b, 3, 3);
    ASSERT_EQ(a.values, b.values) << "block " << block;
  }
  // This covers padding too, which works because both memories began with the same fill. A pointer
  // into its own memory inside arle_state would break the comparison.
  EXPECT_EQ(std::memcmp(changed.state, fresh.state, sizeof(arle_state)), 0);
}

TEST(ArleState, AModeChangeResetsOnlyTheCompressorsAndTheDistortionStage) {
  Regulator reg;
  VEK_CPDP_PVT_arle_set_mode(reg.state, 1);
  Records r(2);
  for (int block = 0; block < 40; ++block) {
    moving_levels(r, block);
    tuned_block(reg.state, r, 2, 2);
  }
  const arle_state before = *reg.state;
  // Without a nonzero gain here the reset could not be told from doing nothing.
  ASSERT_NE(before.group[0].broadband, 0.0f);
  VEK_CPDP_PVT_arle_set_mode(reg.state, 0);
  // The expected state is the old one with just the named parts replaced, so a mode change that
  // touched a threshold or a detector would fail the byte comparison.
  arle_state want = before;
  want.mode = 0;
  for (arle_group_state& g : want.group) g.broadband = 0.0f;
  VEK_CPDP_PVT_arle_distortion_init(&want.distortion, tuning48(), 20);
  EXPECT_EQ(std::memcmp(reg.state, &want, sizeof want), 0);
  // Setting the same mode again changes nothing.
  VEK_CPDP_PVT_arle_set_mode(reg.state, 0);
  EXPECT_EQ(std::memcmp(reg.state, &want, sizeof want), 0);
}

// Levels of one block for the sibilance detector: every channel the same.
void sibilance_block(arle_sibilance_state* s, const float* bands) {
  std::vector<float> row(bands, bands + 20);
  float* rows[1] = {row.data()};
  const vek_cpdp_partition_levels levels{1, 20, rows, 1, 20};
  float value = 0.0f;
  // The returned value is dropped; the test reads the detector's state instead.
  VEK_CPDP_PVT_arle_sibilance_calculation(s, &levels, &value);
}

TEST(ArleSibilance, OnlyLevelsOnAGentleLineAfterAnOnsetPassTheShapeTest) {
  struct Case {
    const char* name;
    float slope;     // per band
    float bump;      // added to bands 8 and 9, outside both slopes' bands
    bool sibilant;   // passes the shape test
  };
  const Case cases[] = {{"flat line", 0.0f, 0.0f, true},
                        {"rising line", 0.02f, 0.0f, true},
                        {"falling line", -0.03f, 0.0f, true},
                        {"too steep", 0.05f, 0.0f, false},
                        {"not a line", 0.0f, 0.2f, false}};
  for (const Case& c : cases) {
    arle_sibilance_state s;
    VEK_CPDP_PVT_arle_sibilance_init(&s, tuning48()->sibilance, 20);
    float quiet[20], loud[20];
    for (uint32_t b = 0; b < 20; ++b) {
      quiet[b] = -1.0f;
      // The lines turn about band 13, which is at -0.3 in each case. With slope 0.05 band 0 lies
      // at -0.95, with slope -0.03 at 0.09.
      loud[b] = -0.3f + c.slope * (static_cast<float>(b) - 13.0f) + (b == 8 || b == 9 ? c.bump : 0.0f);
    }
    // The quiet blocks come first so that the jump from -1.0 counts as an onset.
    for (int block = 0; block < 3; ++block) sibilance_block(&s, quiet);
    const float relaxed = s.threshold_a;
    sibilance_block(&s, loud);
    if (c.sibilant) {
      EXPECT_EQ(s.onset, 0u) << c.name;
      // -0.0038461538 is -0.5/130, that is -0.5 dB, and is expected exactly: the thresholds jump
      // there without smoothing.
      EXPECT_EQ(s.threshold_a, -0.0038461538f) << c.name;
      EXPECT_EQ(s.threshold_b, -0.0038461538f) << c.name;
    } else {
      EXPECT_EQ(s.onset, 1u) << c.name;
      // The thresholds are negative, so this asks for at least nine tenths of the earlier depth:
      // from -0.05 it must stay under -0.045.
      EXPECT_LT(s.threshold_a, relaxed * 0.9f) << c.name;  // still relaxing toward -8 dB
    }
  }
}

TEST(ArleDistortion, TheInstantFlagSetsTheFollowersAndHoldsTheMaskingAtMostPointThree) {
  arle_distortion_state s;
  VEK_CPDP_PVT_arle_distortion_init(&s, tuning48(), 20);
  // Starts above 0.3 so that the limit has something to cut.
  s.masking = 0.8f;
  std::vector<float> row(20);
  for (uint32_t b = 0; b < 20; ++b) row[b] = -0.6f + 0.02f * static_cast<float>(b);
  float* rows[1] = {row.data()};
  const vek_cpdp_partition_levels levels{1, 20, rows, 1, 20};
  const float zero[20] = {};
  const float* gains[1] = {zero};
  Regulator reg;
  // The separate instance supplies only the ratios; the state under test is `s`. The 1 after `&s`
  // is the instant flag, which the next test passes as 0.
  VEK_CPDP_PVT_arle_distortion_masking_calculation(0.004f, reg.state->inv_n, reg.state->ratio_3200,
                                                   reg.state->ratio_500, &s, 1, reg.state->band_ratios, &levels, gains,
                                                   1);
  for (uint32_t b = 0; b < 20; ++b) {
    // Exact equality: the followers take the levels over in one block, with no smoothing.
    EXPECT_EQ(s.follower[b], row[b]) << b;
    EXPECT_EQ(s.rising[b], 0u) << b;
  }
  EXPECT_EQ(s.masking, 0.3f);
}

TEST(ArleDistortion, FewerThanThreeBandsKeepTheMaskingTargetAtMostPointThree) {
  for (uint32_t n : {1u, 2u}) {
    arle_distortion_state s;
    VEK_CPDP_PVT_arle_distortion_init(&s, tuning48(), n);
    std::vector<float> row(20, 0.1f), low(20, -1.0f);
    float* rows[1] = {row.data()};
    const vek_cpdp_partition_levels levels{1, 20, rows, 1, 20};
    const float zero[20] = {};
    const float* gains[1] = {zero};
    Regulator reg;
    for (int block = 0; block < 2000; ++block) {
      // Switches between loud and low every 25 blocks, so the levels keep rising and falling
      // through 40 periods. `levels` refers to `rows`, so replacing the pointer is enough.
      rows[0] = block % 50 < 25 ? row.data() : low.data();
      // The reciprocal must match the n bands given to the init, so the one from `reg` is not
      // used.
      VEK_CPDP_PVT_arle_distortion_masking_calculation(0.004f, 1.0f / static_cast<float>(n), reg.state->ratio_3200,
                                                       reg.state->ratio_500, &s, 0, reg.state->band_ratios, &levels,
                                                       gains, 1);
      ASSERT_LE(s.masking, 0.3f) << n << " bands, block " << block;
    }
  }
}

}  // namespace
