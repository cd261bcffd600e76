// The virtual bass through vek_cpdp_process at 48 kHz (processing variant 1,
// every other module off): the harmonics of a bass tone measured on the
// output, each as the level of "added", the output minus the same input's
// output in the delay-only mode 0.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "core_state.h"
#include "core_test_support.h"
#include "driver_test_support.h"
#include "tone_levels.h"
#include "vek/vek_cpdp.h"

namespace {

using vek::test::Driver;
using vek::test::FloatOutput;
using vek::test::make_info;
using vek::test::minus;
using vek::test::Signal;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;
constexpr uint32_t kSettleBlocks = 80;     // ring, FIFOs and delay filled
constexpr size_t kMeasured = 16384;        // samples of the level measurement
constexpr double kMinus20dB = 0.1;

struct CoreRun {
  explicit CoreRun(uint32_t filter_bank_flavour, uint32_t format = 0x22)
      : flavour(filter_bank_flavour), input_format(format) {}
  uint32_t flavour;
  uint32_t input_format;
  std::function<void(vek_cpdp_state*)> set;  // after init, before the first block
};

// Sine tones of (frequency, amplitude) on every input channel; channel 1 also
// carries a 1 kHz tone so that the first two channels differ.
Signal tones(const std::vector<std::pair<double, double>>& parts, uint32_t channels, size_t samples) {
  Signal x(channels, std::vector<float>(samples, 0.0f));
  for (uint32_t c = 0; c < channels; ++c)
    for (size_t j = 0; j < samples; ++j) {
      double v = 0.0;
      for (const auto& [f, a] : parts) v += a * std::sin(2.0 * kPi * f * static_cast<double>(j) / kRate);
      if (c == 1) v += kMinus20dB * std::sin(2.0 * kPi * 1000.0 * static_cast<double>(j) / kRate);
      x[c][j] = static_cast<float>(v);
    }
  return x;
}

// Per output channel, the settled part of the output of x in the given mode.
Signal run(const CoreRun& r, const Signal& x, uint32_t mode) {
  Driver d(make_info(48000, r.flavour, 1, 2, false, 12));
  if (r.set) r.set(d.get());
  vek_cpdp_virtual_bass_mode_set(d.get(), mode);
  const uint32_t n = d.block_samples();
  Signal y;
  for (size_t at = 0; at + n <= x[0].size(); at += n) {
    Signal block;
    for (const auto& v : x)
      block.emplace_back(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + n));
    vek::test::Pcm pcm = vek::test::float_pcm(block);
    const uint32_t channels = d.prepare(1, pcm.desc(), r.input_format);
    EXPECT_NE(channels, 0u);
    FloatOutput out(12, n);
    d.process(out.desc());
    y.resize(channels);
    if (at < static_cast<size_t>(kSettleBlocks) * n) continue;
    for (uint32_t c = 0; c < channels; ++c)
      for (uint32_t j = 0; j < n; ++j) y[c].push_back(out.at(c, j));
  }
  return y;
}

size_t samples_for_run(uint32_t block) { return kSettleBlocks * block + kMeasured; }

// Level in dB of frequency f over the measured samples of v.
double level_db(const std::vector<float>& v, double f) { return vek::test::tone_level_db(v, f, 0, kMeasured, kRate); }

const size_t kSamples = samples_for_run(256);

class VirtualBassThroughCore : public ::testing::TestWithParam<uint32_t> {};

// Defaults (source 35 to 160 Hz, mixing 94 to 469 Hz), 70 Hz in mode 3: the
// 2nd to 4th harmonics stand 40 dB above mode 0's output, and channels 0 and
// 1 receive the same added signal.
TEST_P(VirtualBassThroughCore, AddsTheSecondToFourthHarmonicsOfASeventyHertzTone) {
  const CoreRun r(GetParam());
  const Signal x = tones({{70.0, kMinus20dB}}, 2, kSamples);
  const Signal plain = run(r, x, 0), bass = run(r, x, 3);
  for (const double h : {140.0, 210.0, 280.0}) {
    EXPECT_GT(level_db(bass[0], h) - level_db(plain[0], h), 40.0) << h << " Hz";
    EXPECT_GT(level_db(bass[1], h) - level_db(plain[1], h), 40.0) << h << " Hz";
  }
  const std::vector<float> added0 = minus(bass[0], plain[0]), added1 = minus(bass[1], plain[1]);
  double peak = 0.0, worst = 0.0;
  for (size_t j = 0; j < added0.size(); ++j) {
    peak = std::max(peak, static_cast<double>(std::fabs(added0[j])));
    worst = std::max(worst, static_cast<double>(std::fabs(added0[j] - added1[j])));
  }
  EXPECT_GT(peak, 1e-3);
  EXPECT_LT(worst, 1e-5 * peak + 1e-7);
}

