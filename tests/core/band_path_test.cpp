// The band path of the core: the analysis side that init opens (filter bank,
// hybrid split or library hybrid bank, delay ring), driven slot by slot as the
// per-call driver drives it, and the whole path through prepare and process:
// latency and reconstruction, the per-channel reset, and the hearing
// protection behind the synthesis.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "analysis_bank.h"
#include "core_state.h"
#include "core_test_support.h"
#include "driver_test_support.h"
#include "params.h"
#include "test_buffers.h"

namespace {

using vek::test::Core;
using vek::test::Driver;
using vek::test::Signal;

constexpr uint32_t kSlots = 4;
constexpr double kLimiterBoost = 10.0234375;  // what the end chain's limiters multiply by
// The band domain carries the input at half amplitude, the pipeline's flat
// path scales every block by its band offset (-14 dB), and the end chain
// synthesizes what it carries and boosts it: input to output is the product.
const double kPathGain = 0.5 * vek::test::flat_path_gain() * kLimiterBoost;
constexpr float kLevel = 0.1f;  // stays below the limiters' threshold of 0.0997 in the band domain

struct PathCase {
  uint64_t rate;
  uint32_t flavour;
  bool legacy;
  uint32_t latency;  // samples, analysis to synthesis
};
const PathCase kCases[] = {
    {48000, 0, true, 961}, {48000, 1, false, 448}, {96000, 1, false, 896}, {192000, 1, false, 1792}};

std::string describe(const PathCase& c) {
  return std::to_string(c.rate) + " Hz flavour " + std::to_string(c.flavour);
}

// A core of processing variant 1 (its own end chain) for 12 output channels,
// with the hybrid slots of one block, analysed by hand as the per-call driver
// analyses them.
class BandPath {
 public:
  BandPath(const PathCase& c, uint32_t channels)
      : core_(vek::test::make_info(c.rate, c.flavour, 1, 0, false, 12)),
        legacy_(c.legacy),
        n_(channels),
        m_(core_->rate->samples_per_block / 4),
        length_(m_ + 16),
        hybrid_(12 * kSlots * length_),
        scratch_(16 * m_ + 31 + 7) {}

  vek_cpdp_state* state() { return core_.get(); }
  uint32_t bands() const { return m_; }

  // Analysis of one block of n channels into the hybrid slots, as the driver
  // runs it per slot: the ring entry's bands 3 to M - 1 into positions 16 on,
  // the filter bank into that entry, the split of its bands 0 to 2 into
  // positions 0 to 15, the position moved on.
  void analyse(const Signal& x, uint32_t block) {
    vek::core::AnalysisSide& a = core_->analysis;
    const vek_cpdp_rate_config* rate = core_->rate;
    for (uint32_t s = 0; s < kSlots; ++s) {
      zyl_cplx** entry = a.ring[a.ring_position];
      const float* in[12];
      for (uint32_t c = 0; c < n_; ++c) {
        std::memcpy(hybrid_slot(c, s) + 16, entry[c] + 3, (m_ - 3) * sizeof(zyl_cplx));
        in[c] = x[c].data() + (static_cast<size_t>(block) * kSlots + s) * m_;
      }
      const float** in_table[1] = {in};
      zyl_cplx** out_table[1] = {entry};
      if (legacy_)
        VEK_CPDP_PVT_mfb_rcp10km_ana_process_legacy(a.bank, rate->prototype, rate->twiddles, scratch(), n_, 1, m_,
                                                    out_table, in_table);
      else
        VEK_CPDP_PVT_mfb_rcp10km_ana_process(a.bank, rate->prototype, rate->twiddles, scratch(), n_, 1, m_,
                                             out_table, in_table);
      for (uint32_t c = 0; c < n_; ++c) {
        if (legacy_)
          ZYL_CLhybrid_analysisCL(a.hybrid[c], hybrid_slot(c, s), entry[c]);
        else
          VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(a.split, rate->split, c, hybrid_slot(c, s), entry[c]);
      }
      a.ring_position = (a.ring_position + 1) % a.ring_length;
    }
  }

  zyl_cplx* hybrid_slot(uint32_t c, uint32_t s) { return &hybrid_[(c * kSlots + s) * length_]; }

 private:
  void* scratch() { return scratch_.data() + 7; }

