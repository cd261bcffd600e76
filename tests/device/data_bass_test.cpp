// The data bass's harmonic path, step by step and as a whole: the
// interpolation of the core's hybrid bands, the harmonic orders, the
// compressor against a double-precision evaluation of its formulas, the fade
// gains, the clears on a change of the gain shift or source count, the bands
// each (mix start, mix limit) pair mixes, and the recovery from Inf and NaN.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <set>
#include <vector>

#include "band_buffer.h"
#include "vek/bass.h"
#include "vek/vek_cpdp_hybrid.h"
#include "vek/vek_cpdp_mfb.h"
#include "vek/vek_cpdp_rate_config.h"

namespace {

using cd = std::complex<double>;
using vek::test::BandBuffer;

constexpr uint32_t kSlots = 4;
constexpr uint32_t kLength = 80;
constexpr uint32_t kSamples = 32;  // harmonic samples per block and source band
constexpr uint32_t kSourceBand[6] = {0, 2, 4, 6, 7, 9};
constexpr double kFade = 0.8988252;

const vek_cpdp_rate_config* rate48() { return VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 1); }

// A data bass over its own memory and scratch, with the shared filter record.
class DataBass {
 public:
  explicit DataBass(uint32_t channels)
      : memory_(VEK_CPDP_PVT_data_bass_query_memory(channels)),
        scratch_(VEK_CPDP_PVT_data_bass_query_scratch(channels) + 1),
        re_(6 * channels * kSamples),
        im_(6 * channels * kSamples) {
    state = VEK_CPDP_PVT_data_bass_init(rate48()->data_bass, channels, memory_.data());
    params.source_count = 5;
  }
  void process(clvec_buffer* b, int32_t mode) {
    VEK_CPDP_PVT_data_bass_process(state, &params, mode, b, scratch_.data() + 1);
  }
  data_bass_state* state = nullptr;
  data_bass_params params{};
  std::vector<float>& re() { return re_; }
  std::vector<float>& im() { return im_; }

 private:
  std::vector<uint8_t> memory_;
  std::vector<uint8_t> scratch_;
  std::vector<float> re_, im_;
};

// Amplitude of the complex sequence x at f cycles per sample (a whole number
// of cycles over x).
double amplitude(const std::vector<cd>& x, double f) {
  cd sum = 0.0;
  for (size_t i = 0; i < x.size(); ++i) sum += x[i] * std::polar(1.0, -2.0 * std::numbers::pi * f * static_cast<double>(i));
  return std::abs(sum) / static_cast<double>(x.size());
}

double to_db(double x) { return 20.0 * std::log10(x); }

