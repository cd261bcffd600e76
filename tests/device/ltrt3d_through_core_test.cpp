// The Lt/Rt 3D decoder through vek_cpdp_process: plain stereo decoded to
// 5.1.2 and 7.1.4, a tone steered to its channels, and the bass the core
// moves to the LFE channel kept there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core_state.h"
#include "driver_test_support.h"

namespace {

struct Layout {
  uint32_t decoder_mode, output_mode, channels;
};
constexpr Layout kLayouts[] = {{1, 6, 8}, {2, 13, 12}};

// The energy per output channel of the second half of one second of a tone
// of frequency hz, amplitude 0.25 on the left and `right` times it on the right.
std::vector<double> run_tone(uint64_t rate, const Layout& l, double hz, float right, bool bass_extraction) {
  vek::test::Driver d(vek::test::make_info(rate, 0));
  EXPECT_NE(d.get(), nullptr);
  vek_cpdp_ltrt3d_decoder_enable_set(d.get(), 1);
  vek_cpdp_ltrt3d_decoder_mode_set(d.get(), static_cast<int32_t>(l.decoder_mode));
  vek_cpdp_output_mode_set(d.get(), l.output_mode, 0, nullptr);
  if (bass_extraction) vek_cpdp_bass_extraction_enable_set(d.get(), 1);
  const uint32_t call = 4 * d.block_samples();
  const size_t length = (rate + call - 1) / call * call;
  std::vector<double> energy(l.channels, 0.0);
  for (size_t at = 0; at < length; at += call) {
    vek::test::Signal x(2, std::vector<float>(call));
    for (uint32_t j = 0; j < call; ++j) {
      const double t = static_cast<double>(at + j) / static_cast<double>(rate);
      x[0][j] = static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * hz * t));
      x[1][j] = right * x[0][j];
    }
    vek::test::Pcm pcm = vek::test::float_pcm(x);
    EXPECT_EQ(d.prepare(4, pcm.desc(), 0x22), l.channels);
    vek::test::FloatOutput out(l.channels, call);
    d.process(out.desc());
    if (at < length / 2) continue;
    for (uint32_t c = 0; c < l.channels; ++c)
      for (uint32_t j = 0; j < call; ++j) {
        const double v = out.at(c, j);
        energy[c] += v * v;
      }
  }
  return energy;
}

TEST(Ltrt3dThroughCore, ToneIsSteeredToItsChannels) {
  struct Row {
    const char* what;
    float right;
    std::vector<uint32_t> loud5, loud7;
  };
  const Row rows[] = {{"hard left", 0.0f, {0}, {0}},
                      {"in phase", 1.0f, {2}, {2}},
                      {"anti-phase", -1.0f, {4, 5}, {4, 5, 6, 7}}};
  for (const uint64_t rate : {44100u, 48000u})
    for (const Layout& l : kLayouts)
      for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, decoder mode " + std::to_string(l.decoder_mode) + ", " + row.what);
        const std::vector<double> energy = run_tone(rate, l, 1000.0, row.right, false);
        const std::vector<uint32_t>& loud = l.channels == 8 ? row.loud5 : row.loud7;
        double loudest = 0, quietest = INFINITY;
        for (uint32_t c : loud) loudest = std::max(loudest, energy[c]), quietest = std::min(quietest, energy[c]);
        EXPECT_GT(loudest, 0.0);
        for (uint32_t c = 0; c < l.channels; ++c) {
          if (std::find(loud.begin(), loud.end(), c) != loud.end()) continue;
          EXPECT_LT(energy[c], 0.063 * loudest) << "channel " << c;  // 12 dB down
        }
        // Left and right alike within 1 dB: the mirrored delayed paths of a
        // steady tone add with different phases.
        if (loud.size() > 1) {
          EXPECT_LT(std::fabs(10 * std::log10(energy[4] / energy[5])), 1.0);
          if (loud.size() == 4) { EXPECT_LT(std::fabs(10 * std::log10(energy[6] / energy[7])), 1.0); }
        }
      }
}

TEST(Ltrt3dThroughCore, ExtractedBassComesOutOfTheLfeChannel) {
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE("decoder mode " + std::to_string(l.decoder_mode));
    const std::vector<double> energy = run_tone(48000, l, 50.0, 1.0f, true);
    for (uint32_t c = 0; c < l.channels; ++c)
      if (c != 3) { EXPECT_LT(energy[c], energy[3]) << "channel " << c; }
  }
}

}  // namespace
