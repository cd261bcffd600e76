// Ring panning of the Lt/Rt 3D decoder: a unit direction becomes panning
// values on a nine-point ear-level ring and two five-point rings above and
// below it.
#include <cmath>

#include "ltrt3d_curve.h"
#include "ltrt3d_lanes.h"
#include "ltrt3d_ring_pan.h"
#include "vek/ltrt3d.h"
#include "vek/simd.h"

namespace {

namespace simd = vek::simd;

// Rows {1/9, an cos n theta_i, an sin n theta_i} of the fourth-order decoder
// of the nine-point ring, theta_i = 40 degrees times i, an = (2/9) sqrt((9 - 2n)/9).
struct Ring9Decoder {
  float rows[9][9];
};

constexpr Ring9Decoder make_ring9_decoder() {
  // cos and sin of 40 degrees times k, k = 0 .. 8.
  constexpr double kCos[9] = {1.0,
                              0.766044443118978,
                              0.17364817766693,
                              -0.5,
                              -0.939692620785908,
                              -0.939692620785908,
                              -0.5,
                              0.17364817766693,
                              0.766044443118978};
  constexpr double kSin[9] = {0.0,
                              0.642787609686539,
                              0.984807753012208,
                              0.866025403784439,
                              0.342020143325669,
                              -0.342020143325669,
                              -0.866025403784439,
                              -0.984807753012208,
                              -0.642787609686539};
  constexpr double kA[5] = {1.0 / 9.0, static_cast<double>(0.19598158f), static_cast<double>(0.16563468f), static_cast<double>(0.12830006f),
                           static_cast<double>(0.074074075f)};
  Ring9Decoder d{};
  for (int i = 0; i < 9; ++i) {
    d.rows[i][0] = static_cast<float>(kA[0]);
    for (int n = 1; n <= 4; ++n) {
      const int k = (n * i) % 9;
      d.rows[i][2 * n - 1] = static_cast<float>(kA[n] * kCos[k]);
      d.rows[i][2 * n] = static_cast<float>(kA[n] * kSin[k]);
    }
  }
  return d;
}

constexpr Ring9Decoder ltrt3d_ring9_decoder = make_ring9_decoder();

// Curve A: the ear-level and ring shares of an elevation.
constexpr vek::device::FourPieceCubic kShareCurve{{{0.8142505f, 0.7754767f, -0.14770985f, 0.08440562f},
                                                   {0.4231703f, 0.12594354f, -0.47978494f, 0.08567588f},
                                                   {0.25792518f, 0.1535269f, -0.1462161f, 0.05222003f},
                                                   {0.19306977f, 0.17238373f, -0.24626246f, 0.13192633f}}};
// Curve B: the shares of directions steeper than 45 degrees.
constexpr vek::device::FourPieceCubic kSteepCurve{{{0.7841651f, 0.88365394f, -0.091220036f, 0.04682003f},
                                                   {0.3614821f, 0.12729506f, -0.26281464f, 0.04215422f},
                                                   {0.20121948f, 0.14171791f, -0.07314806f, 0.0234652f},
                                                   {0.14283866f, 0.15090087f, -0.11683179f, 0.05621779f}}};

// One five-point ring from its share S, its steep share Z and the azimuth (c, s).
void five_point_ring(simd::f32x4 S, simd::f32x4 Z, simd::f32x4 c, simd::f32x4 s, simd::f32x4* out) {
  using simd::add, simd::mul, simd::splat, simd::sub;
  constexpr float kP[5] = {0.30983868f, 0.095745414f, -0.25066477f, -0.25066477f, 0.095745414f};
  constexpr float kQ[5] = {0.0f, 0.2946741f, 0.18211861f, -0.18211861f, -0.2946741f};
  constexpr float kU[5] = {0.17888544f, -0.14472136f, 0.05527864f, 0.05527864f, -0.14472136f};
  constexpr float kT[5] = {0.0f, 0.10514622f, -0.17013016f, 0.17013016f, -0.10514622f};
  const simd::f32x4 half_s = mul(splat(0.5f), S);
  const simd::f32x4 w5 = mul(splat(0.2f), add(mul(splat(0.575f), Z), half_s));
  const simd::f32x4 x1 = mul(half_s, c);
  const simd::f32x4 y1 = mul(half_s, s);
  const simd::f32x4 x2 = add(mul(splat(-0.575f), Z), mul(half_s, sub(mul(c, c), mul(s, s))));
  const simd::f32x4 y2 = mul(mul(S, s), c);
  for (int i = 0; i < 5; ++i)
    out[i] = add(add(add(add(w5, mul(x1, splat(kP[i]))), mul(y1, splat(kQ[i]))), mul(x2, splat(kU[i]))),
                 mul(y2, splat(kT[i])));
}

}  // namespace

