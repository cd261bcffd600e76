// The back half of the block pipeline through prepare and process: rendering,
// the output layout, the custom matrix, the end chain and the PCM writer. The
// program links with the end chain's entry wrapped (-Wl,--wrap), so that the
// tests see the layout, mask and channel count every block reaches it with.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "block_pipeline.h"
#include "core_state.h"
#include "vek/vek_cpdp_band.h"
#include "driver_test_support.h"
#include "test_buffers.h"

namespace {

using vek::test::Driver;
using vek::test::FloatOutput;
using vek::test::make_info;
using vek::test::Pcm;
using vek::test::noise;
using vek::test::Signal;

// What reached the end chain.
struct Arrival {
  uint32_t mask, format, channels, upper_channels;
  float gain;
};
std::vector<Arrival> g_arrivals;

}  // namespace

extern "C" {
void __real_VEK_CPDP_PVT_vek_cpdp_end_chain_process(vek_cpdp_end_chain_state*, const vek_cpdp_rate_config*,
                                                    vek_cpdp_end_chain_input*, vek_cpdp_planar_buffer*, uint32_t,
                                                    uint32_t, uint32_t,
                                                    const struct vek_cpdp_hearing_protection_settings*, void*, float,
                                                    float);
void __wrap_VEK_CPDP_PVT_vek_cpdp_end_chain_process(vek_cpdp_end_chain_state* chain, const vek_cpdp_rate_config* rate,
                                                    vek_cpdp_end_chain_input* in, vek_cpdp_planar_buffer* out,
                                                    uint32_t legacy, uint32_t woofer_on, uint32_t woofer_channel,
                                                    const struct vek_cpdp_hearing_protection_settings* hearing,
                                                    void* scratch, float gain, float peak) {
  g_arrivals.push_back(
      {in->silent_mask, in->format, in->main.channels, in->upper != nullptr ? in->upper->channels : 0u, gain});
  __real_VEK_CPDP_PVT_vek_cpdp_end_chain_process(chain, rate, in, out, legacy, woofer_on, woofer_channel, hearing,
                                                 scratch, gain, peak);
}
}  // extern "C"

