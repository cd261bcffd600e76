// The bass multiband DRC: its static curve per band record against the
// piecewise formula, its smoothing and the make-up gain on every channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vek/vek_cpdp_records.h"
#include "vek/virt_chain.h"

namespace {

struct Curve {
  float t1, g1, t2, t3, t4, g2;
};

// The static gain in double precision.
double curve_gain(const Curve& c, double x) {
  const double t1 = c.t1, g1 = c.g1, t2 = c.t2, t3 = c.t3, t4 = c.t4, g2 = c.g2;
  if (x <= t1) return g1;
  if (x < t2) return g1 / (t2 - t1) * (t2 - x);
  if (x < t3) return 0.0;
  if (x < t4) return g2 / (t4 - t3) * (x - t3);
  return g2;
}

vek_cpdp_bass_mbdrc_band_params band(const Curve& c, uint32_t enable, float attack, float release, float makeup) {
  vek_cpdp_bass_mbdrc_band_params b{};
  b.enable = enable;
  b.levels_and_gain[0] = c.t1;
  b.levels_and_gain[1] = c.g1;
  b.levels_and_gain[2] = c.t2;
  b.levels_and_gain[3] = c.t3;
  b.more_levels_and_gain[0] = c.t4;
  b.more_levels_and_gain[1] = c.g2;
  b.attack = attack;
  b.release = release;
  b.gain3 = makeup;
  return b;
}

struct Drc {
  // The queried bytes from an odd address on.
  Drc() : memory(VEK_CPDP_PVT_bass_mbdrc_query_memory() + 3, 0x77) {
    state = VEK_CPDP_PVT_bass_mbdrc_init(memory.data() + 3);
  }
  std::vector<unsigned char> memory;
  bass_mbdrc_state* state;
};

TEST(BassMbdrcProcess, StaticCurveOfEveryBandFollowsItsRecordWithoutSmoothing) {
  const Curve curves[] = {
      {-0.5f, 0.05f, -0.4f, -0.2f, -0.1f, -0.08f},  // boost, flat, cut
      {-0.5f, 0.05f, -0.5f, -0.2f, -0.1f, -0.08f},  // T2 = T1: 0 between T1 and T3
      {-0.5f, 0.05f, -0.4f, -0.2f, -0.2f, -0.08f},  // T4 = T3: the full cut from T3 on
  };
  const float levels[] = {-0.7f, -0.5f, -0.45f, -0.4f, -0.3f, -0.2f, -0.15f, -0.1f, 0.05f};
  const float offset = -0.05f;
  for (uint32_t k = 0; k < std::size(curves); ++k) {
    for (const float x : levels) {
      Drc drc;
      std::vector<vek_cpdp_bass_mbdrc_band_params> records(8, band(curves[k], 1, 0.0f, 0.0f, 0.0f));
      const vek_cpdp_bass_mbdrc_band_params* bands[8];
      for (uint32_t b = 0; b < 8; ++b) bands[b] = &records[b];
      // Two channels; the louder one sets the gain, both receive it.
      float l0[20], l1[20], g0[20] = {}, g1[20] = {};
      std::fill(l0, l0 + 20, x + offset);
      std::fill(l1, l1 + 20, x + offset - 0.3f);
      float* lr[2] = {l0, l1};
      float* gr[2] = {g0, g1};
      vek_cpdp_partition_levels lv{2, 20, lr, 2, 20}, gv{2, 20, gr, 2, 20};
      VEK_CPDP_PVT_bass_mbdrc_process(&lv, &gv, bands, drc.state, offset);
      const double want = std::min(curve_gain(curves[k], double{x}), curve_gain(curves[k], double{x} - 0.3));
      for (uint32_t b = 0; b < 8; ++b) {
        EXPECT_NEAR(g0[b], want, 1e-6) << "curve " << k << ", level " << x << ", band " << b;
        EXPECT_EQ(g1[b], g0[b]);
        EXPECT_NEAR(l0[b], std::clamp(double{x} + double{offset} + want, -1.0, 1.0), 1e-6);
      }
      EXPECT_EQ(g0[8], 0.0f);  // partitions above the bass stay as they were
      EXPECT_EQ(l0[8], x + offset);
    }
  }
}

TEST(BassMbdrcProcess, SmoothsWithAttackAndReleaseAndAddsTheMakeupGainOnlyWhereEnabled) {
  const Curve curve{-0.9f, 0.0f, -0.8f, -0.6f, -0.5f, -0.1f};
  Drc drc;
  const float attack = 0.5f, release = 0.9f, makeup = 0.02f;
  std::vector<vek_cpdp_bass_mbdrc_band_params> records(8, band(curve, 1, attack, release, makeup));
  records[5].enable = 0;
  const vek_cpdp_bass_mbdrc_band_params* bands[8];
  for (uint32_t b = 0; b < 8; ++b) bands[b] = &records[b];
  double p = 0.0;
  for (int block = 0; block < 12; ++block) {
    const float x = block < 6 ? -0.4f : -0.95f;  // full cut, then the level falls away
    float l[20], g[20] = {};
    std::fill(l, l + 20, x);
    float* lr[1] = {l};
    float* gr[1] = {g};
    vek_cpdp_partition_levels lv{1, 20, lr, 1, 20}, gv{1, 20, gr, 1, 20};
    VEK_CPDP_PVT_bass_mbdrc_process(&lv, &gv, bands, drc.state, 0.0f);
    const double gain = block < 6 ? -0.1 : 0.0;
    const double c = gain >= p ? double{release} : double{attack};
    p = p * c + gain * (1.0 - c);
    EXPECT_NEAR(g[0], p + double{makeup}, 1e-6) << block;
    EXPECT_EQ(g[5], 0.0f) << "a disabled band keeps its gain, block " << block;
    EXPECT_NEAR(drc.state->smoothed[5], p, 1e-6) << "and still follows the curve";
  }
  // No channels: the smoothed gains relax toward 1.0 with the release.
  const double before = drc.state->smoothed[0];
  vek_cpdp_partition_levels none{0, 20, nullptr, 0, 20};
  VEK_CPDP_PVT_bass_mbdrc_process(&none, &none, bands, drc.state, 0.0f);
  EXPECT_NEAR(drc.state->smoothed[0], before * double{release} + (1.0 - double{release}), 1e-6);
}

}  // namespace