// A real tone at each source band's centre, through the core's own filter bank
// and low-latency hybrid split at 48 kHz, comes out of the interpolation at its
// frequency with the hybrid value's magnitude (+-0.5 dB; the envelope scales
// it to 2) and every image 40 dB down.
TEST(DataBassInterpolation, PutsEachSourceBandsToneAtItsFrequencyAndDropsItsImages) {
  const vek_cpdp_rate_config* r = rate48();
  ASSERT_EQ(r->split, &VEK_CPDP_PVT_NYQUIST_FILTERS_844_LOW_LATENCY);
  const uint32_t m = r->samples_per_block / 4;
  constexpr uint32_t kBlocks = 96, kSettle = 32;
  for (uint32_t j = 0; j < 6; ++j) {
    SCOPED_TRACE("source band " + std::to_string(j));
    // Centre of source band j: (2j + 1)/16 of the slot rate.
    const double f_slot = (2.0 * j + 1.0) / 16.0;
    std::vector<uint8_t> bank_memory(VEK_CPDP_PVT_mfb_rcp10km_ana_query_mem(1, 0, m)),
        split_memory(VEK_CPDP_PVT_nyquist_filters_844_query_memory(1, r->split->taps)),
        bank_scratch(VEK_CPDP_PVT_mfb_rcp10km_ana_query_scratch(0, 0, m));
    mfb_rcp10km_ana_state* bank = VEK_CPDP_PVT_mfb_rcp10km_ana_init(1, 0, m, bank_memory.data());
    nyquist_filters_844_state* split = VEK_CPDP_PVT_nyquist_filters_844_init(split_memory.data(), 1, r->split->taps);
    DataBass db(1);
    BandBuffer b(1, kSlots, 77, kLength);
    std::vector<zyl_cplx> bands(m);
    std::vector<float> pcm(m);
    std::vector<cd> out;
    double hybrid_magnitude = 0.0;
    for (uint32_t block = 0; block < kBlocks; ++block) {
      for (uint32_t s = 0; s < kSlots; ++s) {
        const uint32_t slot = block * kSlots + s;
        for (uint32_t i = 0; i < m; ++i)
          pcm[i] = static_cast<float>(0.5 * std::cos(2.0 * std::numbers::pi * f_slot * (slot * m + i) / m));
        const float* in[1] = {pcm.data()};
        const float** in_table[1] = {in};
        zyl_cplx* o[1] = {bands.data()};
        zyl_cplx** out_table[1] = {o};
        VEK_CPDP_PVT_mfb_rcp10km_ana_process(bank, r->prototype, r->twiddles, bank_scratch.data(), 1, 1, m, out_table,
                                             in_table);
        std::fill(b.at(0, s), b.at(0, s) + kLength, zyl_cplx{0.0f, 0.0f});
        VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(split, r->split, 0, b.at(0, s), bands.data());
        if (block >= kSettle) hybrid_magnitude = std::abs(cd(b.at(0, s)[kSourceBand[j]].re, b.at(0, s)[kSourceBand[j]].im));
      }
      VEK_CPDP_PVT_data_bass_subqmf_synthesis(db.state, &b.buffer, 6, db.re().data(), db.im().data());
      if (block >= kSettle)
        for (uint32_t i = 0; i < kSamples; ++i) out.emplace_back(db.re()[j * kSamples + i], db.im()[j * kSamples + i]);
    }
    ASSERT_GT(hybrid_magnitude, 1e-3);
    const double f = f_slot / 8.0;  // cycles per interpolated sample
    const double level = amplitude(out, f) / 2.0;
    EXPECT_NEAR(to_db(level), 0.0, 0.5);
    for (uint32_t k = 1; k < 8; ++k) EXPECT_LT(to_db(amplitude(out, f + k / 8.0) / 2.0), -40.0) << "image " << k;
  }
}

// A complex exponential in source band 0 gives, in mode 2, components at 2 and
// 3 times its frequency in the harmonic signal, at h2 e |z|^2 and h3 e |z|^3,
// and nothing at 4 times.
TEST(DataBassHarmonics, ModeTwoGivesTheSecondAndThirdNotTheFourth) {
  DataBass db(1);
  db.params.source_count = 1;
  for (uint32_t k = 1; k <= 3; ++k) db.params.source_gains[0][k] = 1.0f;
  BandBuffer b(1, kSlots, 77, kLength);
  const double f_slot = 3.0 / 64.0;  // inside source band 0
  const double a = 0.01;
  std::vector<cd> out;
  for (uint32_t block = 0; block < 64; ++block) {
    for (uint32_t s = 0; s < kSlots; ++s) {
      std::fill(b.at(0, s), b.at(0, s) + kLength, zyl_cplx{0.0f, 0.0f});
      const cd x = std::polar(a, 2.0 * std::numbers::pi * f_slot * (block * kSlots + s));
      b.at(0, s)[0] = zyl_cplx{static_cast<float>(x.real()), static_cast<float>(x.imag())};
    }
    VEK_CPDP_PVT_data_bass_subqmf_synthesis(db.state, &b.buffer, 1, db.re().data(), db.im().data());
    VEK_CPDP_PVT_data_bass_harmonic_generate(db.state, &db.params, 2, 1, db.re().data(), db.im().data());
    if (block >= 16)
      for (uint32_t i = 0; i < kSamples; ++i) out.emplace_back(db.re()[i], db.im()[i]);
  }
  const double f = f_slot / 8.0;
  // |z| = 2 within the interpolation's passband ripple; e = a.
  EXPECT_NEAR(to_db(amplitude(out, 2 * f)), to_db(a * 4.0), 0.6);
  EXPECT_NEAR(to_db(amplitude(out, 3 * f)), to_db(a * 8.0), 0.9);
  EXPECT_LT(to_db(amplitude(out, 4 * f)), to_db(a * 4.0) - 80.0);
  EXPECT_LT(to_db(amplitude(out, f)), to_db(a * 4.0) - 40.0);
}

