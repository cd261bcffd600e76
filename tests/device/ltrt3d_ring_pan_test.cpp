// Ring panning of the Lt/Rt 3D decoder against a double-precision evaluation
// of the circular-harmonic decoders and the elevation shares, with its
// symmetries and the quoted front, overhead and horizontal values.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>

#include "vek/ltrt3d.h"

namespace {

// Compares the ring panner, which turns one direction into nine ear-level gains and two five-point
// rings, with a reference evaluated here in double. Each test sends directions through pan; the
// references come from shares, which splits elevation into ear, ring and pole parts by way of
// curve. Random directions come from random_unit with fixed seeds, so a failure repeats. The other
// tests check left-right symmetry, fixed front and overhead values, and the exact zeros and branch
// choice at the horizon and at 45 degrees.
struct Rings {
  std::array<float, 9> ring9{};
  std::array<float, 5> upper{};
  std::array<float, 5> lower{};
};

// The direction goes in as given, without normalising, so callers pass unit vectors.
Rings pan(float x, float y, float z) {
  Rings r;
  const float d[3] = {x, y, z};
  VEK_CPDP_PVT_ltrt3d_calc_ring_pan(d, r.ring9.data(), r.upper.data(), r.lower.data());
  return r;
}

// The cubic pieces of the two share curves, in double.
double curve(double x, bool steep) {
  struct Piece {
    double c0, c1, c2, c3;
  };
  // Each row holds c0 to c3 of one piece, from the highest range of x down to the lowest; the
  // divisors on c2 and c3 belong to the scaled v of that piece.
  const Piece a[4] = {{0.8142505, 0.7754767, -0.14770985, 0.08440562},
                      {0.4231703, 0.12594354, -0.47978494 / 64, 0.08567588 / 64},
                      {0.25792518, 0.1535269, -0.1462161 / 8, 0.05222003 / 8},
                      {0.19306977, 0.17238373, -0.24626246 / 8, 0.13192633 / 8}};
  const Piece b[4] = {{0.7841651, 0.88365394, -0.091220036, 0.04682003},
                      {0.3614821, 0.12729506, -0.26281464 / 64, 0.04215422 / 64},
                      {0.20121948, 0.14171791, -0.07314806 / 8, 0.0234652 / 8},
                      {0.14283866, 0.15090087, -0.11683179 / 8, 0.05621779 / 8}};
  const Piece* p = steep ? b : a;
  double v;
  int i;
  // A boundary value belongs to the piece above it. For example x = 0.3 falls in the second piece
  // with v = 0, so the result is just its c0, 0.4231703 on the flat curve.
  if (x >= 0.4) {
    i = 0, v = x - 0.75;
  } else if (x >= 0.2) {
    i = 1, v = 8 * (x - 0.3);
  } else if (x >= 0.15) {
    i = 2, v = 8 * (x - 0.15);
  } else {
    i = 3, v = 8 * (x - 0.1);
  }
  return p[i].c0 + p[i].c1 * v + v * v * (p[i].c2 + p[i].c3 * v);
}

// The tests weight w, u and l by 0.5 and the pole parts zu and zl by 0.575.
struct Shares {
  double w, u, zu, l, zl;
};

// Elevation shares of a direction away from the 45-degree boundary.
Shares shares(double x, double y, double z) {
  const double r = std::hypot(x, y);
  // For a unit vector sqrt(0.5) is 45 degrees: beyond it e sticks at 1 or -1, and below it e is
  // the slope z / r. h is 1 up to 45 degrees and then falls to 0 at the pole.
  const double e = z > std::sqrt(0.5) ? 1 : z < -std::sqrt(0.5) ? -1 : z / r;
  const double h = std::fabs(z) >= r ? r / std::fabs(z) : 1;
  Shares s{curve(1 - std::fabs(e), false), e > 0 ? curve(e, false) : 0, 0, e < 0 ? curve(-e, false) : 0, 0};
  // Near the pole the ring gives way to the pole part. With r = 0.6 and z = 0.8, e = 1 and u
  // starts near 1.0; h = 0.75 is smaller, so u becomes curve(0.75, true) = 0.784 and zu becomes
  // curve(0.25, true) = 0.310.
  if (h < s.u) s.u = curve(h, true), s.zu = curve(1 - h, true);
  if (h < s.l) s.l = curve(h, true), s.zl = curve(1 - h, true);
  return s;
}

std::array<float, 3> random_unit(std::mt19937& rng) {
  std::normal_distribution<double> n(0, 1);
  for (;;) {
    // Three independent normal deviates have no preferred direction, so scaling them to unit
    // length spreads the directions evenly over the sphere.
    const double x = n(rng), y = n(rng), z = n(rng);
    const double len = std::sqrt(x * x + y * y + z * z);
    const double r = std::hypot(x, y);
    // Away from the 45-degree boundary and the straight-up axis, where a
    // float rounding may take the other branch.
    if (len < 1e-3 || std::fabs(r - std::fabs(z)) < 1e-3 * len || r < 1e-2 * len) continue;
    return {static_cast<float>(x / len), static_cast<float>(y / len), static_cast<float>(z / len)};
  }
}

TEST(Ltrt3dRingPan, NineRingMatchesCircularHarmonicsInDouble) {
  std::mt19937 rng(3);
  for (int t = 0; t < 2000; ++t) {
    const auto d = random_unit(rng);
    const Rings got = pan(d[0], d[1], d[2]);
    const double x = d[0], y = d[1], z = d[2];
    const double w = 0.5 * shares(x, y, z).w;
    const double phi = std::atan2(y, x);
    for (int i = 0; i < 9; ++i) {
      // Orders 0 to 4 are summed at nine points 40 degrees apart. The cosines cancel around the
      // ring, so the nine gains add up to w.
      double acc = 1.0 / 9;
      for (int n = 1; n <= 4; ++n)
        acc += (2.0 / 9) * std::sqrt((9.0 - 2 * n) / 9) * std::cos(n * (phi - 2 * std::numbers::pi * i / 9));
      EXPECT_NEAR(got.ring9[static_cast<size_t>(i)], w * acc, 1e-6) << t << " " << i;
    }
  }
}

TEST(Ltrt3dRingPan, FivePointRingsSumToTheirShares) {
  std::mt19937 rng(5);
  for (int t = 0; t < 2000; ++t) {
    const auto d = random_unit(rng);
    const Rings got = pan(d[0], d[1], d[2]);
    const Shares s = shares(d[0], d[1], d[2]);
    double up = 0, lo = 0;
    for (int i = 0; i < 5; ++i) up += double{got.upper[static_cast<size_t>(i)]}, lo += double{got.lower[static_cast<size_t>(i)]};
    // Only the sum over the five points is checked here, not how it is spread over azimuth.
    EXPECT_NEAR(up, 0.575 * s.zu + 0.5 * s.u, 2e-6) << t;
    EXPECT_NEAR(lo, 0.575 * s.zl + 0.5 * s.l, 2e-6) << t;
  }
}

TEST(Ltrt3dRingPan, MirroringLeftAndRightMirrorsEveryRing) {
  std::mt19937 rng(9);
  for (int t = 0; t < 500; ++t) {
    const auto d = random_unit(rng);
    const Rings a = pan(d[0], d[1], d[2]);
    const Rings b = pan(d[0], -d[1], d[2]);
    // Point 0 is straight ahead and maps to itself through the modulo, while 1 swaps with 8, 2
    // with 7 and so on.
    for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(a.ring9[i], b.ring9[(9 - i) % 9], 1e-6);
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_NEAR(a.upper[i], b.upper[(5 - i) % 5], 1e-6);
      EXPECT_NEAR(a.lower[i], b.lower[(5 - i) % 5], 1e-6);
    }
  }
}

