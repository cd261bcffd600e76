// The cepstral features against double-precision references: the mel filter
// bank's rule, the cosine transform of the log filter energies, the deltas
// and flux of recorded rows, and the weighted clip statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "classifier_test_support.h"
#include "feature_tables.h"
#include "features/cepstrum.h"

namespace {

using vek::test::CanaryBlock;
using vek::test::weighted_mean_deviation;
using Row = std::array<double, 8>;

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kBands = 77;

double mel(double f) { return 2595.0 * std::log10(1.0 + f / 700.0); }

double band_centre(uint32_t b, double fs) {
  // Band centres in units of fs / 128, which is 375 Hz at 48 kHz. The low bands are narrower, and
  // some pairs share a centre and therefore get equal filter weights. From band 16 on the centres
  // are one unit apart: 3.5 units, or 1312.5 Hz, for band 16.
  static const double low[16] = {0.125, 0.125, 0.375, 0.375, 0.625, 0.75, 0.875, 1.125,
                                 1.25,  1.375, 1.75,  1.75,  2.25,  2.25, 2.75,  3.25};
  return (b < 16 ? low[b] : b - 12.5) * fs / 128.0;
}

double phi(uint32_t b, uint32_t rate_row) {
  static const double rates[3] = {48000.0, 44100.0, 32000.0};
  // Position on a mel axis where 8 kHz lies at 20. Filter k rises from k to its peak at k + 1 and
  // falls to zero at k + 2. Band 0 at 48 kHz lies at about 0.514, which is its weight in filter 0.
  return 20.0 * mel(band_centre(b, rates[rate_row])) / mel(8000.0);
}

// The weight of band b in filter k as the filter entry stores it (0 outside).
double stored_weight(uint32_t row, uint32_t k, uint32_t b) {
  const mfcc_filter_entry& e = VEK_CPDP_PVT_mfcc_filter_hcqmf_tab[row][k];
  // Bands outside the stored range read as 0, so a band wrongly left out of an entry shows up as a
  // missing weight in the rule test.
  return b >= e.first_band && b < e.first_band + e.band_count ? static_cast<double>(e.weights[b - e.first_band]) : 0.0;
}

TEST(CepstrumTables, PrintedRowsMatchWithinTolerance) {
  struct Case {
    uint32_t row, filter, first, count;
    std::vector<double> weights;
  };
  // Each list ends in a weight of 0 that is included in the entry's band count. Bands 2 and 3 of
  // the first row show the overlap: 0.5471 in filter 0 and 0.4529 in filter 1 add up to 1.
  const Case cases[] = {
      {0, 0, 0, 5, {0.51442486, 0.51442486, 0.54709983, 0.54709983, 0}},
      {0, 1, 2, 5, {0.4529002, 0.4529002, 0.70795411, 0.31946665, 0}},
      {0, 18, 29, 6, {0.14591327, 0.56667352, 0.96624714, 0.65333539, 0.29032218, 0}},
      {2, 18, 37, 9, {0.073564403, 0.35908121, 0.63468295, 0.90103328, 0.8412661, 0.59167016, 0.34968197, 0.1148597, 0}},
  };
  for (const Case& c : cases) {
    const mfcc_filter_entry& e = VEK_CPDP_PVT_mfcc_filter_hcqmf_tab[c.row][c.filter];
    EXPECT_EQ(e.first_band, c.first);
    ASSERT_EQ(e.band_count, c.count);
    for (uint32_t m = 0; m < c.count; ++m) EXPECT_NEAR(e.weights[m], c.weights[m], 3e-6) << c.row << "/" << c.filter;
    // Unused places up to the tenth weight must be exactly zero, not just small.
    for (uint32_t m = c.count; m < 10; ++m) EXPECT_EQ(e.weights[m], 0.0f);
  }
}

// Every band's weights over the 19 filters add up to the triangles' envelope:
// 1 between the second and the twentieth mel point, rising and falling at the
// ends, 0 above 8 kHz; so no positive weight is missing from a filter.
TEST(CepstrumTables, FilterWeightsFollowTheMelRuleAndNeighboursSumToOne) {
  for (uint32_t row = 0; row < 3; ++row) {
    for (uint32_t b = 0; b < kBands; ++b) {
      const double p = phi(b, row);
      const double envelope = std::clamp(std::min(p, 20.0 - p), 0.0, 1.0);
      double total = 0.0;
      for (uint32_t k = 0; k < 19; ++k) {
        const double w = stored_weight(row, k, b);
        // The triangle of filter k at position p. For p = 3.3 filter 2 gets 0.7 and filter 3 gets
        // 0.3, and the other filters get nothing.
        EXPECT_NEAR(w, std::max(0.0, std::min(p - k, k + 2 - p)), 3e-7) << row << " " << k << " " << b;
        total += w;
      }
      EXPECT_NEAR(total, envelope, 1e-6) << row << " " << b;
    }
  }
}

TEST(CepstrumTables, CosineTableIsOneScaledPeriod) {
  for (uint32_t i = 0; i < 76; ++i)
    EXPECT_NEAR(VEK_CPDP_PVT_mdct_cos_tab[i], std::sqrt(8.0 / 19.0) * std::cos(kPi * i / 38.0), 6e-8) << i;
  // Checked exactly because the computed cosine of pi / 2 is not quite zero in double precision,
  // while the table has to hold a true 0.
  EXPECT_EQ(VEK_CPDP_PVT_mdct_cos_tab[19], 0.0f);
  EXPECT_EQ(VEK_CPDP_PVT_mdct_cos_tab[38], -VEK_CPDP_PVT_mdct_cos_tab[0]);
}

// A frame of band mantissas with its level and magnitude exponents.
struct Frame {
  // A few entries longer than the 77 bands in use; the rest stay zero.
  std::vector<float> v = std::vector<float>(80, 0.0f);
  float* rows[1] = {nullptr};
  mi_spectrum_frame frame{};
  Frame(uint32_t level, int32_t magnitude) {
    rows[0] = v.data();
    frame.band_count = kBands;
    frame.level_exponent = level;
    frame.magnitude_exponent = magnitude;
    // frame points at rows, and rows points at v, all inside this object. Copying a Frame would
    // leave the copy referring to the original's data, so it is passed by reference.
    frame.magnitudes = rows;
  }
};

// Coefficients 1 to 8 of the DCT-II of ln(sum M w + 1e-5) / 128, scaled by
// sqrt(8/19), doubled and clamped to [-1, 1].
Row reference_coefficients(const Frame& f, uint32_t row) {
  // A band's value is its mantissa times 2^(level - magnitude): level 7 with magnitude -2 scales
  // by 512, with magnitude 12 by 1/32.
  const double scale = std::ldexp(1.0, static_cast<int>(f.frame.level_exponent) - f.frame.magnitude_exponent);
  double log_energy[19];
  for (uint32_t k = 0; k < 19; ++k) {
    double e = 0.0;
    for (uint32_t b = 0; b < kBands; ++b) e += static_cast<double>(f.v[b]) * scale * stored_weight(row, k, b);
    // The 1e-5 keeps the logarithm finite for an empty filter. In silence all 19 energies are then
    // equal and their cosine sums vanish, so the coefficients are 0.
    log_energy[k] = std::log(e + 1e-5) / 128.0;
  }
  Row c{};
  for (uint32_t j = 0; j < 8; ++j) {
    double sum = 0.0;
    // j + 1 skips the constant term of the transform, so overall loudness alone does not move the
    // coefficients.
    for (uint32_t k = 0; k < 19; ++k) sum += log_energy[k] * std::cos(kPi * (2 * k + 1) * (j + 1) / 38.0);
    // Clamping comes before doubling, which makes the limits exactly -1 and 1.
    c[j] = 2.0 * std::clamp(sum * std::sqrt(8.0 / 19.0), -0.5, 0.5);
  }
  return c;
}

feature_setup_record core_setup(uint32_t rate_row = 0) {
  feature_setup_record r{};
  r.rate_row = rate_row;
  r.input_domain = 2;
  // Thirty of the 32 slots count as passed at the start, so the first clip is due after two frames
  // and sees 30 zero rows.
  r.first_clip_frame = 30;
  r.update_interval = 2;
  r.clip_length = 32;
  // The weight tables and the inverse sums below belong to a clip length of 32. Tests with another
  // length set the table pointers to null and get unweighted statistics.
  r.hamming_weights = VEK_CPDP_PVT_hamming_weight_frm32_tab;
  r.step_weights = VEK_CPDP_PVT_step_weight_frm32_tab;
  // Switches the delta statistics: at 0 the delta output is not written at all.
  r.clip_weights_enable = 1;
  r.hamming_inv_sum = VEK_CPDP_PVT_hamming_weight_frm32_inv_sum;
  r.step_inv_sum = VEK_CPDP_PVT_step_weight_frm32_inv_sum;
  return r;
}

// Both states in their own memory (off an 8-byte boundary), with scratch.
struct Cepstrum {
  // The buffers are declared before the state pointers because members are initialised in
  // declaration order and both init calls need the memory to exist.
  std::vector<uint8_t> memory, flux_memory, scratch;
  mfcc_state* state;
  mfcc_flux_state* flux;
  explicit Cepstrum(const feature_setup_record& r)
      : memory(VEK_CPDP_PVT_mfcc_query_memory() + 3),
        flux_memory(VEK_CPDP_PVT_mfcc_flux_query_memory() + 5),
        scratch(VEK_CPDP_PVT_mfcc_query_scratch()),
        state(VEK_CPDP_PVT_mfcc_init(memory.data() + 3, &r)),
        flux(VEK_CPDP_PVT_mfcc_flux_init(flux_memory.data() + 5, &r)) {}
  // The flux step takes the row the cepstral step has just written, so the order is fixed. Both
  // use the same scratch, one after the other.
  Row frame(const Frame& f) {
    VEK_CPDP_PVT_mfcc_frame_process(state, &f.frame, scratch.data());
    const float* row = VEK_CPDP_PVT_mfcc_get_current_mfcc(state);
    VEK_CPDP_PVT_mfcc_flux_frame_process(flux, row, scratch.data());
    Row out;
    for (uint32_t j = 0; j < 8; ++j) out[j] = row[j];
    return out;
  }
};

void fill_random(Frame& f, std::mt19937& rng, float tilt) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  // Only the 77 bands are filled. With tilt 2 the upper bands underflow to zero in float, which
  // puts the high filters on the logarithm's floor.
  for (uint32_t b = 0; b < kBands; ++b) f.v[b] = u(rng) * std::exp(-tilt * static_cast<float>(b));
}

