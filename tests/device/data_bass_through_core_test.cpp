// The data bass through vek_cpdp_process at 48 kHz: which harmonics each mode
// adds to a 100 Hz tone, how they follow the input level with and without the
// compressor, and how the harmonic path fades out and in when the mode changes.
// "Added" is the output minus the same input's output in mode 0.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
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

constexpr double kRate = 48000.0;
constexpr double kTone = 100.0;
constexpr uint32_t kBlocks = 190;
constexpr uint32_t kSettled = 160;  // blocks before the level window

// Harmonic gains raised to their tops, the compressor as given (off by default).
void raise_harmonics(vek_cpdp_state* s, const int32_t compressor[7]) {
  const int32_t harmonics[4] = {-2080, 480, 480, 480};
  const int32_t hybrid[6] = {0, 0, 0, 0, 0, 0};
  vek_cpdp_virtual_bass_harmgains_set(s, 4, harmonics);
  vek_cpdp_virtual_bass_hybgains_set(s, 6, hybrid);
  vek_cpdp_virtual_bass_blend_linear_gain_set(s, 32);
  vek_cpdp_virtual_bass_compressor_tuning_set(s, compressor);
}

constexpr int32_t kCompressorOff[7] = {0, 0, -320, 32, 32, 150, 20};

// Channel 0 of a stereo core with the data bass fed a tone in both channels;
// mode_at(block) gives the mode set before each block.
std::vector<float> run(double dbfs, const std::function<uint32_t(uint32_t)>& mode_at,
                       const int32_t compressor[7] = kCompressorOff, uint32_t blocks = kBlocks) {
  Driver d(make_info(48000, 1, 1, 1, false, 2));
  raise_harmonics(d.get(), compressor);
  const uint32_t n = d.block_samples();
  const double a = std::pow(10.0, dbfs / 20.0);
  FloatOutput out(2, n);
  std::vector<float> y;
  for (uint32_t b = 0; b < blocks; ++b) {
    vek_cpdp_virtual_bass_mode_set(d.get(), mode_at(b));
    Signal block(2, std::vector<float>(n));
    for (uint32_t j = 0; j < n; ++j) {
      const double t = static_cast<double>(b * n + j) / kRate;
      block[0][j] = block[1][j] = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * kTone * t));
    }
    vek::test::Pcm pcm = vek::test::float_pcm(block);
    EXPECT_NE(d.prepare(1, pcm.desc(), 0x22), 0u);
    d.process(out.desc());
    for (uint32_t j = 0; j < n; ++j) y.push_back(out.at(0, j));
  }
  return y;
}

double level_db(const std::vector<float>& x, double f, size_t start, size_t count) {
  return vek::test::tone_level_db(x, f, start, count, kRate);
}

double settled_level(const std::vector<float>& x, double f) { return level_db(x, f, kSettled * 256, 24 * 256); }

// RMS in dB of one block.
double block_db(const std::vector<float>& x, uint32_t block) {
  double e = 0.0;
  for (uint32_t j = 0; j < 256; ++j) e += static_cast<double>(x[block * 256 + j]) * static_cast<double>(x[block * 256 + j]);
  return 10.0 * std::log10(e / 256.0 + 1e-300);
}

// Mode 1 adds 2f, mode 2 2f and 3f, mode 3 2f to 4f: each present harmonic
// 30 dB above its level in mode 0, each absent one 20 dB below the added 2f;
// at -40 dBFS every added harmonic is 20 dB lower (the path scales with the
// input), with the compressor at ratio 4 below its threshold 5 dB lower.
TEST(DataBassThroughCore, ModesAddTheirHarmonicsInProportionToTheInput) {
  const auto mode0 = run(-20, [](uint32_t) { return 0u; });
  const auto mode0_quiet = run(-40, [](uint32_t) { return 0u; });
  for (uint32_t mode = 1; mode <= 3; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const auto y = run(-20, [mode](uint32_t) { return mode; });
    const auto added = minus(y, mode0);
    const auto added_quiet = minus(run(-40, [mode](uint32_t) { return mode; }), mode0_quiet);
    const double second = settled_level(added, 2 * kTone);
    for (uint32_t k = 2; k <= 4; ++k) {
      SCOPED_TRACE("harmonic " + std::to_string(k));
      const double f = k * kTone;
      if (k <= mode + 1) {
        EXPECT_GT(settled_level(y, f), settled_level(mode0, f) + 30.0);
        EXPECT_NEAR(settled_level(added, f) - settled_level(added_quiet, f), 20.0, 0.1);
      } else {
        EXPECT_LT(settled_level(added, f), second - 20.0);
      }
    }
  }
  const int32_t ratio4[7] = {1, 0, -1600, 64, 0, 1, 1};
  const auto loud = minus(run(-20, [](uint32_t) { return 1u; }, ratio4), mode0);
  const auto quiet = minus(run(-40, [](uint32_t) { return 1u; }, ratio4), mode0_quiet);
  EXPECT_NEAR(settled_level(loud, 2 * kTone) - settled_level(quiet, 2 * kTone), 5.0, 1.0);
}

// Per block, the added signal's RMS over that of a run that stays in mode 2.
std::vector<double> relative_blocks(const std::vector<float>& added, const std::vector<float>& steady_added,
                                    uint32_t blocks) {
  std::vector<double> r;
  for (uint32_t b = 0; b < blocks; ++b) r.push_back(block_db(added, b) - block_db(steady_added, b));
  return r;
}

// From mode 2 to 0 the harmonics fade out by 0.8988252 per block and stop;
// from 0 to 2 they fade in as 1 - 0.8988252^n. The output trails the
// module's blocks by the band domain's latency (448 samples, about 2 blocks).
TEST(DataBassThroughCore, ModeChangesFadeTheHarmonicsOutAndIn) {
  constexpr uint32_t kSwitch = 160, kTotal = 260, kLag = 2;
  const auto mode0 = run(-20, [](uint32_t) { return 0u; }, kCompressorOff, kTotal);
  const auto steady = minus(run(-20, [](uint32_t) { return 2u; }, kCompressorOff, kTotal), mode0);
  const auto out = minus(run(-20, [](uint32_t b) { return b < kSwitch ? 2u : 0u; }, kCompressorOff, kTotal), mode0);
  const auto in = minus(run(-20, [](uint32_t b) { return b < kSwitch ? 0u : 2u; }, kCompressorOff, kTotal), mode0);
  const auto fall = relative_blocks(out, steady, kTotal);
  const auto rise = relative_blocks(in, steady, kTotal);
  for (uint32_t n = 15; n <= 60; ++n)
    EXPECT_NEAR(fall[kSwitch + n] - fall[kSwitch + n - 1], 20.0 * std::log10(0.8988252), 0.1) << "block " << n;
  for (uint32_t n = 66 + kLag; n < kTotal - kSwitch; ++n)
    EXPECT_LT(block_db(out, kSwitch + n), block_db(steady, kSwitch + n) - 80.0) << "block " << n;
  for (uint32_t n = 15; n <= 64; ++n)
    EXPECT_NEAR(rise[kSwitch + n - 1 + kLag], 20.0 * std::log10(1.0 - std::pow(0.8988252, n)), 1.0) << "block " << n;
}

}  // namespace
