// Spectral flux and residual features: frame values against double-precision
// references on absolute magnitudes, peak regions, saliency and the clip
// statistics in time order.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "classifier_test_support.h"
#include "ring_feature_support.h"
#include "features/flux_residual.h"

namespace {

constexpr uint32_t kBands = vek::test::kFrameBands;
using Frame = vek::test::BandFrame;
using vek::test::ring_setup;

// Holds a spectral flux state that starts 3 bytes into its memory, so init has to find its own
// alignment inside the queried size even from an odd address. The vector is 3 bytes longer to make
// room for the shift.
struct Flux {
  std::vector<uint8_t> memory = std::vector<uint8_t>(VEK_CPDP_PVT_spec_flux_query_memory() + 3);
  std::vector<uint8_t> scratch = std::vector<uint8_t>(VEK_CPDP_PVT_spec_flux_query_scratch());
  spec_flux_state* s;
  explicit Flux(const feature_setup_record& r) { s = VEK_CPDP_PVT_spec_flux_init(memory.data() + 3, &r); }
  float frame(Frame& f) {
    // The slot index is read first because the frame step moves the write index on; read
    // afterwards, it would name a slot that this frame did not fill.
    const uint32_t w = s->clock.write_index;
    VEK_CPDP_PVT_spec_flux_frame_process(s, f.get());
    return s->ring[w];
  }
};

// Arranged like Flux, with a shift of 5 bytes. The ring keeps three values for each frame, and
// here the frame step itself needs the scratch.
struct Resi {
  std::vector<uint8_t> memory = std::vector<uint8_t>(VEK_CPDP_PVT_resi_query_memory() + 5);
  std::vector<uint8_t> scratch = std::vector<uint8_t>(VEK_CPDP_PVT_resi_query_scratch());
  resi_state* s;
  explicit Resi(const feature_setup_record& r) { s = VEK_CPDP_PVT_resi_init(memory.data() + 5, &r); }
  std::vector<float> frame(Frame& f) {
    const uint32_t w = s->clock.write_index;
    VEK_CPDP_PVT_resi_frame_process(s, f.get(), scratch.data());
    return {s->ring[w][0], s->ring[w][1], s->ring[w][2]};
  }
};

// Sum of the absolute band changes over the sum of both frames' magnitudes: 0 for equal frames, 1
// when no band is shared. Two silent frames would give 0/0, so this reference needs a pair with
// content.
double flux_reference(const Frame& cur, const Frame& prev) {
  double num = 0, den = 0;
  for (uint32_t j = 0; j < kBands; ++j) {
    num += std::fabs(cur.absolute(j) - prev.absolute(j));
    den += cur.absolute(j) + prev.absolute(j);
  }
  return num / den;
}

Frame random_frame(std::mt19937& rng, int32_t c) {
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  Frame f(c);
  for (float& x : f.v) x = d(rng);
  return f;
}

// Hamming-weighted mean and deviation and step-weighted deviation in double,
// from the weights' definition.
std::array<double, 3> weighted_reference(const std::vector<double>& x) {
  // The weights sum to 24 and 8, which are the divisors here. The means need a pass of their own
  // because the deviations are taken around them, the step deviation around ms and not around mh.
  double mh = 0, ms = 0;
  for (int j = 0; j < 32; ++j) {
    mh += (0.75 - 0.25 * std::cos(M_PI * j / 31)) * x[j] / 24;
    if (j >= 24) ms += x[j] / 8;
  }
  double vh = 0, vs = 0;
  for (int j = 0; j < 32; ++j) {
    vh += (0.75 - 0.25 * std::cos(M_PI * j / 31)) * (x[j] - mh) * (x[j] - mh) / 24;
    if (j >= 24) vs += (x[j] - ms) * (x[j] - ms) / 8;
  }
  return {mh, std::sqrt(vh), std::sqrt(vs)};
}

// Clip memory is the size of the values a clip writes: 12 bytes for 3 flux floats, 52 for 13
// residual floats. In the residual scratch, 31 bytes on top of 2 * 48 * 4 = 384 let the arrays
// move up to their boundary from any address.
TEST(FluxResidual, SizesCoverStateAlignmentAndScratchUse) {
  EXPECT_EQ(VEK_CPDP_PVT_spec_flux_query_memory(), 2303u);
  EXPECT_EQ(VEK_CPDP_PVT_spec_flux_query_scratch(), 223u);
  EXPECT_EQ(VEK_CPDP_PVT_spec_flux_query_clip_mem(), 12u);
  EXPECT_EQ(VEK_CPDP_PVT_resi_query_memory(), 631u);
  EXPECT_EQ(VEK_CPDP_PVT_resi_query_scratch(), 415u);  // two 48-float arrays at a 32-byte boundary
  EXPECT_EQ(VEK_CPDP_PVT_resi_query_clip_mem(), 52u);
}

TEST(SpectralFlux, FramePairsGiveTheirRelativeChange) {
  Frame a, b, disjoint, silent;
  for (uint32_t j = 0; j < kBands; ++j) {
    a.v[j] = j % 2 == 0 ? 0.5f : 0.0f;
    disjoint.v[j] = j % 2 == 1 ? 0.25f : 0.0f;
  }
  b = a;
  Flux f(ring_setup(true));
  EXPECT_NEAR(f.frame(a), 1.0f, 1e-6f);  // against the cleared previous spectrum
  EXPECT_EQ(f.frame(b), 0.0f);
  EXPECT_NEAR(f.frame(disjoint), 1.0f, 1e-6f);
  // After the reset the previous spectrum is clear again, so the silent frame makes a pair with a
  // zero denominator, which must give 0 and not NaN.
  VEK_CPDP_PVT_spec_flux_reset(f.s, 30);
  EXPECT_EQ(f.frame(silent), 0.0f);
  EXPECT_NEAR(f.frame(a), 1.0f, 1e-6f);
}

TEST(SpectralFlux, QuietPairGivesZeroAndStillUpdatesThePreviousFrame) {
  // Mean energy S * 2^(b - c) of the pair at, then just above, 2^-23.
  const struct {
    float level;
    bool silent;
  } cases[] = {{0x1p-23f, true}, {0x1p-22f, false}};
  for (const auto& k : cases) {
    Flux f(ring_setup(true));
    Frame q(7);
    q.v[3] = k.level * 128.0f;  // S = level
    Frame q2 = q;
    // Moving the peak from band 3 to band 4 keeps the sum, so both frames have the same level and
    // their true change is 1. Only the rule for quiet pairs can turn that into 0.
    q2.v[3] = 0.0f;
    q2.v[4] = q.v[3];
    f.frame(q);
    const float flux = f.frame(q2);
    if (k.silent) {
      EXPECT_EQ(flux, 0.0f);
    } else {
      EXPECT_NEAR(flux, 1.0f, 1e-6f);
    }
    // A quiet pair must still store its newer frame; otherwise the next frame would be compared
    // with a spectrum that is one frame too old.
    EXPECT_EQ(f.s->previous_magnitudes[4], q2.v[4]);
    EXPECT_EQ(f.s->previous_magnitudes[3], 0.0f);
    EXPECT_EQ(f.s->previous_sum, q2.record.magnitude_sum);
  }
}

// With exponents from -30 to 30, neighbouring frames can differ by up to 2^60 in scale, so their
// stored values have to be brought to one scale before they are subtracted. The first frame only
// primes the previous spectrum.
TEST(SpectralFlux, RandomSpectraWithChangingExponentMatchDouble) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> exponent(-30, 30);
  Flux f(ring_setup(true));
  Frame prev = random_frame(rng, exponent(rng));
  f.frame(prev);
  for (int i = 0; i < 200; ++i) {
    Frame cur = random_frame(rng, exponent(rng));
    const double ref = flux_reference(cur, prev);
    EXPECT_NEAR(f.frame(cur), ref, 2e-5 + 1e-4 * ref) << i;
    prev = cur;
  }
}