TEST(CepstrumFrame, CoefficientsMatchDoubleTransformOfLogFilterEnergies) {
  struct Case {
    uint32_t rate_row;
    int32_t magnitude_exponent;
    float tilt;   // spectral slope over the bands
    bool silent;
  };
  // The exponents give scales of 128, 512, 1/32 and 4, and the silent cases repeat two of them
  // with all bands at zero.
  const Case cases[] = {{0, 0, 0.0f, false}, {1, -2, 0.05f, false}, {2, 12, 0.2f, false},
                        {0, 5, 2.0f, false}, {0, -2, 0.0f, true},   {2, 12, 0.0f, true}};
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    Cepstrum cep(core_setup(c.rate_row));
    Frame f(7, c.magnitude_exponent);
    if (!c.silent) fill_random(f, rng, c.tilt);
    const Row got = cep.frame(f);
    const Row want = reference_coefficients(f, c.rate_row);
    for (uint32_t j = 0; j < 8; ++j) {
      EXPECT_NEAR(got[j], want[j], 2e-4) << c.rate_row << " " << c.magnitude_exponent << " " << j;
      EXPECT_LE(std::fabs(got[j]), 1.0);
      if (c.silent) {
        EXPECT_NEAR(got[j], 0.0, 1e-6);
      }
    }
  }
}

