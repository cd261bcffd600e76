// The sub-band energy frame values against their closed forms in double, the
// clip-average energy, and the modulation spectrum against a double DFT.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "classifier_test_support.h"
#include "feature_tables.h"
#include "features/sub_band_energy.h"
#include "placement.h"

namespace {

using vek::test::CanaryBlock;
using vek::test::weighted_mean_deviation;

// The frames built here carry 77 magnitudes. Frame allocates 80 floats and leaves the last three
// at zero, and finish() sums the first 77.
constexpr uint32_t kBands = 77;
constexpr double kPi = 3.14159265358979323846;

// Frames are stored from slot first_clip_frame on, so with 30 and a clip length of 32 the first
// two frames land in slots 30 and 31 and the third wraps to slot 0. The band tables are picked by
// rate_row and must all come from the same row. The record holds pointers into those tables, so a
// test that wants other edges supplies its own array instead of writing through the pointer.
feature_setup_record core_setup(uint32_t rate_row = 0) {
  feature_setup_record r{};
  r.rate_row = rate_row;
  r.input_domain = 2;
  r.first_clip_frame = 30;
  r.update_interval = 2;
  r.clip_length = 32;
  r.guard_shift = 3;
  r.bass_band_count = VEK_CPDP_PVT_spec_bassband_bins_hcqmf_tab[rate_row];
  r.subband_edges = VEK_CPDP_PVT_spec_subband_bins_hcqmf_tab[rate_row];
  r.subband_reciprocals = VEK_CPDP_PVT_spec_subband_reciprocal_hcqmf_tab[rate_row];
  // Both weight tables and their inverse sums belong to 32-frame clips. A test that changes
  // clip_length to a longer clip has to replace the weight pointers too.
  r.hamming_weights = VEK_CPDP_PVT_hamming_weight_frm32_tab;
  r.step_weights = VEK_CPDP_PVT_step_weight_frm32_tab;
  r.long_rhythm_enable = 1;
  r.clip_weights_enable = 1;
  r.rap_enable = 1;
  r.hamming_inv_sum = VEK_CPDP_PVT_hamming_weight_frm32_inv_sum;
  r.step_inv_sum = VEK_CPDP_PVT_step_weight_frm32_inv_sum;
  return r;
}

// A spectrum frame whose magnitude sum is that of its mantissas, as the
// spectrum step writes it.
struct Frame {
  // The frame points at rows and rows[0] points at the data of v, so a copied or moved Frame would
  // still refer to the old object. Build each one in place and pass its address.
  std::vector<float> v = std::vector<float>(80, 0.0f);
  float* rows[1] = {nullptr};
  mi_spectrum_frame frame{};
  explicit Frame(int32_t magnitude_exponent) {
    rows[0] = v.data();
    frame.band_count = kBands;
    frame.sum_exponent = 7;
    frame.level_exponent = 7;
    frame.magnitude_exponent = magnitude_exponent;
    frame.magnitudes = rows;
  }
  // Call this after every change to v, since the sum is stored separately and would otherwise
  // describe the previous magnitudes. The factor 2^-7 matches sum_exponent and keeps the sum of 77
  // mantissas in [0, 1) below 77 / 128, about 0.6.
  void finish() {
    float sum = 0.0f;
    for (uint32_t j = 0; j < kBands; ++j) sum += v[j] * 0x1p-7f;
    frame.magnitude_sum = sum;
  }
  // Undoes the block exponent in double: a mantissa of 0.5 stands for 64 with magnitude exponent
  // 0, for 256 with -2 and for 1/64 with 12.
  double absolute(uint32_t j) const {
    return static_cast<double>(v[j]) * std::ldexp(1.0, 7 - frame.magnitude_exponent);
  }
};

// Owns the block that the state lives in. The vector has to stay declared before the pointer,
// because members are initialised in declaration order and init is handed the vector's data.
struct Sben {
  std::vector<uint8_t> memory = std::vector<uint8_t>(VEK_CPDP_PVT_sben_query_memory());
  sben_state* state;
  explicit Sben(const feature_setup_record& r, uint32_t offset = 0)
      : state(VEK_CPDP_PVT_sben_init(memory.data() + offset, &r)) {}
  // The frame ring is the state's first field: 48 slots of 20 values.
  const float* slot(uint32_t w) const { return reinterpret_cast<const float*>(state) + 20 * w; }
};

// Each case uses a fresh state, so its single frame is found in slot 30. The expected values are
// summed again from the absolute magnitudes and never read the library's own sums.
TEST(SubBandEnergyFrame, ValuesMatchClosedFormsOfTheAbsoluteMagnitudes) {
  struct Case {
    uint32_t rate_row;
    int32_t magnitude_exponent;
    uint32_t bass_bands;  // 0: the table's count
    bool empty_subband;   // sub-band 3 with equal edges
  };
  // The exponents run from -2 to 12, so the same mantissas are tried at absolute levels 2^14
  // apart, over rate rows 0 to 2.
  const Case cases[] = {{0, 0, 0, false}, {1, -2, 0, false}, {2, 12, 0, false},
                        {0, 5, 1, false}, {0, -1, 0, true},  {2, 3, 0, true}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (const Case& c : cases) {
    feature_setup_record r = core_setup(c.rate_row);
    // Eight sub-bands need nine edges. The copy leaves the shared table untouched and is declared
    // before the state, so it outlives it.
    uint32_t edges[9];
    std::memcpy(edges, r.subband_edges, sizeof edges);
    // Sub-band k covers edges[k] up to but not including edges[k + 1]. Equal edges therefore empty
    // sub-band 3, and its former bins are counted in sub-band 4, which now starts earlier.
    if (c.empty_subband) edges[4] = edges[3];
    r.subband_edges = edges;
    if (c.bass_bands != 0) r.bass_band_count = c.bass_bands;
    Sben sben(r);
    Frame f(c.magnitude_exponent);
    for (uint32_t j = 0; j < kBands; ++j) f.v[j] = u(rng);
    f.finish();
    VEK_CPDP_PVT_sben_frame_process(sben.state, &f.frame);
    // Layout of a record: 0 log of the total, 1 scaled total energy, 2 bass share, 3 log of the
    // bass, 4 to 11 the sub-band shares, 12 to 19 the scaled sub-band energies. The clip tests
    // index by the same positions.
    const float* got = sben.slot(30);

    double total = 0.0, bass = 0.0, band[8] = {};
    for (uint32_t j = 0; j < kBands; ++j) total += f.absolute(j);
    // Bass starts at band 1, so band 0 counts in the total but not in the bass. The maximum makes
    // a count of 0 behave like 1.
    for (uint32_t j = 1; j <= std::max(r.bass_band_count, 1u); ++j) bass += f.absolute(j);
    for (uint32_t k = 0; k < 8; ++k)
      for (uint32_t j = edges[k]; j < edges[k + 1]; ++j) band[k] += f.absolute(j);
    // Scale between absolute magnitudes and stored energies. With 77 mantissas of 0.5 and exponent
    // 0 the total is 77 * 64 = 4928, which gives an energy of 38.5 and a log value of ln(4929) /
    // 32, about 0.266.
    const double a = 0x1p-7;
    // The library's logarithm is a cubic: a few 1e-4 of ln / 64.
    EXPECT_NEAR(got[0], std::log(1.0 + total) / 32.0, 2e-4);
    EXPECT_NEAR(got[1], a * total, 1e-5 * a * total);
    EXPECT_NEAR(got[2], bass / total, 1e-5);
    EXPECT_NEAR(got[3], std::log(1.0 + bass) / 32.0, 2e-4);
    for (uint32_t k = 0; k < 8; ++k) {
      EXPECT_NEAR(got[4 + k], band[k] / total, 1e-5) << k;
      // The tolerance follows the total and not the sub-band, because a tolerance proportional to
      // an empty sub-band would be zero.
      EXPECT_NEAR(got[12 + k], a * band[k], 1e-5 * a * total) << k;
      const double energy = got[1];
      // Share times energy has to reproduce the stored sub-band energy, since the rhythm and
      // modulation references further down form sub-band magnitudes from that product.
      EXPECT_NEAR(static_cast<double>(got[4 + k]) * energy, got[12 + k], 1e-5 * energy) << k;
    }
    if (c.empty_subband) {
      // An empty sum must give exactly zero, so no tolerance is allowed here.
      EXPECT_EQ(got[4 + 3], 0.0f);
      EXPECT_EQ(got[12 + 3], 0.0f);
    }
  }
}

TEST(SubBandEnergyFrame, FramesFillSlotsFromTheFirstClipCountAndSilenceStoresZeros) {
  Sben sben(core_setup());
  Frame loud(0), silent(0);
  for (uint32_t j = 0; j < kBands; ++j) loud.v[j] = 0.5f;
  loud.finish();
  silent.finish();
  VEK_CPDP_PVT_sben_frame_process(sben.state, &loud.frame);    // slot 30
  VEK_CPDP_PVT_sben_frame_process(sben.state, &silent.frame);  // slot 31, W wraps
  VEK_CPDP_PVT_sben_frame_process(sben.state, &loud.frame);    // slot 0
  EXPECT_GT(sben.slot(30)[1], 0.0f);
  // The silent frame has a total of zero, so the shares would be 0 / 0 if they were divided
  // plainly. Comparing with zero also catches NaN, which equals nothing.
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(sben.slot(31)[i], 0.0f) << i;
  EXPECT_EQ(sben.slot(0)[1], sben.slot(30)[1]);
  EXPECT_EQ(sben.slot(1)[1], 0.0f);
  // The clip-average energy counts all 32 slots.
  const double energy = sben.slot(30)[1];
  // Two loud frames of energy 38.5 among 32 slots average to 77 / 32, about 2.41. The silent frame
  // and the 29 slots not yet written count as zeros in that mean.
  EXPECT_NEAR(VEK_CPDP_PVT_sben_get_norm_en(sben.state), 2.0 * energy / 32.0, 1e-6 * energy);
  VEK_CPDP_PVT_sben_reset(sben.state, 30);
  // An empty ring reports the floor 2^-32 instead of zero, which keeps a division by the average
  // finite.
  EXPECT_EQ(VEK_CPDP_PVT_sben_get_norm_en(sben.state), 0x1p-32f);
  EXPECT_EQ(sben.slot(0)[1], 0.0f);
}

// A frame spoilt by a non-finite band is stored as silence, so that no
// history keeps it.
TEST(SubBandEnergyFrame, ANonFiniteFrameIsStoredAsSilence) {
  for (float bad : {NAN, INFINITY}) {
    Sben sben(core_setup());
    Frame f(0);
    for (uint32_t j = 0; j < kBands; ++j) f.v[j] = 0.5f;
    f.v[7] = bad;
    // The bad band also spoils the frame's sum, so the frame step meets the non-finite value both
    // in the magnitudes and in magnitude_sum.
    f.finish();
    VEK_CPDP_PVT_sben_frame_process(sben.state, &f.frame);
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(sben.slot(30)[i], 0.0f) << bad << " " << i;
  }
}

TEST(SubBandEnergyFrame, ClipAverageOfShortClipsIsTheFloor) {
  for (uint32_t n : {0u, 1u}) {
    feature_setup_record r = core_setup();
    r.clip_length = n;
    // The start count drops to 0 as well, because the core's 30 would exceed a clip length of 0 or
    // 1. A loud frame is stored first, so the floor cannot be explained by silence.
    r.first_clip_frame = 0;
    Sben sben(r);
    Frame loud(0);
    for (uint32_t j = 0; j < kBands; ++j) loud.v[j] = 0.5f;
    loud.finish();
    VEK_CPDP_PVT_sben_frame_process(sben.state, &loud.frame);
    EXPECT_EQ(VEK_CPDP_PVT_sben_get_norm_en(sben.state), 0x1p-32f) << n;
  }
}

// |DFT_k(x)| / (32 mean(x)) for k = 1 .. 16, x zero-padded to `points`.
std::vector<double> modulation_reference(const std::vector<float>& x, uint32_t points) {
  double mean = 0.0;
  for (float v : x) mean += static_cast<double>(v);
  // The mean is taken over the real samples, not over the padded length, so padding 40 values to
  // 64 points does not lower it.
  mean /= static_cast<double>(x.size());
  std::vector<double> y(16);
  // Bin 0, the constant part, is left out and bin k goes to index k - 1. With 32 points bin 16 is
  // the alternating component; with 64 points it is a period of four frames.
  for (uint32_t k = 1; k <= 16; ++k) {
    std::complex<double> bin = 0.0;
    for (uint32_t t = 0; t < x.size(); ++t)
      bin += static_cast<double>(x[t]) * std::polar(1.0, -2.0 * kPi * k * t / points);
    // The factor stays 32 for every length and for both transform sizes. An all-zero input would
    // divide by zero here, so the zero trajectory is tested without this reference.
    y[k - 1] = std::abs(bin) / (32.0 * mean);
  }
  return y;
}

struct Modulation {
  std::vector<uint8_t> memory = std::vector<uint8_t>(VEK_CPDP_PVT_sben_modulation_query_memory());
  std::vector<uint8_t> scratch = std::vector<uint8_t>(VEK_CPDP_PVT_sben_modulation_query_scratch());
  sben_modulation_state* state;
  explicit Modulation(uint32_t n) : state(VEK_CPDP_PVT_sben_modulation_init(memory.data() + 1, n, 16)) {}
  // The process call receives bare pointers, so x must hold the n values given to the constructor.
  // The outputs start at -1, which no magnitude ratio can be, so a bin left unwritten fails the
  // comparison.
  std::vector<float> run(const std::vector<float>& x) {
    std::vector<float> y(16, -1.0f);
    VEK_CPDP_PVT_sben_modulation_process(state, x.data(), y.data(), scratch.data() + 3);
    return y;
  }
};

TEST(SubBandEnergyModulation, MatchesDoubleDftOverThirtyTwoTimesTheMean) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> u(0.1f, 2.0f);
  // 32 fills the short transform exactly, 20 is padded to 32 points, and 40 and 48 go to 64
  // points.
  for (uint32_t n : {32u, 40u, 48u, 20u}) {
    std::vector<float> x(n);
    for (float& v : x) v = u(rng);
    Modulation m(n);
    const std::vector<float> got = m.run(x);
    const std::vector<double> want = modulation_reference(x, n > 32 ? 64 : 32);
    for (uint32_t k = 0; k < 16; ++k) EXPECT_NEAR(got[k], want[k], 1e-5) << n << " " << k;
  }
}

TEST(SubBandEnergyModulation, AlternatingConstantAndZeroTrajectories) {
  Modulation m(32);
  std::vector<float> alternating(32), constant(32, 0.7f), zeros(32, 0.0f);
  for (uint32_t t = 0; t < 32; ++t) alternating[t] = t % 2 == 0 ? 1.0f : 3.0f;
  const std::vector<float> a = m.run(alternating);
  // The values 1 and 3 have mean 2 and the alternating sum has magnitude 16 * 3 - 16 * 1 = 32, so
  // bin 16 gives 32 / (32 * 2) = 0.5.
  EXPECT_NEAR(a[15], 0.5f, 1e-6);
  for (uint32_t k = 0; k < 15; ++k) EXPECT_NEAR(a[k], 0.0f, 1e-6) << k;
  // The constant fills all 32 points, so its other bins cancel. A padded constant would leak into
  // them and could not be tested this way.
  for (float v : m.run(constant)) EXPECT_NEAR(v, 0.0f, 1e-6);
  // Zero input has a zero mean as well; the result must be exactly 0 and not the NaN of 0 / 0.
  for (float v : m.run(zeros)) EXPECT_EQ(v, 0.0f);
}

// Runs `frames` random frames from the core's reset, a clip every two frames
// after the first two; returns the last clip's first range and the 32 newest
// frame records, oldest first (zeros before the first frame).
struct ClipRun {
  // Layout of the first range: 0 to 19 weighted means, 20 to 39 deviations, 40 to 46 and 47 to 53
  // means and deviations of sub-band differences, 54 to 57 clip rhythm, 58 to 185 modulation (8
  // sub-bands of 16 bins), 186 to 212 step-weighted deviations, 213 to 216 the 96-frame rhythm.
  // The fill of -9 marks values nobody has written.
  std::vector<float> out = std::vector<float>(217, -9.0f);
  // Positions 0 to 3 take the 256-frame rhythm and 4 to 27 the pause values.
  std::vector<float> second = std::vector<float>(28, -9.0f);
  std::vector<std::vector<double>> window;
};

ClipRun run_clips(uint32_t frames, int32_t magnitude_exponent, uint32_t seed, bool equal_frames = false) {
  Sben sben(core_setup());
  std::vector<uint8_t> scratch(VEK_CPDP_PVT_sben_query_scratch());
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // Thirty zero records stand for slots 0 to 29, which are empty when the first clip runs. With
  // two frames added the history holds exactly the 32 records the window needs, so frames must be
  // at least 2.
  std::vector<std::vector<double>> history(30, std::vector<double>(20, 0.0));
  ClipRun run;
  Frame f(magnitude_exponent);
  for (uint32_t frame = 1; frame <= frames; ++frame) {
    if (!equal_frames || frame == 1) {
      // The factor runs from 1 to 5 and shifts with the frame number, so the spectrum's shape
      // changes as well as its level. The draws depend on the seed but not on the exponent, which
      // lets two runs differ by a power of two alone.
      for (uint32_t j = 0; j < kBands; ++j) f.v[j] = u(rng) * (1.0f + static_cast<float>((frame * 7 + j) % 5));
      f.finish();
    }
    const uint32_t slot = (29 + frame) % 32;
    VEK_CPDP_PVT_sben_frame_process(sben.state, &f.frame);
    // Copied right after the frame step, because the slot is overwritten 32 frames later.
    history.emplace_back(sben.slot(slot), sben.slot(slot) + 20);
    if (frame % 2 == 0)
      VEK_CPDP_PVT_sben_clip_process(sben.state, run.out.data(), run.second.data(), scratch.data() + 5);
  }
  // The outputs belong to the last even frame, so an odd frame count would shift this window one
  // frame past them.
  run.window.assign(history.end() - 32, history.end());
  return run;
}

TEST(SubBandEnergyClip, StatisticsMatchDoubleWeightedOnesOfTheWindow) {
  // Two frames leave 30 empty records in the window; with 50 the ring has wrapped and the window
  // is frames 19 to 50.
  for (uint32_t frames : {2u, 50u}) {
    const ClipRun run = run_clips(frames, 1, 23);
    auto trajectory = [&run](auto value) {
      std::vector<double> x;
      for (const auto& v : run.window) x.push_back(value(v));
      return x;
    };
    // This is the plain mean over the clip, without the Hamming weights, and it normalises the
    // energy values. The total ends up scaled by 1 / (32 mean) and the sub-bands by 1 / (16 mean).
    double energy_mean = 0.0;
    for (const auto& v : run.window) energy_mean += v[1] / 32.0;
    const double q = 0.5 / energy_mean;
    // Checks one trajectory at three output positions: mean and deviation under the Hamming
    // weights, and the deviation under the step weights. The step-weighted mean is computed by the
    // helper but has no output to compare with.
    auto expect = [&run](const std::vector<double>& x, uint32_t mean_at, uint32_t dev_at, uint32_t step_at,
                         double scale) {
      double mean, dev, step_mean, step_dev;
      weighted_mean_deviation(x, VEK_CPDP_PVT_hamming_weight_frm32_tab, &mean, &dev);
      weighted_mean_deviation(x, VEK_CPDP_PVT_step_weight_frm32_tab, &step_mean, &step_dev);
      // Above 1 the tolerance grows with the mean, since a small deviation around a large mean
      // loses digits in float.
      const double tolerance = 1e-5 * std::max(1.0, std::fabs(mean * scale));
      EXPECT_NEAR(run.out[mean_at], mean * scale, tolerance) << mean_at;
      EXPECT_NEAR(run.out[dev_at], dev * scale, tolerance) << dev_at;
      EXPECT_NEAR(run.out[step_at], step_dev * scale, tolerance) << step_at;
    };
    for (uint32_t v : {0u, 2u, 3u}) expect(trajectory([v](const auto& r) { return r[v]; }), v, 20 + v, 193 + v, 1.0);
    expect(trajectory([](const auto& r) { return r[1]; }), 1, 21, 194, q / 16.0);
    for (uint32_t k = 0; k < 8; ++k) {
      expect(trajectory([k](const auto& r) { return r[4 + k]; }), 4 + k, 24 + k, 197 + k, 1.0);
      expect(trajectory([k](const auto& r) { return r[12 + k]; }), 12 + k, 32 + k, 205 + k, q / 8.0);
      std::vector<float> modulated;
      // The modulation input is share times energy, formed again from the record. It needs no
      // normalising factor, as the reference divides by the mean.
      for (const auto& r : run.window) modulated.push_back(static_cast<float>(r[4 + k] * r[1]));
      const std::vector<double> want = modulation_reference(modulated, 32);
      for (uint32_t b = 0; b < 16; ++b) EXPECT_NEAR(run.out[58 + 16 * k + b], want[b], 1e-5) << k << " " << b;
    }
    // Eight sub-bands have seven neighbouring differences, each the higher sub-band minus the
    // lower one.
    for (uint32_t i = 0; i < 7; ++i)
      expect(trajectory([i](const auto& r) { return r[13 + i] - r[12 + i]; }), 40 + i, 47 + i, 186 + i, q / 8.0);
  }
}

TEST(SubBandEnergyClip, EqualFramesGiveFrameValuesAndZeroSpread) {
  // Forty equal frames push all empty records out of the 32-frame window, so every trajectory is
  // constant and its weighted mean is the frame value itself.
  const ClipRun run = run_clips(40, 0, 31, true);
  const std::vector<double>& frame = run.window.back();
  for (uint32_t v : {0u, 2u, 3u}) EXPECT_NEAR(run.out[v], frame[v], 1e-6) << v;
  // The energy divided by 32 times its own mean is 1 / 32 whatever the level. The sub-band
  // energies likewise reduce to their share divided by 16.
  EXPECT_NEAR(run.out[1], 1.0 / 32.0, 1e-6);
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_NEAR(run.out[4 + k], frame[4 + k], 1e-6) << k;
    EXPECT_NEAR(run.out[12 + k], frame[4 + k] / 16.0, 1e-6) << k;
    for (uint32_t b = 0; b < 16; ++b) EXPECT_NEAR(run.out[58 + 16 * k + b], 0.0f, 1e-5) << k << " " << b;
  }
  for (uint32_t i = 20; i < 54; ++i) {
    if (i >= 40 && i < 47) continue;  // means of the sub-band differences
    EXPECT_NEAR(run.out[i], 0.0f, 1e-5) << i;
  }
  for (uint32_t i = 186; i < 213; ++i) EXPECT_NEAR(run.out[i], 0.0f, 1e-5) << i;
}

