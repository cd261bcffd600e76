// Bass multiband DRC tuning and its per-block coefficients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "params_test_support.h"
#include "vek/zyl_dsp.h"

namespace {

using vek::test::commit;
using vek::test::Core;
using vek::test::make_info;

// One step is 1/16 dB and 2080 steps make 1.0, so a level of -800 (-50 dB) becomes about -0.385.
constexpr float kStep = 0.00048076923f;

// The order is enable, level 1, a gain, levels 2 to 4, a second gain, attack and release in
// milliseconds, and a last gain. The levels must not descend, or the setter ignores the band.
struct Band {
  int32_t v[10];
};

const Band kPlain = {{1, -800, 100, -600, -400, -200, -100, 10, 100, 20}};

// The setter takes one pointer per band. The pointer array ends with this call, while the values
// stay with the caller.
void set_all(vek_cpdp_state* s, const Band (&bands)[8]) {
  const int32_t* pointers[8];
  for (int b = 0; b < 8; ++b) pointers[b] = bands[b].v;
  vek_cpdp_bass_mbdrc_tuning_set(s, pointers);
}

TEST(BassMbdrc, CoefficientsHalveTheLevelWithinTheTime) {
  struct Rate { uint64_t sample_rate, band_rate; double block; };
  const Rate rates[] = {{32000, 32000, 0.008}, {44100, 44100, 256.0 / 44100.0}, {48000, 48000, 256.0 / 48000.0},
                        {96000, 48000, 512.0 / 96000.0}};
  const int32_t times[] = {1, 2, 3, 5, 7, 10, 33, 100, 250, 999, 1000};
  for (const Rate& rate : rates) {
    for (int32_t ms : times) {
      // Slot 7 is the attack and slot 8 the release, three times as long but held at 1000 ms.
      vek_cpdp_bass_mbdrc_band_tuning t = {{1, 0, 0, 0, 0, 0, 0, ms, std::min(ms * 3, 1000), 0}};
      vek_cpdp_bass_mbdrc_band_params out;
      vek_cpdp_bass_mbdrc_convert_params(&t, &out, rate.band_rate);
      const double attack_t = ms > 999 ? 1.0 : ms / 1000.0;
      const double release_t = std::min(ms * 3, 1000) > 999 ? 1.0 : std::min(ms * 3, 1000) / 1000.0;
      // Q15 exponents and up to 16 squarings: a relative error of at most 16 ln 2 / 32768.
      const double attack = std::pow(0.5, rate.block / attack_t);
      const double release = std::pow(0.5, rate.block / release_t);
      EXPECT_NEAR(out.attack, attack, attack * 5e-4) << rate.sample_rate << " Hz, " << ms << " ms";
      EXPECT_NEAR(out.release, release, release * 5e-4) << rate.sample_rate << " Hz, " << ms * 3 << " ms";
    }
  }
  // The worked values at 48 kHz.
  vek_cpdp_bass_mbdrc_band_tuning t = {{1, 0, 0, 0, 0, 0, 0, 10, 1, 0}};
  vek_cpdp_bass_mbdrc_band_params out;
  vek_cpdp_bass_mbdrc_convert_params(&t, &out, 48000);
  // A block of 256 samples lasts 5.333 ms, so for 10 ms the exponent is 0.5333, or 17476 in Q15.
  EXPECT_EQ(out.attack, ZYL_Lpow05I16(17476));
  const float p = ZYL_Lpow05I16(21845);
  // For 1 ms the exponent 5.333 is too large for Q15. Halved three times it is 0.6667, or 21845,
  // and three squarings undo the halvings. The grouping matters because the floats are compared
  // exactly.
  EXPECT_EQ(out.release, ((p * p) * (p * p)) * ((p * p) * (p * p)));
  EXPECT_NEAR(out.release, 0.0248, 1e-4);
}

TEST(BassMbdrc, ConvertsLevelsAndGainsToNormLog) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  Band bands[8];
  for (Band& b : bands) b = kPlain;
  set_all(s, bands);
  EXPECT_EQ(s->bass_mbdrc.dirty, 1u);
  vek_cpdp_bass_mbdrc_enable_set(s, 1);
  commit(s);
  EXPECT_EQ(s->bass_mbdrc.enable, 1u);
  EXPECT_EQ(s->bass_mbdrc.dirty, 0u);
  // The last band is checked, so a conversion that stops early fails here.
  const vek_cpdp_bass_mbdrc_band_params& b = s->bass_mbdrc.bands[7];
  EXPECT_EQ(b.enable, 1u);
  const int32_t values[6] = {-800, 100, -600, -400, -200, -100};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b.levels_and_gain[i], static_cast<float>(values[i]) * kStep) << i;
  EXPECT_EQ(b.more_levels_and_gain[0], static_cast<float>(values[4]) * kStep);
  EXPECT_EQ(b.more_levels_and_gain[1], static_cast<float>(values[5]) * kStep);
  EXPECT_EQ(b.gain3, 20 * kStep);
}