TEST(CepstrumFrame, SteepSpectrumSaturatesTheFirstCoefficient) {
  Cepstrum cep(core_setup());
  Frame f(7, -2);
  // Full-scale low bands and silent high ones: the lower half of the filters
  // lies far above the floor, the upper half on it.
  for (uint32_t band = 0; band < 17; ++band) f.v[band] = 1.0f;
  const Row got = cep.frame(f);
  // Exact, since a clamped 0.5 is doubled without rounding.
  EXPECT_EQ(got[0], 1.0);
  EXPECT_EQ(reference_coefficients(f, 0)[0], 1.0);
}

TEST(CepstrumFrame, PcmDomainHasNoFiltersAndWritesZeros) {
  feature_setup_record r = core_setup();
  r.input_domain = 1;
  Cepstrum cep(r);
  Frame f(7, 0);
  std::mt19937 rng(5);
  fill_random(f, rng, 0.0f);
  // With no filters each energy is the same floor value, so the transform leaves only rounding
  // noise, hence the tolerance.
  for (double x : cep.frame(f)) EXPECT_NEAR(x, 0.0, 1e-6);
}

TEST(CepstrumFrame, CurrentRowAfterTheLastSlotIsThatSlot) {
  feature_setup_record r = core_setup();
  r.first_clip_frame = 31;  // the next frame goes to slot N - 1 and W wraps to 0
  Cepstrum cep(r);
  Frame f(7, 0);
  std::mt19937 rng(9);
  fill_random(f, rng, 0.1f);
  const Row want = reference_coefficients(f, 0);
  VEK_CPDP_PVT_mfcc_frame_process(cep.state, &f.frame, cep.scratch.data());
  // The write position is 0 again at this point, so the current row has to be found by stepping
  // back across the end of the ring.
  const float* row = VEK_CPDP_PVT_mfcc_get_current_mfcc(cep.state);
  for (uint32_t j = 0; j < 8; ++j) EXPECT_NEAR(row[j], want[j], 2e-4);
  // The next frame goes to slot 0, the row the first one did not touch.
  VEK_CPDP_PVT_mfcc_frame_process(cep.state, &f.frame, cep.scratch.data());
  // Rows lie one after the other with 8 floats each, so slot 0 plus 31 rows is the address
  // returned before.
  EXPECT_EQ(VEK_CPDP_PVT_mfcc_get_current_mfcc(cep.state) + 31 * 8, row);
}