// The compressor's formulas in double precision: level followers, static
// curve with its knee, the shared gain's attack and release and the make-up.
struct CompressorCase {
  const char* name;
  float threshold, ratio, knee, makeup, attack, release, smoothing;
  int32_t shift;
};

class DataBassCompressor : public ::testing::TestWithParam<CompressorCase> {};

TEST_P(DataBassCompressor, FollowsItsFormulasInDoublePrecision) {
  const CompressorCase& p = GetParam();
  constexpr uint32_t kChannels = 2;
  DataBass db(kChannels);
  db.params.threshold = p.threshold;
  db.params.ratio = p.ratio;
  db.params.knee = p.knee;
  db.params.makeup_gain = p.makeup;
  db.params.attack = p.attack;
  db.params.release = p.release;
  db.params.level_smoothing = p.smoothing;
  db.params.shift = p.shift;
  // Levels in steps over a wide range, channel 1 6 dB below channel 0 and
  // swapping every few blocks, so both channels lead the shared gain.
  std::vector<double> L(kChannels, 0.0);
  double G = 0.0;
  const double knee = p.knee, threshold = p.threshold, ratio = p.ratio, makeup = p.makeup, attack = p.attack,
               release = p.release, w = p.smoothing;
  const double k1 = knee / 512.0, k2 = (1.0 / knee) / 16.0;
  double worst = 0.0;
  uint32_t compressed = 0;
  for (uint32_t block = 0; block < 48; ++block) {
    const double level = std::pow(10.0, (-90.0 + 10.0 * static_cast<double>((block / 4) % 10)) / 20.0);
    std::vector<std::vector<cd>> in(kChannels);
    for (uint32_t c = 0; c < kChannels; ++c)
      for (uint32_t i = 0; i < kSamples; ++i) {
        const double a = level * ((c == 1) == ((block / 8) % 2 == 0) ? 0.5 : 1.0) * std::ldexp(1.0, -p.shift);
        const cd z = std::polar(a, 0.3 * i + c);
        db.re()[c * 6 * kSamples + i] = static_cast<float>(z.real());
        db.im()[c * 6 * kSamples + i] = static_cast<float>(z.imag());
        in[c].push_back(cd(db.re()[c * 6 * kSamples + i], db.im()[c * 6 * kSamples + i]));
      }
    VEK_CPDP_PVT_data_bass_dynamic_compressor(db.state, &db.params, kChannels, db.re().data(), db.im().data());
    for (uint32_t i = 0; i < kSamples; ++i) {
      double g = 0.048828125;
      for (uint32_t c = 0; c < kChannels; ++c) {
        L[c] = (1.0 - w) * std::abs(in[c][i] * std::ldexp(1.0, p.shift)) + w * L[c];
        const double l = L[c] >= 1e-05 ? std::log2(L[c]) * 0.03125 * 0.752575 : -0.390625;
        const double d = l - threshold * 0.5078125;
        double over;
        if (knee <= 0.0 || d >= k1 || d <= -k1) {
          over = d > 0.0 ? d * 0.125 : 0.0;
        } else {
          over = k2 * (k1 + d) * (k1 + d) * 256.0;
        }
        g = std::min(g, (1.0 / ratio - 1.0) * over);
      }
      const double coef = g < G ? attack : release;
      G = G * coef + g * (1.0 - coef);
      const double want = std::exp2((makeup * 0.06347656 + G) * 340.16544);
      if (want < 0.99 * std::exp2(makeup * 0.06347656 * 340.16544)) ++compressed;
      for (uint32_t c = 0; c < kChannels; ++c) {
        const double got = std::abs(cd(db.re()[c * 6 * kSamples + i], db.im()[c * 6 * kSamples + i])) / std::abs(in[c][i]);
        worst = std::max(worst, std::fabs(to_db(got) - to_db(want)));
      }
    }
  }
  EXPECT_LT(worst, 0.05);
  EXPECT_GT(compressed, 100u);  // the case reached the compressing range
}