TEST(BassMbdrc, ClampsEveryValueAndCountsTheChangedFields) {
  vek_cpdp_bass_mbdrc_params r;
  vek_pvt_bass_mbdrc_param_init(&r);
  const int32_t wild[10] = {5, -3000, 600, -2500, -2200, 10, 700, 0, 5000, -9000};
  const int32_t stored[10] = {1, -2080, 480, -2080, -2080, 0, 480, 1, 1000, -2080};
  const int32_t* bands[8] = {wild, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  // Enable, level 4 and attack already hold their stored values: 7 fields change.
  EXPECT_EQ(vek_pvt_bass_mbdrc_configure(&r, bands), 7u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(r.tunings[0].v[i], stored[i]) << i;
  // The clamped values are compared with the stored ones, so repeating out-of-range input counts
  // as no change.
  EXPECT_EQ(vek_pvt_bass_mbdrc_configure(&r, bands), 0u);
}

TEST(BassMbdrc, BandsWithLevelsOutOfOrderAreIgnored) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  Band bands[8];
  for (Band& b : bands) b = {{1, 0, 0, 0, 0, 0, 0, 1, 1, 0}};  // the defaults
  bands[0] = {{1, -600, 0, -800, -400, -200, 0, 10, 10, 0}};   // level 1 above level 2
  bands[1] = kPlain;
  s->params_changed = 0;
  // Band 0 is rejected as a whole and keeps its defaults, but band 1 is still taken, so the call
  // reports a change.
  set_all(s, bands);
  EXPECT_EQ(s->params_changed, 1u);
  EXPECT_EQ(s->bass_mbdrc.tunings[0].v[1], 0);
  EXPECT_EQ(s->bass_mbdrc.tunings[1].v[1], -800);
  commit(s);
  EXPECT_EQ(s->bass_mbdrc.bands[1].levels_and_gain[0], -800 * kStep);
  EXPECT_EQ(s->bass_mbdrc.bands[0].levels_and_gain[0], 0.0f);
  // Only ignored bands: no change at all.
  for (Band& b : bands) b = bands[0];
  s->params_changed = 0;
  set_all(s, bands);
  EXPECT_EQ(s->params_changed, 0u);
  EXPECT_EQ(s->bass_mbdrc.dirty, 0u);
  EXPECT_EQ(vek_cpdp_bass_mbdrc_tuning_set(s, nullptr), 0);
}

TEST(BassMbdrc, NothingIsConvertedWithoutDeviceProcessing) {
  Core core(make_info(48000, 1, 1));
  vek_cpdp_state* s = core.get();
  s->params_changed = 0;
  vek_cpdp_bass_mbdrc_enable_set(s, 1);
  EXPECT_EQ(s->params_changed, 1u);
  EXPECT_EQ(s->bass_mbdrc.requested_enable, 1u);
  commit(s);
  // The request is remembered, but the commit neither enables the DRC nor clears the dirty flag,
  // so the conversion stays pending.
  EXPECT_EQ(s->bass_mbdrc.enable, 0u);
  EXPECT_EQ(s->bass_mbdrc.dirty, 1u);
}

}  // namespace