double flux_reference(const Row& x, const Row& p) {
  double d = 0.0, s = 0.0;
  for (uint32_t j = 0; j < 8; ++j) {
    d += std::fabs(x[j] - p[j]);
    s += x[j] * x[j] + p[j] * p[j];
  }
  // Two zero rows would divide 0 by 0 and are defined as no change. The quotient cannot exceed 1
  // mathematically, since the summed distance is at most 4 * sqrt(s), so the limit only removes
  // rounding excess.
  return s == 0.0 ? 0.0 : std::min(1.0, d / (4.0 * std::sqrt(s)));
}

struct Outputs {
  // The fill value -7 marks entries that no clip step has written. The three sizes, 45, 48 and 3
  // floats, match the 180, 192 and 12 bytes that the memory test queries.
  std::vector<float> cepstral = std::vector<float>(45, -7.0f);
  std::vector<float> delta = std::vector<float>(48, -7.0f);
  std::vector<float> flux = std::vector<float>(3, -7.0f);
};

void clip(Cepstrum& cep, Outputs& o) {
  // Statistics are taken over the rows recorded so far, so the frames of a clip have to be
  // processed before this call.
  VEK_CPDP_PVT_mfcc_clip_process(cep.state, o.cepstral.data(), o.delta.data(), cep.scratch.data());
  VEK_CPDP_PVT_mfcc_flux_clip_process(cep.flux, o.flux.data(), cep.scratch.data());
}

