// The leveler and equalizer entry: the built-in profiles, the conversion and
// check of custom profiles, the target smoother and the switches.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "vek/level_math.h"
#include "vek/vek_cpdp_records.h"
#include "vek/volume_and_ieq.h"

namespace {

// Curve inputs and gains are held as decibels times this factor, so -12 dB becomes about -0.0411.
// The reference level uses another scale, decibels divided by 130.
constexpr double kPerDb = 0.003429012;
// The sign matters: a smoothing coefficient is 2^(1 / (t * base)) with t in units of 10240 ms, and
// a negative base keeps it below one. For 100 ms, t * base is about -27.05 and the coefficient
// about 0.9747.
constexpr float kTimeBase48k = -2769.97437f;

float curve(const vek_cpdp_drc_profile& p, double x) { return VEK_CPDP_PVT_compressor_calcscale(&p, static_cast<float>(x)); }

TEST(VolumeAndIeqEntry, EveryBuiltInProfileIsContinuous) {
  for (const vek_cpdp_drc_profile* table : {VEK_CPDP_PVT_A_VEK_CPDP_AGC_COMP, VEK_CPDP_PVT_A_VEK_CPDP_LVL_DRC_COMP})
    for (int r = 0; r < 11; ++r)
      for (const int word : {1, 2, 3, 4}) {
        // Words 1 to 4 hold the inputs where one segment hands over to the next. Comparing the
        // value there with the adjacent float on both sides exposes a jump whichever segment owns
        // the breakpoint itself.
        const float at = table[r].w[word].f;
        EXPECT_NEAR(VEK_CPDP_PVT_compressor_calcscale(&table[r], at),
                    VEK_CPDP_PVT_compressor_calcscale(&table[r], std::nextafter(at, 1.0f)), 1e-6)
            << r << " " << word;
        EXPECT_NEAR(VEK_CPDP_PVT_compressor_calcscale(&table[r], at),
                    VEK_CPDP_PVT_compressor_calcscale(&table[r], std::nextafter(at, -1.0f)), 1e-6)
            << r << " " << word;
      }
}

// Word 0 is the reference in dB. Word 1 counts the boost segments, whose input and gain pairs are
// words 2, 3 and 4, 5; word 8 counts the cut segments, with pairs 9, 10 and 11, 12. Gain is zero
// between words 6 and 7, and words 13 to 16 are times in ms. The second set thus boosts 6 dB at
// -12, is flat from 0 to 5, and cuts 5 dB at 15 and 24 dB at 35.
const vek_cpdp_custom_drc_params kSets[6] = {
    {{-31, 1, -12, 0, 0, 0, 0, 5, 1, 15, 0, 0, 0, 100, 3000, 10, 1000}},
    {{-31, 1, -12, 6, 0, 0, 0, 5, 2, 15, -5, 35, -24, 100, 3000, 10, 1000}},
    {{-31, 1, -22, 6, 0, 0, -10, 10, 2, 20, -5, 40, -24, 100, 3000, 10, 1000}},
    {{-31, 1, -24, 12, 0, 0, 0, 5, 2, 15, -5, 35, -24, 100, 10000, 10, 1000}},
    {{-31, 1, -34, 12, 0, 0, -10, 10, 1, 40, -15, 0, 0, 100, 3000, 10, 1000}},
    {{-31, 1, -19, 15, 0, 0, 0, 5, 2, 15, -5, 35, -24, 100, 1000, 10, 200}},
};

// Runs the conversion on construction and keeps its three results. The defaults below are applied
// before the constructor body, so the call writes into zeroed members. The parameters are not
// checked here; a test that depends on their validity calls the check itself.
struct Converted {
  explicit Converted(const vek_cpdp_custom_drc_params& p, float time_base = kTimeBase48k) {
    VEK_CPDP_PVT_vek_cpdp_convert_drc_params(&p, &profile, &times, &reference, time_base);
  }
  vek_cpdp_drc_profile profile{};
  vek_cpdp_drc_time_coefficients times{};
  float reference = 0.0f;
};

TEST(VolumeAndIeqEntry, SixSetsPassThroughTheirPoints) {
  for (const vek_cpdp_custom_drc_params& set : kSets) {
    ASSERT_EQ(VEK_CPDP_PVT_vek_cpdp_check_drc_params(&set), 1u);
    const Converted c(set);
    const int32_t* p = set.words;
    auto point = [&](int x, int g) { EXPECT_NEAR(curve(c.profile, p[x] * kPerDb), p[g] * kPerDb, 2e-6) << x; };
    EXPECT_NEAR(curve(c.profile, p[6] * kPerDb), 0.0, 1e-7);
    EXPECT_NEAR(curve(c.profile, p[7] * kPerDb), 0.0, 1e-7);
    // The counts decide which points are live. The first set has one cut segment, so its words 11
    // and 12 are zero placeholders and must not be tested as a point.
    if (p[1] >= 1) point(2, 3);
    if (p[1] >= 2) point(4, 5);
    if (p[8] >= 1) point(9, 10);
    if (p[8] >= 2) point(11, 12);
    // Continuous where the segments meet.
    for (const int word : {1, 2, 3, 4}) {
      const float at = c.profile.w[word].f;
      EXPECT_NEAR(curve(c.profile, at), curve(c.profile, std::nextafter(at, 1.0f)), 1e-6) << word;
    }
    EXPECT_NEAR(c.reference, -31.0 / 130, 1e-6);
  }
}

TEST(VolumeAndIeqEntry, OneBoostSegmentAndReferenceClamp) {
  vek_cpdp_custom_drc_params p{{-40, 1, -12, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 100, 3000, 10, 1000}};
  const Converted c(p);
  EXPECT_EQ(c.profile.w[3].f, 0.0f);
  EXPECT_NEAR(c.profile.w[2].f, 5 * kPerDb, 1e-9);
  // With a single boost segment both lower breakpoints collapse onto word 2 of the parameters,
  // here -12 dB, which leaves no second segment between them.
  EXPECT_NEAR(c.profile.w[4].f, -12 * kPerDb, 1e-9);
  EXPECT_NEAR(c.profile.w[5].f, -12 * kPerDb, 1e-9);
  EXPECT_EQ(c.profile.w[12].f, 0.0f);
  EXPECT_EQ(c.profile.w[15].f, 0.0f);
  EXPECT_EQ(c.profile.w[16].f, 0.0f);
  EXPECT_NEAR(c.reference, -0.23846154f, 1e-7);
  // The reference is limited at both ends before scaling: -40 was taken as -31 above, and -3 is
  // taken as -7 here.
  p.words[0] = -3;
  EXPECT_NEAR(Converted(p).reference, -7.0 / 130, 1e-7);
}

TEST(VolumeAndIeqEntry, TimeCoefficientsArePowersOfTwoOfTheirTimes) {
  // Times 100, 3000, 10 and 1000 ms: 0.009765625, 0.29296875, 0.0009765625
  // and 0.09765625 units of 10240 ms.
  const Converted c(kSets[0]);
  // Listed in coefficient order, which swaps the middle two parameters: 100, 10, 3000 and 1000 ms.
  const double t[4] = {0.009765625, 0.0009765625, 0.29296875, 0.09765625};
  const double T = kTimeBase48k;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(c.times.c[i], std::pow(2.0, 1.0 / (t[i] * T)), 7e-4 * std::pow(2.0, 1.0 / (t[i] * T))) << i;
  // The last two coefficients reuse the 3000 and 1000 ms times shortened to 0.33 of their length,
  // so they are smaller than coefficients 2 and 3 and react faster.
  EXPECT_NEAR(c.times.c[4], std::pow(2.0, 1.0 / (0.33 * t[2] * T)), 7e-4);
  EXPECT_NEAR(c.times.c[5], std::pow(2.0, 1.0 / (0.33 * t[3] * T)), 7e-4);
}

TEST(VolumeAndIeqEntry, TimesOutsideTheirLanesAreTakenAtTheBounds) {
  struct Case {
    int word;
    int32_t given, used;
  };
  // The lower bounds are 5, 40, 5 and 20 ms for words 13 to 16, and the upper bound is 10239 ms,
  // one short of a full 10240 ms unit. Values just past a bound and extreme integers must both
  // land on it.
  const Case cases[] = {{13, 4, 5},     {13, -1, 5},    {13, INT32_MIN, 5}, {13, 10240, 10239}, {13, INT32_MAX, 10239},
                        {14, 39, 40},   {14, 0, 40},    {14, 10240, 10239}, {15, 4, 5},         {15, 10240, 10239},
                        {16, 19, 20},   {16, -20, 20},  {16, INT32_MAX, 10239}};
  for (const Case& k : cases) {
    vek_cpdp_custom_drc_params given = kSets[1], used = kSets[1];
    given.words[k.word] = k.given;
    used.words[k.word] = k.used;
    const Converted a(given), b(used);
    // A clamped time must give bit-for-bit the result of the bound itself, so equality is exact.
    // Comparing all six coefficients also shows that the three other times are unaffected.
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(a.times.c[i], b.times.c[i]) << k.word << " " << k.given;
      EXPECT_GT(a.times.c[i], 0.0f);
      EXPECT_LT(a.times.c[i], 1.0f);
    }
  }
}

