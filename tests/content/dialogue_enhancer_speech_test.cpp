// The dialogue enhancer through the core: stereo speech (the same in both
// channels) with decorrelated pink noise in each, processed by
// vek_cpdp_process and compared with a run at amount 0 and ducking 0 on the
// same band path. Measured on the output's sum and difference between 300 Hz
// and 4 kHz, in the stretches where the speech is active. The speech is a
// short synthetic sentence (tools/gen/speech_sample.py), resampled here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "core_state.h"
#include "driver_test_support.h"
#include "test_signals.h"

namespace {

using vek::test::Driver;
using vek::test::FloatOutput;
using vek::test::make_info;

constexpr uint32_t kLatency = 961;  // flavour 0 from input to output

// Second-order Butterworth sections, high-pass at 300 Hz twice and low-pass
// at 4 kHz twice.
std::vector<double> speech_band(const std::vector<double>& x, uint32_t rate) {
  auto biquad = [&](std::vector<double> v, double f, bool high) {
    const double w = 2.0 * std::numbers::pi * f / rate, cw = std::cos(w), alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    const double b0 = (high ? (1.0 + cw) : (1.0 - cw)) / 2.0 / a0, b1 = (high ? -(1.0 + cw) : (1.0 - cw)) / a0;
    const double a1 = -2.0 * cw / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& s : v) {
      const double y = b0 * s + b1 * x1 + b0 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = s;
      y2 = y1;
      y1 = y;
      s = y;
    }
    return v;
  };
  return biquad(biquad(biquad(biquad(x, 300.0, true), 300.0, true), 4000.0, false), 4000.0, false);
}

struct Scene {
  uint32_t rate;
  std::vector<double> speech, noise_l, noise_r;
  std::vector<bool> active;  // per sample of the input: speech is active
  size_t speech_start, speech_end;
};

// 0.5 s of noise, the sentence, then tail seconds of noise; the speech normalised to
// -30 dBFS RMS over its active 20 ms frames (those within 25 dB of the
// loudest).
Scene make_scene(const std::vector<double>& source, uint32_t rate, double tail) {
  Scene s;
  s.rate = rate;
  const std::vector<double> sentence = vek::test::resample_speech(source, rate);
  s.speech_start = rate / 2;
  s.speech_end = s.speech_start + sentence.size();
  const size_t total = s.speech_end + static_cast<size_t>(tail * rate);
  s.speech.assign(total, 0.0);
  std::copy(sentence.begin(), sentence.end(), s.speech.begin() + static_cast<std::ptrdiff_t>(s.speech_start));
  const size_t frame = rate / 50;
  std::vector<double> frame_energy(total / frame, 0.0);
  for (size_t i = 0; i < frame_energy.size() * frame; ++i) frame_energy[i / frame] += s.speech[i] * s.speech[i];
  const double loudest = *std::max_element(frame_energy.begin(), frame_energy.end());
  s.active.assign(total, false);
  double energy = 0.0;
  size_t count = 0;
  for (size_t i = 0; i < frame_energy.size() * frame; ++i)
    if (frame_energy[i / frame] > loudest * 0.00316) {
      s.active[i] = true;
      energy += s.speech[i] * s.speech[i];
      ++count;
    }
  const double scale = std::pow(10.0, -30.0 / 20.0) / std::sqrt(energy / static_cast<double>(count));
  for (double& v : s.speech) v *= scale;
  s.noise_l = vek::test::pink_noise(total, 1);
  s.noise_r = vek::test::pink_noise(total, 2);
  return s;
}

struct Settings {
  int32_t amount = 0, ducking = 0;  // ducking in sixteenths
  bool steered = false;             // speech confidence 1.0 as steering weights
  bool only_during_speech = false;  // and 0.0 outside the sentence
};

struct Output {
  std::vector<double> sum, difference;
  uint32_t block;
};

