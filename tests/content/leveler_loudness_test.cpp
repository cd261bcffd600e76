// The leveler's loudness acceptance through vek_cpdp_process (48 kHz stereo,
// processing variant 1, amount 10, compressor on, no volume-maximiser boost):
// one programme of 40 s segments parted by 1 s of silence, speech, harmonic
// tones with a new pitch every 250 ms and steady pink noise, each at -16 and
// -36 LUFS. Loudness is measured by libebur128 (the input's scaling over each
// whole segment, the output over each segment's last 20 s). With the leveler
// off a kind keeps its 20 LU spread; with it on the loud segment comes down,
// the quiet one up, speech and tones end within 6 LU, noise within 13 LU
// (noise carries no auditory events, so only the cut and the boost slope act
// on it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "leveled_stereo_core.h"
#include "loudness_meter.h"
#include "test_signals.h"

namespace {

constexpr uint32_t kRate = vek::test::LeveledStereoCore::kRate;
constexpr uint32_t kBlock = vek::test::LeveledStereoCore::kBlock;
constexpr uint32_t kLatency = 961;  // flavour 0, from input to output
constexpr size_t kSegment = 40 * size_t{kRate};
constexpr size_t kGap = kRate;
constexpr size_t kMeasured = 20 * size_t{kRate};  // the segment's last 20 s

enum Kind { kSpeech, kTones, kNoise };
const char* const kKindNames[] = {"speech", "tones", "pink noise"};
constexpr double kLevels[2] = {-16.0, -36.0};

using vek::test::integrated;
using Meter = vek::test::LoudnessMeter;
Meter stereo_meter() { return vek::test::stereo_meter(kRate); }

// The mono signal of one segment, unscaled.
std::vector<double> segment_signal(Kind kind, const std::vector<double>& sentence, uint32_t seed) {
  std::vector<double> x(kSegment, 0.0);
  if (kind == kSpeech) {
    // The sentence again and again, a quarter second apart.
    for (size_t at = 0; at < kSegment; at += sentence.size() + kRate / 4)
      std::copy_n(sentence.begin(), std::min(sentence.size(), kSegment - at), x.begin() + static_cast<long>(at));
  } else if (kind == kTones) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> pitch(150.0, 600.0);
    double f = 0.0, phase = 0.0;
    for (size_t t = 0; t < kSegment; ++t) {
      if (t % (kRate / 4) == 0) f = pitch(gen);
      phase = std::fmod(phase + 2.0 * std::numbers::pi * f / kRate, 2.0 * std::numbers::pi);
      for (int h = 1; h <= 6; ++h) x[t] += std::sin(h * phase) / h;
    }
  } else {
    x = vek::test::pink_noise(kSegment, seed);
  }
  return x;
}

// Scales x (the same in both channels) to the integrated loudness.
void scale_to(std::vector<double>& x, double lufs) { vek::test::scale_to_loudness(x, lufs, kRate); }

struct Programme {
  std::vector<float> samples;  // mono
  std::vector<size_t> starts;  // of each segment
};

// Each kind at the loud level, then at the quiet one, 1 s of silence after
// each segment.
Programme make_programme(const std::vector<double>& sentence) {
  Programme p;
  uint32_t seed = 11;
  for (const Kind kind : {kSpeech, kTones, kNoise}) {
    for (const double level : kLevels) {
      std::vector<double> x = segment_signal(kind, sentence, seed++);
      scale_to(x, level);
      p.starts.push_back(p.samples.size());
      for (const double v : x) p.samples.push_back(static_cast<float>(v));
      p.samples.resize(p.samples.size() + kGap, 0.0f);
    }
  }
  p.samples.resize(p.samples.size() + kLatency + kBlock, 0.0f);
  return p;
}

// Loudness of each segment's last 20 s at the output, the leveler on or off.
std::vector<double> output_loudness(const Programme& p, bool leveler) {
  vek::test::LeveledStereoCore core(leveler, 0, 1);
  EXPECT_NE(core.get(), nullptr);
  if (core.get() == nullptr) return {};
  vek_cpdp_volmax_boost_set(core.get(), 0);
  std::vector<float>& in = core.input();
  std::vector<Meter> meters;
  for (size_t k = 0; k < p.starts.size(); ++k) meters.push_back(stereo_meter());
  std::vector<double> frames(2 * kBlock);
  for (size_t at = 0; at + kBlock <= p.samples.size(); at += kBlock) {
    for (uint32_t n = 0; n < kBlock; ++n) in[2 * n] = in[2 * n + 1] = p.samples[at + n];
    const std::vector<float>& out = core.process();
    // Output frame j holds input frame j - kLatency.
    for (size_t k = 0; k < p.starts.size(); ++k) {
      const size_t begin = p.starts[k] + kSegment - kMeasured + kLatency, end = p.starts[k] + kSegment + kLatency;
      const size_t from = std::max(at, begin), to = std::min(at + kBlock, end);
      if (from >= to) continue;
      for (size_t j = from; j < to; ++j) {
        frames[2 * (j - from)] = out[2 * (j - at)];
        frames[2 * (j - from) + 1] = out[2 * (j - at) + 1];
      }
      ebur128_add_frames_double(meters[k].get(), frames.data(), to - from);
    }
  }
  std::vector<double> lufs;
  for (const Meter& m : meters) lufs.push_back(integrated(m.get()));
  return lufs;
}

TEST(LevelerLoudness, BringsSpeechTonesAndNoiseAtMinus16AndMinus36LufsTogether) {
  const std::vector<double> source = vek::test::load_speech(SWVEK_SPEECH_FILE);
  ASSERT_FALSE(source.empty()) << "no speech sample at " << SWVEK_SPEECH_FILE;
  const Programme programme = make_programme(vek::test::resample_speech(source, kRate));
  const std::vector<double> off = output_loudness(programme, false);
  const std::vector<double> on = output_loudness(programme, true);
  ASSERT_EQ(off.size(), 6u);
  ASSERT_EQ(on.size(), 6u);
  const double allowed[3] = {6.0, 6.0, 13.0};
  for (int kind = 0; kind < 3; ++kind) {
    const double loud_off = off[2 * kind], quiet_off = off[2 * kind + 1];
    const double loud_on = on[2 * kind], quiet_on = on[2 * kind + 1];
    std::printf("%-10s off %7.2f %7.2f LUFS (%5.2f LU apart), on %7.2f %7.2f LUFS (%5.2f LU apart)\n",
                kKindNames[kind], loud_off, quiet_off, loud_off - quiet_off, loud_on, quiet_on, loud_on - quiet_on);
    EXPECT_NEAR(loud_off - quiet_off, 20.0, 0.5) << kKindNames[kind];
    EXPECT_LT(loud_on, loud_off) << kKindNames[kind];
    EXPECT_GT(quiet_on, quiet_off) << kKindNames[kind];
    EXPECT_LT(std::fabs(loud_on - quiet_on), allowed[kind]) << kKindNames[kind];
  }
}

}  // namespace