// Magnitudes times 2^j, also into loud frames with a negative magnitude
// exponent, keep every ratio, normalised energy, modulation output and the
// three rhythm blocks; the pause values may change through their absolute
// thresholds.
TEST(SubBandEnergyClip, ScalingTheMagnitudesKeepsRelativeStatistics) {
  // Against exponent 6 the magnitudes are scaled by 2^(6 - c): 256, 64, 8 and 1/64. The shared
  // seed keeps the mantissas the same.
  const ClipRun base = run_clips(44, 6, 41);
  for (int32_t c : {-2, 0, 3, 12}) {
    const ClipRun scaled = run_clips(44, c, 41);
    for (uint32_t i = 0; i < 217; ++i) {
      // These are the mean, deviation and step deviation of the two log values; ln(1 + x) does not
      // scale with x.
      if (i == 0 || i == 3 || i == 20 || i == 23 || i == 193 || i == 196) continue;  // log values move
      EXPECT_NEAR(scaled.out[i], base.out[i], 1e-5 * std::max(1.0, std::fabs(static_cast<double>(base.out[i])))) << c << " " << i;
    }
    for (uint32_t i : {0u, 1u, 2u, 3u, 14u, 15u, 16u, 17u})
      EXPECT_NEAR(scaled.second[i], base.second[i], 1e-5 * std::max(1.0, std::fabs(static_cast<double>(base.second[i])))) << c << " " << i;
  }
  // Without this check, positions left at -9 in both runs would pass as equal.
  for (uint32_t i : {54u, 55u, 56u, 57u, 213u, 214u, 215u, 216u}) EXPECT_NE(base.out[i], -9.0f) << i;
  for (float v : base.second) EXPECT_NE(v, -9.0f);
}