namespace {

// x through prepare and process in calls of blocks blocks, into an output of
// out_channels channels; prepare must answer expected_channels.
Signal run(Driver& d, const Signal& x, uint32_t format, uint32_t out_channels, uint32_t blocks,
           uint32_t expected_channels) {
  const uint32_t n = d.block_samples() * blocks;
  Signal y(out_channels);
  for (size_t at = 0; at + n <= x[0].size(); at += n) {
    Signal part;
    for (const std::vector<float>& c : x)
      part.emplace_back(c.begin() + static_cast<long>(at), c.begin() + static_cast<long>(at + n));
    Pcm pcm = vek::test::float_pcm(part);
    FloatOutput out(out_channels, n);
    EXPECT_EQ(d.prepare(blocks, pcm.desc(), format), expected_channels);
    d.process(out.desc());
    EXPECT_TRUE(out.intact());
    for (uint32_t c = 0; c < out_channels; ++c)
      for (uint32_t j = 0; j < n; ++j) y[c].push_back(out.at(c, j));
  }
  return y;
}

// The lag of the largest cross-correlation of y against x within max_lag, and
// the least-squares gain of y over x at that lag, with the residual's power
// relative to the fit in dB: measured without the expected values.
struct Fit {
  uint32_t lag;
  double gain, residual_db;
};
Fit fit(const std::vector<float>& x, const std::vector<float>& y, uint32_t max_lag, size_t from) {
  Fit best{0, 0.0, 0.0};
  double best_c = -1.0;
  for (uint32_t lag = 0; lag <= max_lag; ++lag) {
    double c = 0.0;
    for (size_t o = from; o < y.size(); ++o) c += double{y[o]} * double{x[o - lag]};
    if (std::fabs(c) > best_c) {
      best_c = std::fabs(c);
      best.lag = lag;
    }
  }
  double xy = 0.0, xx = 0.0;
  for (size_t o = from; o < y.size(); ++o) {
    xy += double{y[o]} * double{x[o - best.lag]};
    xx += double{x[o - best.lag]} * double{x[o - best.lag]};
  }
  best.gain = xy / xx;
  double e = 0.0, p = 0.0;
  for (size_t o = from; o < y.size(); ++o) {
    const double want = best.gain * double{x[o - best.lag]};
    e += (double{y[o]} - want) * (double{y[o]} - want);
    p += want * want;
  }
  best.residual_db = 10.0 * std::log10(e / p);
  return best;
}

// With every module off and processing variant 1, stereo leaves the core as
// the input at half amplitude, times the flat gain of -14 dB by the core's
// cubic and the limiters' boost (0.5 x 0.19963 x 10.0234375 = 1.00049),
// after the band-domain latency and the limiters' look-ahead of one slot. The
// post-virtualizer chain of variant 0 gives the same. Lag and gain are
// measured by cross-correlation and a least-squares fit.
TEST(EndToEnd, StereoIsTheInputScaledAndDelayedAtEveryRate) {
  const double kGain = 0.5 * vek::test::flat_path_gain() * 10.0234375;
  for (const vek::test::RateFlavour& pair : vek::test::supported_pairs()) {
    for (uint32_t variant : {1u, 0u}) {
      const vek_cpdp_init_info info = make_info(pair.rate, pair.flavour, variant, 0, false, 2);
      SCOPED_TRACE(vek::test::describe(info));
      Driver d(info);
      const uint32_t m = d.bands();
      const uint32_t expected = (m == 64 ? (pair.flavour == 0 ? 961u : 448u) : 7u * m) + m;
      const uint32_t blocks = 2, n = d.block_samples() * blocks;
      const size_t settled = expected + 24 * m;
      const size_t length = (settled / n + 4) * n;
      const Signal x = noise(2, length, 300 + static_cast<uint32_t>(pair.rate / 1000), 0.5f);
      const Signal y = run(d, x, 0x22, 2, blocks, 2);
      for (uint32_t c = 0; c < 2; ++c) {
        const Fit f = fit(x[c], y[c], 2 * expected, settled);
        EXPECT_EQ(f.lag, expected) << "channel " << c;
        EXPECT_NEAR(f.gain, kGain, 2e-5) << "channel " << c;
        EXPECT_LT(f.residual_db, -60.0) << "channel " << c;
        if (c == 0 && variant == 1)
          std::printf("[ figures  ] %6u Hz flavour %u: latency %4u samples, gain %.6f, residual %.1f dB\n",
                      static_cast<unsigned>(pair.rate), pair.flavour, f.lag, f.gain, f.residual_db);
      }
    }
  }
}

// Every output mode: prepare reports its channel count, the block reaches
// the end chain with that many channels when the input is spatial (stereo
// that the surround decoder widens), and process writes every channel the
// output description names and nothing beside them in a 12-channel frame;
// at a rate with and one without upper bands, in both processing variants.
TEST(EndToEnd, EveryOutputModeWritesItsChannelCount) {
  for (uint64_t rate : {48000u, 96000u}) {
    for (uint32_t variant : {0u, 1u}) {
      for (uint32_t decoder : {1u, 0u}) {
        for (uint32_t mode = 0; mode < 16; ++mode) {
          SCOPED_TRACE("rate " + std::to_string(rate) + " variant " + std::to_string(variant) + " decoder " +
                       std::to_string(decoder) + " mode " + std::to_string(mode));
          Driver d(make_info(rate, 1, variant, 0, false, 12));
          vek_cpdp_state* s = d.get();
          vek_cpdp_surround_decoder_enable_set(s, static_cast<int32_t>(decoder));
          vek_cpdp_output_mode_set(s, mode, 0, nullptr);
          const bool pair = mode == 10 || mode == 11;  // two-channel speaker rendering by default
          const uint32_t want = pair ? 2u : vek_cpdp_get_process_channels(mode);
          const uint32_t n = d.block_samples();
          Signal x = noise(2, 2 * n, 7, 0.25f);
          Pcm pcm = vek::test::float_pcm(x);
          FloatOutput out(12, 2 * n);
          ASSERT_EQ(d.prepare(2, pcm.desc(), 0x22), want);
          out.desc()->channels = want;  // as the caller describes it; the frame stays 12 wide
          g_arrivals.clear();
          d.process(out.desc());
          EXPECT_TRUE(out.intact());
          ASSERT_EQ(g_arrivals.size(), 2u);
          if (decoder == 1) {
            EXPECT_EQ(g_arrivals.back().channels, want);
          }
          for (uint32_t c = 0; c < 12; ++c) {
            const float* channel = static_cast<const float*>(out.desc()->channel[c]);
            bool written = false;
            for (uint32_t j = 0; j < 2 * n; ++j)
              written = written || std::bit_cast<uint32_t>(channel[j * 12]) != out.pattern();
            EXPECT_EQ(written, c < want) << "channel " << c;
          }
        }
      }
    }
  }
}

// Layout, silent mask and channel count at the end chain for each output
// mode, from layouts that no upmixer changes (surround decoder off, or the
// Lt/Rt 3D decoder in its mode 0, which selects no plan).
TEST(OutputLayout, FormatMaskAndChannelsAtTheEndChain) {
  struct Case {
    uint32_t in_format, in_channels;
    bool ltrt3d;
    uint32_t mode, sv_mode;
    uint32_t format, mask, channels;
  };
  const Case cases[] = {
      {0x156, 6, false, 15, 1, 0x417c, 0xF30, 12},  // 5.1 to 7.1, then silent heights
      {0x217a, 10, false, 14, 1, 0x415a, 0x0, 10},  // 7.1.2 folded to 5.1.4
      {0x2158, 8, false, 14, 1, 0x415a, 0x0, 10},   // each height feeds two
      {0x178, 8, false, 14, 1, 0x415a, 0x3C0, 10},  // 7.1 folded to 5.1, silent heights
      {0x22, 2, true, 15, 1, 0x417c, 0xFFC, 12},    // stereo padded to 5.1 first
      {0x22, 2, true, 14, 1, 0x415a, 0x3FC, 10},
      {0x22, 2, true, 11, 1, 0x2158, 0xFC, 8},
      {0x22, 2, true, 10, 1, 0x156, 0x3C, 6},
      {0x22, 2, true, 10, 2, 0x22, 0x3C, 2},  // the two-channel speaker render
      {0x22, 2, true, 11, 2, 0x22, 0xFC, 2},
      {0x22, 2, true, 8, 2, 0x22, 0x3C, 2},   // headphones
      {0x22, 2, false, 3, 2, 0x22, 0x3C, 6},  // plain stereo keeps its format, in six channels
      {0x156, 6, false, 1, 2, 0x22, 0x0, 2},
      {0x178, 8, false, 6, 2, 0x156, 0xC0, 8},   // 7.1 folded to 5.1 in the 5.1.2 mode
      {0x2158, 8, false, 12, 2, 0x415a, 0x0, 10},
      {0x217a, 10, false, 13, 2, 0x417c, 0x0, 12},
      {0x11, 1, false, 1, 2, 0x22, 0x0, 2},
      {0x11, 1, false, 0, 2, 0x11, 0x0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("format " + std::to_string(k.in_format) + " mode " + std::to_string(k.mode) + " sv mode " +
                 std::to_string(k.sv_mode));
    Driver d(make_info(48000, 1, 1, 0, false, 12));
    vek_cpdp_state* s = d.get();
    vek_cpdp_surround_decoder_enable_set(s, 0);
    vek_cpdp_ltrt3d_decoder_enable_set(s, k.ltrt3d ? 1 : 0);
    vek_cpdp_ltrt3d_decoder_mode_set(s, 0);
    vek_cpdp_speaker_virtualizer_mode_set(s, static_cast<int32_t>(k.sv_mode));
    vek_cpdp_output_mode_set(s, k.mode, 0, nullptr);
    g_arrivals.clear();
    run(d, noise(k.in_channels, d.block_samples(), 3, 0.1f), k.in_format, 12, 1,
        k.sv_mode == 2 && (k.mode == 10 || k.mode == 11) ? 2u : vek_cpdp_get_process_channels(k.mode));
    ASSERT_EQ(g_arrivals.size(), 1u);
    EXPECT_EQ(g_arrivals[0].format, k.format);
    EXPECT_EQ(g_arrivals[0].mask, k.mask);
    EXPECT_EQ(g_arrivals[0].channels, k.channels);
  }
}

// Stereo that no upmixer widened, rendered in the speaker and headphone
// modes after a 5.1 block has left its surround data in the scratch: the
// channels the render added are silent, never that stale data, and the pair
// passes the renderers whole. In the headphone modes the height
// virtualizer's reverberation of the 5.1 block would ring on for longer than
// the blocks looked at, so vek_cpdp_clear ends it; the buffers keep their
// stale data through the clear.
TEST(OutputLayout, AStereoBlockRendersOnlyItsOwnChannels) {
  for (uint32_t mode : {8u, 9u, 10u, 11u, 14u, 15u}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    Driver d(make_info(48000, 1, 1, 0, false, 12));
    vek_cpdp_state* s = d.get();
    vek_cpdp_surround_decoder_enable_set(s, 0);
    vek_cpdp_ltrt3d_decoder_enable_set(s, 1);
    vek_cpdp_ltrt3d_decoder_mode_set(s, 0);
    vek_cpdp_speaker_virtualizer_mode_set(s, 1);
    vek_cpdp_headphone_virtualizer_mode_set(s, 1);
    vek_cpdp_output_mode_set(s, mode, 0, nullptr);
    const uint32_t n = d.block_samples(), channels = vek_cpdp_get_process_channels(mode);
    run(d, noise(6, n, 11, 0.9f), 0x156, 12, 1, channels);
    if (mode == 8 || mode == 9) vek_cpdp_clear(s);
    const Signal y = run(d, Signal(2, std::vector<float>(30 * n, 0.0f)), 0x22, 12, 1, channels);
    for (uint32_t c = 0; c < channels; ++c)
      for (size_t j = 0; j < y[c].size(); ++j) ASSERT_TRUE(std::isfinite(y[c][j])) << "channel " << c;
    // The surround block rings out through the synthesis; the blocks after it
    // are silent in every channel.
    for (uint32_t c = 0; c < channels; ++c)
      for (size_t j = 20 * n; j < y[c].size(); ++j) ASSERT_EQ(y[c][j], 0.0f) << "channel " << c << " sample " << j;
  }
}

// The same stereo through the speaker modes, by a fresh core and by a core
// whose buffers a 5.1 stream filled before vek_cpdp_clear: the outputs are
// bit-identical, so nothing the 5.1 stream left in the channels beyond the
// pair reaches the render of a stereo block that no upmixer widened.
TEST(OutputLayout, AStereoRenderIsDeterministic) {
  struct Case {
    uint32_t mode, sv_mode;
  };
  for (const Case& k : {Case{10, 1}, Case{10, 2}, Case{11, 1}, Case{11, 2}, Case{14, 1}, Case{15, 1}}) {
    for (uint64_t rate : {48000u, 96000u}) {
      SCOPED_TRACE("mode " + std::to_string(k.mode) + " sv mode " + std::to_string(k.sv_mode) + " rate " +
                   std::to_string(rate));
      Driver fresh(make_info(rate, 1, 1, 0, false, 12)), used(make_info(rate, 1, 1, 0, false, 12));
      for (Driver* d : {&fresh, &used}) {
        vek_cpdp_state* s = d->get();
        vek_cpdp_surround_decoder_enable_set(s, 0);
        vek_cpdp_ltrt3d_decoder_enable_set(s, 1);
        vek_cpdp_ltrt3d_decoder_mode_set(s, 0);
        vek_cpdp_speaker_virtualizer_mode_set(s, static_cast<int32_t>(k.sv_mode));
        vek_cpdp_output_mode_set(s, k.mode, 0, nullptr);
      }
      const uint32_t n = fresh.block_samples();
      const uint32_t channels = k.sv_mode == 2 && k.mode != 14 && k.mode != 15 ? 2u
                                                                                : vek_cpdp_get_process_channels(k.mode);
      run(used, noise(6, 4 * n, 21, 0.9f), 0x156, 12, 1, channels);
      vek_cpdp_clear(used.get());
      const Signal x = noise(2, 8 * n, 23, 0.5f);
      const Signal a = run(fresh, x, 0x22, 12, 1, channels);
      const Signal b = run(used, x, 0x22, 12, 1, channels);
      for (uint32_t c = 0; c < channels; ++c)
        for (size_t j = 0; j < a[c].size(); ++j) {
          ASSERT_TRUE(std::isfinite(a[c][j])) << "channel " << c << " sample " << j;
          ASSERT_EQ(std::bit_cast<uint32_t>(a[c][j]), std::bit_cast<uint32_t>(b[c][j]))
              << "channel " << c << " sample " << j;
        }
    }
  }
}

// Mono that bass extraction gave an LFE channel comes out of a stereo mode on
// both sides, the same on each.
TEST(OutputLayout, MonoWithItsLfeBecomesAPairBeforeTheFold) {
  Driver d(make_info(48000, 1, 1, 0, false, 12));
  vek_cpdp_state* s = d.get();
  vek_cpdp_bass_extraction_enable_set(s, 1);
  g_arrivals.clear();
  const uint32_t n = d.block_samples();
  const Signal x = noise(1, 12 * n, 5, 0.5f);
  const Signal y = run(d, x, 0x11, 2, 1, 2);
  ASSERT_FALSE(g_arrivals.empty());
  EXPECT_EQ(g_arrivals.back().format, 0x22u);
  EXPECT_EQ(g_arrivals.back().channels, 2u);
  double left = 0.0;
  for (size_t j = 6 * n; j < y[0].size(); ++j) {
    left += double{y[0][j]} * double{y[0][j]};
    ASSERT_EQ(y[0][j], y[1][j]) << "sample " << j;
  }
  EXPECT_GT(left, 1.0);
}

// The custom matrix maps the render onto the caller's channels: with the
// identity on the front pair of 5.1 and S = 1 the pair passes at unit gain,
// and the mixer is rebuilt when the configuration changes.
TEST(OutputLayout, CustomMatrixMapsTheModesChannels) {
  Driver d(make_info(48000, 1, 1, 0, false, 2));
  vek_cpdp_state* s = d.get();
  vek_cpdp_surround_decoder_enable_set(s, 0);
  // Six processing channels (rows) of two outputs: L to 0, R to 1.
  int32_t matrix[12] = {};
  matrix[0 * 2 + 0] = 16384;
  matrix[1 * 2 + 1] = 16384;
  vek_cpdp_output_mode_set(s, 3, 2, matrix);
  const uint32_t n = d.block_samples();
  const Signal x = noise(2, 40 * n, 9, 0.5f);
  g_arrivals.clear();
  const Signal y = run(d, x, 0x22, 2, 2, 2);
  EXPECT_EQ(s->output_config_changed, 0u);
  ASSERT_FALSE(g_arrivals.empty());
  EXPECT_EQ(g_arrivals.back().channels, 2u);
  const double kGain = 0.5 * vek::test::flat_path_gain() * 10.0234375;
  for (uint32_t c = 0; c < 2; ++c) {
    const Fit f = fit(x[c], y[c], 1024, 512 + 24 * 64);
    EXPECT_EQ(f.lag, 512u);
    EXPECT_NEAR(f.gain, kGain, 2e-5);
  }
}

// The custom mixer follows the block's channel count: plain stereo reaches
// mode 10 in its 5.1 layout, and the same stereo under the Lt/Rt 3D decoder's
// mode 0 (no plan) as the rendered pair, both with channels 2 to 5 silent;
// the mixer in use always has as many inputs as the block has channels.
TEST(OutputLayout, CustomMixerFollowsTheChannelCount) {
  Driver d(make_info(48000, 1, 1, 0, false, 2));
  vek_cpdp_state* s = d.get();
  int32_t matrix[12] = {};  // rows of the mode's six channels, two outputs
  matrix[0 * 2 + 0] = 16384;
  matrix[1 * 2 + 1] = 16384;
  vek_cpdp_surround_decoder_enable_set(s, 0);
  vek_cpdp_ltrt3d_decoder_mode_set(s, 0);
  vek_cpdp_output_mode_set(s, 10, 2, matrix);
  const uint32_t n = d.block_samples();
  for (uint32_t decoder : {0u, 1u, 0u}) {
    SCOPED_TRACE("decoder " + std::to_string(decoder));
    vek_cpdp_ltrt3d_decoder_enable_set(s, static_cast<int32_t>(decoder));
    g_arrivals.clear();
    const Signal y = run(d, noise(2, 4 * n, 31 + decoder, 0.5f), 0x22, 2, 1, 2);
    const auto* mixer = static_cast<const clvec_buffer_mixer_coefs*>(s->mixer[0]);
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(mixer->n_in, decoder == 1 ? 2u : 6u);
    for (uint32_t c = 0; c < 2; ++c)
      for (float v : y[c]) ASSERT_TRUE(std::isfinite(v));
  }
}

// Full-scale noise, samples beyond full scale and silence at every rate, in
// the plain, upmixed and virtualized modes of both processing variants: every
// output sample is finite and within full scale.
TEST(EndToEnd, NoNanOrInfForAnyInput) {
  for (const vek::test::RateFlavour& pair : vek::test::supported_pairs()) {
    for (uint32_t variant : {0u, 1u}) {
      for (uint32_t mode : {1u, 3u, 8u, 10u, 15u}) {
        SCOPED_TRACE("rate " + std::to_string(pair.rate) + " flavour " + std::to_string(pair.flavour) +
                     " variant " + std::to_string(variant) + " mode " + std::to_string(mode));
        Driver d(make_info(pair.rate, pair.flavour, variant, 0, false, 12));
        vek_cpdp_output_mode_set(d.get(), mode, 0, nullptr);
        const uint32_t n = d.block_samples();
        const uint32_t channels = mode == 10 ? 2u : vek_cpdp_get_process_channels(mode);
        Signal x = noise(2, 12 * n, 17, 1.0f);
        for (size_t j = 4 * n; j < 6 * n; ++j) x[0][j] = x[1][j] = (j & 1) != 0 ? 8.0f : -8.0f;
        for (size_t j = 8 * n; j < 12 * n; ++j) x[0][j] = x[1][j] = 0.0f;
        const Signal y = run(d, x, 0x22, 12, 2, channels);
        for (uint32_t c = 0; c < channels; ++c)
          for (size_t j = 0; j < y[c].size(); ++j) {
            ASSERT_TRUE(std::isfinite(y[c][j])) << "channel " << c << " sample " << j;
            ASSERT_LE(std::fabs(y[c][j]), 1.0f) << "channel " << c << " sample " << j;
          }
      }
    }
  }
}

// ---- PCM writer ----------------------------------------------------------------------

// One planar channel of the given samples.
struct Planar {
  explicit Planar(std::vector<float> v) : samples(std::move(v)), pointer(samples.data()) {
    desc = {1, static_cast<uint32_t>(samples.size()), &pointer, 12, static_cast<uint32_t>(samples.size())};
  }
  std::vector<float> samples;
  float* pointer;
  vek_cpdp_planar_buffer desc;
};

template <class T>
std::vector<T> written(uint32_t type, const std::vector<float>& x) {
  Planar p(x);
  std::vector<T> out(x.size(), T{});
  void* channel = out.data();
  const vek_cpdp_pcm_buffer desc = {1, 1, type, &channel};
  vek::core::write_pcm(p.desc, desc);
  return out;
}

// Each sample type's conversion at its edges: full scale, ties, values beyond
// full scale and a NaN.
TEST(PcmWriter, ConvertsEverySampleTypeAtItsEdges) {
  const float q15 = 0x1p-15f, q31 = 0x1p-31f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> x = {1.0f,        -1.0f,        0.5f,        0.5f * q15,  1.5f * q15,
                                -2.5f * q15, 2.0f,         -2.0f,       2.5f * q31,  3.5f * q31,
                                0x1.fffffep-1f, -0.999969482421875f, nan};
  const std::vector<int16_t> s16 = {32767, -32768, 16384, 0, 2, -2, 32767, -32768, 0, 0, 32767, -32767, 0};
  const std::vector<int32_t> q = {0x7fffffff, std::numeric_limits<int32_t>::min(), 0x40000000, 32768, 98304,
                                  -163840, 0x7fffffff, std::numeric_limits<int32_t>::min(), 2, 4,
                                  0x7fffff80, -2147418112, 0};
  EXPECT_EQ(written<int16_t>(VEK_CPDP_SAMPLE_S16, x), s16);
  EXPECT_EQ(written<int32_t>(VEK_CPDP_SAMPLE_S32, x), q);
  std::vector<int64_t> q64(q.begin(), q.end());
  EXPECT_EQ(written<int64_t>(VEK_CPDP_SAMPLE_Q31_IN_64, x), q64);
  for (uint32_t type : {VEK_CPDP_SAMPLE_F32, VEK_CPDP_SAMPLE_F32_ALT}) {
    const std::vector<float> f = written<float>(type, x);
    for (size_t i = 0; i + 1 < x.size(); ++i) EXPECT_EQ(f[i], x[i]);
  }
  const std::vector<double> f64 = written<double>(VEK_CPDP_SAMPLE_F64, x);
  for (size_t i = 0; i + 1 < x.size(); ++i) EXPECT_EQ(f64[i], double{x[i]});
  for (uint32_t type : {1u, 2u, 9u}) EXPECT_EQ(written<int64_t>(type, x), std::vector<int64_t>(x.size(), 0));
}

// Channels and strides: at most min(planar, output, 12) channels; sample j of
// channel i at element j x stride of pointer i; a pair of 16-bit or Q31
// samples at stride 2 through the first pointer.
TEST(PcmWriter, WritesTheSmallerChannelCountAtItsStride) {
  std::vector<std::vector<float>> x(12);
  std::vector<float*> pointers;
  for (uint32_t c = 0; c < 12; ++c) {
    for (uint32_t j = 0; j < 8; ++j) x[c].push_back(static_cast<float>(c + 1) * 0.01f + static_cast<float>(j) * 0.001f);
    pointers.push_back(x[c].data());
  }
  for (uint32_t planar_channels : {3u, 12u}) {
    for (uint32_t out_channels : {2u, 5u, 13u}) {
      vek_cpdp_planar_buffer planar = {planar_channels, 8, pointers.data(), 12, 8};
      std::vector<int32_t> out(14 * 8, -7);
      std::vector<void*> ch;
      for (uint32_t c = 0; c < 14; ++c) ch.push_back(out.data() + c);
      const vek_cpdp_pcm_buffer desc = {out_channels, 14, VEK_CPDP_SAMPLE_S32, ch.data()};
      vek::core::write_pcm(planar, desc);
      const uint32_t n = std::min({planar_channels, out_channels, 12u});
      for (uint32_t c = 0; c < 14; ++c)
        for (uint32_t j = 0; j < 8; ++j) {
          const int32_t want = c < n ? static_cast<int32_t>(std::nearbyint(double{x[c][j]} * 2147483648.0)) : -7;
          ASSERT_EQ(out[j * 14 + c], want) << planar_channels << " " << out_channels << " channel " << c;
        }
    }
  }
  // Stride 2: both channels through the first pointer, whatever the second.
  for (uint32_t type : {VEK_CPDP_SAMPLE_S16, VEK_CPDP_SAMPLE_Q31_IN_64}) {
    vek_cpdp_planar_buffer planar = {2, 8, pointers.data(), 12, 8};
    std::vector<int64_t> out(16, -7), other(16, -7);
    void* ch[2] = {out.data(), other.data()};
    const vek_cpdp_pcm_buffer desc = {2, 2, type, ch};
    vek::core::write_pcm(planar, desc);
    EXPECT_EQ(other, std::vector<int64_t>(16, -7));
    for (uint32_t j = 0; j < 8; ++j)
      for (uint32_t c = 0; c < 2; ++c) {
        int64_t got;
        if (type == VEK_CPDP_SAMPLE_S16) {
          int16_t v;
          std::memcpy(&v, reinterpret_cast<const uint8_t*>(out.data()) + (2 * j + c) * 2, 2);
          got = v;
          EXPECT_EQ(got, std::lround(double{x[c][j]} * 32768.0));
        } else {
          got = out[2 * j + c];
          EXPECT_EQ(got, std::llround(double{x[c][j]} * 2147483648.0));
        }
      }
  }
}

// Through process: the 32-bit integer output of a core is the float output of
// a twin core as saturated Q31, and the 16-bit output its 16-bit rounding.
TEST(PcmWriter, ProcessWritesTheIntegerTypesOfTheFloatOutput) {
  Driver f(make_info(48000, 1, 1, 0, false, 2)), q(make_info(48000, 1, 1, 0, false, 2)),
      h(make_info(48000, 1, 1, 0, false, 2));
  const uint32_t n = f.block_samples();
  for (uint32_t call = 0; call < 6; ++call) {
    Pcm pcm = vek::test::float_pcm(noise(2, n, 40 + call, 0.95f));
    FloatOutput fo(2, n);
    Pcm qo(VEK_CPDP_SAMPLE_S32, 2, n), ho(VEK_CPDP_SAMPLE_S16, 2, n);
    for (Driver* d : {&f, &q, &h}) ASSERT_EQ(d->prepare(1, pcm.desc(), 0x22), 2u);
    f.process(fo.desc());
    q.process(qo.desc());
    h.process(ho.desc());
    for (uint32_t j = 0; j < n; ++j)
      for (uint32_t c = 0; c < 2; ++c) {
        int32_t qv;
        int16_t hv;
        std::memcpy(&qv, static_cast<uint8_t*>(qo.desc()->channel[0]) + (j * 2 + c) * 4, 4);
        std::memcpy(&hv, static_cast<uint8_t*>(ho.desc()->channel[0]) + (j * 2 + c) * 2, 2);
        const double v = double{fo.at(c, j)};
        ASSERT_EQ(qv, v >= 1.0 ? 0x7fffffff : static_cast<int32_t>(std::nearbyint(v * 2147483648.0)));
        ASSERT_EQ(hv, static_cast<int16_t>(std::clamp(std::nearbyint(v * 32768.0), -32768.0, 32767.0)));
      }
  }
}

}  // namespace