TEST(SpectralFlux, FirstClipAfterResetWeightsTheTwoNewestFrames) {
  std::mt19937 rng(9);
  Flux f(ring_setup(true));
  Frame a = random_frame(rng, 3), b = random_frame(rng, 4);
  const float x30 = f.frame(a), x31 = f.frame(b);
  float out[3];
  VEK_CPDP_PVT_spec_flux_clip_process(f.s, out, f.scratch.data());
  // Slots 30 and 31 hold the two frames; the other 30 are zero but still count in the mean and the
  // deviations. Slot 30 weighs 0.75 - 0.25 * cos(30 * pi / 31) = 0.9987173 and slot 31 weighs 1.
  std::vector<double> x(32, 0.0);
  x[30] = x30;
  x[31] = x31;
  const auto ref = weighted_reference(x);
  EXPECT_NEAR(out[0], (0.9987173 * double(x30) + double(x31)) / 24, 1e-6);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], ref[i], 1e-6) << i;
  EXPECT_EQ(f.s->clock.clip_start, 2u);
}

TEST(SpectralFlux, NullWeightsGivePlainStatisticsAndHalfFilledStartMirrors) {
  // First clip after 16 frames: the two frames also fill slots 14 and 15.
  std::mt19937 rng(11);
  Flux f(ring_setup(false, 16));
  Frame a = random_frame(rng, 2), b = random_frame(rng, 2);
  const double x16 = f.frame(a), x17 = f.frame(b);
  float out[3];
  VEK_CPDP_PVT_spec_flux_clip_process(f.s, out, f.scratch.data());
  EXPECT_EQ(f.s->ring[14], static_cast<float>(x17));
  EXPECT_EQ(f.s->ring[15], static_cast<float>(x16));
  // Each frame value occurs twice in the 32 slots and 28 slots stay zero, each of which adds mean
  // * mean to the variance. Without weights both deviations are the same number, so out[2] must
  // equal out[1] exactly.
  const double mean = 2 * (x16 + x17) / 32;
  const double var = (2 * (x16 - mean) * (x16 - mean) + 2 * (x17 - mean) * (x17 - mean) + 28 * mean * mean) / 32;
  EXPECT_NEAR(out[0], mean, 1e-6);
  EXPECT_NEAR(out[1], std::sqrt(var), 1e-6);
  EXPECT_EQ(out[2], out[1]);
  EXPECT_EQ(f.s->clock.half_filled, 0u);
}

