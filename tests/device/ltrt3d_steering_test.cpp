// Steering gains of the Lt/Rt 3D decoder: the fast angle against atan2, the
// extraction filters against their closed forms and the quoted cases, and
// their bounds over random directions.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "vek/level_math.h"
#include "vek/ltrt3d.h"

namespace {

using cd = std::complex<double>;

cd to_cd(zyl_cplx v) { return {v.re, v.im}; }

// One output whose pan gain is 1 for every direction near the ear plane: all
// ear-level and lower rows 1 (the nine-ring values sum to half the ear share).
std::vector<float> unit_pan_matrix() {
  std::vector<float> m(19 * 8, 0.0f);
  for (size_t r = 0; r < 19; ++r)
    if (r < 9 || r >= 14) m[r * 8] = 1.0f;
  return m;
}

struct Filters {
  cd left, right;
};

// The gains of output 0 for one partition with direction {nc, nd, ns}.
Filters filters(const std::vector<float>& pan, float nc, float nd, float ns, float m = 1, float q = 1) {
  ltrt3d_direction_stats st{};
  for (int k = 0; k < 20; ++k) {
    st.direction[k][0] = nc, st.direction[k][1] = nd, st.direction[k][2] = ns;
    st.m[k] = m, st.q[k] = q;
  }
  ltrt3d_gain_records rec{};
  VEK_CPDP_PVT_ltrt3d_calc_steering_gains(8, pan.data(), &st, &rec);
  for (int k = 1; k < 20; ++k) {
    EXPECT_EQ(rec.left[0][k].re, rec.left[0][0].re);
    EXPECT_EQ(rec.right[0][k].im, rec.right[0][0].im);
  }
  return {to_cd(rec.left[0][0]), to_cd(rec.right[0][0])};
}

TEST(Ltrt3dSteering, AtanTurnFollowsAtan2) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int t = 0; t < 100000; ++t) {
    const float x = u(rng), y = u(rng);
    const double ref = std::atan2(double{y}, double{x}) / std::numbers::pi;
    EXPECT_NEAR(2.0f * VEK_CPDP_PVT_hdr_Latan2PP(y, x), ref, 1.3e-3);
  }
  const float axes[][3] = {{1, 0, 0}, {0, 1, 0.5f}, {-1, 0, 1}, {0, -1, -0.5f}, {0, 0, 0}};
  for (const auto& a : axes) EXPECT_EQ(2.0f * VEK_CPDP_PVT_hdr_Latan2PP(a[1], a[0]), a[2]);
}

TEST(Ltrt3dSteering, HorizontalFrontHalfGivesCosineAndSineFilters) {
  const auto pan = unit_pan_matrix();
  for (int i = 0; i <= 32; ++i) {
    const double alpha = std::numbers::pi / 2 * i / 32;
    const Filters f =
        filters(pan, static_cast<float>(std::sin(2 * alpha)), static_cast<float>(std::cos(2 * alpha)), 0);
    EXPECT_NEAR(f.left.real(), std::cos(alpha), 1e-6) << i;
    EXPECT_NEAR(f.right.real(), std::sin(alpha), 1e-6) << i;
    EXPECT_NEAR(f.left.imag(), 0, 1e-6);
    EXPECT_NEAR(f.right.imag(), 0, 1e-6);
  }
}

TEST(Ltrt3dSteering, QuotedFilterCases) {
  const auto pan = unit_pan_matrix();
  const double h = std::sqrt(0.5);
  struct Case {
    float nc, nd, ns;
    cd left, right;
  };
  const Case cases[] = {
      {0, 1, 0, {1, 0}, {0, 0}},    // left only
      {0, -1, 0, {0, 0}, {1, 0}},   // right only
      {1, 0, 0, {h, 0}, {h, 0}},    // in phase
      {-1, 0, 0, {0, -h}, {0, h}},  // anti-phase
  };
  for (const Case& c : cases) {
    const Filters f = filters(pan, c.nc, c.nd, c.ns);
    EXPECT_NEAR(std::abs(f.left - c.left), 0, 1e-6) << c.nc << " " << c.nd;
    EXPECT_NEAR(std::abs(f.right - c.right), 0, 1e-6) << c.nc << " " << c.nd;
  }
  // Silence, m = 0 or q = 0 silence every gain.
  for (const Filters f : {filters(pan, 0, 0, 0, 0, 1), filters(pan, 0, 1, 0, 0, 1), filters(pan, 0, 0, 1, 1, 0)}) {
    EXPECT_EQ(f.left, cd(0, 0));
    EXPECT_EQ(f.right, cd(0, 0));
  }
}

TEST(Ltrt3dSteering, FiltersStayFiniteAndBoundedEverywhere) {
  const auto pan = unit_pan_matrix();
  std::mt19937 rng(4);
  std::normal_distribution<float> n(0, 1);
  std::vector<std::array<float, 3>> dirs = {{-0.3065f, 0, -0.9519f}, {-0.30650f, 0, -0.95187f}, {0, 0, 0},
                                            {1e-30f, 0, 0},          {0, 0, -1},                   {-1, 0, 0}};
  for (int t = 0; t < 20000; ++t) dirs.push_back({n(rng), n(rng), n(rng)});
  for (const auto& d : dirs) {
    const Filters f = filters(pan, d[0], d[1], d[2]);
    ASSERT_TRUE(std::isfinite(f.left.real()) && std::isfinite(f.left.imag()) && std::isfinite(f.right.real()) &&
                std::isfinite(f.right.imag()));
    EXPECT_LE(std::norm(f.left) + std::norm(f.right), 1 + 1e-5) << d[0] << " " << d[1] << " " << d[2];
  }
}

// The partitions are formed side by side: each one's gains, in every output
// of both layouts, are those of its direction and weights alone.
TEST(Ltrt3dSteering, EachPartitionSteersOnItsOwn) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-1, 1);
  for (const ltrt3d_upmix_plan* plan : {&VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_512, &VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_714}) {
    const uint32_t n = plan->out_count;
    ltrt3d_direction_stats mixed{};
    for (int k = 0; k < 20; ++k) {
      // Frontal, rear, upper, lower and too short to normalise among them.
      for (int j = 0; j < 3; ++j) mixed.direction[k][j] = k % 5 == 4 ? 1e-5f * u(rng) : u(rng);
      mixed.m[k] = 0.5f + 0.5f * u(rng);
      mixed.q[k] = 0.5f + 0.5f * u(rng);
    }
    ltrt3d_gain_records all{};
    VEK_CPDP_PVT_ltrt3d_calc_steering_gains(n, plan->coefs->pan_matrix, &mixed, &all);
    for (int k = 0; k < 20; ++k) {
      ltrt3d_direction_stats alone{};
      for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 3; ++j) alone.direction[i][j] = mixed.direction[k][j];
        alone.m[i] = mixed.m[k];
        alone.q[i] = mixed.q[k];
      }
      ltrt3d_gain_records one{};
      VEK_CPDP_PVT_ltrt3d_calc_steering_gains(n, plan->coefs->pan_matrix, &alone, &one);
      for (uint32_t o = 0; o < n; ++o) {
        EXPECT_EQ(all.left[o][k].re, one.left[o][k].re) << k << " " << o;
        EXPECT_EQ(all.left[o][k].im, one.left[o][k].im) << k << " " << o;
        EXPECT_EQ(all.right[o][k].re, one.right[o][k].re) << k << " " << o;
        EXPECT_EQ(all.right[o][k].im, one.right[o][k].im) << k << " " << o;
      }
    }
  }
}

}  // namespace
