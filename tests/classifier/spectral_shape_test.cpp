// Spectral contrast and bin-to-bin variation of the eight sub-bands: frame
// values against their definitions on the absolute scale, and the clip
// statistics of the ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "classifier_test_support.h"
#include "ring_feature_support.h"
#include "features/spectral_shape.h"
#include "vec_math.h"

namespace {

constexpr uint32_t kBands = vek::test::kFrameBands;
const uint32_t* const kEdges = VEK_CPDP_PVT_spec_subband_bins_hcqmf_tab[0];  // 48 kHz

using Frame = vek::test::BandFrame;
using vek::test::ring_setup;

// Owns one contrast state and one variation state built from the same setup record. The blocks are
// over-allocated by 1 and 6 bytes and init gets the shifted pointers, so init has to find its own
// alignment within the queried size. The one scratch block is sized by the contrast query and also
// serves the variation clip step, which works because both queries return the same size. The
// states point into the vectors, so a copy of this struct would still use the original's memory.
struct Shapes {
  std::vector<uint8_t> sc_memory = std::vector<uint8_t>(VEK_CPDP_PVT_sbsc_query_memory() + 1);
  std::vector<uint8_t> pp_memory = std::vector<uint8_t>(VEK_CPDP_PVT_sbpp_query_memory() + 6);
  std::vector<uint8_t> scratch = std::vector<uint8_t>(VEK_CPDP_PVT_sbsc_query_scratch());
  sbsc_state* sc;
  sbpp_state* pp;
  explicit Shapes(const feature_setup_record& r) {
    sc = VEK_CPDP_PVT_sbsc_init(sc_memory.data() + 1, &r);
    pp = VEK_CPDP_PVT_sbpp_init(pp_memory.data() + 6, &r);
  }
  // Contrast and variation rows of one frame.
  std::pair<std::vector<float>, std::vector<float>> frame(Frame& f) {
    // The index has to be read before the two calls, since processing a frame moves it on. The
    // contrast clock also locates the variation row, so the two states must be stepped together,
    // as this method does.
    const uint32_t w = sc->clock.write_index;
    VEK_CPDP_PVT_sbsc_frame_process(sc, f.get());
    VEK_CPDP_PVT_sbpp_frame_process(pp, f.get());
    return {std::vector<float>(sc->ring[w], sc->ring[w] + 8), std::vector<float>(pp->ring[w], pp->ring[w] + 8)};
  }
};

TEST(SpectralShape, SizesCoverStateAndAlignment) {
  EXPECT_EQ(VEK_CPDP_PVT_sbpp_query_memory(), 1607u);
  EXPECT_EQ(VEK_CPDP_PVT_sbsc_query_memory(), 1599u);
  EXPECT_EQ(VEK_CPDP_PVT_sbpp_query_scratch(), 223u);
  EXPECT_EQ(VEK_CPDP_PVT_sbsc_query_scratch(), 223u);
  EXPECT_EQ(VEK_CPDP_PVT_sbpp_query_clip_mem(), 96u);
  EXPECT_EQ(VEK_CPDP_PVT_sbsc_query_clip_mem(), 96u);
}

TEST(SpectralContrast, FlatAndSinglePeakSubBands) {
  Shapes s(ring_setup(true));
  Frame f;
  for (float& x : f.v) x = 0.3f;  // every sub-band flat
  // The thresholds lie 20% in from each end of the range, here 0.8 and 0.2, so bin 0 is the only
  // peak and the four zero bins are the valleys.
  f.v[0] = 1.0f;                   // sub-band 0: (1, 0, 0, 0, 0)
  for (uint32_t j = 1; j < 5; ++j) f.v[j] = 0.0f;
  const auto [contrast, variation] = s.frame(f);
  const float eps = 1e-5f * 0.5f;  // 1e-5 * 2^(c - b - 1)
  // Peak mean 0.5 and valley mean 0 are halved values, and the floor is halved with them, so the
  // scale cancels in the ratio. Going through the library's own log routine is what allows an
  // exact comparison.
  EXPECT_EQ(contrast[0], -2.0f * VEK_CPDP_PVT_mi_vec_log(0, eps / (eps + 0.5f)));
  for (uint32_t k = 1; k < 8; ++k) EXPECT_EQ(contrast[k], 0.0f) << k;
  // The silent frame follows a loud one in the same states, so a contrast or variation left over
  // from the previous frame would show here.
  Frame silent;
  const auto [c0, v0] = s.frame(silent);
  EXPECT_EQ(c0, std::vector<float>(8, 0.0f));
  EXPECT_EQ(v0, std::vector<float>(8, 0.0f));
}

TEST(SpectralContrast, RandomSubBandsMatchThePeakToValleyLogRatio) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  Shapes s(ring_setup(true));
  int checked = 0;
  for (int trial = 0; trial < 100; ++trial) {
    Frame f;
    for (float& x : f.v) x = d(rng);
    const auto [contrast, variation] = s.frame(f);
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t lo = kEdges[k], hi = kEdges[k + 1];
      const double mx = *std::max_element(&f.v[lo], &f.v[hi]), mn = *std::min_element(&f.v[lo], &f.v[hi]);
      // With a maximum of 1 and a minimum of 0 these are 0.8 and 0.2. Bins strictly between the
      // two count neither as peaks nor as valleys.
      const double upper = 0.8 * mx + 0.2 * mn, lower = 0.2 * mx + 0.8 * mn;
      double peaks = 0, valleys = 0;
      int np = 0, nv = 0;
      bool near = false;
      for (uint32_t j = lo; j < hi; ++j) {
        const double x = f.v[j];
        // A bin this close to a threshold may fall on the other side of it in single precision and
        // change a mean visibly, so such a sub-band is left out of the comparison.
        near = near || std::fabs(x - upper) < 1e-4 || std::fabs(x - lower) < 1e-4;
        if (x >= upper) {
          peaks += x;
          ++np;
        } else if (x <= lower) {
          valleys += x;
          ++nv;
        }
      }
      if (near) continue;
      // The 1e-5 keeps the logarithm finite when the valley mean is 0. This reference does not
      // hold for a flat sub-band, where the expected contrast is 0; with a range that narrow the
      // bins lie near both thresholds and the sub-band has been skipped already.
      const double ref = std::log((1e-5 + peaks / np) / (1e-5 + (nv > 0 ? valleys / nv : 0.0))) / 32;
      EXPECT_NEAR(contrast[k], ref, 2e-3) << trial << " " << k;
      ++checked;
    }
  }
  // 100 trials of 8 sub-bands give 800 candidates. The bound makes sure that the skipping above
  // does not empty the test.
  EXPECT_GT(checked, 600);
}