TEST(SpectralFlux, RingsFromAnyClipStartMatchDouble) {
  // Clips every second frame; each covers the newest 32 frame values.
  std::mt19937 rng(13);
  Flux f(ring_setup(true));
  // The 30 zeros are the cleared slots before the first frame, so 32 entries exist by the first
  // clip, after frame 1. The history stays in time order while the oldest value in the wrapping
  // ring moves from slot to slot.
  std::vector<double> history(30, 0.0);
  for (int frame = 0; frame < 90; ++frame) {
    Frame x = random_frame(rng, 1 + frame % 5);
    history.push_back(f.frame(x));
    if (frame % 2 == 0) continue;
    float out[3];
    VEK_CPDP_PVT_spec_flux_clip_process(f.s, out, f.scratch.data());
    const auto ref = weighted_reference(std::vector<double>(history.end() - 32, history.end()));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], ref[i], 2e-6) << frame << " " << i;
  }
}

// Bands 1 + j/100 with a peak of 1000 at p: value 0 is the magnitude
// outside [lo, hi), on the absolute scale (b = c).
TEST(Residual, PeakRegionsCutAtBothEnds) {
  // A region reaches from 5 bands below the peak to 4 above it, [p - 5, p + 5), cut to the bands
  // that exist. Peak 72 gives 67 to 77 uncut; peak 76 would reach 81 and stops at 77.
  const struct {
    uint32_t peak, lo, hi;
  } cases[] = {{0, 0, 5}, {5, 0, 10}, {6, 1, 11}, {40, 35, 45}, {72, 67, 77}, {76, 71, 77}};
  for (const auto& k : cases) {
    Resi r(ring_setup(true));
    Frame f;
    for (uint32_t j = 0; j < kBands; ++j) f.v[j] = 1.0f + 0.01f * static_cast<float>(j);
    f.v[k.peak] = 1000.0f;
    double outside = 0;
    for (uint32_t j = 0; j < kBands; ++j)
      if (j < k.lo || j >= k.hi) outside += double(f.v[j]);
    const std::vector<float> got = r.frame(f);
    EXPECT_NEAR(got[0], outside / 128, 1e-4) << k.peak;
  }
}