// Expects entries mean, deviation and step deviation of trajectory x (oldest
// first) at the given positions of out.
void expect_statistics(const std::vector<double>& x, const std::vector<float>& out, uint32_t mean_at,
                       uint32_t dev_at, uint32_t step_at, const char* what, uint32_t index) {
  double mean, dev, step_mean, step_dev;
  // Mean and deviation use the Hamming weights, while the third output is the deviation under the
  // step weights. The step-weighted mean has no output entry and is not checked.
  weighted_mean_deviation(x, VEK_CPDP_PVT_hamming_weight_frm32_tab, &mean, &dev);
  weighted_mean_deviation(x, VEK_CPDP_PVT_step_weight_frm32_tab, &step_mean, &step_dev);
  EXPECT_NEAR(out[mean_at], mean, 2e-6) << what << " " << index;
  // The deviations get a looser bound than the mean because the square root magnifies small errors
  // when the variance is near zero.
  EXPECT_NEAR(out[dev_at], dev, 2e-5) << what << " " << index;
  EXPECT_NEAR(out[step_at], step_dev, 2e-5) << what << " " << index;
}

// Rows recorded since a reset (zeros stand for the slots not yet written)
// against the clip statistics, in the core's configuration: the first clip
// after two frames, then every two frames; checked at each listed clip.
TEST(CepstrumClip, StatisticsMatchDoubleWeightedOnesOfRecordedRows) {
  Cepstrum cep(core_setup());
  std::mt19937 rng(21);
  std::vector<Row> rows(30, Row{});  // 30 zero slots before the first frame
  std::vector<double> fluxes(30, 0.0);
  Frame f(7, 3);
  Outputs o;
  for (uint32_t frame = 1; frame <= 70; ++frame) {
    fill_random(f, rng, 0.02f * static_cast<float>(frame % 7));
    // The first frame after a start is compared with a zero row, both here and in the flux step.
    const Row previous = frame == 1 ? Row{} : rows.back();
    rows.push_back(cep.frame(f));
    fluxes.push_back(flux_reference(rows.back(), previous));
    if (frame % 2 != 0) continue;
    // Clips are taken every second frame even where nothing is checked, so that the later ones
    // follow the same call pattern as in regular use.
    clip(cep, o);
    if (frame != 2 && frame != 40 && frame != 70) continue;
    // The newest 32 rows. At frame 2 these are the 30 zero rows and two recorded ones, at frame 40
    // rows 38 to 69.
    const size_t start = rows.size() - 32;
    for (uint32_t j = 0; j < 8; ++j) {
      std::vector<double> x;
      for (size_t t = start; t < rows.size(); ++t) x.push_back(rows[t][j]);
      expect_statistics(x, o.cepstral, j, 8 + j, 30 + j, "coefficient", j);
    }
    for (uint32_t i = 0; i < 7; ++i) {
      std::vector<double> x;
      // Difference between neighbouring coefficients of one row, not between frames, hence 7 of
      // them for 8 coefficients.
      for (size_t t = start; t < rows.size(); ++t) x.push_back(rows[t][i + 1] - rows[t][i]);
      expect_statistics(x, o.cepstral, 16 + i, 23 + i, 38 + i, "difference", i);
    }
    // Differences over time, from zero rows and zero deltas before the reset.
    for (uint32_t j = 0; j < 8; ++j) {
      std::vector<double> d1, d2;
      for (size_t t = start; t < rows.size(); ++t) {
        // Row 30 is the first recorded one. Its delta is taken against the zero row before it, and
        // its delta-delta against a delta of zero.
        const double now = t >= 30 ? rows[t][j] - rows[t - 1][j] : 0.0;
        const double before = t >= 31 ? rows[t - 1][j] - rows[t - 2][j] : 0.0;
        d1.push_back(now);
        d2.push_back(now - before);
      }
      expect_statistics(d1, o.delta, j, 16 + j, 32 + j, "delta", j);
      expect_statistics(d2, o.delta, 8 + j, 24 + j, 40 + j, "delta delta", j);
    }
    const std::vector<double> flux(fluxes.end() - 32, fluxes.end());
    expect_statistics(flux, o.flux, 0, 1, 2, "flux", frame);
  }
}