TEST(VolumeAndIeqEntry, CheckRefusesBrokenOrdersAndNegativeCounts) {
  struct Case {
    int word;
    int32_t value;
    uint32_t accepted;
  };
  // Against set 1 (one boost segment, two cut segments).
  const Case cases[] = {
      {1, -1, 0},        {8, -1, 0},        {1, INT32_MIN, 0}, {8, INT32_MIN, 0},
      {2, 0, 0},         {2, 1, 0},         {2, -1, 1},        // P2 < P6 = 0
      {6, 6, 0},         {6, 5, 1},         {7, -1, 0},        // P6 <= P7 = 5
      {9, 5, 0},         {9, 35, 0},        {9, 34, 1},        // P7 < P9 < P11 = 35
      {11, 15, 0},       {11, INT32_MAX, 1}, {9, INT32_MIN, 0},
      {4, -12, 1},       // unused with one boost segment
  };
  for (const Case& k : cases) {
    vek_cpdp_custom_drc_params p = kSets[1];
    p.words[k.word] = k.value;
    EXPECT_EQ(VEK_CPDP_PVT_vek_cpdp_check_drc_params(&p), k.accepted) << k.word << " " << k.value;
  }
  // A second boost segment brings word 4 into the order check: it must lie strictly below word 2.
  // The value -12, accepted above while the word was unused, is now refused.
  vek_cpdp_custom_drc_params two = kSets[1];
  two.words[1] = 2;
  two.words[4] = -20;
  EXPECT_EQ(VEK_CPDP_PVT_vek_cpdp_check_drc_params(&two), 1u);
  two.words[4] = -12;  // P4 = P2
  EXPECT_EQ(VEK_CPDP_PVT_vek_cpdp_check_drc_params(&two), 0u);
  for (const vek_cpdp_custom_drc_params& set : kSets) {
    const Converted c(set);
    for (const vek_cpdp_drc_word w : c.profile.w) EXPECT_TRUE(std::isfinite(w.f));
  }
}