// With the pause process and the long-term rhythm, for the core's 32-frame
// clips and the longest clips of 48 frames (unweighted).
TEST(SubBandEnergyClip, ClipStepStaysInsideItsScratchAtAnyAlignment) {
  for (uint32_t n : {32u, 48u}) {
    feature_setup_record r = core_setup();
    if (n != 32) {
      r.clip_length = n;
      // The first clip then still comes after two frames, as with the core's 30 of 32.
      r.first_clip_frame = n - 2;
      // The weight tables hold 32 entries, so a 48-frame clip must not read them.
      r.hamming_weights = r.step_weights = nullptr;
    }
    Frame f(2);
    for (uint32_t j = 0; j < kBands; ++j) f.v[j] = 0.25f + 0.01f * static_cast<float>(j);
    f.finish();
    std::vector<float> out(217), second(28);
    for (uint32_t offset = 0; offset < 32; ++offset) {
      // A new state for each offset makes the first clip and two later ones run at every scratch
      // placement.
      Sben sben(r);
      CanaryBlock scratch(VEK_CPDP_PVT_sben_query_scratch(), offset);
      for (uint32_t frame = 0; frame < 6; ++frame) {
        f.v[frame % 8] = frame % 3 == 0 ? 0.9f : 0.1f;
        f.finish();
        VEK_CPDP_PVT_sben_frame_process(sben.state, &f.frame);
        if (frame % 2 == 1) VEK_CPDP_PVT_sben_clip_process(sben.state, out.data(), second.data(), scratch.data());
      }
      EXPECT_TRUE(scratch.intact()) << n << " " << offset;
    }
  }
}

