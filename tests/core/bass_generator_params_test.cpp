// Data bass and virtual bass parameter records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "params_test_support.h"

namespace {

using vek::test::commit;
using vek::test::Core;
using vek::test::db16_amplitude;
using vek::test::kPow2FastError;
using vek::test::make_info;

// This is 1/2080, the factor from parameter steps of 1/16 dB to the normalized log scale. A value
// of -2080, which is -130 dB, becomes -1, and 96, which is 6 dB, becomes about 0.0462.
constexpr float kStep = 0.00048076923f;

// Attenuation of each harmonic in each mixed band, in dB.
const double kAttenuationDb[6][3] = {{-32, -58, -91}, {-33, -56, -94}, {-37, -60, -94},
                                     {-40, -61, -94}, {-53, -98, -148}, {-53, -98, -148}};

// The compressor coefficients approximate e^(-1/(t R)) by the fast power of
// two, whose slope at 0 is 1 % below ln 2: 1 - coefficient is within 1.1 %.
double coefficient_tolerance(double want) { return 0.011 * (1.0 - want); }

// Harmonic 0 is the dry term and has no column in the table, so the others are shifted by one. Row
// 0, harmonic 1 reads -32 dB and gives 0.02512.
double attenuation(int row, int harmonic) {
  return harmonic == 0 ? 1.0 : std::pow(10.0, kAttenuationDb[row][harmonic - 1] / 20.0);
}

// The members initialize in declaration order: s_ needs core_, and r_ needs s_. Reordering them
// would bind r_ through an uninitialized pointer.
class DataBassTest : public ::testing::Test {
 protected:
  Core core_{make_info(48000, 1, 0, 1)};
  vek_cpdp_state* s_ = core_.get();
  vek_cpdp_data_bass_params& r_ = s_->data_bass;

