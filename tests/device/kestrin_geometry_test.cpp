// Headphone renderer geometry: speaker tables, the listener-frame mapping and
// the direction model, against double-precision evaluations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "vek/kestrin_geometry.h"

namespace {

constexpr double kQ15 = 1.0 / 32768.0;

const kestrin_pca_tuning* const kBuiltIns[] = {&KESTRIN_HPVIRT_TUNING_PCA_COEF_SR32KHZ,
                                               &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR44K1HZ,
                                               &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ};

std::vector<kestrin_bed_position> isf_config(uint32_t config) {
  std::vector<kestrin_bed_position> out;
  kestrin_bed_position r;
  while (VEK_CPDP_PVT_kestrin_get_isf(config, static_cast<uint32_t>(out.size()), &r) == 0) out.push_back(r);
  return out;
}

TEST(KestrinGeometry, BedLookupFillsTheRecordAndRejectsOutOfRange) {
  kestrin_bed_position r;
  ASSERT_EQ(VEK_CPDP_PVT_kestrin_get_bed(4, &r), 0);
  EXPECT_EQ(r.is_lfe, 1u);
  EXPECT_EQ(r.is_bed, 1u);
  EXPECT_EQ(r.bed, 4u);
  EXPECT_EQ(r.is_isf, 0u);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.z, 0);
  EXPECT_EQ(r.gain, 4096);
  EXPECT_EQ(r.group, 3u);
  EXPECT_EQ(r.head_tracked, 0u);
  ASSERT_EQ(VEK_CPDP_PVT_kestrin_get_bed(9, &r), 0);
  EXPECT_EQ(r.is_lfe, 0u);
  EXPECT_EQ(r.z, 0x7FFF);
  EXPECT_EQ(r.x, 0);
  EXPECT_EQ(r.y, 0);
  for (uint32_t bed : {0u, 17u, 0xFFFFFFFFu}) EXPECT_NE(VEK_CPDP_PVT_kestrin_get_bed(bed, &r), 0) << bed;
  EXPECT_EQ(sizeof(kestrin_bed_position), 48u);
}

TEST(KestrinGeometry, IsfConfigurationsHoldTheirRingsOnTheUnitSphereSymmetrically) {
  const std::vector<std::vector<uint32_t>> rings = {{3, 1}, {5, 3}, {7, 3}, {9, 5}, {7, 5, 3}, {15, 9, 5, 1}};
  kestrin_bed_position r;
  for (uint32_t c = 1; c <= 6; ++c) {
    const auto points = isf_config(c);
    uint32_t sum = 0;
    for (uint32_t n : rings[c - 1]) sum += n;
    EXPECT_EQ(points.size(), sum) << "config " << c;
    EXPECT_NE(VEK_CPDP_PVT_kestrin_get_isf(c, sum, &r), 0);
    for (uint32_t ch = 0; ch < points.size(); ++ch) {
      const kestrin_bed_position& p = points[ch];
      EXPECT_EQ(p.is_isf, 1u);
      EXPECT_EQ(p.is_bed, 0u);
      EXPECT_EQ(p.isf_config, c);
      EXPECT_EQ(p.isf_channel, ch);
      EXPECT_EQ(p.gain, 4096);
      EXPECT_EQ(p.group, 3u);
      const double f = 2 * (0.5 - p.y * kQ15), s = 2 * (0.5 - p.x * kQ15), u = p.z * kQ15;
      EXPECT_NEAR(std::sqrt(f * f + s * s + u * u), 1.0, 2e-3) << "config " << c << " channel " << ch;
      // Every position has its mirror across the median plane (x -> 0x7FFF - x).
      const bool mirrored = std::any_of(points.begin(), points.end(), [&](const kestrin_bed_position& q) {
        return q.y == p.y && q.z == p.z && std::abs(q.x + p.x - 0x7FFF) <= 1;
      });
      EXPECT_TRUE(mirrored) << "config " << c << " channel " << ch;
    }
  }
  ASSERT_EQ(VEK_CPDP_PVT_kestrin_get_isf(6, 29, &r), 0);
  EXPECT_EQ(r.x, 0x4000);
  EXPECT_EQ(r.y, 0x4000);
  EXPECT_EQ(r.z, 0x7FFF);
  for (uint32_t c : {0u, 7u}) EXPECT_NE(VEK_CPDP_PVT_kestrin_get_isf(c, 0, &r), 0) << c;
  ASSERT_EQ(VEK_CPDP_PVT_kestrin_get_isf(5, 14, &r), 0);
  EXPECT_EQ(static_cast<uint32_t>(r.z), 0xFFFFA0E3u);
}