// The rhythm and pause inputs, traced frame by frame from the stored frame
// records: bass and sub-band 6 magnitudes, the energy of sub-bands 1 and 2
// and of sub-bands 3 to 6.
struct RhythmTrace {
  std::vector<float> bass, subband6, low_pair, mid_group;
  // Takes a record while it is still in the ring. Magnitudes are share times energy, and the
  // additions are grouped on purpose: the results are compared exactly later, and float sums in
  // another order can differ in the last bit.
  void add(const float* v) {
    bass.push_back(v[2] * v[1]);
    subband6.push_back(v[10] * v[1]);
    low_pair.push_back((v[5] + v[6]) * v[1]);
    mid_group.push_back(((v[7] + v[8]) + (v[9] + v[10])) * v[1]);
  }
  // The rhythm of the newest n values of both magnitude trajectories, zeros
  // before the first frame.
  std::vector<float> rhythm(uint32_t n) const {
    std::vector<float> a(n, 0.0f), b(n, 0.0f), out(4), scratch(1025);
    // With fewer than n frames recorded, the values are aligned to the end, so the newest is last
    // and the zeros come first.
    const size_t have = std::min<size_t>(n, bass.size());
    std::copy(bass.end() - static_cast<std::ptrdiff_t>(have), bass.end(), a.end() - static_cast<std::ptrdiff_t>(have));
    std::copy(subband6.end() - static_cast<std::ptrdiff_t>(have), subband6.end(),
              b.end() - static_cast<std::ptrdiff_t>(have));
    VEK_CPDP_PVT_sben_rhythm_calc(a.data(), b.data(), static_cast<int32_t>(n), out.data(), scratch.data());
    return out;
  }
};