// threshold in norm_log (-320 steps of 1/16 dB = -20 dB), ratio, knee in
// its own units (2 = the core's default), make-up, coefficients.
INSTANTIATE_TEST_SUITE_P(Cases, DataBassCompressor,
                         ::testing::Values(CompressorCase{"hard knee, instant", -0.4f, 4.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0},
                                           CompressorCase{"soft knee", -0.6f, 2.0f, 6.0f, 0.0f, 0.0f, 0.0f, 0.0f, 3},
                                           CompressorCase{"attack and release", -0.5f, 8.0f, 2.0f, 0.05f, 0.8465f,
                                                          0.9917f, 0.92f, 0},
                                           CompressorCase{"make-up and shift", -0.3f, 3.0f, 1.0f, -0.1f, 0.95f, 0.5f,
                                                          0.5f, 12}),
                         [](const auto& param_info) {
                           std::string n = param_info.param.name;
                           std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                           return n;
                         });

// Above the threshold and outside the knee the output level rises by 1/ratio
// of the input's rise: the curve's slope, measured on the output.
TEST(DataBassCompressor, AboveTheThresholdTheOutputRisesByOneOverTheRatio) {
  for (const float ratio : {2.0f, 4.0f, 8.0f}) {
    std::vector<double> out_db;
    for (const double in_db : {-20.0, -10.0}) {
      DataBass db(1);
      db.params.threshold = -1.5f;  // far below both levels
      db.params.ratio = ratio;
      const double a = std::pow(10.0, in_db / 20.0);
      for (uint32_t i = 0; i < kSamples; ++i) {
        db.re()[i] = static_cast<float>(a);
        db.im()[i] = 0.0f;
      }
      VEK_CPDP_PVT_data_bass_dynamic_compressor(db.state, &db.params, 1, db.re().data(), db.im().data());
      out_db.push_back(to_db(std::fabs(static_cast<double>(db.re()[kSamples - 1]))));
    }
    EXPECT_NEAR(out_db[1] - out_db[0], 10.0 / static_cast<double>(ratio), 0.01) << "ratio " << ratio;
  }
}

// The harmonic path's share of a block: the output minus the dry input 7
// slots earlier, as its energy.
class Added {
 public:
  void feed(BandBuffer& b, uint32_t block) {
    for (uint32_t s = 0; s < kSlots; ++s) {
      const uint32_t t = block * kSlots + s;
      for (uint32_t k = 0; k < kLength; ++k) {
        const zyl_cplx v = input(t, k);
        b.at(0, s)[k] = v;
        history_.push_back(v);
      }
    }
  }
  double energy(BandBuffer& b, uint32_t block) const {
    double e = 0.0;
    for (uint32_t s = 0; s < kSlots; ++s) {
      const uint32_t t = block * kSlots + s;
      for (uint32_t k = 0; k < kLength; ++k) {
        const zyl_cplx dry = t >= 7 ? history_[(t - 7) * kLength + k] : zyl_cplx{0.0f, 0.0f};
        e += std::norm(cd(b.at(0, s)[k].re, b.at(0, s)[k].im) - cd(dry.re, dry.im));
      }
    }
    return e;
  }
  // A tone in source band 0 that repeats every 4 blocks (16 slots).
  static zyl_cplx input(uint32_t t, uint32_t k) {
    if (k != 0) return {0.0f, 0.0f};
    const cd x = std::polar(0.01, 2.0 * std::numbers::pi * t / 16.0);
    return {static_cast<float>(x.real()), static_cast<float>(x.imag())};
  }

 private:
  std::vector<zyl_cplx> history_;
};

void harmonic_params(data_bass_params& p) {
  p.source_count = 1;
  for (uint32_t k = 1; k <= 3; ++k) p.source_gains[0][k] = 1.0f;
}

