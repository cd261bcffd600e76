// Steering gains of the Lt/Rt 3D decoder: per partition a complex extraction
// filter for each input side that isolates the dominant directional part, and
// per output a real pan gain that places it in the layout.
#include <bit>
#include <cmath>
#include <cstdint>

#include "vek/level_math.h"
#include "vek/ltrt3d.h"
#include "vek/simd.h"

namespace {

namespace simd = vek::simd;

constexpr float kPi = 3.14159265f;
constexpr float kTiny = 5.9604645e-08f;  // 2^-24
constexpr float kSqrtHalf = 0.70710677f;

// Half-turn fraction of the angle of (u, v), about atan2(v, u) / pi.
float atan_turn(float u, float v) { return 2.0f * VEK_CPDP_PVT_hdr_Latan2PP(v, u); }

float clamp1(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

// std::fmax and std::fmin of values that are never zeros of both signs,
// inline rather than through the maths library.
float larger(float a, float b) { return a < b || a != a ? b : a; }
float smaller(float a, float b) { return b < a || a != a ? b : a; }

// Divides the n values by their Euclidean length after bringing the largest
// into [1, 2) by a power of two, so tiny and huge values neither underflow
// nor overflow in the squares. All zeros stay zeros. A normal largest value
// whose power of two is a normal float scales by one exact product, as
// std::ldexp would; the rest go through std::ldexp.
void divide_by_length(float* v, int n) {
  float big = 0.0f;
  for (int i = 0; i < n; ++i) big = larger(big, std::fabs(v[i]));
  if (big == 0.0f) return;
  const int e = static_cast<int>((std::bit_cast<uint32_t>(big) >> 23) & 0xffu) - 127;
  const bool exact_product = e >= -126 && e <= 126;  // 2^-e normal, big normal
  const float scale = exact_product ? std::bit_cast<float>(static_cast<uint32_t>(127 - e) << 23) : 0.0f;
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) {
    v[i] = exact_product ? v[i] * scale : std::ldexp(v[i], -std::ilogb(big));
    sum += v[i] * v[i];
  }
  const float len = std::sqrt(sum);
  for (int i = 0; i < n; ++i) v[i] /= len;
}

// out[o] = sum over the rows r of pan[r][o] p[r], in row order, starting from
// out[o], for the outputs 0 .. n - 1 (the row length): four outputs at a time,
// each lane added as the scalar form would.
void add_pan_rows(float* out, const float* pan, uint32_t n, const float* p, uint32_t first_row, uint32_t end_row) {
  uint32_t o = 0;
  for (; o + 4 <= n; o += 4) {
    simd::f32x4 acc = simd::load(out + o);
    for (uint32_t r = first_row; r < end_row; ++r)
      acc = simd::add(acc, simd::mul(simd::load(pan + r * n + o), simd::splat(p[r])));
    simd::store(out + o, acc);
  }
  for (; o < n; ++o)
    for (uint32_t r = first_row; r < end_row; ++r) out[o] += pan[r * n + o] * p[r];
}

// Radius curve of the horizontal share.
float radius_curve(float rho) {
  if (rho < 0.5f) {
    const float r2 = rho * rho;
    return rho * (0.63661975f + r2 * (0.10610329f + 0.047746483f * r2));
  }
  if (rho < 0.75f) {
    const float v = rho - 0.6f;
    return 0.40966552f + 0.7957747f * v + 0.3730194f * v * v;
  }
  if (rho < 0.9f) {
    const float v = 2.0f * (rho - 0.8f);
    return 0.5903345f + 0.5305165f * v + 0.29473138f * v * v;
  }
  if (rho < 0.95f) {
    const float v = 2.0f * (rho - 0.9f);
    return 0.71286744f + 0.730253f * v + 0.8647733f * v * v;
  }
  const float v = 8.0f * (rho - 0.97f);
  return 0.84366816f + 0.32733798f * v + 0.33578452f * v * v;
}

// First azimuth warp, by the height |zh|.
float first_warp(float az, float zh_abs) {
  const float e1 = 0.5f * (1.0f - zh_abs) + 0.4f * zh_abs;
  const float e2 = 0.9f * (1.0f - zh_abs) + 0.8f * zh_abs;
  const float a = std::fabs(az);
  float a1;
  if (a < e1)
    a1 = 0.25f * a / e1;
  else if (a < e2)
    a1 = 0.25f + 0.5f * (a - e1) / (e2 - e1);
  else
    a1 = 0.75f + 0.25f * (a - e2) / (1.0f - e2);
  return az > 0.0f ? a1 : -a1;
}

// Second azimuth warp, by the height Z2 (the upper and lower halves differ).
float second_warp(float az2, float z2) {
  const float u = std::fabs(z2);
  const float f1 = 0.2857143f * (1.0f - u) + (z2 > 0.0f ? 0.25f : 0.4f) * u;
  const float f2 = 0.85714287f * (1.0f - u) + (z2 > 0.0f ? 0.75f : 0.8f) * u;
  const float a = std::fabs(az2);
  float a2;
  if (a < 0.25f)
    a2 = 4.0f * f1 * a;
  else if (a < 0.75f)
    a2 = f1 + 2.0f * (a - 0.25f) * (f2 - f1);
  else
    a2 = f2 + 4.0f * (1.0f - f2) * (a - 0.75f);
  return az2 > 0.0f ? a2 : -a2;
}

// The values the steps below pass on, one entry per partition. The steps run
// partition after partition, each over all partitions before the next, so
// that the partitions' independent chains of divisions, roots and sine calls
// overlap.
struct SteeringSteps {
  float x[20], y[20], z[20];  // unit direction
  float theta[20], s[20], c[20];
  float g[20][4];  // extraction filters
  float zh[20], r1[20], phi[20], s1[20], c1[20];
  float sigma_arg[20], sigma[20], psi[20], z2[20], sp[20], cp[20];
};

}  // namespace