TEST(KestrinGeometry, RateTablesFollowTheRate) {
  const float* c48 = VEK_CPDP_PVT_kestrin_band_centres_select(48000);
  const std::array<float, 12> head = {46.875f, 46.875f, 140.625f, 140.625f, 234.375f, 281.25f,
                                      328.125f, 421.875f, 468.75f, 515.625f, 656.25f, 656.25f};
  const std::array<float, 7> tail = {21562.5f, 21937.5f, 22312.5f, 22687.5f, 23062.5f, 23437.5f, 23812.5f};
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(c48[i], head[i]) << i;
  for (size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(c48[70 + i], tail[i]) << i;
  for (uint32_t b = 0; b < 77; ++b) {
    EXPECT_EQ(std::fmod(c48[b], 46.875f), 0.0f) << b;
    if (b > 0) {
      EXPECT_GE(c48[b], c48[b - 1]) << b;
    }
  }
  for (int32_t rate : {32000, 44100, 46034, 46080, 51200}) {
    const float* c = VEK_CPDP_PVT_kestrin_band_centres_select(rate);
    EXPECT_NE(c, c48);
    for (uint32_t b = 0; b < 77; ++b) EXPECT_NEAR(c[b], double{c48[b]} * rate / 48000.0, 1e-3) << rate << " " << b;
    EXPECT_NE(VEK_CPDP_PVT_kestrin_lfe_filter_select(rate), VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_SR48K);
  }
  for (int32_t rate : {48000, 96000, 0, -1}) {
    EXPECT_EQ(VEK_CPDP_PVT_kestrin_band_centres_select(rate), c48);
    EXPECT_EQ(VEK_CPDP_PVT_kestrin_lfe_filter_select(rate), VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_SR48K);
  }
  EXPECT_EQ(VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_SR48K[0], 2.6029f);
  EXPECT_EQ(VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_SR48K[15], 0.000000580377f);
}

// The five steps of the listener-frame mapping in double precision.
std::array<double, 4> reference_position(const kestrin_distance_group& g, int32_t x, int32_t y, int32_t z,
                                         bool warp) {
  double f = 2 * (0.5 - y * kQ15), s = 2 * (0.5 - x * kQ15), u = z * kQ15;
  if (warp && (f != 0 || s != 0)) {
    const double k = std::max({std::fabs(f), std::fabs(s), std::fabs(u)}) / std::sqrt(f * f + s * s + u * u);
    f *= k, s *= k, u *= k;
  }
  f *= double{g.front_scale}, s *= double{g.side_scale}, u *= double{g.height_scale};
  auto limit = [](double v, float lo, float hi) {
    return v < double{lo} ? double{lo} / v : v > double{hi} ? double{hi} / v : 1.0;
  };
  const double k = std::min({limit(f, g.front_min, g.front_max), limit(s, g.side_min, g.side_max),
                             limit(u, g.height_min, g.height_max), 1.0});
  f *= k, s *= k, u *= k;
  return {f, s, u, std::sqrt(f * f + s * s + u * u)};
}

std::array<float, 4> position(const kestrin_distance_group& g, int32_t x, int32_t y, int32_t z, bool warp) {
  kestrin_bed_position r = {};
  r.x = x, r.y = y, r.z = z;
  std::array<float, 4> out;
  VEK_CPDP_PVT_get_kestrin_pos_from_metadata(&g, &r, &out[0], &out[1], &out[2], &out[3], warp ? 1 : 0);
  return out;
}

TEST(KestrinGeometry, PositionMappingMatchesDoublePrecision) {
  const kestrin_distance_group* groups = KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ.groups;
  const kestrin_distance_group unit = {-10, 10, -10, 10, -10, 10, 1, 1, 1, 1, 1, 0.1f};
  // Centre front: straight ahead.
  auto p = position(unit, 0x4000, 0, 0, false);
  EXPECT_FLOAT_EQ(p[0], 1.0f);
  EXPECT_EQ(p[1], 0.0f);
  // Warp puts the cube's corner on the sphere.
  p = position(unit, 0, 0, 0, true);
  EXPECT_NEAR(p[0], 0.7071068f, 1e-6);
  EXPECT_NEAR(p[1], 0.7071068f, 1e-6);
  // Outside group 2's box: pulled in along the direction.
  p = position(groups[2], 0, 0, 0x7FFF, false);
  const auto q = reference_position(groups[2], 0, 0, 0x7FFF, false);
  EXPECT_LE(std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])}), 0.5767823f);
  EXPECT_NEAR(p[0] / p[1], 1.0, 1e-6);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(p[i], q[i], 1e-6);

  std::mt19937 rng(37);
  std::uniform_int_distribution<int32_t> coord(0, 0x7FFF), height(-0x7FFF, 0x7FFF);
  std::uniform_real_distribution<float> scale(0.2f, 3.0f), edge(0.1f, 1.5f);
  for (int trial = 0; trial < 2000; ++trial) {
    kestrin_distance_group g = groups[trial % 4];
    if (trial % 5 == 4) {
      g = {-edge(rng), edge(rng), -edge(rng), edge(rng), -edge(rng), edge(rng), 1, 1,
           scale(rng), scale(rng), scale(rng), 0.1f};
    }
    const int32_t x = coord(rng), y = coord(rng), z = height(rng);
    const bool warp = trial % 2 == 1;
    const auto got = position(g, x, y, z, warp);
    const auto want = reference_position(g, x, y, z, warp);
    for (int i = 0; i < 4; ++i) ASSERT_NEAR(got[i], want[i], 2e-6 * (1 + std::fabs(want[i]))) << trial << " " << i;
  }
}