// Fade gains: the first mode after init runs at full level; a switch to 0
// fades the harmonics by 0.8988252 per block and stops them in the 65th
// block; a switch from 0 (once that fade has ended) to 2 fades them in as
// 1 - 0.8988252^n. The harmonic path needs 8 blocks to fill its filters and
// rings, so the fade-in is compared from its 9th block.
TEST(DataBassFade, FirstModeIsUnfadedAndSwitchesFadeOverSixtyFiveBlocks) {
  constexpr uint32_t kWarm = 8;
  // Amplitude ratio of each block's added signal to the same phase of the
  // steady blocks from steady_from on (the input repeats every 4 blocks).
  const auto ratios = [](const std::vector<int32_t>& modes, uint32_t steady_from) {
    DataBass d(1);
    harmonic_params(d.params);
    BandBuffer b(1, kSlots, 77, kLength);
    Added added;
    std::vector<double> e;
    for (uint32_t block = 0; block < modes.size(); ++block) {
      added.feed(b, block);
      d.process(&b.buffer, modes[block]);
      e.push_back(added.energy(b, block));
    }
    std::vector<double> r;
    for (uint32_t block = 0; block < modes.size(); ++block) r.push_back(std::sqrt(e[block] / e[steady_from + block % 4]));
    return r;
  };
  constexpr uint32_t kOff = 40, kOn = 80;  // switch blocks, multiples of 4
  std::vector<int32_t> on(kOn + 100, 2), off = on, in = on;
  for (uint32_t b = kOff; b < off.size(); ++b) off[b] = 0;
  for (uint32_t b = 0; b < kOn; ++b) in[b] = 0;
  const auto first = ratios(on, kWarm + 4);
  for (uint32_t b = kWarm; b < kOff; ++b) EXPECT_NEAR(first[b], 1.0, 1e-4) << "block " << b;
  const auto fall = ratios(off, kWarm + 4);
  for (uint32_t n = 1; n <= 64; ++n)
    EXPECT_NEAR(fall[kOff + n - 1], std::pow(kFade, n), 1e-4 * std::pow(kFade, n)) << "fade-out block " << n;
  for (uint32_t n = 65; n < 100; ++n) EXPECT_EQ(fall[kOff + n - 1], 0.0) << "fade-out block " << n;
  const auto rise = ratios(in, kOn + 80);
  for (uint32_t n = kWarm + 1; n <= 64; ++n)
    EXPECT_NEAR(rise[kOn + n - 1], 1.0 - std::pow(kFade, n), 1e-4) << "fade-in block " << n;
  for (uint32_t n = 66; n < 100; ++n) EXPECT_NEAR(rise[kOn + n - 1], 1.0, 1e-4) << "fade-in block " << n;
}

// A change of the gain shift (word 25) or of the source count (word 44)
// clears every memory: from then on the module runs as a fresh one.
TEST(DataBassChange, ShiftOrSourceCountChangeRunsOnAsAFreshModule) {
  struct Change {
    int32_t shift;
    uint32_t sources;
  };
  for (const Change change : {Change{3, 5}, Change{0, 6}}) {
    DataBass used(2), fresh(2);
    for (DataBass* d : {&used, &fresh}) {
      harmonic_params(d->params);
      d->params.source_count = 5;
      d->params.compressor_enable = 1;
      d->params.ratio = 2.0f;
      d->params.threshold = -0.5f;
      d->params.level_smoothing = 0.5f;
      d->params.mix_limit = 20;
      std::fill(std::begin(d->params.mix_gains), std::end(d->params.mix_gains), 1.0f);
    }
    BandBuffer x(2, kSlots, 77, kLength), y(2, kSlots, 77, kLength);
    for (uint32_t block = 0; block < 10; ++block) {
      x.fill_random(block, 0.01f);
      used.process(&x.buffer, 2);
    }
    used.params.shift = fresh.params.shift = change.shift;
    used.params.source_count = fresh.params.source_count = change.sources;
    for (uint32_t block = 10; block < 20; ++block) {
      x.fill_random(block, 0.01f);
      y.fill_random(block, 0.01f);
      used.process(&x.buffer, 2);
      fresh.process(&y.buffer, 2);
      const auto a = x.snapshot(), b = y.snapshot();
      ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(zyl_cplx)), 0) << "block " << block;
    }
  }
}

// The hybrid bands that take the harmonics for a mix start S and limit L.
struct MixCase {
  uint32_t start, limit;
  std::set<uint32_t> bands;
};