extern "C" void VEK_CPDP_PVT_ltrt3d_calc_steering_gains(uint32_t out_count, const float* pan_matrix,
                                                        const ltrt3d_direction_stats* statistics,
                                                        ltrt3d_gain_records* steering_records) {
  const uint32_t heights = out_count == 8 ? 2u : 4u;
  const uint32_t ear_count = out_count == 8 ? 6u : 8u;
  const uint32_t first_height = out_count - heights;
  SteeringSteps st;

  for (uint32_t k = 0; k < 20; ++k) {
    // 1. Unit direction; w grows from 0 at the side to 1 straight behind.
    float d[3] = {0.25f * statistics->direction[k][0], 0.25f * statistics->direction[k][1],
                  0.25f * statistics->direction[k][2]};
    float w = 0.0f;
    if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= kTiny) {
      d[0] = 1.0f;
      d[1] = 0.0f;
      d[2] = 0.0f;
    } else {
      divide_by_length(d, 3);
      if (d[0] > 0.0f)
        w = 0.0f;
      else if (d[0] < -kSqrtHalf)
        w = 1.0f;
      else
        w = -2.0f * kSqrtHalf * d[0];
    }
    st.x[k] = d[0];
    st.y[k] = d[1];
    st.z[k] = d[2];
    // 2. Rear rotation: 0 for frontal content, a quarter turn behind.
    st.theta[k] = 2.0f * kPi * w * w * (0.75f - 0.5f * w);
  }
  // Frontal content (theta 0) takes sin 0 = 0 and cos 0 = 1 without the call.
  for (uint32_t k = 0; k < 20; ++k) {
    st.s[k] = 0.0f;
    st.c[k] = 1.0f;
    if (st.theta[k] != 0.0f) sincosf(st.theta[k], &st.s[k], &st.c[k]);
  }

  for (uint32_t k = 0; k < 20; ++k) {
    const float x = st.x[k], y = st.y[k], z = st.z[k], s = st.s[k], c = st.c[k];
    // 3. Extraction filters (g0 - j g1) and (g2 - j g3), of unit total norm.
    const float a = x / 8.0f + y / 8.0f;
    const float b = x / 8.0f - y / 8.0f;
    float* g = st.g[k];
    g[0] = (a + 0.125f) * c + (z / 8.0f) * s;
    g[1] = (0.125f - b) * s + (z / 8.0f) * c;
    g[2] = (b + 0.125f) * c + (z / 8.0f) * s;
    g[3] = (a - 0.125f) * s - (z / 8.0f) * c;
    divide_by_length(g, 4);

    // 4. Horizontal radius and azimuth.
    const float hx = 0.5f * x, hy = 0.5f * y, hz = 0.5f * z;
    const float dd = larger(larger(std::fabs(hz), std::sqrt(hx * hx + hy * hy)), 0.35355339f);
    const float xh = hx / dd, yh = hy / dd, zh = hz / dd;
    const float rho = smaller(std::sqrt(xh * xh + yh * yh), 1.0f);
    const float az = atan_turn(x, y);

    // 5.-7. Radius curve and the first azimuth warp.
    st.zh[k] = zh;
    st.r1[k] = radius_curve(rho);
    st.phi[k] = kPi * first_warp(az, std::fabs(zh));
  }
  for (uint32_t k = 0; k < 20; ++k) sincosf(st.phi[k], &st.s1[k], &st.c1[k]);

  for (uint32_t k = 0; k < 20; ++k) {
    // 8. The second azimuth warp.
    const float s1 = st.s1[k], c1 = st.c1[k], r1 = st.r1[k], zh = st.zh[k];
    const float mm = larger(std::fabs(c1), std::fabs(s1));
    const float nn = larger(r1 * mm, std::fabs(zh) * mm);
    const float x2 = r1 * c1 / nn, y2 = r1 * s1 / nn, z2 = zh * mm / nn;
    st.sigma_arg[k] = 0.5f * kPi * larger(std::fabs(x2), std::fabs(y2));
    st.psi[k] = kPi * second_warp(atan_turn(x2, y2), z2);
    st.z2[k] = z2;
  }
  for (uint32_t k = 0; k < 20; ++k) st.sigma[k] = sinf(st.sigma_arg[k]);
  for (uint32_t k = 0; k < 20; ++k) sincosf(st.psi[k], &st.sp[k], &st.cp[k]);

  for (uint32_t k = 0; k < 20; ++k) {
    // 9. Panning direction over the three rings.
    const float sigma = st.sigma[k];
    float v[3] = {0.25f * sigma * st.cp[k], 0.25f * sigma * st.sp[k], 0.25f * st.z2[k]};
    if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] <= kTiny) {
      v[0] = 1.0f;
      v[1] = 0.0f;
      v[2] = 0.0f;
    } else {
      divide_by_length(v, 3);
    }
    float p[19];
    VEK_CPDP_PVT_ltrt3d_calc_ring_pan(v, p, p + 9, p + 14);

    // 10. Pan gains: ear level from the ear-level and lower rings, heights
    // from the upper ring.
    // Every column's sums are formed, and each output keeps those of its range.
    float gains[12] = {}, sums[12] = {};
    add_pan_rows(sums, pan_matrix, out_count, p, 0, 9);
    add_pan_rows(sums, pan_matrix, out_count, p, 14, 19);
    for (uint32_t o = 0; o < ear_count; ++o) gains[o] = clamp1(4.0f * sums[o]);
    for (uint32_t o = 0; o < out_count; ++o) sums[o] = gains[o];
    add_pan_rows(sums, pan_matrix, out_count, p, 9, 14);
    for (uint32_t o = first_height; o < out_count; ++o) gains[o] = clamp1(4.0f * sums[o]);

    // 11. Steering gains.
    const float mq = statistics->m[k] * statistics->q[k];
    const float* g = st.g[k];
    for (uint32_t o = 0; o < out_count; ++o) {
      const float t = mq * gains[o];
      steering_records->left[o][k] = {t * g[0], -t * g[1]};
      steering_records->right[o][k] = {t * g[2], -t * g[3]};
    }
  }
}