// The clip rhythm comes from the clip's 32 frames, the long-term rhythm from
// the newest 96 and 256 frames, and the pause process sees the two newest
// frames of every clip.
TEST(SubBandEnergyClip, RhythmBlocksAndPauseValuesSeeTheNewestFrames) {
  Sben sben(core_setup());
  std::vector<uint8_t> scratch(VEK_CPDP_PVT_sben_query_scratch());
  std::vector<uint8_t> pause_memory(VEK_CPDP_PVT_sben_rap_query_memory()), pause_scratch(VEK_CPDP_PVT_sben_rap_query_scratch());
  // A second pause state runs beside the one inside the clip step. It carries history, so it must
  // be fed the same two frames at each clip from the first on.
  sben_rap_state* pause = VEK_CPDP_PVT_sben_rap_init(pause_memory.data());
  std::vector<float> out(217), second(28), want(28);
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  RhythmTrace trace;
  Frame f(3);
  for (uint32_t frame = 1; frame <= 300; ++frame) {
    const float beat = frame % 6 == 0 ? 4.0f : 1.0f;
    // Every sixth frame is four times louder below band 30, which gives the rhythm a beat. Ten
    // frames in each 50 are a hundred times quieter, which gives the pause process low frames. 300
    // frames are enough to fill the 256-frame history and drop its oldest values.
    for (uint32_t j = 0; j < kBands; ++j) f.v[j] = u(rng) * (j < 30 ? beat : 1.0f) * (frame % 50 < 10 ? 0.01f : 1.0f);
    f.finish();
    VEK_CPDP_PVT_sben_frame_process(sben.state, &f.frame);
    trace.add(sben.slot((29 + frame) % 32));
    if (frame % 2 != 0) continue;
    VEK_CPDP_PVT_sben_clip_process(sben.state, out.data(), second.data(), scratch.data());
    // Index of the older of the two newest frames; the pause process reads it and the one after
    // it.
    const size_t newest = trace.bass.size() - 2;
    VEK_CPDP_PVT_sben_rap_process(pause, &trace.low_pair[newest], &trace.mid_group[newest], 2, want.data(),
                                  pause_scratch.data());
  }
  const std::vector<float> clip = trace.rhythm(32), recent = trace.rhythm(96), all = trace.rhythm(256);
  for (uint32_t i = 0; i < 4; ++i) {
    // Exact equality is possible because both sides run the same rhythm function on the same
    // floats.
    EXPECT_EQ(out[54 + i], clip[i]) << i;
    EXPECT_EQ(out[213 + i], recent[i]) << i;
    EXPECT_EQ(second[i], all[i]) << i;
  }
  EXPECT_GT(second[4], 0.0f);  // the quiet stretches are low frames
  for (uint32_t i = 4; i < 28; ++i) EXPECT_EQ(second[i], want[i]) << i;
}