// Mode 1 generates the 2nd harmonic only.
TEST_P(VirtualBassThroughCore, ModeOneKeepsTheThirdAndFourthTwentyDecibelsDown) {
  const CoreRun r(GetParam());
  const Signal x = tones({{70.0, kMinus20dB}}, 2, kSamples);
  const std::vector<float> added = minus(run(r, x, 1)[0], run(r, x, 0)[0]);
  const double second = level_db(added, 140.0);
  EXPECT_GT(second, -60.0);
  EXPECT_LT(level_db(added, 210.0), second - 20.0);
  EXPECT_LT(level_db(added, 280.0), second - 20.0);
}

// A 150 Hz tone's 4th harmonic (600 Hz) lies above the default mixing range
// (up to 469 Hz) and inside the one up to 938 Hz.
TEST_P(VirtualBassThroughCore, MixingRangeBoundsTheHarmonicsItAdds) {
  CoreRun narrow(GetParam());
  CoreRun wide(GetParam());
  wide.set = [](vek_cpdp_state* s) { vek_cpdp_virtual_bass_mix_freqs_set(s, 94, 938); };
  const Signal x = tones({{150.0, kMinus20dB}}, 2, kSamples);
  const double in_narrow = level_db(minus(run(narrow, x, 3)[0], run(narrow, x, 0)[0]), 600.0);
  const double in_wide = level_db(minus(run(wide, x, 3)[0], run(wide, x, 0)[0]), 600.0);
  EXPECT_LT(in_narrow, in_wide - 15.0);
}

// The harmonics are homogeneous of degree 1: 20 dB less input, 20 dB less of
// each harmonic.
TEST_P(VirtualBassThroughCore, HarmonicsFollowTheInputLevel) {
  const CoreRun r(GetParam());
  const Signal loud = tones({{70.0, kMinus20dB}}, 2, kSamples);
  const Signal quiet = tones({{70.0, 0.01}}, 2, kSamples);
  const std::vector<float> added_loud = minus(run(r, loud, 3)[0], run(r, loud, 0)[0]);
  const std::vector<float> added_quiet = minus(run(r, quiet, 3)[0], run(r, quiet, 0)[0]);
  for (const double h : {140.0, 210.0, 280.0})
    EXPECT_NEAR(level_db(added_loud, h) - level_db(added_quiet, h), 20.0, 0.1) << h << " Hz";
}

// 5.1 in and out: the centre is only delayed, as in mode 0.
TEST_P(VirtualBassThroughCore, LeavesTheCentreOfFivePointOneAsInModeZero) {
  CoreRun r(GetParam(), 0x156);
  r.set = [](vek_cpdp_state* s) { vek_cpdp_output_mode_set(s, 3, 0, nullptr); };
  const Signal x = tones({{70.0, kMinus20dB}}, 6, kSamples);
  const Signal plain = run(r, x, 0), bass = run(r, x, 3);
  ASSERT_GE(plain.size(), 3u);
  double worst = 0.0, peak = 0.0;
  for (size_t j = 0; j < plain[2].size(); ++j) {
    worst = std::max(worst, static_cast<double>(std::fabs(bass[2][j] - plain[2][j])));
    peak = std::max(peak, static_cast<double>(std::fabs(plain[2][j])));
  }
  EXPECT_GT(peak, 1e-3);
  EXPECT_LE(worst, 1e-6);
  EXPECT_GT(level_db(minus(bass[0], plain[0]), 140.0), -60.0);  // the front pair does receive harmonics
}

INSTANTIATE_TEST_SUITE_P(Flavours, VirtualBassThroughCore, ::testing::Values(0u, 1u));

}  // namespace
