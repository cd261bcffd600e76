// Speaker virtualizer pair filter: centre extraction, filtering, pass-through.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "speaker_virtualizer_forms.h"
#include "vek/speaker_virtualizer.h"
#include "vek/vek_cpdp_rate_config.h"

namespace {

// Exclusive ends of the 20 partitions: the first holds bands 0 and 1, the last bands 54 to 76.
const uint32_t kEnds[20] = {2, 4, 5, 7, 10, 12, 14, 15, 17, 18, 20, 22, 24, 27, 30, 34, 40, 46, 54, 77};

// A copied Pair gets its own samples, but its xs and ys still point into the source's. The copies
// kept as saved input are therefore read through x and y, never through the pointers.
struct Pair {
  std::vector<zyl_cplx> x = std::vector<zyl_cplx>(4 * 80), y = std::vector<zyl_cplx>(4 * 80);
  zyl_cplx* xs[4];
  zyl_cplx* ys[4];
  Pair() {
    for (int s = 0; s < 4; ++s) {
      xs[s] = &x[static_cast<size_t>(s) * 80];
      ys[s] = &y[static_cast<size_t>(s) * 80];
    }
  }
};

// Pair filter with the same coefficients at all bands, for tests that need a known filter instead
// of one made from angles. The memory arrays are declared before state and set because members
// initialise in that order and the pointers are made from them.
struct Fixture {
  alignas(32) unsigned char state_memory[269 + 32];
  alignas(32) unsigned char set_memory[1484];
  alignas(32) unsigned char scratch[920];
  sv_state* state = VEK_CPDP_PVT_sv_init(20, state_memory);
  sv_coefs* set = VEK_CPDP_PVT_sv_coefs_init(77, 20, set_memory);
  Fixture(zyl_cplx xx, zyl_cplx xy, uint32_t cutoff_band, uint32_t cutoff_partition) {
    for (int k = 0; k < 77; ++k) {
      set->coef_xx[k] = xx;
      set->coef_xy[k] = xy;
    }
    set->cutoff_band = cutoff_band;
    set->cutoff_partition = cutoff_partition;
  }
  void run(Pair& p, uint32_t start, uint32_t slots = 4) {
    VEK_CPDP_PVT_sv_process(state, p.xs, p.ys, set, kEnds, start, slots, 0, scratch);
  }
};

// Adds fresh unit noise to a share of x. The argument is that share and not the resulting
// correlation: 0.7 gives 0.7 / sqrt(1 + 0.49), about 0.57.
void noise(Pair& p, uint32_t seed, float correlation = 0.0f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> n;
  for (size_t i = 0; i < p.x.size(); ++i) {
    p.x[i] = {n(rng), n(rng)};
    p.y[i] = {correlation * p.x[i].re + n(rng), correlation * p.x[i].im + n(rng)};
  }
}

// With a filter of 1 and 0, the centre taken out before filtering and added back afterwards must
// give the input again, whatever weight the levels produce.
TEST(SpeakerVirtualizerProcess, IdentitySetIsTransparentAndOtherBandsUntouched) {
  // The fourth case starts at band 20, past the end at 18, so nothing may change. In the last one
  // the cutoff band 25 lies inside partition 14, which runs on to band 26.
  for (auto [start, cut, part] : {std::tuple{0u, 77u, 20u}, {3u, 18u, 10u}, {9u, 27u, 14u}, {20u, 18u, 10u},
                                  {5u, 20u, 11u}, {13u, 25u, 14u}}) {
    Fixture f({1, 0}, {0, 0}, cut, part);
    Pair p;
    noise(p, start + cut, 0.7f);
    const Pair in = p;
    for (int block = 0; block < 3; ++block) {
      // Restores the input while the smoothed levels carry on, so each block meets different
      // centre weights. The pointers copied back from in are p's own, as in was copied from p.
      p = in;
      f.run(p, start);
    }
    // Processing goes on to the end of the cutoff partition, not just to the cutoff band, so the
    // bands in between are held to the tolerance and not to exact bytes.
    const uint32_t end = kEnds[part - 1];
    for (size_t s = 0; s < 4; ++s) {
      for (uint32_t k = 0; k < 80; ++k) {
        const size_t i = s * 80 + k;
        if (k < start || k >= end) {
          EXPECT_EQ(std::memcmp(&p.x[i], &in.x[i], sizeof(zyl_cplx)), 0) << k;
          EXPECT_EQ(std::memcmp(&p.y[i], &in.y[i], sizeof(zyl_cplx)), 0) << k;
        } else {
          EXPECT_NEAR(p.x[i].re, in.x[i].re, 1e-5f) << k;
          EXPECT_NEAR(p.x[i].im, in.x[i].im, 1e-5f) << k;
          EXPECT_NEAR(p.y[i].re, in.y[i].re, 1e-5f) << k;
          EXPECT_NEAR(p.y[i].im, in.y[i].im, 1e-5f) << k;
        }
      }
    }
  }
}

TEST(SpeakerVirtualizerProcess, CentreWeightsReachTheirLimits) {
  // A set with a zero filter outputs only the centre estimate w * mid.
  struct Case {
    zyl_cplx left, right;
    float weight;
  };
  // Equal channels have no side energy and reach the upper limit, 0.98 * 1. For 1 and i, mid and
  // side energy are both 0.5 and the weight falls to 0.02, giving 0.02 * 0.5 = 0.01. Silence must
  // yield 0 and no NaN.
  for (const Case& c : {Case{{1, 0}, {1, 0}, 0.98f}, Case{{1, 0}, {0, 1}, 0.02f}, Case{{0, 0}, {0, 0}, 0.02f}}) {
    Fixture f({0, 0}, {0, 0}, 77, 20);
    Pair p;
    for (size_t i = 0; i < p.x.size(); ++i) {
      p.x[i] = c.left;
      p.y[i] = c.right;
    }
    f.run(p, 0);
    const float mid_re = 0.5f * c.left.re + 0.5f * c.right.re;
    for (int k = 0; k < 77; ++k) {
      // Reads slot 3, the last of the block; earlier slots are not checked.
      EXPECT_FLOAT_EQ(p.x[3 * 80 + k].re, c.weight * mid_re) << k;
      EXPECT_FLOAT_EQ(p.y[3 * 80 + k].re, c.weight * mid_re) << k;
    }
  }
}

TEST(SpeakerVirtualizerProcess, LevelsSmoothTheEnergiesOfADoubleSum) {
  const uint32_t start = 3;
  Fixture f({0.5f, 0.1f}, {0.2f, -0.3f}, 18, 10);
  Pair p;
  noise(p, 7, 0.3f);
  const Pair in = p;
  f.run(p, start, 1);
  uint32_t lo = start;
  for (uint32_t q = 0; q < 20; ++q) {
    double mid = 0, side = 0;
    // The bound of 10 is the cutoff partition given to the fixture. Later partitions collect no
    // energy, so their expected level is 0.
    for (uint32_t k = lo; q < 10 && k < kEnds[q]; ++k) {
      const double xr = in.x[k].re, xi = in.x[k].im, yr = in.y[k].re, yi = in.y[k].im;
      const double mr = 0.5 * xr + 0.5 * yr, mi = 0.5 * xi + 0.5 * yi;
      const double sr = 0.5 * xr - 0.5 * yr, si = 0.5 * xi - 0.5 * yi;
      mid += mr * mr + mi * mi;
      side += sr * sr + si * si;
    }
    // Never moves below the start band. Partition 0 ends at 2, so with start 3 it is empty and
    // partition 1 covers band 3 alone.
    lo = std::max(lo, kEnds[q]);
    const double a = static_cast<double>(f.set->partition_smooth_coef[q]);
    // The levels start at 0, so after one block just the new energy's share remains: with a =
    // 0.99, an energy of 10 gives 0.1. The small absolute term keeps the tolerance above 0 for
    // empty partitions.
    EXPECT_NEAR(f.state->mid_level[q], (1 - a) * mid, 1e-6 * (1 - a) * mid + 1e-30) << q;
    EXPECT_NEAR(f.state->side_level[q], (1 - a) * side, 1e-6 * (1 - a) * side + 1e-30) << q;
  }
}

TEST(SpeakerVirtualizerProcess, StateAndScratchStayInsideTheirSizes) {
  EXPECT_EQ(VEK_CPDP_PVT_sv_query_memory(20), 269);
  EXPECT_EQ(VEK_CPDP_PVT_sv_query_scratch(77, 20), 920u);
  alignas(32) unsigned char set_memory[1484];
  sv_coefs* set = VEK_CPDP_PVT_sv_coefs_init(77, 20, set_memory);
  for (int k = 0; k < 77; ++k) {
    set->coef_xx[k] = {0.7f, 0.1f};
    set->coef_xy[k] = {-0.2f, 0.3f};
  }
  set->cutoff_band = 77;
  set->cutoff_partition = 20;
  // Moves state and scratch through each offset from a 32-byte boundary. Both begin at 32 + m,
  // which at m = 31 still leaves one guard byte behind them.
  for (uintptr_t m = 0; m < 32; ++m) {
    alignas(32) unsigned char state[269 + 64], scratch[920 + 64];
    std::memset(state, 0xA5, sizeof state);
    std::memset(scratch, 0xA5, sizeof scratch);
    sv_state* s = VEK_CPDP_PVT_sv_init(20, state + 32 + m);
    Pair p;
    noise(p, static_cast<uint32_t>(m));
    VEK_CPDP_PVT_sv_process(s, p.xs, p.ys, set, kEnds, 0, 4, 0, scratch + 32 + m);
    for (size_t i = 0; i < 32 + m; ++i) ASSERT_EQ(state[i], 0xA5);
    for (size_t i = 32 + m + 269; i < sizeof state; ++i) ASSERT_EQ(state[i], 0xA5);
    for (size_t i = 0; i < 32 + m; ++i) ASSERT_EQ(scratch[i], 0xA5);
    for (size_t i = 32 + m + 920; i < sizeof scratch; ++i) ASSERT_EQ(scratch[i], 0xA5);
  }
}

TEST(SpeakerVirtualizerProcess, RecoversFromANonFiniteBand) {
  Fixture f({0.7f, 0.1f}, {-0.2f, 0.3f}, 77, 20);
  Pair p;
  noise(p, 3);
  // Puts a NaN in slot 0 band 5 of x and an infinity in slot 1 band 40 of y, so two different
  // partitions are hit.
  p.x[5].re = std::numeric_limits<float>::quiet_NaN();
  p.y[80 + 40].im = std::numeric_limits<float>::infinity();
  f.run(p, 0);
  // Replaces all samples, so a bad value can now come only from the state. In a recursive average
  // a stored NaN would stay for good unless the filter drops it.
  noise(p, 4);
  f.run(p, 0);
  for (const zyl_cplx& v : p.x) EXPECT_TRUE(std::isfinite(v.re) && std::isfinite(v.im));
  for (const zyl_cplx& v : p.y) EXPECT_TRUE(std::isfinite(v.re) && std::isfinite(v.im));
  for (int q = 0; q < 20; ++q) EXPECT_TRUE(std::isfinite(f.state->mid_level[q]) && f.state->mid_level[q] > 0.0f);
}

// Bitwise comparison that tells +0 from -0 but accepts any two NaNs as equal, because a NaN's sign
// and payload may depend on operand order.
bool same_bits_or_both_nan(const float* a, const float* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0 && !(std::isnan(a[i]) && std::isnan(b[i]))) return false;
  return true;
}