// A frame-number ramp in the bass and a falling one in sub-band 6: after 200
// clips (400 frames) positions 0 to 223 hold frames 147 to 370, and 224 to
// 255 the last clip's frames 369 to 400, which the next clip rewrites.
TEST(SubBandEnergyClip, LongHistoriesHoldTheFramesInTimeOrderAfter200Clips) {
  Sben sben(core_setup());
  std::vector<uint8_t> scratch(VEK_CPDP_PVT_sben_query_scratch());
  std::vector<float> out(217), second(28);
  Frame f(0);  // magnitude = mantissa
  for (uint32_t frame = 1; frame <= 400; ++frame) {
    // Band 1 lies in the bass and the test expects band 23 in sub-band 6 of rate row 0, so each
    // history carries its own ramp. Band 50 adds constant energy outside both.
    f.v[1] = static_cast<float>(frame) / 512.0f;
    f.v[23] = static_cast<float>(1000 - frame) / 512.0f;
    f.v[50] = 1.0f;
    f.finish();
    VEK_CPDP_PVT_sben_frame_process(sben.state, &f.frame);
    if (frame % 2 == 0) VEK_CPDP_PVT_sben_clip_process(sben.state, out.data(), second.data(), scratch.data());
  }
  for (uint32_t j = 0; j < 256; ++j) {
    // Position 223 holds frame 370 and position 224 frame 369, so frames 369 and 370 appear twice:
    // at 222 and 223 in the history, and at 224 and 225 in the last clip's part.
    const double frame = j < 224 ? 147.0 + j : 145.0 + j;
    EXPECT_NEAR(sben.state->long_bass[j], frame / 512.0, 1e-6 * frame) << j;
    EXPECT_NEAR(sben.state->long_subband6[j], (1000.0 - frame) / 512.0, 1e-6 * (1000.0 - frame)) << j;
  }
}

