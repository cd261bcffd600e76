// The classifier as the core drives it: opened by init, run through
// vek_cpdp_process with the steering and binaural switches on, and reset by
// vek_cpdp_clear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core_state.h"
#include "driver_test_support.h"
#include "feature_framework.h"
#include "input_buffer.h"
#include "vek/mi_vek.h"

namespace {

using namespace vek::test;

// Each test below calls this after building the driver and before its first block, so all six
// steering switches are on together from the start of the signal.
void steering_on(vek_cpdp_state* s) {
  vek_cpdp_mi2ieq_steering_enable_set(s, 1);
  vek_cpdp_mi2qz_leveler_steering_enable_set(s, 1);
  vek_cpdp_mi2dialog_enhancer_steering_enable_set(s, 1);
  vek_cpdp_mi2surround_compressor_steering_enable_set(s, 1);
  vek_cpdp_mi2adaptive_virtualizer_steering_enable_set(s, 1);
  vek_cpdp_mi2virtualizer_binaural_steering_enable_set(s, 1);
}

vek_cpdp_init_info binaural_info(uint64_t rate) {
  vek_cpdp_init_info info = make_info(rate, 0);
  info.mi_binaural_enable = 1;
  return info;
}

// Block b is seeded with seed + b, so the blocks of one run do not share a seed. The ASSERT macros
// need a function returning void, and a failure leaves only this helper; the calling test carries
// on.
void run_blocks(Driver& d, int blocks, uint32_t seed) {
  const uint32_t n = d.block_samples();
  for (int b = 0; b < blocks; ++b) {
    Pcm in = float_pcm(noise(2, n, seed + static_cast<uint32_t>(b), 0.25f));
    FloatOutput out(2, n);
    ASSERT_EQ(d.prepare(1, in.desc(), 0x22), 2u);
    const vek_cpdp_process_output r = d.process(out.desc());
    // Each value must lie in the non-negative half of a signed 32-bit range. Widening to int64_t
    // first keeps a negative value negative in the comparison.
    for (int64_t w : {r.leveler_weight, r.ieq_weight, r.speech_confidence, r.music_confidence,
                      r.virtualizer_amount}) {
      ASSERT_GE(w, 0);
      ASSERT_LE(w, 0x7fffffff);
    }
    ASSERT_TRUE(out.intact());
  }
}

class CoreSteering : public ::testing::TestWithParam<uint64_t> {};

TEST_P(CoreSteering, RunsTheLibraryOnStereoInsideTheCoresReserves) {
  Driver d(binaural_info(GetParam()));
  ASSERT_NE(d.get(), nullptr);
  mi_vek_state* mi = d->classifier;
  ASSERT_NE(mi, nullptr);
  ASSERT_NE(mi->handle, nullptr);
  EXPECT_EQ(mi->handle->config.binaural_enable, 1u);
  steering_on(d.get());
  run_blocks(d, 24, 1);
  EXPECT_EQ(mi->classifier_enable, 1u);
  EXPECT_EQ(mi->binaural_enable, 1u);
  EXPECT_EQ(mi->mapping.startup_count, 24u);  // one library run per block
  EXPECT_TRUE(d.scratch_guard_intact());
}

TEST_P(CoreSteering, ClearLeavesAFreshMappingAndNoResult) {
  Driver d(binaural_info(GetParam()));
  steering_on(d.get());
  run_blocks(d, 12, 7);
  mi_vek_state* mi = d->classifier;
  // Twelve blocks might leave some results at zero anyway. Filling them with 0.5 first means that
  // the zeros found below can only come from the clear.
  for (float& w : mi->handle->internal->result.w) w = 0.5f;
  vek_cpdp_clear(d.get());
  mi_vek_mapping fresh;
  VEK_CPDP_PVT_mi_vek_mapping_init(d->rate->band_rate, &fresh);
  // The comparison covers the whole struct, with the fresh one set up for the driver's own band
  // rate, so a counter or smoothed value surviving the clear would show.
  EXPECT_EQ(std::memcmp(&mi->mapping, &fresh, sizeof fresh), 0);
  for (float w : mi->handle->internal->result.w) EXPECT_EQ(w, 0.0f);
  // And it runs on.
  run_blocks(d, 4, 9);
  // The count starts again from zero: without the clear it would stand at 12 + 4 = 16 here.
  EXPECT_EQ(mi->mapping.startup_count, 4u);
}

// Noise whose level swings with a period of 8 frames (32 blocks): every
// sub-band's modulation spectrum over a 32-frame clip peaks in bin 4, and the
// sub-band energy and cepstral ranges stay finite.
TEST_P(CoreSteering, ModulatedNoisePeaksInModulationBinFourOfEverySubBand) {
  Driver d(binaural_info(GetParam()));
  steering_on(d.get());
  const uint32_t n = d.block_samples();
  // In samples: 32 blocks of n. A frame takes 4 blocks, so the period is 8 frames and a 32-frame
  // clip holds 32 / 8 = 4 whole periods.
  const double period = 32.0 * n;
  const float* values = d->classifier->handle->internal->clip_input->values;
  // Runs on across blocks, so the modulation keeps its phase at block boundaries.
  uint64_t at = 0;
  // 200 blocks give 50 frames, more than the 32 of a clip, so the last clip consists of modulated
  // noise alone.
  for (int block = 0; block < 200; ++block) {
    Signal x = noise(2, n, 100 + static_cast<uint32_t>(block), 0.25f);
    for (uint32_t i = 0; i < n; ++i, ++at) {
      // The gain swings between 0.1 and 1.9 and never changes sign.
      const auto gain = static_cast<float>(1.0 + 0.9 * std::sin(2 * 3.14159265358979 * double(at) / period));
      x[0][i] *= gain;
      x[1][i] *= gain;
    }
    Pcm in = float_pcm(x);
    FloatOutput out(2, n);
    ASSERT_EQ(d.prepare(1, in.desc(), 0x22), 2u);
    d.process(out.desc());
  }
  for (uint32_t k = 0; k < 8; ++k) {
    // Eight rows of 16 values start at 58, one row per sub-band. Index 0 of a row is modulation
    // bin 1, so bin 4 is found at index 3.
    const float* bins = values + 58 + 16 * k;
    EXPECT_EQ(std::max_element(bins, bins + 16) - bins, 3) << k;
  }
  // The three ranges checked are 0 to 216, 278 to 325 and 372 to 419; the values between them are
  // left out.
  for (uint32_t i = 0; i < 217; ++i) EXPECT_TRUE(std::isfinite(values[i])) << i;
  for (uint32_t i = 278; i < 326; ++i) EXPECT_TRUE(std::isfinite(values[i])) << i;
  for (uint32_t i = 372; i < 420; ++i) EXPECT_TRUE(std::isfinite(values[i])) << i;
}

TEST(CoreSpectrum, AStereoToneAtTheCentreOfBand20PeaksThere) {
  Driver d(binaural_info(48000));
  steering_on(d.get());
  const uint32_t n = d.block_samples();
  const mi_input_buffer* input = d->classifier->handle->internal->input;
  uint64_t at = 0;
  for (int block = 0; block < 12; ++block) {
    Signal tone(2, std::vector<float>(n));
    // The sample index carries over from block to block, which keeps the tone free of phase jumps
    // that would spread its energy into other bands.
    for (uint32_t i = 0; i < n; ++i, ++at)
      tone[0][i] = tone[1][i] = static_cast<float>(0.25 * std::sin(2 * 3.14159265358979 * 2812.5 * double(at) / 48000));
    Pcm in = float_pcm(tone);
    FloatOutput out(2, n);
    ASSERT_EQ(d.prepare(1, in.desc(), 0x22), 2u);
    d.process(out.desc());
    if (block < 3) continue;  // the first frame completes in block 4
    const mi_spectrum_frame& f = *input->frame;
    const float* v = f.magnitudes[0];
    EXPECT_EQ(std::max_element(v, v + f.band_count) - v, 20) << block;
  }
}

TEST(CoreFeatures, TheFirstClipIsReadyInBlock8AfterInitAndAfterClear) {
  Driver d(binaural_info(48000));
  steering_on(d.get());
  mi_internal_state* internal = d->classifier->handle->internal;
  clip_fea_vec* clip = internal->clip_input;
  // The classifier consumes a ready clip in the block it becomes ready and
  // writes the speech confidence (the loud noise opens the quiet gate).
  const auto first_ready_block = [&] {
    for (int block = 1; block <= 12; ++block) {
      run_blocks(d, 1, static_cast<uint32_t>(block));
      // Either sign counts, since by the time a block returns the flag may already have been
      // consumed. The result is counted from 1, and 0 means that twelve blocks passed without a
      // clip.
      if (clip->ready != 0 || internal->result.w[3] != 0.0f) return block;
    }
    return 0;
  };
  EXPECT_EQ(first_ready_block(), 8);
  vek_cpdp_clear(d.get());
  // A flag still raised would end the second count at block 1.
  clip->ready = 0;  // as the classifier consumes it
  EXPECT_EQ(first_ready_block(), 8);
}

// Each CoreSteering test runs once per rate, with names ending in such as 48000Hz. The tone and
// first-clip tests stay at 48000.
INSTANTIATE_TEST_SUITE_P(Rates, CoreSteering, ::testing::Values(48000u, 44100u, 32000u, 96000u),
                         [](const ::testing::TestParamInfo<uint64_t>& p) { return std::to_string(p.param) + "Hz"; });

}  // namespace