TEST(Residual, SecondRegionSkipsTheFirstAndEqualMaximaTakeTheLowerIndex) {
  const struct {
    uint32_t p1, p2;
    float v1, v2;
    uint32_t lo2, hi2;  // bands that the second region adds
  } cases[] = {
      {10, 40, 100.0f, 100.0f, 35, 45},  // equal maxima: 10 first, 40 second
      {20, 27, 1000.0f, 500.0f, 25, 32},  // overlap: bands 22-24 already taken
  };
  // In the second case the peak at 20 takes bands 15 to 24. The one at 27 would take 22 to 31 and
  // so adds only 25 to 31, which sum to 500 + 7.69; value 2 is then 4 * 507.69 / 16 = 126.92.
  for (const auto& k : cases) {
    Resi r(ring_setup(true));
    Frame f(5);  // k = 2^(b - c) = 4
    for (uint32_t j = 0; j < kBands; ++j) f.v[j] = 1.0f + 0.01f * static_cast<float>(j);
    f.v[k.p1] = k.v1;
    f.v[k.p2] = k.v2;
    double first = 0, second = 0, total = 0;
    for (uint32_t j = 0; j < kBands; ++j) {
      total += double(f.v[j]);
      // Adding 5 to j instead of taking 5 from p1 keeps the unsigned comparison from wrapping for
      // a peak below band 5.
      if (j + 5 >= k.p1 && j < k.p1 + 5) first += double(f.v[j]);
      if (j >= k.lo2 && j < k.hi2) second += double(f.v[j]);
    }
    const std::vector<float> got = r.frame(f);
    EXPECT_NEAR(got[0], 4 * (total - first) / 128, 1e-3) << k.p1;
    EXPECT_NEAR(got[1], 4 * (total - first - second) / 128, 1e-3) << k.p1;
    EXPECT_NEAR(got[2], 4 * second / 16, 1e-3) << k.p1;
  }
}

