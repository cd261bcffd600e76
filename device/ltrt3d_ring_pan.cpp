// Ring panning of the Lt/Rt 3D decoder: a unit direction becomes panning
// values on a nine-point ear-level ring and two five-point rings above and
// below it.
#include <cmath>

#include "ltrt3d_curve.h"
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

// The decoder's columns, each padded to three quads of rows, so that four
// ring positions are decoded at a time.
struct Ring9Columns {
  alignas(16) float columns[9][12];
};

constexpr Ring9Columns make_ring9_columns() {
  Ring9Columns t{};
  for (int i = 0; i < 9; ++i)
    for (int n = 0; n < 9; ++n) t.columns[n][i] = ltrt3d_ring9_decoder.rows[i][n];
  return t;
}

constexpr Ring9Columns kRing9Columns = make_ring9_columns();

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
float share_curve(float x) { return vek::device::evaluate(kShareCurve, x); }
float steep_curve(float x) { return vek::device::evaluate(kSteepCurve, x); }

// One five-point ring from its share S, its steep share Z and the azimuth (c, s).
void five_point_ring(float S, float Z, float c, float s, float* out) {
  constexpr float kP[5] = {0.30983868f, 0.095745414f, -0.25066477f, -0.25066477f, 0.095745414f};
  constexpr float kQ[5] = {0.0f, 0.2946741f, 0.18211861f, -0.18211861f, -0.2946741f};
  constexpr float kU[5] = {0.17888544f, -0.14472136f, 0.05527864f, 0.05527864f, -0.14472136f};
  constexpr float kT[5] = {0.0f, 0.10514622f, -0.17013016f, 0.17013016f, -0.10514622f};
  const float w5 = 0.2f * (0.575f * Z + 0.5f * S);
  const float x1 = 0.5f * S * c;
  const float y1 = 0.5f * S * s;
  const float x2 = -0.575f * Z + 0.5f * S * (c * c - s * s);
  const float y2 = S * s * c;
  for (int i = 0; i < 5; ++i) out[i] = w5 + x1 * kP[i] + y1 * kQ[i] + x2 * kU[i] + y2 * kT[i];
}

}  // namespace

extern "C" void VEK_CPDP_PVT_ltrt3d_calc_ring_pan(const float* direction, float* ring9, float* upper_ring,
                                                  float* lower_ring) {
  const float x = direction[0], y = direction[1], z = direction[2];
  const float r = std::sqrt(x * x + y * y);
  const float az = std::fabs(z);

  // Elevation e in -1..1 and, for steep directions, h = r/|z| below 1. A
  // direction at 45 degrees whose radius rounds to |z| keeps the sign of z.
  float e;
  if (z > 0.70710677f)
    e = 1.0f;
  else if (z < -0.70710677f)
    e = -1.0f;
  else if (r > az)
    e = z / r;
  else
    e = z < 0.0f ? -1.0f : 1.0f;
  const float h = az >= r ? r / az : 1.0f;

  const float W = share_curve(1.0f - std::fabs(e));
  float U = e > 0.0f ? share_curve(e) : 0.0f;
  float L = e < 0.0f ? share_curve(-e) : 0.0f;
  float Zu = 0.0f, Zl = 0.0f;
  if (h < U) {
    U = steep_curve(h);
    Zu = steep_curve(1.0f - h);
  }
  if (h < L) {
    L = steep_curve(h);
    Zl = steep_curve(1.0f - h);
  }

  float c = 1.0f, s = 0.0f;
  const float x4 = 0.25f * x, y4 = 0.25f * y;
  if (x4 * x4 + y4 * y4 > 5.9604645e-08f) {
    c = x / r;
    s = y / r;
  }

  // w times 1, cos, sin of phi, 2 phi, 3 phi and 4 phi, by multiplication.
  const float w = 0.5f * W;
  const float a3 = 0.75f * c * c - 0.25f * s * s;
  const float b3 = 0.25f * c * c - 0.75f * s * s;
  const float harmonics[9] = {w,
                              w * c,
                              w * s,
                              w * (c * c - s * s),
                              2.0f * w * s * c,
                              4.0f * w * c * b3,
                              4.0f * w * s * a3,
                              4.0f * w * (c * c * b3 - s * s * a3),
                              4.0f * w * s * c * (c * c - s * s)};
  // ring9[i] = the sum over n of row i times harmonic n, in order of n:
  // four positions at a time, each lane added as the scalar form would.
  alignas(16) float decoded[12];
  for (int i = 0; i < 12; i += 4) {
    simd::f32x4 acc = simd::zero();
    for (int n = 0; n < 9; ++n)
      acc = simd::add(acc, simd::mul(simd::load(kRing9Columns.columns[n] + i), simd::splat(harmonics[n])));
    simd::store(decoded + i, acc);
  }
  for (int i = 0; i < 9; ++i) ring9[i] = decoded[i];
  five_point_ring(U, Zu, c, s, upper_ring);
  five_point_ring(L, Zl, c, s, lower_ring);
}