// The scene with the speech at speech_db (re -30 dBFS) and the noise at
// noise_db below -30 dBFS, through the core.
Output run(const Scene& sc, const Settings& st, double speech_db, double noise_db) {
  Driver d(make_info(sc.rate, 0, 0, 0, false, 2));
  vek_cpdp_de_enable_set(d.get(), 1);
  vek_cpdp_de_amount_set(d.get(), st.amount);
  vek_cpdp_de_ducking_set(d.get(), st.ducking);
  vek_cpdp_mi2dialog_enhancer_steering_enable_set(d.get(), st.steered ? 1 : 0);
  const int64_t speech[5] = {0, 0, 2147483647, 0, 0}, no_speech[5] = {0, 0, 0, 0, 0};
  const uint32_t block = d.block_samples(), call = 8 * block;
  const double gs = std::pow(10.0, speech_db / 20.0), gn = std::pow(10.0, -30.0 / 20.0) * std::pow(10.0, -noise_db / 20.0);
  const size_t length = sc.speech.size() / call * call;
  Output out{std::vector<double>(length), std::vector<double>(length), block};
  for (size_t at = 0; at < length; at += call) {
    vek::test::Signal x(2, std::vector<float>(call));
    for (uint32_t j = 0; j < call; ++j) {
      x[0][j] = static_cast<float>(gs * sc.speech[at + j] + gn * sc.noise_l[at + j]);
      x[1][j] = static_cast<float>(gs * sc.speech[at + j] + gn * sc.noise_r[at + j]);
    }
    vek::test::Pcm pcm = vek::test::float_pcm(x);
    const bool in_sentence = at + call > sc.speech_start && at < sc.speech_end;
    const int64_t* steering = st.only_during_speech && !in_sentence ? no_speech : speech;
    EXPECT_EQ(d.prepare(8, pcm.desc(), 0x22, st.steered ? steering : nullptr), 2u);
    FloatOutput y(2, call);
    d.process(y.desc());
    for (uint32_t j = 0; j < call; ++j) {
      out.sum[at + j] = double{y.at(0, j)} + double{y.at(1, j)};
      out.difference[at + j] = double{y.at(0, j)} - double{y.at(1, j)};
    }
  }
  out.sum = speech_band(out.sum, sc.rate);
  out.difference = speech_band(out.difference, sc.rate);
  return out;
}

// Sum-to-difference ratio in dB over the speech-active output samples.
double active_ratio_db(const Scene& sc, const Output& o) {
  double es = 0.0, ed = 0.0;
  for (size_t i = kLatency; i < o.sum.size(); ++i)
    if (sc.active[i - kLatency]) {
      es += o.sum[i] * o.sum[i];
      ed += o.difference[i] * o.difference[i];
    }
  return 10.0 * std::log10(es / ed);
}

class SpeechScene : public testing::TestWithParam<uint32_t> {
 protected:
  static void SetUpTestSuite() { source_ = vek::test::load_speech(SWVEK_SPEECH_FILE); }
  void SetUp() override {
    ASSERT_FALSE(source_.empty()) << "missing " << SWVEK_SPEECH_FILE;
    scene_ = make_scene(source_, GetParam(), 0.25);
  }
  // The ducking needs time to recover after the sentence.
  void lengthen_tail() { scene_ = make_scene(source_, GetParam(), 2.0); }
  static std::vector<double> source_;
  Scene scene_;
};
std::vector<double> SpeechScene::source_;

TEST_P(SpeechScene, CurrentFormRaisesTheDialogueByUpToThreeQuartersOfADbPerStep) {
  const Output base = run(scene_, {0, 0, true}, 0.0, 20.0);
  const double ratio0 = active_ratio_db(scene_, base);
  for (const int32_t amount : {8, 16}) {
    const double rise = active_ratio_db(scene_, run(scene_, {amount, 0, true}, 0.0, 20.0)) - ratio0;
    std::printf("%u Hz, amount %d: %.2f dB\n", GetParam(), amount, rise);
    EXPECT_GE(rise, 0.375 * amount) << "amount " << amount;
    EXPECT_LE(rise, 0.75 * amount + 0.5) << "amount " << amount;
  }
}

TEST_P(SpeechScene, LegacyFormRaisesQuieterSpeechMore) {
  double previous = 1e9;
  for (const double level : {-50.0, -40.0, -25.0, -10.0}) {
    const double offset = level + 30.0;  // the noise stays 20 dB below the speech
    const double ratio0 = active_ratio_db(scene_, run(scene_, {0, 0, false}, offset, 20.0 - offset));
    const double rise = active_ratio_db(scene_, run(scene_, {16, 0, false}, offset, 20.0 - offset)) - ratio0;
    SCOPED_TRACE(testing::Message() << level << " dBFS: " << rise << " dB");
    std::printf("%u Hz, legacy at %.0f dBFS: %.2f dB\n", GetParam(), level, rise);
    EXPECT_GE(rise, 0.0);
    EXPECT_LE(rise, 20.0);
    EXPECT_LE(rise, previous + 0.1) << "louder speech is raised more than quieter speech";
    if (level == -50.0) {
      EXPECT_GT(rise, 6.0);
    }
    previous = rise;
  }
}