TEST(CepstrumClip, FirstFrameAfterResetHasDeltaEqualToRowAndFluxAgainstZero) {
  feature_setup_record r = core_setup();
  // Two slots allow the statistics to be written by hand: the mean is half the sum and the
  // deviation half the distance of the two values.
  r.clip_length = 2;  // plain statistics over two slots
  r.hamming_weights = r.step_weights = nullptr;
  r.first_clip_frame = 0;
  Cepstrum cep(r);
  VEK_CPDP_PVT_mfcc_reset(cep.state, 0);
  VEK_CPDP_PVT_mfcc_flux_reset(cep.flux, 0);
  std::mt19937 rng(4);
  Frame f(7, 0);
  fill_random(f, rng, 0.1f);
  const Row a = cep.frame(f);
  fill_random(f, rng, 0.0f);
  const Row b = cep.frame(f);
  Outputs o;
  clip(cep, o);
  for (uint32_t j = 0; j < 8; ++j) {
    // slot 0: delta a, delta-delta a; slot 1: delta b - a, delta-delta b - 2a.
    EXPECT_NEAR(o.delta[j], b[j] / 2, 1e-6);
    // The deltas a and b - a differ by 2a - b and the delta-deltas a and b - 2a by 3a - b; the
    // deviation is half of each distance. The deltas' mean is b / 2, as a cancels out.
    EXPECT_NEAR(o.delta[16 + j], std::fabs(2 * a[j] - b[j]) / 2, 1e-6);
    EXPECT_NEAR(o.delta[8 + j], (b[j] - a[j]) / 2, 1e-6);
    EXPECT_NEAR(o.delta[24 + j], std::fabs(3 * a[j] - b[j]) / 2, 1e-6);
  }
  const double first = flux_reference(a, Row{});
  // Against a zero row the summed distance is at most sqrt(8) times the row's norm, so the flux
  // cannot pass about 0.707.
  EXPECT_LE(first, std::sqrt(8.0) / 4 + 1e-7);
  EXPECT_NEAR(o.flux[0], (first + flux_reference(b, a)) / 2, 1e-6);
}