// The basis in double precision, written from the monomials.
std::array<double, 36> reference_basis(double x, double y, double z) {
  auto P = [](double v, int n) { return std::pow(v, n); };
  return {1, x, y, z, P(x, 2) - 1.0 / 3, x * y, x * z, P(y, 2) - 1.0 / 3, y * z, P(x, 3) - 0.6 * x,
          P(x, 2) * y - 0.2 * y, P(x, 2) * z - 0.2 * z, P(y, 2) * x - 0.2 * x, x * y * z, P(y, 3) - 0.6 * y,
          P(y, 2) * z - 0.2 * z, P(x, 4) - 0.2, P(x, 3) * y, P(x, 3) * z, P(x * y, 2) - 1.0 / 15, P(x, 2) * y * z,
          x * P(y, 3), x * P(y, 2) * z, P(y, 4) - 0.2, P(y, 3) * z, P(x, 5) - 3.0 / 7 * x, P(x, 4) * y - 3.0 / 35 * y,
          P(x, 4) * z - 3.0 / 35 * z, P(x, 3) * P(y, 2) - 3.0 / 35 * x, P(x, 3) * y * z,
          P(x, 2) * P(y, 3) - 3.0 / 35 * y, P(x * y, 2) * z - 1.0 / 35 * z, x * P(y, 4) - 3.0 / 35 * x,
          x * P(y, 3) * z, P(y, 5) - 3.0 / 7 * y, P(y, 4) * z - 3.0 / 35 * z};
}