TEST(Residual, SilentFrameWritesZeros) {
  Resi r(ring_setup(true));
  Frame f;
  EXPECT_EQ(r.frame(f), (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

TEST(Residual, SaliencyMatchesDoubleAndFallsBackToTheLevel) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  for (uint32_t n : {32u, 48u}) {
    std::vector<float> x(n), work(n);
    for (float& v : x) v = d(rng);
    const std::vector<float> kept = x;
    std::vector<double> sorted(x.begin(), x.end());
    std::sort(sorted.begin(), sorted.end());
    // The level follows the mean of the two largest values, the contrast the ratio of that mean to
    // the mean of the other n - 2. The level's factor h is 2 for 32 values and 4 for 48.
    const double top = (sorted[n - 1] + sorted[n - 2]) / 2;
    const double bottom = std::accumulate(sorted.begin(), sorted.end() - 2, 0.0) / (n - 2);
    const double h = n < 33 ? 2 : 4;
    float level = 0, contrast = 0;
    VEK_CPDP_PVT_resi_calc_saliency_contrast(x.data(), n, 2, &level, &contrast, work.data(), 0.25f);
    EXPECT_NEAR(level, top * 0.25 * h, 1e-6);
    EXPECT_NEAR(contrast, top / bottom * std::ldexp(1.0, -15), 1e-9);
    // The input must come back in its own order; any reordering belongs in the work buffer.
    EXPECT_EQ(x, kept);
    // Scale so small that bottom * s < 2^-16: the contrast is the level.
    VEK_CPDP_PVT_resi_calc_saliency_contrast(x.data(), n, 2, &level, &contrast, work.data(), 1e-6f);
    EXPECT_NEAR(level, top * 1e-6 * h, 1e-12);
    EXPECT_EQ(contrast, level);
    VEK_CPDP_PVT_resi_calc_saliency_contrast(x.data(), n, 2, &level, &contrast, work.data(), 0.0f);
    EXPECT_EQ(level, 0.0f);
  }
}

TEST(Residual, ClipOfEqualFramesHasNoSpreadAndBaseContrast) {
  Resi r(ring_setup(true));
  Frame f;
  for (uint32_t j = 0; j < kBands; ++j) f.v[j] = 1.0f + 0.01f * static_cast<float>(j);
  f.v[30] = 50.0f;
  f.v[60] = 20.0f;
  std::vector<float> value;
  // 32 equal frames fill every slot of the ring, so no cleared slot is left to add spread.
  for (int i = 0; i < 32; ++i) value = r.frame(f);
  const float energy = 0.01f;
  float out[13];
  VEK_CPDP_PVT_resi_clip_process(r.s, out, r.scratch.data(), energy);
  // With energy 0.01, q is 50, so outputs 0 and 1 are 3.125 times the frame value. As all frames
  // are equal, the largest values match the rest and the contrast is 1 * 2^-15.
  const double q = 0.5 / double(energy);
  for (int v = 0; v < 2; ++v) {
    EXPECT_NEAR(out[v], q * double(value[v]) / 16, 1e-5 * double(out[v])) << v;
    EXPECT_NEAR(out[6 + v], q * double(value[v]) / 16, 1e-5 * double(out[v])) << v;
    EXPECT_NEAR(out[8 + v], std::ldexp(1.0, -15), 1e-10) << v;
  }
  EXPECT_NEAR(out[2], q * double(value[2]) / 128, 1e-5 * double(out[2]));
  for (int i : {3, 4, 5, 10, 11, 12}) EXPECT_NEAR(out[i], 0.0f, 1e-6f * out[0]) << i;
  // An energy of zero or below cannot serve as a divisor, so all 13 outputs become zero.
  for (float e : {0.0f, -1.0f}) {
    VEK_CPDP_PVT_resi_clip_process(r.s, out, r.scratch.data(), e);
    for (float o : out) EXPECT_EQ(o, 0.0f);
  }
}

TEST(FluxResidual, StepsStayInsideTheirScratchAtAnyAlignment) {
  std::mt19937 rng(21);
  // Steps of 3 give both odd and even starts. The 40 frames are enough to wrap the 32-slot ring,
  // so writes on both sides of the wrap are checked against the canaries.
  for (uint32_t offset = 0; offset < 32; offset += 3) {
    vek::test::CanaryBlock flux_scratch(VEK_CPDP_PVT_spec_flux_query_scratch(), offset);
    vek::test::CanaryBlock resi_scratch(VEK_CPDP_PVT_resi_query_scratch(), offset);
    vek::test::CanaryBlock flux_memory(VEK_CPDP_PVT_spec_flux_query_memory(), offset);
    vek::test::CanaryBlock resi_memory(VEK_CPDP_PVT_resi_query_memory(), offset);
    const feature_setup_record rec = ring_setup(true);
    spec_flux_state* fs = VEK_CPDP_PVT_spec_flux_init(flux_memory.data(), &rec);
    resi_state* rs = VEK_CPDP_PVT_resi_init(resi_memory.data(), &rec);
    float out[16];
    for (int i = 0; i < 40; ++i) {
      Frame x = random_frame(rng, 2);
      VEK_CPDP_PVT_resi_frame_process(rs, x.get(), resi_scratch.data());
      VEK_CPDP_PVT_spec_flux_frame_process(fs, x.get());
      if (i % 2 == 1) {
        VEK_CPDP_PVT_spec_flux_clip_process(fs, out, flux_scratch.data());
        VEK_CPDP_PVT_resi_clip_process(rs, out, resi_scratch.data(), 0.5f);
      }
    }
    EXPECT_TRUE(flux_scratch.intact()) << offset;
    EXPECT_TRUE(resi_scratch.intact()) << offset;
    EXPECT_TRUE(flux_memory.intact()) << offset;
    EXPECT_TRUE(resi_memory.intact()) << offset;
    VEK_CPDP_PVT_spec_flux_close(fs);
    VEK_CPDP_PVT_resi_close(rs);
  }
}

}  // namespace