TEST(CepstrumFlux, MatchesNormalisedDistanceLimitedToOne) {
  struct Case {
    Row x, p;
  };
  // Opposite rows of equal magnitude reach the maximum: the distance is 8, the sum of squares 4,
  // and 8 / (4 * 2) = 1.
  const Case cases[] = {
      {{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, {-0.5, -0.5, -0.5, -0.5, -0.5, -0.5, -0.5, -0.5}},  // 1
      {{0.3, -0.2, 0.1, 0, 0.9, -1, 0.25, 0.5}, {0.3, -0.2, 0.1, 0, 0.9, -1, 0.25, 0.5}},            // equal
      {{}, {}},                                                                                     // zeros
      {{1, 1, 1, 1, 1, 1, 1, 1}, {}},                                                               // sqrt 8 / 4
      {{0.3, -0.2, 0.1, 0, 0.9, -1, 0.25, 0.5}, {-0.1, 0.4, 0.1, 0.7, -0.3, 0.2, 0.0, 0.05}},
  };
  for (const Case& c : cases) {
    feature_setup_record r = core_setup();
    r.clip_length = 2;
    r.hamming_weights = r.step_weights = nullptr;
    r.first_clip_frame = 0;
    Cepstrum cep(r);
    float p[8], x[8];
    for (uint32_t j = 0; j < 8; ++j) {
      p[j] = static_cast<float>(c.p[j]);
      x[j] = static_cast<float>(c.x[j]);
    }
    // The clip holds two flux values: p against the zero row of the fresh state, then x against p.
    VEK_CPDP_PVT_mfcc_flux_frame_process(cep.flux, p, cep.scratch.data());
    VEK_CPDP_PVT_mfcc_flux_frame_process(cep.flux, x, cep.scratch.data());
    Outputs o;
    VEK_CPDP_PVT_mfcc_flux_clip_process(cep.flux, o.flux.data(), cep.scratch.data());
    Row pf, xf;
    for (uint32_t j = 0; j < 8; ++j) {
      // Taken back from the floats, so the reference works on the rounded values the flux step was
      // given.
      pf[j] = p[j];
      xf[j] = x[j];
    }
    const double first = flux_reference(pf, Row{}), second = flux_reference(xf, pf);
    EXPECT_NEAR(o.flux[0], (first + second) / 2, 1e-6);
    EXPECT_NEAR(o.flux[1], std::fabs(first - second) / 2, 1e-6);
  }
}

// With N = 32, I = 2 and a first-clip count of 16 the first clip sees rows 2
// to 15 mirroring rows 29 down to 16, rows 0 and 1 zero.
TEST(CepstrumClip, HalfFilledStartMirrorsTheNewestHalf) {
  feature_setup_record r = core_setup();
  r.first_clip_frame = 16;
  r.hamming_weights = r.step_weights = nullptr;  // plain means keep the check simple
  Cepstrum cep(r);
  std::mt19937 rng(8);
  Frame f(7, 1);
  // Models the ring as the clip step should see it. The recorded rows go to slots 16 to 31, where
  // the state starts writing.
  std::vector<Row> slot(32, Row{});
  for (uint32_t s = 16; s < 32; ++s) {
    fill_random(f, rng, 0.03f * static_cast<float>(s % 5));
    slot[s] = cep.frame(f);
  }
  // Row 29 lands in slot 2 and row 16 in slot 15. Rows 30 and 31, the newest interval, are not
  // mirrored.
  for (uint32_t s = 16; s <= 29; ++s) slot[2 + (29 - s)] = slot[s];
  Outputs o;
  clip(cep, o);
  for (uint32_t j = 0; j < 8; ++j) {
    std::vector<double> x;
    for (const Row& row : slot) x.push_back(row[j]);
    double mean, dev;
    weighted_mean_deviation(x, nullptr, &mean, &dev);
    EXPECT_NEAR(o.cepstral[j], mean, 2e-6) << j;
    EXPECT_NEAR(o.cepstral[8 + j], dev, 2e-5) << j;
  }
}

TEST(CepstrumClip, DeltaSwitchOffKeepsTheDeltaRange) {
  feature_setup_record r = core_setup();
  r.clip_weights_enable = 0;
  Cepstrum cep(r);
  std::mt19937 rng(2);
  Frame f(7, 0);
  Outputs o;
  for (uint32_t frame = 0; frame < 6; ++frame) {
    fill_random(f, rng, 0.1f);
    cep.frame(f);
    // Clips are taken after the second, fourth and sixth frame, so the delta range has to survive
    // three of them.
    if (frame % 2 == 1) clip(cep, o);
  }
  for (float d : o.delta) EXPECT_EQ(d, -7.0f);
  EXPECT_NE(o.cepstral[0], -7.0f);
}

TEST(CepstrumClip, ZeroClipFramesGiveZeroStatistics) {
  feature_setup_record r = core_setup();
  // An empty clip has no slots and no weight sum to divide by, and the frame step still has to
  // accept a row.
  r.clip_length = 0;
  r.hamming_weights = r.step_weights = nullptr;
  Cepstrum cep(r);
  Frame f(7, 0);
  cep.frame(f);
  Outputs o;
  clip(cep, o);
  // The outputs started at -7, so zeros show that the statistics were written and not just
  // skipped.
  for (float x : o.cepstral) EXPECT_EQ(x, 0.0f);
  for (float x : o.delta) EXPECT_EQ(x, 0.0f);
  for (float x : o.flux) EXPECT_EQ(x, 0.0f);
}

// Both states stay inside their queried memory and the steps inside their
// queried scratch at every alignment; close zeroes the states only.
TEST(CepstrumMemory, StatesAndStepsStayInsideTheirQueriedBytes) {
  const feature_setup_record r = core_setup();
  std::mt19937 rng(6);
  Frame f(7, 2);
  for (uint32_t offset = 0; offset < 32; ++offset) {
    CanaryBlock memory(VEK_CPDP_PVT_mfcc_query_memory(), offset % 8);
    CanaryBlock flux_memory(VEK_CPDP_PVT_mfcc_flux_query_memory(), offset % 8);
    // The states depend only on alignment modulo 8, but the scratch is tried at all 32 offsets.
    CanaryBlock scratch(VEK_CPDP_PVT_mfcc_query_scratch(), offset);
    // A single scratch block serves both features below, which holds only while their queried
    // sizes are equal.
    ASSERT_EQ(VEK_CPDP_PVT_mfcc_flux_query_scratch(), VEK_CPDP_PVT_mfcc_query_scratch());
    mfcc_state* s = VEK_CPDP_PVT_mfcc_init(memory.data(), &r);
    mfcc_flux_state* x = VEK_CPDP_PVT_mfcc_flux_init(flux_memory.data(), &r);
    Outputs o;
    for (uint32_t frame = 0; frame < 4; ++frame) {
      fill_random(f, rng, 0.05f);
      VEK_CPDP_PVT_mfcc_frame_process(s, &f.frame, scratch.data());
      VEK_CPDP_PVT_mfcc_flux_frame_process(x, VEK_CPDP_PVT_mfcc_get_current_mfcc(s), scratch.data());
      VEK_CPDP_PVT_mfcc_clip_process(s, o.cepstral.data(), o.delta.data(), scratch.data());
      VEK_CPDP_PVT_mfcc_flux_clip_process(x, o.flux.data(), scratch.data());
    }
    VEK_CPDP_PVT_mfcc_reset(s, 30);
    VEK_CPDP_PVT_mfcc_flux_reset(x, 30);
    VEK_CPDP_PVT_mfcc_close(s);
    VEK_CPDP_PVT_mfcc_flux_close(x);
    // Checked after reset and close, so a write past the end by either of them is caught together
    // with those of the processing steps.
    EXPECT_TRUE(memory.intact()) << offset;
    EXPECT_TRUE(flux_memory.intact()) << offset;
    EXPECT_TRUE(scratch.intact()) << offset;
  }
  // Each of these has to return without touching anything when there is no state.
  VEK_CPDP_PVT_mfcc_reset(nullptr, 30);
  VEK_CPDP_PVT_mfcc_flux_reset(nullptr, 30);
  VEK_CPDP_PVT_mfcc_close(nullptr);
  VEK_CPDP_PVT_mfcc_flux_close(nullptr);
  EXPECT_EQ(VEK_CPDP_PVT_mfcc_query_memory(), 4975u);
  EXPECT_EQ(VEK_CPDP_PVT_mfcc_flux_query_memory(), 279u);
  EXPECT_EQ(VEK_CPDP_PVT_mfcc_query_scratch(), 223u);
  EXPECT_EQ(VEK_CPDP_PVT_mfcc_query_clip_mem(), 180u);
  EXPECT_EQ(VEK_CPDP_PVT_delta_mfcc_query_clip_mem(), 192u);
  EXPECT_EQ(VEK_CPDP_PVT_mfcc_flux_query_clip_mem(), 12u);
}

}  // namespace