TEST(SubBandVariation, RampGivesItsSlopeOverTheRootEnergyAtAnyScale) {
  // A ramp by d inside sub-band 2 (m = 5 bands), zeros elsewhere.
  const float d = 0.05f;
  for (int32_t shift : {0, 1, 3}) {
    Shapes s(ring_setup(true));
    // The frame's argument grows by the same shift that multiplies the stored values, so the two
    // cancel and one expected result holds for all three shifts.
    Frame f(7 + shift);
    double energy = 0;
    for (uint32_t j = kEdges[2]; j < kEdges[3]; ++j) {
      // Before the shift the five bins hold 0.1, 0.15, 0.2, 0.25 and 0.3.
      f.v[j] = std::ldexp((0.1f + d * static_cast<float>(j - kEdges[2])), shift);
      energy += std::ldexp(double(f.v[j]), -shift) * std::ldexp(double(f.v[j]), -shift);
    }
    const auto [contrast, variation] = s.frame(f);
    // Five bins have four steps of 0.05, and their sum is divided by the bin count: 0.2 / 5 =
    // 0.04. The energy is 0.225 with root 0.4743, so about 0.0843 is expected.
    EXPECT_NEAR(variation[2], 4 * double(d) / 5 / std::sqrt(energy), 1e-6) << shift;
    // The neighbouring sub-bands see only their own bands, all zero.
    EXPECT_EQ(variation[0], 0.0f);
    EXPECT_EQ(variation[4], 0.0f);
  }
}