// A first clip after 16 frames: slots 2 to 15 take the records of slots 29
// down to 16, slots 0 and 1 stay empty, and only the first clip mirrors.
TEST(SubBandEnergyClip, HalfFilledStartMirrorsTheNewerHalfOnce) {
  feature_setup_record r = core_setup();
  r.first_clip_frame = 16;
  Sben sben(r);
  std::vector<uint8_t> scratch(VEK_CPDP_PVT_sben_query_scratch());
  std::vector<float> out(217), second(28);
  Frame f(2);
  for (uint32_t frame = 0; frame < 16; ++frame) {
    // The pattern moves by five places per frame, so neighbouring slots differ and a mirror
    // shifted by one slot would be noticed.
    for (uint32_t j = 0; j < kBands; ++j) f.v[j] = 0.1f + 0.01f * static_cast<float>((frame * 5 + j) % 13);
    f.finish();
    VEK_CPDP_PVT_sben_frame_process(sben.state, &f.frame);  // slots 16 to 31
  }
  VEK_CPDP_PVT_sben_clip_process(sben.state, out.data(), second.data(), scratch.data());
  // Slot 2 pairs with slot 29 and slot 15 with slot 16, so the copy runs backwards in time from
  // the middle of the ring.
  for (uint32_t slot = 2; slot < 16; ++slot)
    for (uint32_t i = 0; i < 20; ++i) ASSERT_EQ(sben.slot(slot)[i], sben.slot(31 - slot)[i]) << slot << " " << i;
  for (uint32_t slot = 0; slot < 2; ++slot)
    for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(sben.slot(slot)[i], 0.0f) << slot << " " << i;
  // Copied by value, since a pointer into the ring would compare the slot with itself after the
  // next clip.
  std::vector<float> slot2(sben.slot(2), sben.slot(2) + 20);
  for (uint32_t frame = 0; frame < 2; ++frame) VEK_CPDP_PVT_sben_frame_process(sben.state, &f.frame);  // slots 0, 1
  VEK_CPDP_PVT_sben_clip_process(sben.state, out.data(), second.data(), scratch.data());
  EXPECT_EQ(std::vector<float>(sben.slot(2), sben.slot(2) + 20), slot2);
}