class DataBassMixing : public ::testing::TestWithParam<MixCase> {};

TEST_P(DataBassMixing, MixesTheBandsItsStartAndLimitAdmit) {
  const MixCase& p = GetParam();
  DataBass d(1);
  d.params.source_count = 6;
  for (auto& row : d.params.source_gains) std::fill(row + 1, row + 4, 1.0f);
  std::fill(std::begin(d.params.mix_gains), std::end(d.params.mix_gains), 1.0f);
  d.params.mix_start = p.start;
  d.params.mix_limit = p.limit;
  BandBuffer b(1, kSlots, 77, kLength);
  std::mt19937 gen(5);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  std::set<uint32_t> changed;
  std::vector<zyl_cplx> history;
  for (uint32_t block = 0; block < 12; ++block) {
    for (uint32_t s = 0; s < kSlots; ++s) {
      std::fill(b.at(0, s), b.at(0, s) + kLength, zyl_cplx{0.0f, 0.0f});
      b.at(0, s)[0] = zyl_cplx{noise(gen), noise(gen)};  // only band 0 carries the dry signal
      history.insert(history.end(), b.at(0, s), b.at(0, s) + kLength);
    }
    d.process(&b.buffer, 3);
    for (uint32_t s = 0; s < kSlots; ++s) {
      const uint32_t t = block * kSlots + s;
      if (t < 7) continue;
      for (uint32_t k = 0; k < kLength; ++k) {
        const zyl_cplx dry = history[(t - 7) * kLength + k];
        if (b.at(0, s)[k].re != dry.re || b.at(0, s)[k].im != dry.im) changed.insert(k);
      }
    }
  }
  EXPECT_EQ(changed, p.bands);
}

std::set<uint32_t> range(uint32_t from, uint32_t to) {
  std::set<uint32_t> r;
  for (uint32_t k = from; k <= to; ++k) r.insert(k);
  return r;
}

INSTANTIATE_TEST_SUITE_P(Cases, DataBassMixing,
                         ::testing::Values(MixCase{0, 0, {0, 1}}, MixCase{1, 0, {}}, MixCase{0, 6, range(0, 9)},
                                           MixCase{0, 40, range(0, 20)}, MixCase{1, 1, {2, 3}},
                                           MixCase{2, 3, {4, 5, 6}}, MixCase{3, 13, range(6, 15)},
                                           MixCase{12, 13, {15}}, MixCase{12, 30, range(15, 20)},
                                           MixCase{28, 30, {20}}, MixCase{29, 40, {}}));

// One Inf or NaN in a source band: the envelope and compressor followers
// start again, the output is finite again once the harmonic path's filters
// and rings have passed it on (14 blocks, about 75 ms at 48 kHz) and the
// harmonics come back to the level of a module that never saw it.
TEST(DataBassNonFinite, RecoversFromInfAndNaN) {
  for (const float bad : {INFINITY, NAN}) {
    DataBass hit(1), clean(1);
    for (DataBass* d : {&hit, &clean}) {
      harmonic_params(d->params);
      d->params.compressor_enable = 1;
      d->params.ratio = 2.0f;
      d->params.threshold = -1.0f;
      d->params.release = 0.99f;
      d->params.attack = 0.9f;
      d->params.level_smoothing = 0.9f;
    }
    BandBuffer x(1, kSlots, 77, kLength), y(1, kSlots, 77, kLength);
    Added ax, ay;
    for (uint32_t block = 0; block < 60; ++block) {
      ax.feed(x, block);
      ay.feed(y, block);
      if (block == 10) x.at(0, 2)[0].re = bad;
      hit.process(&x.buffer, 2);
      clean.process(&y.buffer, 2);
      if (block >= 24) {
        for (uint32_t s = 0; s < kSlots; ++s)
          for (uint32_t k = 0; k < kLength; ++k) {
            ASSERT_TRUE(std::isfinite(x.at(0, s)[k].re) && std::isfinite(x.at(0, s)[k].im)) << "block " << block;
          }
      }
      if (block >= 40) {
        EXPECT_NEAR(to_db(ax.energy(x, block)), to_db(ay.energy(y, block)), 0.1) << "block " << block;
      }
    }
  }
}

}  // namespace