TEST(SpectralShape, FirstClipAfterResetAndPlainStatisticsWithoutWeights) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  for (bool weights : {true, false}) {
    Shapes s(ring_setup(weights));
    Frame a, b;
    for (float& x : a.v) x = d(rng);
    for (float& x : b.v) x = d(rng);
    const auto [ca, pa] = s.frame(a);
    const auto [cb, pb] = s.frame(b);
    // Two frames after init bring the index round to 0, so the written rows are the last two of
    // the 32 and the clip step sees zeros in the others.
    EXPECT_EQ(s.sc->clock.write_index, 0u);
    float out[24];
    VEK_CPDP_PVT_sbsc_clip_process(s.sc, out, s.scratch.data());
    for (uint32_t k = 0; k < 8; ++k) {
      const double x30 = ca[k], x31 = cb[k];
      if (weights) {
        EXPECT_NEAR(out[k], (0.9987173 * x30 + x31) / 24, 1e-6) << k;
        // This deviation runs over eight rows, six of them still zero and each off the mean by m.
        // With both values at 0.4, m is 0.1 and the result is sqrt((6 * 0.01 + 2 * 0.09) / 8),
        // about 0.173.
        const double m = (x30 + x31) / 8;
        EXPECT_NEAR(out[16 + k], std::sqrt((6 * m * m + (x30 - m) * (x30 - m) + (x31 - m) * (x31 - m)) / 8), 1e-6);
      } else {
        // Without weights all 32 rows count alike, so 30 zero rows enter the mean and the
        // deviation, and the third group of eight outputs repeats the second.
        const double m = (x30 + x31) / 32;
        EXPECT_NEAR(out[k], m, 1e-6) << k;
        EXPECT_NEAR(out[8 + k], std::sqrt((30 * m * m + (x30 - m) * (x30 - m) + (x31 - m) * (x31 - m)) / 32), 1e-6);
        EXPECT_EQ(out[16 + k], out[8 + k]) << k;
      }
    }
    VEK_CPDP_PVT_sbpp_clip_process(s.pp, out, s.scratch.data());
    for (uint32_t k = 0; k < 8 && !weights; ++k) EXPECT_NEAR(out[k], (double(pa[k]) + double(pb[k])) / 32, 1e-6) << k;
  }
}

TEST(SpectralShape, HalfFilledStartMirrorsTheNewerHalfOnce) {
  Shapes s(ring_setup(false, 16));
  // Each value encodes its row and column, so a moved row can be traced to its source: 2905 in
  // column 5 came from row 29.
  for (uint32_t r = 0; r < 32; ++r)
    for (uint32_t k = 0; k < 8; ++k) s.sc->ring[r][k] = static_cast<float>(100 * r + k);
  float out[24];
  VEK_CPDP_PVT_sbsc_clip_process(s.sc, out, s.scratch.data());
  for (uint32_t r = 0; r < 32; ++r) {
    // Row 2 takes row 29 and row 15 takes row 16. Rows 0 and 1 and the newer half from 16 on keep
    // their own values.
    const uint32_t source = r >= 2 && r < 16 ? 31 - r : r;  // rows 29..16 into 2..15
    EXPECT_EQ(s.sc->ring[r][5], static_cast<float>(100 * source + 5)) << r;
  }
  EXPECT_EQ(s.sc->clock.half_filled, 0u);
  std::vector<float> before(&s.sc->ring[0][0], &s.sc->ring[0][0] + 48 * 8);
  VEK_CPDP_PVT_sbsc_clip_process(s.sc, out, s.scratch.data());
  EXPECT_TRUE(std::equal(before.begin(), before.end(), &s.sc->ring[0][0]));
}

TEST(SpectralShape, StepsStayInsideTheirMemoryAndScratchAtAnyAlignment) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  // Steps of 5 give the offsets 0, 5, 10 and so on up to 30, both even and odd.
  for (uint32_t offset = 0; offset < 32; offset += 5) {
    vek::test::CanaryBlock scratch(VEK_CPDP_PVT_sbsc_query_scratch(), offset);
    vek::test::CanaryBlock sc_memory(VEK_CPDP_PVT_sbsc_query_memory(), offset);
    vek::test::CanaryBlock pp_memory(VEK_CPDP_PVT_sbpp_query_memory(), offset);
    const feature_setup_record rec = ring_setup(true);
    sbsc_state* sc = VEK_CPDP_PVT_sbsc_init(sc_memory.data(), &rec);
    sbpp_state* pp = VEK_CPDP_PVT_sbpp_init(pp_memory.data(), &rec);
    float out[24];
    // 36 frames are more than the 32 rows of the ring, so the write index wraps while the guards
    // are in place. A clip step follows every second frame.
    for (int i = 0; i < 36; ++i) {
      Frame f;
      for (float& x : f.v) x = d(rng);
      VEK_CPDP_PVT_sbsc_frame_process(sc, f.get());
      VEK_CPDP_PVT_sbpp_frame_process(pp, f.get());
      if (i % 2 == 1) {
        VEK_CPDP_PVT_sbsc_clip_process(sc, out, scratch.data());
        VEK_CPDP_PVT_sbpp_clip_process(pp, out, scratch.data());
      }
    }
    EXPECT_TRUE(scratch.intact() && sc_memory.intact() && pp_memory.intact()) << offset;
    VEK_CPDP_PVT_sbsc_close(sc);
    VEK_CPDP_PVT_sbpp_close(pp);
    // The guards are looked at again because close gets the same memory and could write past its
    // ends too.
    EXPECT_TRUE(sc_memory.intact() && pp_memory.intact()) << offset;
  }
}

}  // namespace