  Core core_;
  bool legacy_;
  uint32_t n_, m_, length_;
  std::vector<zyl_cplx> hybrid_;
  std::vector<uint8_t> scratch_;
};

// x through prepare and process, one block per call, with float output; a
// single channel in the mono output mode, so that it is not made a pair.
Signal process_all(Driver& d, const Signal& x) {
  const uint32_t n = d.block_samples();
  const uint32_t channels = static_cast<uint32_t>(x.size());
  if (channels == 1) vek_cpdp_output_mode_set(d.get(), 0, 0, nullptr);
  Signal y(channels);
  for (size_t at = 0; at + n <= x[0].size(); at += n) {
    Signal part;
    for (const std::vector<float>& c : x)
      part.emplace_back(c.begin() + static_cast<long>(at), c.begin() + static_cast<long>(at + n));
    vek::test::Pcm pcm = vek::test::float_pcm(part);
    vek::test::FloatOutput out(channels, n);
    EXPECT_NE(d.prepare(1, pcm.desc(), channels == 1 ? 0x11 : 0x22), 0u);
    d.process(out.desc());
    EXPECT_TRUE(out.intact());
    for (uint32_t c = 0; c < channels; ++c)
      for (uint32_t j = 0; j < n; ++j) y[c].push_back(out.at(c, j));
  }
  return y;
}

vek_cpdp_init_info path_info(const PathCase& c) { return vek::test::make_info(c.rate, c.flavour, 1, 0, false, 12); }

double db(double ratio) { return 10.0 * std::log10(ratio); }

TEST(AnalysisSide, OpenLaysOutTheBankTheSplitAndTheRing) {
  for (const PathCase& c : kCases) {
    SCOPED_TRACE(describe(c));
    Core core(vek::test::make_info(c.rate, c.flavour, 1, 0, false));
    const vek::core::AnalysisSide& a = core->analysis;
    const uint32_t m = core->rate->samples_per_block / 4;
    EXPECT_EQ(a.hybrid_bands, m + 13);
    EXPECT_EQ(a.ring_position, 0u);
    EXPECT_EQ(a.bank->slot_counter, 0u);
    EXPECT_EQ(a.bank->fft, ZYL_r8_cplx_fwd_pair(static_cast<int32_t>(m)));
    EXPECT_EQ(a.ring_length, c.legacy ? 6u : 3u);
    EXPECT_EQ(a.split == nullptr, c.legacy);
    for (uint32_t ch = 0; ch < 12; ++ch) {
      if (c.legacy) {
        ASSERT_NE(a.hybrid[ch], nullptr);
        EXPECT_EQ(a.hybrid[ch]->mode, 1u);
        EXPECT_EQ(a.hybrid[ch]->reorder, 4u);
      } else {
        EXPECT_EQ(a.hybrid[ch], nullptr);
      }
      for (uint32_t i = 0; i < 9 * m; ++i) ASSERT_EQ(a.bank->channel_history[ch][i], 0.0f);
      for (uint32_t k = 0; k < a.ring_length; ++k) {
        ASSERT_EQ(reinterpret_cast<uintptr_t>(a.ring[k][ch]) % 32, 0u);
        for (uint32_t b = 0; b < m; ++b) ASSERT_EQ(a.ring[k][ch][b].re, 0.0f);
      }
    }
    if (!c.legacy) {
      EXPECT_EQ(core->rate->split, &VEK_CPDP_PVT_NYQUIST_FILTERS_844_LOW_LATENCY);
    }
    EXPECT_EQ(core->end_chain->current_channels, 0u);
  }
}

// The first D slots after open carry nothing in positions 16 and above: the
// ring still holds the zeros of the open.
TEST(AnalysisSide, FirstRingLengthSlotsHaveNoUpperHybridBands) {
  for (const PathCase& c : kCases) {
    SCOPED_TRACE(describe(c));
    BandPath path(c, 2);
    const uint32_t m = path.bands(), d = path.state()->analysis.ring_length;
    Signal x(2, vek::test::random_floats(8 * m, 5));
    x[1] = vek::test::random_floats(8 * m, 6);
    for (uint32_t block = 0; block < 2; ++block) {
      path.analyse(x, block);
      for (uint32_t s = 0; s < kSlots; ++s) {
        const uint32_t slot = block * kSlots + s;
        bool silent = true;
        for (uint32_t ch = 0; ch < 2; ++ch)
          for (uint32_t b = 16; b < m + 13; ++b) silent = silent && path.hybrid_slot(ch, s)[b].re == 0.0f;
        EXPECT_EQ(silent, slot < d) << "slot " << slot;
      }
    }
  }
}

// Resetting one channel leaves the other as if nothing happened and the reset
// one as if its input so far had been silent.
TEST(AnalysisSide, ResetChannelSilencesOnlyThatChannel) {
  for (const PathCase& c : {kCases[0], kCases[2]}) {
    SCOPED_TRACE(describe(c));
    BandPath reset(c, 2), reference(c, 2);
    const uint32_t m = reset.bands(), blocks = 6, cut = 3;
    Signal x = {vek::test::random_floats(blocks * 4 * m, 7), vek::test::random_floats(blocks * 4 * m, 8)};
    Signal silenced = x;
    std::fill(silenced[1].begin(), silenced[1].begin() + cut * 4 * m, 0.0f);
    for (uint32_t b = 0; b < blocks; ++b) {
      if (b == cut) {
        const uint32_t position = reset.state()->analysis.ring_position;
        analysis_filterbank_reset_channel(reset.state(), 1);
        EXPECT_EQ(reset.state()->analysis.ring_position, position);
      }
      reset.analyse(x, b);
      reference.analyse(silenced, b);
      if (b < cut) continue;
      for (uint32_t ch = 0; ch < 2; ++ch)
        for (uint32_t s = 0; s < kSlots; ++s)
          for (uint32_t k = 0; k < m + 13; ++k) {
            ASSERT_EQ(reset.hybrid_slot(ch, s)[k].re, reference.hybrid_slot(ch, s)[k].re)
                << "block " << b << " channel " << ch << " slot " << s << " band " << k;
            ASSERT_EQ(reset.hybrid_slot(ch, s)[k].im, reference.hybrid_slot(ch, s)[k].im)
                << "block " << b << " channel " << ch << " slot " << s << " band " << k;
          }
    }
  }
}

// Impulses at every position of a block come out of prepare and process
// after the path's latency (plus the limiters' look-ahead of one slot) with
// the path's gain and an error below -60 dB. The response to an impulse at position j lies at lags
// fixed modulo 2M, so two runs of 2M adjacent impulses each measure every
// position: in a run, the outputs at residue r modulo 2M belong to position r.
TEST(BandPath, ImpulsesAtEveryPositionReappearAfterTheLatency) {
  for (const PathCase& c : kCases) {
    SCOPED_TRACE(describe(c));
    for (uint32_t half = 0; half < 2; ++half) {
      Driver d(path_info(c));
      const uint32_t m = d.bands(), n = d.block_samples();
      const uint32_t delay = c.latency + m;
      const uint32_t blocks = (delay + 2 * m + 24 * m) / n + 1;
      Signal x(1, std::vector<float>(blocks * n, 0.0f));
      for (uint32_t j = 0; j < 2 * m; ++j) x[0][2 * m * half + j] = kLevel;
      const Signal y = process_all(d, x);
      std::vector<double> error(2 * m, 0.0);
      for (uint32_t o = 0; o < y[0].size(); ++o) {
        const double want = o >= delay ? double{x[0][o - delay]} * kPathGain : 0.0;
        const double e = double{y[0][o]} - want;
        error[(o + 2 * m - delay % (2 * m)) % (2 * m)] += e * e;
      }
      const double unit = double{kLevel} * kPathGain * double{kLevel} * kPathGain;
      for (uint32_t r = 0; r < 2 * m; ++r)
        EXPECT_LT(db(error[r] / unit), -60.0) << "position " << 2 * m * half + r;
    }
  }
}

// Noise on two channels: from the point where every output depends on input
// samples only, each position of the block reconstructs below -60 dB.
TEST(BandPath, NoiseReappearsAfterTheLatency) {
  for (const PathCase& c : kCases) {
    SCOPED_TRACE(describe(c));
    Driver d(path_info(c));
    const uint32_t m = d.bands(), n = d.block_samples();
    const uint32_t delay = c.latency + m;
    const uint32_t settled = (delay + 24 * m) / n + 1, blocks = settled + 12;
    Signal x(2);
    for (uint32_t ch = 0; ch < 2; ++ch) {
      x[ch] = vek::test::random_floats(blocks * n, 20 + ch);
      for (float& v : x[ch]) v *= kLevel;
    }
    const Signal y = process_all(d, x);
    for (uint32_t ch = 0; ch < 2; ++ch) {
      std::vector<double> error(n, 0.0), signal(n, 0.0);
      for (uint32_t o = settled * n; o < blocks * n; ++o) {
        const double want = double{x[ch][o - delay]} * kPathGain;
        const double e = double{y[ch][o]} - want;
        error[o % n] += e * e;
        signal[o % n] += want * want;
      }
      for (uint32_t p = 0; p < n; ++p)
        EXPECT_LT(db(error[p] / signal[p]), -60.0) << "channel " << ch << " position " << p;
    }
  }
}

// Hearing protection set through the public setters and committed by the
// first prepare, on a stereo tone through prepare and process: the level at the
// synthesis output settles at about 0.0998 x 10^(t/20) for a target of t dB
// (the end chain's output divided by the limiters' boost; the targets keep
// the settled tone below the limiter's threshold). The tone is 0.6 in the band
// domain after the pipeline's flat gain.
TEST(BandPath, HearingProtectionSettlesAtItsTargetBehindTheSynthesis) {
  const struct { PathCase path; double target_db; } runs[] = {{kCases[1], -6.0}, {kCases[2], -12.0}};
  for (const auto& [c, target_db] : runs) {
    SCOPED_TRACE(describe(c) + " target " + std::to_string(target_db) + " dB");
    Driver d(path_info(c));
    vek_cpdp_state* s = d.get();
    EXPECT_EQ(vek_cpdp_hearing_protection_enable_set(s, 1), 0);
    EXPECT_EQ(vek_cpdp_hearing_protection_rms_averaging_time_win_len_set(s, 1), 0);
    EXPECT_EQ(vek_cpdp_hearing_protection_rms_attenuation_target_set(s, static_cast<int32_t>(target_db * 16)), 0);
    EXPECT_EQ(vek_cpdp_hearing_protection_attenuation_attack_time_set(s, 200), 0);
    EXPECT_EQ(vek_cpdp_hearing_protection_attenuation_release_time_set(s, 200), 0);
    EXPECT_EQ(vek_cpdp_peak_limiter_peak_set(s, 256), 0);
    EXPECT_EQ(s->hearing.effective.enable, 0u);

    const uint32_t n = d.block_samples();
    const double rate = static_cast<double>(c.rate);
    const uint32_t blocks = static_cast<uint32_t>(4.0 * rate / n);  // 4 seconds
    const uint32_t measured = static_cast<uint32_t>(0.25 * rate / n);
    Signal x(2, std::vector<float>(blocks * n));
    const double amplitude = 0.6 / vek::test::flat_path_gain();
    for (uint32_t i = 0; i < blocks * n; ++i) {
      const double phase = 2.0 * M_PI * 1000.0 * i / rate;
      x[0][i] = static_cast<float>(amplitude * std::sin(phase));
      x[1][i] = static_cast<float>(amplitude * std::cos(phase));
    }
    const Signal y = process_all(d, x);
    EXPECT_EQ(s->hearing.effective.enable, 1u);
    double energy = 0.0;
    for (uint32_t ch = 0; ch < 2; ++ch)
      for (uint32_t i = (blocks - measured) * n; i < blocks * n; ++i) energy += double{y[ch][i]} * double{y[ch][i]};
    const double level = std::sqrt(energy / (2.0 * measured * n)) / kLimiterBoost;
    EXPECT_NEAR(level / (0.0998 * std::pow(10.0, target_db / 20.0)), 1.0, 0.01);
    EXPECT_EQ(s->end_chain->hearing_protection->enable, 1u);
    // While the hearing protection is on, the chain reports no limiting.
    EXPECT_EQ(VEK_CPDP_PVT_vek_cpdp_end_chain_get_limiter_gain(s->end_chain), 0.0f);
  }
}

}  // namespace

