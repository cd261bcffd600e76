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

void run_blocks(Driver& d, int blocks, uint32_t seed) {
  const uint32_t n = d.block_samples();
  for (int b = 0; b < blocks; ++b) {
    Pcm in = float_pcm(noise(2, n, seed + static_cast<uint32_t>(b), 0.25f));
    FloatOutput out(2, n);
    ASSERT_EQ(d.prepare(1, in.desc(), 0x22), 2u);
    const vek_cpdp_process_output r = d.process(out.desc());
    for (int64_t w : {r.leveler_weight, r.ieq_weight, r.speech_confidence, r.music_confidence,
                      r.virtualizer_amount}) {
      ASSERT_GE(w, 0);
      ASSERT_LE(w, 0x7fffffff);
    }
    ASSERT_TRUE(out.intact());
  }
}

// The sub-band energy (0-216, 456-483), cepstral and delta (278-325,
// 372-419) ranges of the clip vector.
bool feature_ranges_finite(const float* values) {
  struct Range {
    uint32_t begin, end;
  };
  for (const Range& r : {Range{0, 217}, Range{278, 326}, Range{372, 420}, Range{456, 484}})
    for (uint32_t i = r.begin; i < r.end; ++i)
      if (!std::isfinite(values[i])) return false;
  return true;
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
  for (float& w : mi->handle->internal->result.w) w = 0.5f;
  vek_cpdp_clear(d.get());
  mi_vek_mapping fresh;
  VEK_CPDP_PVT_mi_vek_mapping_init(d->rate->band_rate, &fresh);
  EXPECT_EQ(std::memcmp(&mi->mapping, &fresh, sizeof fresh), 0);
  for (float w : mi->handle->internal->result.w) EXPECT_EQ(w, 0.0f);
  // And it runs on.
  run_blocks(d, 4, 9);
  EXPECT_EQ(mi->mapping.startup_count, 4u);
}

// Noise whose level swings with a period of 8 frames (32 blocks): every
// sub-band's modulation spectrum over a 32-frame clip peaks in bin 4, and the
// sub-band energy and cepstral ranges stay finite.
TEST_P(CoreSteering, ModulatedNoisePeaksInModulationBinFourOfEverySubBand) {
  Driver d(binaural_info(GetParam()));
  steering_on(d.get());
  const uint32_t n = d.block_samples();
  const double period = 32.0 * n;
  const float* values = d->classifier->handle->internal->clip_input->values;
  uint64_t at = 0;
  for (int block = 0; block < 200; ++block) {
    Signal x = noise(2, n, 100 + static_cast<uint32_t>(block), 0.25f);
    for (uint32_t i = 0; i < n; ++i, ++at) {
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
    const float* bins = values + 58 + 16 * k;
    EXPECT_EQ(std::max_element(bins, bins + 16) - bins, 3) << k;
  }
  EXPECT_TRUE(feature_ranges_finite(values));
}

// A logarithmic sweep from 20 Hz to 0.9 times the Nyquist frequency over 6 s,
// with a silent second and a NaN sample in the middle: the sub-band energy,
// rhythm, pause and cepstral ranges stay finite, and are finite again one
// second after the NaN.
TEST_P(CoreSteering, ToneSweepSilenceAndANanKeepTheFeatureRangesFinite) {
  Driver d(binaural_info(GetParam()));
  steering_on(d.get());
  const uint32_t n = d.block_samples();
  const double rate = static_cast<double>(GetParam());
  const clip_fea_vec* clip = d->classifier->handle->internal->clip_input;
  const double top = 0.45 * rate, seconds = 6.0;
  const auto total = static_cast<uint64_t>(seconds * rate);
  const uint64_t silent_from = total / 3, silent_to = silent_from + static_cast<uint64_t>(rate);
  const uint64_t nan_at = total / 2, finite_from = nan_at + static_cast<uint64_t>(rate);
  double phase = 0.0;
  uint64_t at = 0;
  bool low_frames_seen = false;
  while (at < total) {
    Signal x(2, std::vector<float>(n));
    for (uint32_t i = 0; i < n; ++i, ++at) {
      const double f = 20.0 * std::pow(top / 20.0, static_cast<double>(at) / static_cast<double>(total));
      phase += 2 * 3.14159265358979 * f / rate;
      const bool silent = at >= silent_from && at < silent_to;
      x[0][i] = x[1][i] = silent ? 0.0f : static_cast<float>(0.5 * std::sin(phase));
      if (at == nan_at) x[0][i] = NAN;
    }
    Pcm in = float_pcm(x);
    FloatOutput out(2, n);
    ASSERT_EQ(d.prepare(1, in.desc(), 0x22), 2u);
    d.process(out.desc());
    if (at < nan_at || at >= finite_from) {
      ASSERT_TRUE(feature_ranges_finite(clip->values)) << at;
    }
    low_frames_seen = low_frames_seen || clip->values[456 + 4] != 0.0f;
  }
  EXPECT_TRUE(low_frames_seen);  // the silent second gives the pause values low frames
}

TEST(CoreSpectrum, AStereoToneAtTheCentreOfBand20PeaksThere) {
  Driver d(binaural_info(48000));
  steering_on(d.get());
  const uint32_t n = d.block_samples();
  const mi_input_buffer* input = d->classifier->handle->internal->input;
  uint64_t at = 0;
  for (int block = 0; block < 12; ++block) {
    Signal tone(2, std::vector<float>(n));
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
      if (clip->ready != 0 || internal->result.w[3] != 0.0f) return block;
    }
    return 0;
  };
  EXPECT_EQ(first_ready_block(), 8);
  vek_cpdp_clear(d.get());
  clip->ready = 0;  // as the classifier consumes it
  EXPECT_EQ(first_ready_block(), 8);
}