// Outputs that a switched-off step does not compute keep the vector's values.
TEST(SubBandEnergyClip, SwitchedOffRhythmAndPauseKeepTheirOutputs) {
  struct Case {
    uint32_t long_rhythm, pause;
  };
  for (const Case& c : {Case{0, 1}, Case{1, 0}, Case{0, 0}}) {
    feature_setup_record r = core_setup();
    r.long_rhythm_enable = c.long_rhythm;
    r.rap_enable = c.pause;
    Sben sben(r);
    std::vector<uint8_t> scratch(VEK_CPDP_PVT_sben_query_scratch());
    // The buffers are not refilled between the 20 clips, so a write by a switched-off step in an
    // earlier clip would still show.
    std::vector<float> out(217, -9.0f), second(28, -9.0f);
    Frame f(1);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (uint32_t frame = 1; frame <= 40; ++frame) {
      for (uint32_t j = 0; j < kBands; ++j) f.v[j] = u(rng);
      f.finish();
      VEK_CPDP_PVT_sben_frame_process(sben.state, &f.frame);
      if (frame % 2 == 0) VEK_CPDP_PVT_sben_clip_process(sben.state, out.data(), second.data(), scratch.data());
    }
    // The 96-frame rhythm in the first range needs the long rhythm alone, while the 256-frame
    // rhythm in the second range needs the pause switch as well. With {1, 0} the former is written
    // and the latter keeps -9.
    const bool long_term = c.long_rhythm != 0, both = long_term && c.pause != 0;
    for (uint32_t i = 0; i < 4; ++i) {
      // The rhythm of the clip itself depends on neither switch.
      EXPECT_NE(out[54 + i], -9.0f) << i;
      EXPECT_EQ(out[213 + i] != -9.0f, long_term) << c.long_rhythm << c.pause << " " << i;
      EXPECT_EQ(second[i] != -9.0f, both) << c.long_rhythm << c.pause << " " << i;
    }
    for (uint32_t i = 4; i < 28; ++i) EXPECT_EQ(second[i] != -9.0f, c.pause != 0) << c.long_rhythm << c.pause << " " << i;
  }
}

TEST(SubBandEnergyMemory, BlockAndScratchStayInsideTheirQueriedBytes) {
  // Exact sizes, so a change to a state's layout or padding shows up here. The clip output size is
  // the 217 floats of the first range at four bytes each.
  EXPECT_EQ(VEK_CPDP_PVT_sben_query_memory(), 8109u);
  EXPECT_EQ(VEK_CPDP_PVT_sben_modulation_query_memory(), 23u);
  EXPECT_EQ(VEK_CPDP_PVT_sben_query_clip_mem(), 868u);
  const feature_setup_record r = core_setup();
  Frame f(2);
  for (uint32_t j = 0; j < kBands; ++j) f.v[j] = 0.25f + 0.01f * static_cast<float>(j);
  f.finish();
  // The longest clip takes the 64-point transform, and the single 2 keeps the input from being
  // constant.
  std::vector<float> x(48, 1.0f), y(16);
  x[3] = 2.0f;
  for (uint32_t offset = 0; offset < 32; ++offset) {
    CanaryBlock memory(VEK_CPDP_PVT_sben_query_memory(), offset % 8);
    CanaryBlock scratch(VEK_CPDP_PVT_sben_modulation_query_scratch(), offset);
    sben_state* s = VEK_CPDP_PVT_sben_init(memory.data(), &r);
    // Forty frames from slot 30 wrap the 32-slot ring, so every slot is written at each placement.
    for (uint32_t frame = 0; frame < 40; ++frame) VEK_CPDP_PVT_sben_frame_process(s, &f.frame);
    EXPECT_GT(VEK_CPDP_PVT_sben_get_norm_en(s), 0x1p-32f);
    VEK_CPDP_PVT_sben_reset(s, 30);
    // Reset and close run before the blocks are examined, so their writes are covered too. The
    // memory still belongs to the test's block after close.
    VEK_CPDP_PVT_sben_close(s);
    CanaryBlock modulation(VEK_CPDP_PVT_sben_modulation_query_memory(), offset % 8);
    sben_modulation_state* m = VEK_CPDP_PVT_sben_modulation_init(modulation.data(), 48, 16);
    VEK_CPDP_PVT_sben_modulation_process(m, x.data(), y.data(), scratch.data());
    VEK_CPDP_PVT_sben_modulation_close(m);
    EXPECT_TRUE(memory.intact()) << offset;
    EXPECT_TRUE(scratch.intact()) << offset;
    EXPECT_TRUE(modulation.intact()) << offset;
  }
  // Null states must be accepted by reset and both close functions; the test passes if these calls
  // return.
  VEK_CPDP_PVT_sben_reset(nullptr, 30);
  VEK_CPDP_PVT_sben_close(nullptr);
  VEK_CPDP_PVT_sben_modulation_close(nullptr);
}

}  // namespace
