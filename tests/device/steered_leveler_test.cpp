// The leveler in the post-virtualizer chain's steered mode, through
// vek_cpdp_process: 48 kHz stereo to headphones (the surround decoder makes
// the pair spatial), processing variant 0, the adaptive virtualizer steered
// by external weights, the leveler at amount 10 with its compressor and no
// volume-maximiser boost. One programme of speech at -16 and at -36 LUFS,
// 30 s each, parted by 1 s of silence; libebur128 measures the input over
// each whole segment and the output over each segment's last 15 s.
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core_state.h"
#include "loudness_meter.h"
#include "test_signals.h"
#include "vek/vek_cpdp.h"

namespace {

constexpr uint32_t kRate = 48000, kBlock = 256;
constexpr uint32_t kLatency = 961;  // flavour 0, from input to output
constexpr size_t kSegment = 30 * size_t{kRate}, kGap = kRate, kMeasured = 15 * size_t{kRate};
constexpr double kLevels[2] = {-16.0, -36.0};

using vek::test::integrated;
using Meter = vek::test::LoudnessMeter;
Meter stereo_meter() { return vek::test::stereo_meter(kRate); }

// The sentence again and again, a quarter second apart, scaled to lufs.
std::vector<double> speech_segment(const std::vector<double>& sentence, double lufs) {
  std::vector<double> x(kSegment, 0.0);
  for (size_t at = 0; at < kSegment; at += sentence.size() + kRate / 4)
    std::copy_n(sentence.begin(), std::min(sentence.size(), kSegment - at), x.begin() + static_cast<long>(at));
  vek::test::scale_to_loudness(x, lufs, kRate);
  return x;
}

struct Programme {
  std::vector<float> samples;  // mono
  std::vector<size_t> starts;  // of each segment
};

// The output loudness of each segment's end, the leveler on or off; mode: the
// leveler's last mode run after the programme.
std::vector<double> ending_loudness(const Programme& p, bool leveler, uint32_t* mode) {
  const std::vector<float>& programme = p.samples;
  const std::vector<size_t>& starts = p.starts;
  vek_cpdp_init_info info{};
  info.sample_rate = kRate;
  info.mi_process_disable = 1;
  info.max_output_channels = 2;
  std::vector<uint8_t> memory(vek_cpdp_query_memory(&info)), scratch(vek_cpdp_query_scratch(&info));
  vek_cpdp_state* core = vek_cpdp_init(&info, memory.data());
  if (core == nullptr) return {};
  vek_cpdp_output_mode_set(core, 8, 0, nullptr);
  vek_cpdp_surround_decoder_enable_set(core, 1);
  vek_cpdp_mi2adaptive_virtualizer_steering_enable_set(core, 1);
  vek_cpdp_volume_leveler_enable_set(core, leveler ? 1 : 0);
  vek_cpdp_volume_leveler_amount_set(core, 10);
  vek_cpdp_volume_leveler_compressor_enable_set(core, 1);
  vek_cpdp_volmax_boost_set(core, 0);
  // Leveler, equalizer, speech, music and virtualizer weights.
  const int64_t weights[5] = {0x7fffffff, 0x7fffffff, 0, 0, 0x40000000};

  std::vector<float> in(2 * kBlock), out(2 * kBlock);
  void* in_channels[2] = {in.data(), in.data() + 1};
  void* out_channels[2] = {out.data(), out.data() + 1};
  const vek_cpdp_pcm_buffer input{2, 2, VEK_CPDP_SAMPLE_F32, in_channels};
  const vek_cpdp_pcm_buffer output{2, 2, VEK_CPDP_SAMPLE_F32, out_channels};
  std::vector<Meter> meters;
  for (size_t k = 0; k < starts.size(); ++k) meters.push_back(stereo_meter());
  std::vector<double> frames(2 * kBlock);
  for (size_t at = 0; at + kBlock <= programme.size(); at += kBlock) {
    for (uint32_t n = 0; n < kBlock; ++n) in[2 * n] = in[2 * n + 1] = programme[at + n];
    EXPECT_EQ(vek_cpdp_prepare(core, 1, &input, 0x22, weights, nullptr, nullptr, nullptr), 2u);
    vek_cpdp_process(core, &output, scratch.data());
    // Output frame j holds input frame j - kLatency.
    for (size_t k = 0; k < starts.size(); ++k) {
      const size_t begin = starts[k] + kSegment - kMeasured + kLatency, end = starts[k] + kSegment + kLatency;
      const size_t from = std::max(at, begin), to = std::min(at + kBlock, end);
      if (from >= to) continue;
      for (size_t j = from; j < to; ++j) {
        frames[2 * (j - from)] = out[2 * (j - at)];
        frames[2 * (j - from) + 1] = out[2 * (j - at) + 1];
      }
      ebur128_add_frames_double(meters[k].get(), frames.data(), to - from);
    }
  }
  *mode = core->leveler.mode_last_run;
  vek_cpdp_shutdown(core);
  return {integrated(meters[0].get()), integrated(meters[1].get())};
}

TEST(SteeredLeveler, SpeechAtMinus16AndMinus36LufsEndsWithin6Lu) {
  const std::vector<double> source = vek::test::load_speech(SWVEK_SPEECH_FILE);
  ASSERT_FALSE(source.empty()) << "no speech sample at " << SWVEK_SPEECH_FILE;
  const std::vector<double> sentence = vek::test::resample_speech(source, kRate);
  Programme p;
  for (const double level : kLevels) {
    p.starts.push_back(p.samples.size());
    for (const double v : speech_segment(sentence, level)) p.samples.push_back(static_cast<float>(v));
    p.samples.resize(p.samples.size() + kGap, 0.0f);
  }
  p.samples.resize(p.samples.size() + kLatency + kBlock, 0.0f);
  uint32_t mode_off = 0, mode_on = 0;
  const std::vector<double> off = ending_loudness(p, false, &mode_off), on = ending_loudness(p, true, &mode_on);
  ASSERT_EQ(off.size(), 2u);
  ASSERT_EQ(on.size(), 2u);
  std::printf("speech at -16 and -36 LUFS ends at %.2f and %.2f LUFS, without the leveler %.2f and %.2f\n", on[0],
              on[1], off[0], off[1]);
  EXPECT_EQ(mode_on, 2u) << "the chain's leveler ran, in the steered mode";
  EXPECT_NEAR(off[0] - off[1], 20.0, 1.0);
  EXPECT_GT(on[1], off[1]);
  EXPECT_LT(std::fabs(on[0] - on[1]), 6.0);
}

}  // namespace