  // The counts 4 and 6 are passed whatever the vectors' sizes, so callers must supply at least
  // that many values. The tests read the record only after the commit.
  void set_gains(int32_t blend, const std::vector<int32_t>& harmonics, const std::vector<int32_t>& hybrids) {
    vek_cpdp_virtual_bass_blend_linear_gain_set(s_, blend);
    vek_cpdp_virtual_bass_harmgains_set(s_, 4, harmonics.data());
    vek_cpdp_virtual_bass_hybgains_set(s_, 6, hybrids.data());
    commit(s_);
  }
  // The matrix before the headroom scaling.
  double raw(int j, int k) const { return static_cast<double>(r_.matrix[j][k]) * std::ldexp(1.0, static_cast<int>(r_.shift)) / 256.0; }
};

TEST_F(DataBassTest, HeadroomOfTheWorkedExample) {
  // Blend 32 is a factor of 1 and all gains are 0 dB, so the dry product is 1/128. With shift 2 it
  // is stored as 256 / 128 / 4 = 0.5, and the second harmonic as 0.02512 / 2 = 0.01256.
  set_gains(32, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(r_.shift, 2u);
  EXPECT_EQ(r_.matrix[0][0], 0.5f);
  EXPECT_NEAR(r_.matrix[0][1], 0.012559433f, 2e-9f);
  EXPECT_EQ(r_.blend[VEK_EFF], 32);
}

TEST_F(DataBassTest, GainMatrixFollowsTheDoublePrecisionReference) {
  struct Case { int32_t blend; std::vector<int32_t> harmonics, hybrids; };
  const Case cases[] = {
      {16, {480, 0, -100, 300}, {480, -480, 0, 17, -5, 200}},
      {10, {-2080, -48, -528, -528}, {-48, -48, -48, -48, -48, -48}},  // the defaults again
      {-32, {-3000, 600, -2080, 0}, {-600, 600, 100, 100, 100, 100}},
      {-7, {-300, -200, -100, -50}, {10, 20, 30, 40, 50, 60}},
  };
  for (const Case& c : cases) {
    set_gains(c.blend, c.harmonics, c.hybrids);
    const double blend = c.blend / 32.0;
    for (int j = 0; j < 6; ++j) {
      for (int k = 0; k < 4; ++k) {
        // The reference repeats the limits that the record applies. In the third case a harmonic
        // gain of -3000 counts as -2080 (-130 dB) and 600 as 480 (30 dB). Hybrid gains stop at 480
        // on either side.
        const double h = db16_amplitude(std::clamp(c.harmonics[k], -2080, 480));
        const double y = db16_amplitude(std::clamp(c.hybrids[j], -480, 480));
        const double want = blend * h * y * attenuation(j, k) / 128.0;
        EXPECT_NEAR(raw(j, k), want, std::fabs(want) * 3 * kPow2FastError) << c.blend << " row " << j << " harmonic " << k;
      }
    }
    // The headroom shift brings the expected peak sum to [1/32, 1/16).
    double peak = 0.0, sum = 0.0;
    for (int j = 0; j < 6; ++j) {
      const double dry = r_.matrix[j][0];
      // The dry entry of greatest magnitude keeps its sign. Gains and attenuations are positive,
      // so the whole matrix has the sign of the blend and nothing cancels in the sum. One absolute
      // value at the end is therefore enough, also for the negative blends.
      if (std::fabs(dry) >= std::fabs(peak)) peak = dry;
      for (int k = 1; k < 4; ++k) sum += static_cast<double>(r_.matrix[j][k]);
    }
    // This works on the stored, already scaled entries. For the worked example above, the peak
    // gives 0.5 / 16 = 0.03125 and the harmonics add about 0.0025, so the total 0.0338 lies just
    // above 1/32.
    const double total = std::fabs(peak / 16.0 + 0.0625 * sum);
    // At shift 0 only the upper limit of 1/32 can be required, because a small total has no lower
    // shift to move to. At 12 neither limit is checked.
    if (r_.shift > 0 && r_.shift < 12) {
      EXPECT_GE(total, 1.0 / 32.0 * (1 - 1e-6)) << c.blend;
      EXPECT_LT(total, 1.0 / 16.0 * (1 + 1e-6)) << c.blend;
    } else if (r_.shift == 0) {
      EXPECT_LT(total, 1.0 / 32.0) << c.blend;
    }
  }
}

TEST_F(DataBassTest, BlendFactorsAreExact) {
  const int32_t blends[3] = {32, -32, 16};
  const double factors[3] = {1.0, -1.0, 0.5};
  for (int i = 0; i < 3; ++i) {
    set_gains(blends[i], {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0});
    // Exact equality is possible because every factor here is a power of two: the blend, the 0 dB
    // gains, the shift and the division by 128. A 0 dB gain must therefore convert to exactly 1.
    EXPECT_EQ(raw(0, 0), factors[i] / 128.0) << blends[i];
  }
}

TEST_F(DataBassTest, CompressorGainRescalesTheMatrix) {
  set_gains(32, {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0});
  // The product before scaling must survive every make-up change below. Only the split between the
  // stored entry and the shift may move.
  const double before = raw(0, 1);
  const int32_t tuning[7] = {1, 96, -320, 32, 32, 150, 20};
  vek_cpdp_virtual_bass_compressor_tuning_set(s_, tuning);
  commit(s_);
  EXPECT_EQ(r_.compressor_gain, 96 * kStep);
  EXPECT_NEAR(raw(0, 1), before, before * 1e-6);
  // Make-up 2 (6 dB): T = 1/2048 + 0.125 0.00063248 = 0.000567, still shift 2.
  EXPECT_EQ(r_.shift, 2u);
  const int32_t louder[7] = {1, 384, -320, 32, 32, 150, 20};
  vek_cpdp_virtual_bass_compressor_tuning_set(s_, louder);
  commit(s_);
  EXPECT_NEAR(raw(0, 1), before, before * 1e-6);
  // Before scaling by the shift, T grows to 256 * 0.00111 = 0.285. Shift 2 would leave 0.071,
  // above the limit of 1/16, while shift 3 brings it to 0.036. The stored entries halve, and raw()
  // gives the same product.
  EXPECT_EQ(r_.shift, 3u);  // make-up 16: T = 0.00111
}

TEST_F(DataBassTest, CompressorValuesAreConverted) {
  // The order is enable, gain, threshold, ratio, knee, attack and release. The ratio is in
  // sixteenths, so 128 becomes 8, and the two times are in milliseconds.
  const int32_t tuning[7] = {0, -16, -1600, 128, 0, 1000, 5};
  vek_cpdp_virtual_bass_compressor_tuning_set(s_, tuning);
  commit(s_);
  EXPECT_EQ(r_.compressor_enable, 0u);
  EXPECT_EQ(r_.compressor_gain, -16 * kStep);
  EXPECT_EQ(r_.compressor_threshold, -1600 * kStep);
  EXPECT_EQ(r_.compressor_ratio, 8.0f);
  EXPECT_EQ(r_.compressor_knee, 0.0f);
  // The coefficients are stepped 6000 times a second at 48 kHz, once per 8 samples. An attack of
  // 1000 ms spans 6000 steps and a release of 5 ms only 30, which gives about 0.99983 and 0.967.
  const double attack = std::exp(-1.0 / 6000.0), release = std::exp(-1.0 / (0.005 * 6000.0));
  EXPECT_NEAR(r_.attack_coef, attack, coefficient_tolerance(attack));
  EXPECT_NEAR(r_.release_coef, release, coefficient_tolerance(release));
}

TEST_F(DataBassTest, RolloffGainsFallPerOctave) {
  // Entry i of the record belongs to ratio i, and the list is not sorted: 3.5 follows 6. Keep this
  // order when editing it.
  const double ratios[16] = {2, 3, 4, 5, 6, 3.5, 5.5, 7.5, 9.5, 11.5, 13.5, 14.5, 18.5, 22.5, 26.5, 30.5};
  for (int32_t rolloff : {-480, -96, -1}) {
    vek_cpdp_virtual_bass_rolloff_gain_set(s_, rolloff);
    commit(s_);
    for (int i = 0; i < 16; ++i) {
      // The rolloff is in 1/16 dB per octave above the fundamental. With -96, ratio 2 loses 6 dB
      // and ratio 4 loses 12 dB.
      const double want = db16_amplitude(rolloff * std::log2(ratios[i]));
      EXPECT_NEAR(r_.rolloff_gains[i], want, want * 1.5 * kPow2FastError) << rolloff << " ratio " << ratios[i];
    }
  }
}

TEST_F(DataBassTest, MixBandsAndHarmonicCount) {
  struct Case { uint32_t low, high, low_band, high_band, harmonics; };
  // A band is 94 Hz wide at 48 kHz and frequencies round down to a band index. 93 and 94 fall on
  // either side of the first edge, 751 and 752 on either side of the eighth, and 375 is still in
  // band 3.
  const Case cases[] = {{0, 940, 0, 10, 6}, {93, 752, 0, 8, 5}, {94, 751, 1, 7, 4}, {375, 375, 3, 3, 4}};
  for (const Case& c : cases) {
    vek_cpdp_virtual_bass_mix_frequency_set(s_, c.low, c.high);
    commit(s_);
    EXPECT_EQ(r_.mix_low_band, c.low_band) << c.low;
    EXPECT_EQ(r_.mix_high_band, c.high_band) << c.high;
    EXPECT_EQ(r_.harmonic_count, c.harmonics) << c.high;
  }
}

TEST_F(DataBassTest, WeakFourthHarmonicFallsBackToMode2) {
  vek_cpdp_virtual_bass_mode_set(s_, 3);
  commit(s_);
  EXPECT_EQ(r_.mode_eff, 2u);  // the default fourth harmonic, -528, is too weak
  struct Step { int32_t gain; uint32_t mode; };
  // The limit is -224, or -14 dB, and is inclusive. The requested mode 3 is never set again in
  // this loop, so it must outlive the fallback and return as soon as the gain allows it.
  const Step steps[] = {{-240, 2}, {-200, 3}, {-224, 3}, {-225, 2}};
  for (const Step& step : steps) {
    const int32_t gains[4] = {-2080, -48, -528, step.gain};
    vek_cpdp_virtual_bass_harmgains_set(s_, 4, gains);
    commit(s_);
    EXPECT_EQ(r_.mode_eff, step.mode) << step.gain;
  }
}

TEST(DataBassRecord, InitValuesPerRate) {
  struct Case { uint64_t rate; uint32_t width; double ticks; };
  // The widths match the band rate divided by 512 and rounded, as in 44100 / 512 = 86.1, and the
  // ticks are an eighth of that rate. 192 kHz shares the values of 48 kHz.
  const Case cases[] = {{32000, 63, 4000}, {44100, 86, 5512.5}, {48000, 94, 6000}, {192000, 94, 6000}};
  for (const Case& c : cases) {
    Core core(make_info(c.rate, c.rate > 48000 ? 0 : 1, 0, 1));
    const vek_cpdp_data_bass_params& r = core->data_bass;
    EXPECT_EQ(r.band_width, c.width) << c.rate;
    EXPECT_EQ(r.mix_high_band, 6u);
    EXPECT_EQ(r.harmonic_count, 5u);
    const double attack = std::exp(-1.0 / (0.150 * c.ticks)), twoms = std::exp(-1.0 / (0.002 * c.ticks));
    EXPECT_NEAR(r.attack_coef, attack, coefficient_tolerance(attack)) << c.rate;
    EXPECT_NEAR(r.coef_2ms, twoms, coefficient_tolerance(twoms)) << c.rate;
  }
}

class VirtualBassTest : public ::testing::Test {
 protected:
  // Opening again destroys the previous core, so s_ must be refreshed here, and any reference
  // taken from the old state is dangling afterwards.
  void open(uint64_t rate) {
    core_ = std::make_unique<Core>(make_info(rate, rate > 48000 ? 0 : 1, 0, 2));
    s_ = core_->get();
  }
  std::unique_ptr<Core> core_;
  vek_cpdp_state* s_ = nullptr;
};

TEST_F(VirtualBassTest, SourceFrequenciesAreNormalizedByTheRate) {
  for (uint64_t rate : {32000u, 44100u, 48000u, 88200u}) {
    open(rate);
    const double band_rate = static_cast<double>(s_->rate->band_rate);
    // No setter has run yet, so this checks the default of 35 Hz. At a band rate of 48000 it is 35
    // * 64 / 48000 = 0.0467.
    EXPECT_NEAR(s_->virtual_bass.source_low_norm, 35.0 * 64.0 / band_rate, 4e-8) << rate;
    vek_cpdp_virtual_bass_src_freqs_set(s_, 90, 200);
    commit(s_);
    EXPECT_NEAR(s_->virtual_bass.source_low_norm, 90.0 * 64.0 / band_rate, 4e-8) << rate;
    EXPECT_NEAR(s_->virtual_bass.source_high_norm, 200.0 * 64.0 / band_rate, 4e-8) << rate;
  }
}

TEST_F(VirtualBassTest, SubGainsAddTheOverallGainAndAreClamped) {
  open(48000);
  vek_cpdp_virtual_bass_params& r = s_->virtual_bass;
  struct Case { int32_t overall; int32_t sub[3]; };
  const Case cases[] = {{-480, {-32, 96, -480}}, {0, {96, 0, -96}}, {-100, {50, 96, -400}}};
  for (const Case& c : cases) {
    vek_cpdp_virtual_bass_overall_gain_set(s_, c.overall);
    vek_cpdp_virtual_bass_subgains_set(s_, 3, c.sub);
    commit(s_);
    for (int i = 0; i < 3; ++i) {
      // The limits apply to the sum, not to each part: -480 + 96 gives -384, while -480 - 32 is
      // held at -480.
      const double want = db16_amplitude(std::clamp(c.overall + c.sub[i], -480, 96));
      EXPECT_NEAR(r.sub_gains_linear[i], want, want * kPow2FastError) << c.overall << " " << c.sub[i];
    }
  }
  const int32_t subs[3] = {96, -32, 0};
  vek_cpdp_virtual_bass_overall_gain_set(s_, 0);
  vek_cpdp_virtual_bass_subgains_set(s_, 3, subs);
  commit(s_);
  EXPECT_NEAR(r.sub_gains_linear[0], 1.995, 0.002);
  // An overall-gain change alone recomputes all three.
  vek_cpdp_virtual_bass_overall_gain_set(s_, -480);
  commit(s_);
  // 96 - 480 = -384 is -24 dB, or 0.0631. The other two sums are held at or equal to -480, which
  // is -30 dB, or 0.0316.
  EXPECT_NEAR(r.sub_gains_linear[0], 0.0631, 0.0001);
  EXPECT_NEAR(r.sub_gains_linear[1], 0.0316, 0.0001);
  EXPECT_NEAR(r.sub_gains_linear[2], 0.0316, 0.0001);
}

TEST_F(VirtualBassTest, MixFrequenciesPickTheirTableBands) {
  struct Case { uint64_t rate; uint32_t low, high, low_band, high_band; };
  // Equal limits of 375 Hz give low band 4 and high band 3, so the low index may exceed the high
  // one and is not reordered. The band also depends on the rate: a high limit of 281 Hz is band 2
  // at 48 kHz but 3 at 32 kHz.
  const Case cases[] = {{48000, 100, 938, 2, 9}, {48000, 0, 500, 0, 4}, {48000, 375, 375, 4, 3},
                        {48000, 94, 281, 1, 2},  {44100, 87, 700, 2, 7}, {44100, 345, 861, 4, 9},
                        {32000, 200, 624, 4, 7}, {32000, 251, 281, 4, 3}, {96000, 188, 562, 3, 4}};
  for (const Case& c : cases) {
    open(c.rate);
    vek_cpdp_virtual_bass_mix_freqs_set(s_, c.low, c.high);
    commit(s_);
    EXPECT_EQ(s_->virtual_bass.mix_low_band, c.low_band) << c.rate << " low " << c.low;
    EXPECT_EQ(s_->virtual_bass.mix_high_band, c.high_band) << c.rate << " high " << c.high;
  }
}

TEST_F(VirtualBassTest, SlopeSelectsTheCurvesOfItsRate) {
  open(44100);
  vek_cpdp_virtual_bass_slope_gain_set(s_, -2);
  commit(s_);
  // The record points into the constant table, so addresses are compared. The first index is the
  // rate family and the second is the steepness less one; slope 0 has no curve and gives null.
  EXPECT_EQ(s_->virtual_bass.slope_curves, VEK_CPDP_PVT_AAA_VEK_CPDP_SLOPE_GAIN_TAB_INFO[1][1]);
  vek_cpdp_virtual_bass_slope_gain_set(s_, 0);
  commit(s_);
  EXPECT_EQ(s_->virtual_bass.slope_curves, nullptr);
  open(192000);
  vek_cpdp_virtual_bass_slope_gain_set(s_, -3);
  commit(s_);
  EXPECT_EQ(s_->virtual_bass.slope_curves, VEK_CPDP_PVT_AAA_VEK_CPDP_SLOPE_GAIN_TAB_INFO[2][2]);
}

// Gain i of the curve for a slope and a transposer order: the amplitude of
// slope log2(order) log2((start + i) / (start - 1)) dB.
TEST(VirtualBassSlopeTable, EntriesFollowTheSlopeFormula) {
  const uint32_t starts[3] = {21, 15, 14};
  const uint32_t counts[3][3] = {{14, 31, 49}, {11, 23, 36}, {10, 21, 33}};
  for (int rate = 0; rate < 3; ++rate) {
    for (int slope = 1; slope <= 3; ++slope) {
      for (int order = 2; order <= 4; ++order) {
        const slope_gain_tab_info& e = VEK_CPDP_PVT_AAA_VEK_CPDP_SLOPE_GAIN_TAB_INFO[rate][slope - 1][order - 2];
        // These assertions end the test before the loop below could read past the end of a gain
        // array.
        ASSERT_EQ(e.start, starts[rate]);
        ASSERT_EQ(e.count, counts[rate][order - 2]);
        for (uint32_t i = 0; i < e.count; ++i) {
          const double db = -slope * std::log2(order) * std::log2((e.start + i) / (e.start - 1.0));
          EXPECT_NEAR(e.gains[i], std::pow(10.0, db / 20.0), 6e-8) << rate << " " << slope << " " << order << " " << i;
        }
      }
    }
  }
  const slope_gain_tab_info* at48 = VEK_CPDP_PVT_AAA_VEK_CPDP_SLOPE_GAIN_TAB_INFO[2][0];
  // With start 14, slope 1 and order 2, the first gain is -log2(14 / 13) = -0.107 dB, or 0.98777.
  // The next check reads the last of the 33 gains for order 4: -2 log2(46 / 13) = -3.65 dB.
  EXPECT_NEAR(at48[0].gains[0], 0.98777f, 1e-5f);
  EXPECT_NEAR(at48[2].gains[32], 0.65719f, 1e-5f);
}

}  // namespace
