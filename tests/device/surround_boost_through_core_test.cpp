// The surround boost through vek_cpdp_process (variant 1, other modules off,
// 48 and 96 kHz): 5.1 noise in the surrounds alone rises by the full 6 dB of
// the setting's maximum while the surround group is quiet and above every
// noise gate, and not at all while it is loud; the fronts alone are unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "core_state.h"
#include "driver_test_support.h"
#include "reference_dft.h"

namespace {

using vek::test::Signal;

struct Measured {
  double power;           // mean output power over every channel, after the first half second
  float group_level;      // the compressor's smoothed group level at the end
  float lowest_headroom;  // the smallest margin of a partition's level over its gate's top
};

// Extra level per partition (dB) that lifts white noise over every noise gate
// of the compressor: its weighting takes 23 dB off the lowest partition and
// 26 dB off the highest, whose gates white noise quiet enough for the full
// boost cannot clear.
const double kLift[20] = {28, 14, 10, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 6, 9, 21};

// Periodic noise of 2^16 samples up to 24 kHz with random phases, each
// frequency lifted by its partition's kLift (the partition of the nearest
// band); `level` is the RMS it would have without the lifts.
std::vector<float> lifted_noise(const vek_cpdp_rate_config* r, uint64_t rate, uint32_t seed, double level) {
  const size_t n = 1 << 16;
  std::vector<std::complex<double>> spectrum(n);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> phase(0.0, 2 * 3.14159265358979323846);
  size_t used = 0;
  for (size_t k = 1; k < n / 2; ++k) {
    const double hz = double(k) * double(rate) / double(n);
    if (hz > 24000) break;
    uint32_t band = 0;
    for (uint32_t b = 1; b < 77; ++b)
      if (std::fabs(double(r->band_frequencies[b]) - hz) < std::fabs(double(r->band_frequencies[band]) - hz)) band = b;
    uint32_t p = 0;
    while (p < 19 && r->partition_ends[p] <= band) ++p;
    spectrum[k] = std::polar(std::pow(10.0, kLift[p] / 20), phase(gen));
    spectrum[n - k] = std::conj(spectrum[k]);
    ++used;
  }
  const std::vector<std::complex<double>> x = vek::test::reference_dft(spectrum, 1);
  const double scale = level * double(n) / std::sqrt(2.0 * double(used));
  std::vector<float> out(n);
  for (size_t j = 0; j < n; ++j) out[j] = static_cast<float>(x[j].real() / double(n) * scale);
  return out;
}

// One and a half seconds of 5.1 noise at RMS `level` (before the lifts) in
// the given channels, boost `boost` sixteenths of a dB, in output mode `mode`.
Measured run(uint64_t rate, uint32_t mode, int32_t boost, const std::vector<uint32_t>& channels, float level) {
  vek::test::Driver d(vek::test::make_info(rate, 0, 1, 0, false, 12));
  vek_cpdp_surround_decoder_enable_set(d.get(), 0);
  vek_cpdp_output_mode_set(d.get(), mode, 0, nullptr);
  vek_cpdp_speaker_virtualizer_mode_set(d.get(), 1);
  vek_cpdp_surround_boost_set(d.get(), boost);
  const size_t frames = 3 * rate / 2;
  Signal noise(6);
  for (uint32_t c : channels) noise[c] = lifted_noise(d->rate, rate, 7 + c, level);
  const uint32_t call = 4 * d.block_samples();
  Measured r{0.0, 0.0f, 0.0f};
  size_t counted = 0;
  for (size_t at = 0; at + call <= frames; at += call) {
    Signal x(6, std::vector<float>(call, 0.0f));
    for (uint32_t c : channels)
      for (uint32_t j = 0; j < call; ++j) x[c][j] = noise[c][(at + j) % noise[c].size()];
    vek::test::Pcm pcm = vek::test::float_pcm(x);
    const uint32_t n = d.prepare(4, pcm.desc(), 0x156);
    vek::test::FloatOutput o(n, call);
    d.process(o.desc());
    if (at < rate / 2) continue;
    for (uint32_t c = 0; c < n; ++c)
      for (uint32_t j = 0; j < call; ++j) r.power += double(o.at(c, j)) * double(o.at(c, j));
    counted += call;
  }
  r.power /= double(counted);
  const surround_compressor_state* sc = d->surround_compressor;
  if (boost != 0 && sc != nullptr) {
    r.group_level = sc->level + d->leveler_gain;
    r.lowest_headroom = INFINITY;
    for (uint32_t p = 0; p < d->rate->partition_count; ++p)
      r.lowest_headroom = std::min(r.lowest_headroom, sc->partition_level[p] + d->leveler_gain - sc->noise_gate_max[p]);
  }
  return r;
}

double rise_db(const Measured& boosted, const Measured& plain) { return 10 * std::log10(boosted.power / plain.power); }

// Quiet surrounds (the group below -32 dB, every partition above its gate)
// rise by the full boost; loud ones (the group above -20 dB) not at all.
void expect_boost_rule(uint32_t mode) {
  for (const uint64_t rate : {48000u, 96000u}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz, output mode " << mode);
    const std::vector<uint32_t> surrounds = {4, 5};
    const Measured quiet = run(rate, mode, 96, surrounds, 0.007f);
    EXPECT_LT(quiet.group_level, -0.24615385f);
    EXPECT_GT(quiet.lowest_headroom, 0.0f);
    EXPECT_NEAR(rise_db(quiet, run(rate, mode, 0, surrounds, 0.007f)), 6.0, 0.3);
    const Measured loud = run(rate, mode, 96, surrounds, 0.5f);
    EXPECT_GT(loud.group_level, -0.15384616f);
    EXPECT_NEAR(rise_db(loud, run(rate, mode, 0, surrounds, 0.5f)), 0.0, 0.1);
  }
}

TEST(SurroundBoostThroughCore, QuietSurroundsRiseBySixDecibelsAndLoudOnesNot) { expect_boost_rule(10); }

TEST(SurroundBoostThroughCore, FrontsAloneAreUnchanged) {
  for (const uint64_t rate : {48000u, 96000u}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    const std::vector<uint32_t> fronts = {0, 1, 2};
    EXPECT_NEAR(rise_db(run(rate, 10, 96, fronts, 0.05f), run(rate, 10, 0, fronts, 0.05f)), 0.0, 0.01);
  }
}

// The headphone rendering mode: the same rule through the headphone renderer.
TEST(SurroundBoostThroughCore, HeadphoneRenderingRisesAlike) {
  expect_boost_rule(8);
}

}  // namespace