TEST_P(SpeechScene, DuckingLowersTheDifferenceWhileSpeechLastsAndHalvesWithHalfTheDucking) {
  lengthen_tail();
  const Output base = run(scene_, {0, 0, true, true}, 0.0, 0.0);
  const uint32_t block = base.block;
  // Per block level change of the difference against the base run, in dB.
  auto per_block = [&](const Output& o) {
    std::vector<double> d;
    for (size_t at = 0; at + block <= o.difference.size(); at += block) {
      double e = 0.0, eb = 0.0;
      for (size_t i = at; i < at + block; ++i) {
        e += o.difference[i] * o.difference[i];
        eb += base.difference[i] * base.difference[i];
      }
      d.push_back(10.0 * std::log10(e / eb));
    }
    return d;
  };
  const std::vector<double> full = per_block(run(scene_, {0, 16, true, true}, 0.0, 0.0));
  const std::vector<double> half = per_block(run(scene_, {0, 8, true, true}, 0.0, 0.0));
  auto mean = [](const std::vector<double>& v, size_t from, size_t to) {
    double s = 0.0;
    for (size_t i = from; i < to; ++i) s += v[i];
    return s / static_cast<double>(to - from);
  };
  const size_t start = (scene_.speech_start + kLatency) / block, end = (scene_.speech_end + kLatency) / block;
  const double fall = mean(full, (start + end) / 2, end), fall_half = mean(half, (start + end) / 2, end);
  const double after = mean(full, full.size() - full.size() / 10, full.size());
  EXPECT_LT(fall, -1.0) << "the difference falls while speech lasts";
  EXPECT_GT(after, -0.2) << "and recovers after it";
  EXPECT_NEAR(fall_half / fall, 0.5, 0.1);
  // On average at most 0.05 dB a block: means of 8 blocks, 64 blocks apart.
  for (size_t i = 0; i + 72 <= full.size(); i += 8)
    EXPECT_LE(std::fabs(mean(full, i + 64, i + 72) - mean(full, i, i + 8)), 64 * 0.05 + 0.5) << "block " << i;
  std::printf("ducking: fall %.2f dB, half %.2f dB, after %.2f dB\n", fall, fall_half, after);
}

// A steering value of -1.0 for the speech confidence (prepare takes any Q31
// value) acts as 0: the output is the same bit for bit, and finite.
TEST_P(SpeechScene, NegativeSpeechConfidenceActsAsZero) {
  std::vector<std::vector<float>> outputs;
  for (const int64_t confidence : {int64_t{-2147483647 - 1}, int64_t{0}}) {
    Driver d(make_info(scene_.rate, 0, 0, 0, false, 2));
    vek_cpdp_de_enable_set(d.get(), 1);
    vek_cpdp_de_amount_set(d.get(), 10);
    vek_cpdp_de_ducking_set(d.get(), 8);
    vek_cpdp_mi2dialog_enhancer_steering_enable_set(d.get(), 1);
    const int64_t steering[5] = {0, 0, confidence, 0, 0};
    const uint32_t call = 8 * d.block_samples();
    std::vector<float> y;
    // Two seconds: past the start-up of the noise floor, into the sentence.
    for (size_t at = 0; at + call <= 2 * size_t{scene_.rate}; at += call) {
      vek::test::Signal x(2, std::vector<float>(call));
      for (uint32_t j = 0; j < call; ++j) {
        x[0][j] = static_cast<float>(scene_.speech[at + j] + 0.003 * scene_.noise_l[at + j]);
        x[1][j] = static_cast<float>(scene_.speech[at + j] + 0.003 * scene_.noise_r[at + j]);
      }
      vek::test::Pcm pcm = vek::test::float_pcm(x);
      ASSERT_EQ(d.prepare(8, pcm.desc(), 0x22, steering), 2u);
      FloatOutput out(2, call);
      d.process(out.desc());
      for (uint32_t j = 0; j < call; ++j)
        for (uint32_t c = 0; c < 2; ++c) {
          ASSERT_TRUE(std::isfinite(out.at(c, j)));
          y.push_back(out.at(c, j));
        }
    }
    outputs.push_back(y);
  }
  ASSERT_EQ(outputs[0].size(), outputs[1].size());
  EXPECT_EQ(std::memcmp(outputs[0].data(), outputs[1].data(), outputs[0].size() * sizeof(float)), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, SpeechScene, testing::Values(48000u, 44100u),
                         [](const testing::TestParamInfo<uint32_t>& p) { return std::to_string(p.param) + "Hz"; });

}  // namespace