// Power of the side coordinate in each term.
constexpr int kSidePower[36] = {0, 0, 1, 0, 0, 1, 0, 2, 1, 0, 1, 0, 2, 1, 3, 2, 0, 1,
                                0, 2, 1, 3, 2, 4, 3, 0, 1, 0, 2, 1, 3, 2, 4, 3, 5, 4};

TEST(KestrinGeometry, DirectionBasisMatchesDoubleAndMirrorsOddSideTerms) {
  std::mt19937 rng(36);
  std::normal_distribution<double> n(0, 1);
  for (int trial = 0; trial < 1000; ++trial) {
    double v[3] = {n(rng), n(rng), n(rng)};
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const auto x = static_cast<float>(v[0] / len), y = static_cast<float>(v[1] / len),
               z = static_cast<float>(v[2] / len);
    float got[36], mirrored[36];
    pca_hrtf_local_xyz_to_pan(got, x, y, z);
    pca_hrtf_local_xyz_to_pan(mirrored, x, -y, z);
    const auto want = reference_basis(x, y, z);
    for (int i = 0; i < 36; ++i) {
      ASSERT_NEAR(got[i], want[i], 1e-6) << trial << " term " << i;
      ASSERT_EQ(mirrored[i], kSidePower[i] % 2 ? -got[i] : got[i]) << trial << " term " << i;
    }
  }
}

struct Delay {
  float samples;
  uint32_t left_longer;
};

Delay delay_at(const kestrin_pca_tuning& t, const kestrin_distance_group& g, float f, float s, float u, float d) {
  float bl[36], br[36];
  Delay out;
  out.left_longer = pca_hrtf_calc_ec_delays_unit(&t, &g, bl, br, &out.samples, f, s, u, d, 1.0f);
  return out;
}

TEST(KestrinGeometry, DelayIsZeroWithoutHeadGeometry) {
  kestrin_pca_tuning t = KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ;
  t.head_geometry[1] = 0;
  t.head_geometry[2] = 0;
  for (float s : {-0.9f, 0.0f, 0.7f}) {
    const Delay d = delay_at(t, t.groups[3], 0.3f, s, 0.1f, 1.0f);
    EXPECT_EQ(d.samples, 0.0f);
    EXPECT_EQ(d.left_longer, 1u);
  }
}

TEST(KestrinGeometry, DelayOfBuiltInRecordsIsMirrorSymmetricAndGrowsToTheSide) {
  kestrin_bed_position bed;
  ASSERT_EQ(VEK_CPDP_PVT_kestrin_get_bed(5, &bed), 0);
  for (const kestrin_pca_tuning* t : kBuiltIns) {
    const kestrin_distance_group& g = t->groups[3];
    float f, s, u, d;
    VEK_CPDP_PVT_get_kestrin_pos_from_metadata(&g, &bed, &f, &s, &u, &d, t->warp);
    ASSERT_GT(d, 0.0f);
    float previous = 0.0f;
    for (int deg = 0; deg <= 180; deg += 5) {
      const double a = deg * M_PI / 180;
      const auto x = static_cast<float>(double{d} * std::cos(a)), y = static_cast<float>(double{d} * std::sin(a));
      const Delay left = delay_at(*t, g, x, y, 0, d), right = delay_at(*t, g, x, -y, 0, d);
      EXPECT_NEAR(left.samples, right.samples, 1e-4f * (1 + left.samples)) << t->sample_rate << " " << deg;
      if (left.samples > 0.01f) {
        EXPECT_EQ(left.left_longer, 0u) << t->sample_rate << " " << deg;
        EXPECT_EQ(right.left_longer, 1u) << t->sample_rate << " " << deg;
      }
      if (deg <= 90) {
        EXPECT_GE(left.samples, previous - 0.5f) << t->sample_rate << " " << deg;
        previous = left.samples;
      }
      if (deg == 0 || deg == 180) {
        EXPECT_LT(left.samples, 0.5f) << t->sample_rate << " " << deg;
      }
    }
    EXPECT_GT(previous, 0.5f) << t->sample_rate;  // 90 degrees: a clear lag
  }
}

}  // namespace