TEST(Ltrt3dRingPan, FrontAndOverheadValues) {
  const Rings front = pan(1, 0, 0);
  const float ring9[9] = {0.3376f, 0.0781f, -0.009f, 0.0108f, 0.0013f, 0.0013f, 0.0108f, -0.009f, 0.0781f};
  for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(front.ring9[i], ring9[i], 1e-4) << i;
  for (size_t i = 1; i < 9; ++i) EXPECT_EQ(front.ring9[i], front.ring9[9 - i]);
  const double a1 = curve(1, false);
  // At azimuth 0 every cosine is 1, so the bracket is the plain sum of the order weights, 0.6751;
  // half of that times a1, about 1.0002, gives the 0.3376 above.
  EXPECT_NEAR(front.ring9[0], 0.5 * a1 * (1.0 / 9 + 0.19598158 + 0.16563468 + 0.12830006 + 0.074074075), 1e-6);

  // With x = y = 0 the azimuth counts as 0, so what is left at ear level still peaks at point 0.
  const Rings up = pan(0, 0, 1);
  const float upper[5] = {0.0153f, 0.1989f, 0.0832f, 0.0832f, 0.1989f};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(up.upper[i], upper[i], 1e-4) << i;
    EXPECT_EQ(up.lower[i], 0.0f);
  }
  // Straight up keeps the share A(0) of about 0.027 at ear level.
  EXPECT_NEAR(up.ring9[0], 0.5 * curve(0, false) * (1.0 / 9 + 0.19598158 + 0.16563468 + 0.12830006 + 0.074074075),
              1e-6);
  EXPECT_NEAR(curve(0, false), 0.027, 5e-4);
}

TEST(Ltrt3dRingPan, HorizontalDirectionsLeaveBothFivePointRingsSilent) {
  for (int deg = -180; deg < 180; deg += 7) {
    const double a = deg * std::numbers::pi / 180;
    const Rings r = pan(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0);
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(r.upper[i], 0.0f) << deg;
      EXPECT_EQ(r.lower[i], 0.0f) << deg;
    }
    // The peak is at the ring position nearest the azimuth.
    const int nearest = ((static_cast<int>(std::lround((deg + 360) / 40.0))) % 9);
    size_t best = 0;
    for (size_t i = 1; i < 9; ++i)
      if (r.ring9[i] > r.ring9[best]) best = i;
    // Directions more than 15 degrees from a point are skipped, as they lie close to the midpoint
    // between two neighbours. For -40 degrees the nearest point is 320 / 40 = 8.
    if (std::fabs(std::remainder(deg, 40.0)) < 15) {
      EXPECT_EQ(best, static_cast<size_t>(nearest)) << deg;
    }
  }
}

TEST(Ltrt3dRingPan, FortyFiveDegreesBelowGoesToTheLowerRing) {
  // The float radius of these directions equals |z|: the boundary branch
  // keeps the sign of z.
  const Rings below = pan(0.5f, 0.5f, -0.70710677f);
  const Rings above = pan(0.5f, 0.5f, 0.70710677f);
  // Both calls must take the same branch, so the arrays are compared exactly, without a tolerance.
  EXPECT_EQ(below.ring9, above.ring9);
  EXPECT_EQ(below.upper, above.lower);
  EXPECT_EQ(below.lower, above.upper);
  float s = 0;
  for (float v : below.lower) s += v;
  // Without this the swapped rings could match by both being silent.
  EXPECT_GT(s, 0.1f);
}

}  // namespace