// The four-band form gives the single-band form's bits: every start band of
// the first partitions and a few beyond, cutoffs that end inside a quad or on
// its edge, generated sets, correlated and uncorrelated pairs, over blocks,
// one of them with a NaN band and one with levels that flush to 0.
TEST(SpeakerVirtualizerProcess, VectorAndSingleBandFormsAgreeBitForBit) {
  const vek_cpdp_rate_config* rate = VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 0);
  struct Case {
    int32_t virtual_angle, speaker_angle;
  };
  const Case sets[] = {{30, 5}, {60, 10}, {90, 20}, {30, 30}, {45, 1}};  // 1 degree: every band filtered
  std::vector<uint32_t> starts;
  // Consecutive starts give each possible remainder modulo four several times. Of the later ones,
  // 76 leaves a single band to process.
  for (uint32_t b = 0; b <= 13; ++b) starts.push_back(b);
  for (uint32_t b : {17u, 26u, 40u, 76u}) starts.push_back(b);
  for (const Case& c : sets) {
    alignas(32) unsigned char set_memory[1484];
    const int32_t angles[2] = {-c.virtual_angle, -c.speaker_angle};
    const sv_coefs* set = VEK_CPDP_PVT_sv_coefs_gen(77, 20, VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES,
                                                    rate->band_frequencies, rate->partition_ends, 48000, angles, 0,
                                                    rate->speaker_virtualizer, set_memory);
    for (uint32_t start : starts) {
      for (float correlation : {0.0f, 0.9f}) {
        alignas(32) unsigned char vector_state[269], single_state[269], vector_scratch[920], single_scratch[920];
        // Each form has its own state for all four blocks, so a difference in the levels would
        // build up and reach later output.
        sv_state* sv = VEK_CPDP_PVT_sv_init(20, vector_state);
        sv_state* ss = VEK_CPDP_PVT_sv_init(20, single_state);
        for (uint32_t block = 0; block < 4; ++block) {
          Pair a, b;
          noise(a, 100 * start + block, correlation);
          // The bound keeps the NaN within the 77 bands; for start 76 the block stays ordinary
          // noise.
          if (block == 1 && start + 5 < 77) a.x[2 * 80 + start + 5].re = std::numeric_limits<float>::quiet_NaN();
          if (block == 2)  // energies below the smallest normal float
            for (auto* v : {&a.x, &a.y})
              for (zyl_cplx& e : *v) e = {e.re * 1e-20f, e.im * 1e-20f};
          // Copies the samples alone. Assigning the whole Pair would make b's pointers refer to a,
          // and both forms would then work on the same data.
          b.x = a.x;
          b.y = a.y;
          VEK_CPDP_PVT_sv_process(sv, a.xs, a.ys, set, rate->partition_ends, start, 4, 0, vector_scratch);
          vek::device::sv_process_single_band(ss, b.xs, b.ys, set, rate->partition_ends, start, 4, single_scratch);
          SCOPED_TRACE(testing::Message() << c.virtual_angle << "/" << c.speaker_angle << " start " << start
                                          << " block " << block);
          // Views the complex values as a flat run of floats, two per element, which relies on re
          // and im being adjacent without padding.
          ASSERT_TRUE(same_bits_or_both_nan(&a.x[0].re, &b.x[0].re, 2 * a.x.size()));
          ASSERT_TRUE(same_bits_or_both_nan(&a.y[0].re, &b.y[0].re, 2 * a.y.size()));
        }
        // Block 3 is ordinary noise again, so the levels have recovered from the NaN by now and
        // are compared byte for byte.
        EXPECT_EQ(std::memcmp(sv->mid_level, ss->mid_level, 20 * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(sv->side_level, ss->side_level, 20 * sizeof(float)), 0);
      }
    }
  }
}

}  // namespace