void vek::device::ring_pan_lanes(const simd::f32x4* direction, simd::f32x4* rings) {
  using simd::add, simd::div, simd::mul, simd::select_ge, simd::select_gt, simd::splat, simd::sub, simd::zero;
  using simd::f32x4;
  const f32x4 x = direction[0], y = direction[1], z = direction[2];
  const f32x4 r = simd::sqrt(add(mul(x, x), mul(y, y)));
  const f32x4 az = magnitude(z);
  const f32x4 one = splat(1.0f), minus_one = splat(-1.0f);

  // Elevation e in -1..1 and, for steep directions, h = r/|z| below 1. A
  // direction at 45 degrees whose radius rounds to |z| keeps the sign of z.
  f32x4 e = select_gt(r, az, div(z, r), select_gt(zero(), z, minus_one, one));
  e = select_gt(splat(-0.70710677f), z, minus_one, e);
  e = select_gt(z, splat(0.70710677f), one, e);
  const f32x4 h = select_ge(az, r, div(r, az), one);

  const f32x4 W = evaluate(kShareCurve, sub(one, magnitude(e)));
  f32x4 U = select_gt(e, zero(), evaluate(kShareCurve, e), zero());
  f32x4 L = select_gt(zero(), e, evaluate(kShareCurve, simd::neg(e)), zero());
  const f32x4 steep_h = evaluate(kSteepCurve, h), steep_rest = evaluate(kSteepCurve, sub(one, h));
  const f32x4 Zu = select_gt(U, h, steep_rest, zero()), Zl = select_gt(L, h, steep_rest, zero());
  U = select_gt(U, h, steep_h, U);
  L = select_gt(L, h, steep_h, L);

  const f32x4 x4 = mul(splat(0.25f), x), y4 = mul(splat(0.25f), y);
  const f32x4 off_axis = add(mul(x4, x4), mul(y4, y4));
  const f32x4 c = select_gt(off_axis, splat(5.9604645e-08f), div(x, r), one);
  const f32x4 s = select_gt(off_axis, splat(5.9604645e-08f), div(y, r), zero());

  // w times 1, cos, sin of phi, 2 phi, 3 phi and 4 phi, by multiplication.
  const f32x4 w = mul(splat(0.5f), W);
  const f32x4 cc = mul(c, c), ss = mul(s, s);
  const f32x4 a3 = sub(mul(mul(splat(0.75f), c), c), mul(mul(splat(0.25f), s), s));
  const f32x4 b3 = sub(mul(mul(splat(0.25f), c), c), mul(mul(splat(0.75f), s), s));
  const f32x4 w4 = mul(splat(4.0f), w);
  const f32x4 harmonics[9] = {w,
                              mul(w, c),
                              mul(w, s),
                              mul(w, sub(cc, ss)),
                              mul(mul(mul(splat(2.0f), w), s), c),
                              mul(mul(w4, c), b3),
                              mul(mul(w4, s), a3),
                              mul(w4, sub(mul(cc, b3), mul(ss, a3))),
                              mul(mul(mul(w4, s), c), sub(cc, ss))};
  // ring9[i] = the sum over n of row i times harmonic n, in order of n.
  for (int i = 0; i < 9; ++i) {
    f32x4 acc = zero();
    for (int n = 0; n < 9; ++n) acc = add(acc, mul(splat(ltrt3d_ring9_decoder.rows[i][n]), harmonics[n]));
    rings[i] = acc;
  }
  five_point_ring(U, Zu, c, s, rings + 9);
  five_point_ring(L, Zl, c, s, rings + 14);
}

extern "C" void VEK_CPDP_PVT_ltrt3d_calc_ring_pan(const float* direction, float* ring9, float* upper_ring,
                                                  float* lower_ring) {
  const simd::f32x4 d[3] = {simd::splat(direction[0]), simd::splat(direction[1]), simd::splat(direction[2])};
  simd::f32x4 rings[19];
  vek::device::ring_pan_lanes(d, rings);
  alignas(16) float lane[4];
  for (int r = 0; r < 19; ++r) {
    simd::store(lane, rings[r]);
    (r < 9 ? ring9[r] : r < 14 ? upper_ring[r - 9] : lower_ring[r - 14]) = lane[0];
  }
}