TEST(VolumeAndIeqEntry, TargetSmootherStepsWithoutOvershoot) {
  vek_cpdp_leveler_settings s{};
  for (const float step : {0.002f, 0.01f, 0.5f})
    for (const float from : {-0.3f, 0.0f, 0.1f})
      for (const float to : {-0.25f, -0.1f, 0.05f}) {
        s.smoothed_input_target = from;
        float previous = from;
        // The longest distance is 0.35, which takes about 175 calls at the smallest step, so 400
        // calls reach the target in all combinations. The 0.5 step exceeds each distance and must
        // stop at the target instead of passing it.
        for (int k = 0; k < 400; ++k) {
          VEK_CPDP_PVT_vek_cpdp_input_target_level_smoother(&s, 0, to, step);
          const float p = s.smoothed_input_target;
          EXPECT_LE(std::fabs(p - previous), step * 1.0001f);
          EXPECT_LE(std::fabs(p - to), std::fabs(from - to));
          EXPECT_FALSE((from < to && p > to) || (from > to && p < to));
          previous = p;
        }
        EXPECT_EQ(s.smoothed_input_target, to);
        s.smoothed_input_target = from;
        // A second argument of one skips the ramp and takes the target in a single call.
        VEK_CPDP_PVT_vek_cpdp_input_target_level_smoother(&s, 1, to, step);
        EXPECT_EQ(s.smoothed_input_target, to);
      }
}

TEST(VolumeAndIeqEntry, SwitchesOffWriteOnlyTheNoiseScaleAndSilenceReport) {
  vek_cpdp_leveler_settings s{};
  s.silence_reached = 1;
  s.smoothed_input_target = -0.2f;
  // A pending reset must survive the call, since the settings are later compared whole with a copy
  // in which just the silence flag is cleared.
  s.reset_request = 1;
  vek_cpdp_sysgains_params g{};
  float wide = 0.5f, offset = 0.25f, attenuation = -0.125f, noise = 0.0f;
  const float weights[7] = {};
  const uint32_t switches[16] = {};
  std::vector<uint8_t> scratch(1609, 0xA5);
  vek_cpdp_leveler_settings before = s;
  before.silence_reached = 0;
  // The null arguments are acceptable because all sixteen switches are zero. The scratch is
  // prefilled with a pattern so that a stray write shows up.
  vek_cpdp_volume_and_ieq_process(&g, &s, nullptr, nullptr, nullptr, weights, switches, &wide, nullptr, nullptr,
                                  &offset, &attenuation, scratch.data(), 1, &noise, kTimeBase48k, 0.002f, 0.0f,
                                  -1.0f);
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
  EXPECT_EQ(noise, 1.0f);
  EXPECT_EQ(wide, 0.5f);
  EXPECT_EQ(offset, 0.25f);
  EXPECT_EQ(attenuation, -0.125f);
  for (const uint8_t b : scratch) EXPECT_EQ(b, 0xA5);
}

}  // namespace