// Stereo noise with one channel delayed by 9 samples (0.1875 ms, 3.5 time
// bins of 1/18750 s): the binaural clip means of the time difference
// histogram hold most phase bands in bin +3 when the second channel is late
// and in bin -3 when the first is; identical channels hold all 18 in bin 0.
TEST(CoreBinauralCues, ADelayedChannelMovesThePhaseBandsToItsTimeBin) {
  struct Case {
    const char* name;
    int delayed_channel;  // -1: none
  };
  float bin_plus3[2] = {0.0f, 0.0f}, bin_minus3[2] = {0.0f, 0.0f};
  for (const Case& t : {Case{"identical", -1}, Case{"second delayed", 1}, Case{"first delayed", 0}}) {
    SCOPED_TRACE(t.name);
    Driver d(binaural_info(48000));
    steering_on(d.get());
    const uint32_t n = d.block_samples();
    const clip_fea_vec* clip = d->classifier->handle->internal->clip_input;
    const uint32_t blocks = 240;
    const Signal source = noise(1, size_t{n} * blocks + 9, 21, 0.25f);
    for (uint32_t b = 0; b < blocks; ++b) {
      Signal x(2, std::vector<float>(n));
      for (uint32_t i = 0; i < n; ++i) {
        const size_t at = size_t{b} * n + i + 9;
        x[0][i] = source[0][t.delayed_channel == 0 ? at - 9 : at];
        x[1][i] = source[0][t.delayed_channel == 1 ? at - 9 : at];
      }
      Pcm in = float_pcm(x);
      FloatOutput out(2, n);
      ASSERT_EQ(d.prepare(1, in.desc(), 0x22), 2u);
      d.process(out.desc());
    }
    // The run ends on a scored clip: the classifier has scaled the cue means
    // by 1/64 for its binaural model, which the exact factor undoes.
    float means[200];
    for (uint32_t j = 0; j < 200; ++j) {
      ASSERT_TRUE(std::isfinite(clip->binaural_values[j])) << j;
      means[j] = clip->binaural_values[j] * 64.0f;
    }
    // The shape, residual and flux ranges of the same clips are filled too.
    const float* values = clip->values;
    struct Range {
      uint32_t first, count;
    };
    for (const Range& r : {Range{217, 24}, Range{241, 24}, Range{265, 13}, Range{326, 3}}) {
      for (uint32_t i = r.first; i < r.first + r.count; ++i) ASSERT_TRUE(std::isfinite(values[i])) << i;
      EXPECT_TRUE(std::any_of(values + r.first, values + r.first + r.count, [](float v) { return v != 0.0f; }))
          << r.first;
    }
    if (t.delayed_channel < 0) {
      EXPECT_FLOAT_EQ(means[81], 18.0f);
      continue;
    }
    bin_plus3[t.delayed_channel] = means[84];
    bin_minus3[t.delayed_channel] = means[78];
  }
  // A later second channel leads the cross spectrum's phase: bin +3.
  EXPECT_GE(bin_plus3[1], 12.0f);
  EXPECT_GE(bin_minus3[0], 12.0f);
  EXPECT_EQ(bin_minus3[1], 0.0f);
  EXPECT_EQ(bin_plus3[0], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Rates, CoreSteering, ::testing::Values(48000u, 44100u, 32000u, 96000u),
                         [](const ::testing::TestParamInfo<uint64_t>& p) { return std::to_string(p.param) + "Hz"; });

}  // namespace