namespace {

// With the dialogue enhancer on (it adds no gain yet), the pair takes the
// band path: partition levels, band gains and mid/side around them. Stereo
// noise at -20 dBFS stays below the band gains' threshold, so the band gains
// apply the band offset alone and the output keeps the flat path's level.
TEST(BandPath, BandGainsKeepTheFlatLevelOfQuietNoise) {
  for (const vek::test::RateFlavour& pair : vek::test::supported_pairs()) {
    const vek_cpdp_init_info info = vek::test::make_info(pair.rate, pair.flavour, 1, 0, false, 12);
    SCOPED_TRACE(vek::test::describe(info));
    double energy[2] = {0.0, 0.0};
    for (const bool band : {false, true}) {
      Driver d(info);
      if (band) vek_cpdp_de_enable_set(d.get(), 1);
      const uint32_t n = d.block_samples(), blocks = 40;
      const Signal x = vek::test::noise(2, size_t{blocks} * n, 31, 0.1f);
      const Signal y = process_all(d, x);
      for (const std::vector<float>& c : y)
        for (size_t i = c.size() / 2; i < c.size(); ++i) energy[band ? 1 : 0] += double{c[i]} * double{c[i]};
    }
    ASSERT_GT(energy[0], 0.0);
    EXPECT_NEAR(db(energy[1] / energy[0]), 0.0, 0.01);
  }
}

}  // namespace
