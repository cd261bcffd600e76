// Steering gains of the Lt/Rt 3D decoder: per partition a complex extraction
// filter for each input side that isolates the dominant directional part, and
// per output a real pan gain that places it in the layout.
#include <bit>
#include <cmath>
#include <cstdint>

#include "ltrt3d_lanes.h"
#include "ltrt3d_ring_pan.h"
#include "vek/ltrt3d.h"
#include "vek/simd.h"

namespace {

namespace simd = vek::simd;

constexpr float kPi = 3.14159265f;
constexpr float kTiny = 5.9604645e-08f;  // 2^-24
constexpr float kSqrtHalf = 0.70710677f;

// std::fmax of values that are never zeros of both signs, inline rather than
// through the maths library.
float larger(float a, float b) { return a < b || a != a ? b : a; }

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

// The steering steps on four partitions at a time, one per lane. Every
// branch is computed and each lane keeps its own; nothing is fused or
// reordered, so each lane rounds as one partition alone would.
namespace lanes {

using simd::f32x4;

f32x4 splat(float v) { return simd::splat(v); }
f32x4 mul(f32x4 a, f32x4 b) { return simd::mul(a, b); }
f32x4 add(f32x4 a, f32x4 b) { return simd::add(a, b); }
f32x4 sub(f32x4 a, f32x4 b) { return simd::sub(a, b); }
f32x4 div(f32x4 a, f32x4 b) { return simd::div(a, b); }

using vek::device::magnitude;
// larger() of each lane, and its std::fmin counterpart.
f32x4 larger(f32x4 a, f32x4 b) { return simd::select_gt(b, a, b, a); }
f32x4 smaller(f32x4 a, f32x4 b) { return simd::select_gt(a, b, b, a); }
// v < limit ? x : y
f32x4 below(f32x4 v, float limit, f32x4 x, f32x4 y) { return simd::select_gt(splat(limit), v, x, y); }
// v > 0 ? x : y
f32x4 positive(f32x4 v, f32x4 x, f32x4 y) { return simd::select_gt(v, simd::zero(), x, y); }

// divide_by_length on each lane of the n vectors v[0 .. n - 1]. A lane whose
// largest value needs std::ldexp goes through divide_by_length itself.
void divide_by_length(f32x4* v, int n) {
  f32x4 big = simd::zero();
  for (int i = 0; i < n; ++i) big = larger(big, magnitude(v[i]));
  alignas(16) float bigs[4], scales[4];
  simd::store(bigs, big);
  bool one_lane_forms = false;
  for (int l = 0; l < 4; ++l) {
    const int e = static_cast<int>((std::bit_cast<uint32_t>(bigs[l]) >> 23) & 0xffu) - 127;
    const bool exact_product = e >= -126 && e <= 126;
    scales[l] = exact_product ? std::bit_cast<float>(static_cast<uint32_t>(127 - e) << 23) : 1.0f;
    one_lane_forms |= !exact_product && bigs[l] != 0.0f;
  }
  alignas(16) float before[4][4];
  for (int i = 0; i < n; ++i) simd::store(before[i], v[i]);
  const f32x4 scale = simd::load(scales);
  f32x4 sum = simd::zero();
  for (int i = 0; i < n; ++i) {
    v[i] = mul(v[i], scale);
    sum = add(sum, mul(v[i], v[i]));
  }
  const f32x4 len = simd::sqrt(sum);
  // All zeros stay zeros.
  for (int i = 0; i < n; ++i) v[i] = positive(big, div(v[i], len), simd::load(before[i]));
  if (!one_lane_forms) return;
  alignas(16) float after[4][4];
  for (int i = 0; i < n; ++i) simd::store(after[i], v[i]);
  for (int l = 0; l < 4; ++l) {
    if (bigs[l] == 0.0f) continue;
    float one[4];
    for (int i = 0; i < n; ++i) one[i] = before[i][l];
    ::divide_by_length(one, n);
    for (int i = 0; i < n; ++i) after[i][l] = one[i];
  }
  for (int i = 0; i < n; ++i) v[i] = simd::load(after[i]);
}

// Half-turn fraction of the angle of (u, v), about atan2(v, u) / pi: twice
// VEK_CPDP_PVT_hdr_Latan2PP(v, u) on each lane.
f32x4 atan_turn(f32x4 u, f32x4 v) {
  const f32x4 a = magnitude(v), b = magnitude(u);
  const f32x4 big = simd::select_ge(a, b, a, b), small = simd::select_ge(a, b, b, a);
  const f32x4 r = div(small, big);
  const f32x4 steep =
      add(sub(splat(0.25f), mul(splat(0.16864013671875f), r)), mul(splat(0.043182373046875f), mul(r, r)));
  const f32x4 flat = sub(mul(splat(0.16864013671875f), r), mul(splat(0.043182373046875f), mul(r, r)));
  f32x4 t = simd::select_ge(a, b, steep, flat);
  t = below(u, 0.0f, sub(splat(0.5f), t), t);
  t = below(v, 0.0f, simd::neg(t), t);
  // The origin has angle 0.
  t = positive(big, t, simd::zero());
  return mul(splat(2.0f), t);
}

// Radius curve of the horizontal share.
f32x4 radius_curve(f32x4 rho) {
  const f32x4 r2 = mul(rho, rho);
  const f32x4 inner =
      mul(rho, add(splat(0.63661975f), mul(r2, add(splat(0.10610329f), mul(splat(0.047746483f), r2)))));
  auto quadratic = [](f32x4 v, float c0, float c1, float c2) {
    return add(add(splat(c0), mul(splat(c1), v)), mul(mul(splat(c2), v), v));
  };
  const f32x4 v1 = sub(rho, splat(0.6f));
  const f32x4 v2 = mul(splat(2.0f), sub(rho, splat(0.8f)));
  const f32x4 v3 = mul(splat(2.0f), sub(rho, splat(0.9f)));
  const f32x4 v4 = mul(splat(8.0f), sub(rho, splat(0.97f)));
  f32x4 r = quadratic(v4, 0.84366816f, 0.32733798f, 0.33578452f);
  r = below(rho, 0.95f, quadratic(v3, 0.71286744f, 0.730253f, 0.8647733f), r);
  r = below(rho, 0.9f, quadratic(v2, 0.5903345f, 0.5305165f, 0.29473138f), r);
  r = below(rho, 0.75f, quadratic(v1, 0.40966552f, 0.7957747f, 0.3730194f), r);
  return below(rho, 0.5f, inner, r);
}

// First azimuth warp, by the height |zh|.
f32x4 first_warp(f32x4 az, f32x4 zh_abs) {
  const f32x4 rest = sub(splat(1.0f), zh_abs);
  const f32x4 e1 = add(mul(splat(0.5f), rest), mul(splat(0.4f), zh_abs));
  const f32x4 e2 = add(mul(splat(0.9f), rest), mul(splat(0.8f), zh_abs));
  const f32x4 a = magnitude(az);
  const f32x4 low = div(mul(splat(0.25f), a), e1);
  const f32x4 mid = add(splat(0.25f), div(mul(splat(0.5f), sub(a, e1)), sub(e2, e1)));
  const f32x4 high = add(splat(0.75f), div(mul(splat(0.25f), sub(a, e2)), sub(splat(1.0f), e2)));
  const f32x4 a1 = simd::select_gt(e1, a, low, simd::select_gt(e2, a, mid, high));
  return positive(az, a1, simd::neg(a1));
}

// Second azimuth warp, by the height Z2 (the upper and lower halves differ).
f32x4 second_warp(f32x4 az2, f32x4 z2) {
  const f32x4 u = magnitude(z2), rest = sub(splat(1.0f), u);
  const f32x4 f1 = add(mul(splat(0.2857143f), rest), mul(positive(z2, splat(0.25f), splat(0.4f)), u));
  const f32x4 f2 = add(mul(splat(0.85714287f), rest), mul(positive(z2, splat(0.75f), splat(0.8f)), u));
  const f32x4 a = magnitude(az2);
  const f32x4 low = mul(mul(splat(4.0f), f1), a);
  const f32x4 mid = add(f1, mul(mul(splat(2.0f), sub(a, splat(0.25f))), sub(f2, f1)));
  const f32x4 high = add(f2, mul(mul(splat(4.0f), sub(splat(1.0f), f2)), sub(a, splat(0.75f))));
  const f32x4 a2 = below(a, 0.25f, low, below(a, 0.75f, mid, high));
  return positive(az2, a2, simd::neg(a2));
}

}  // namespace lanes

// The values the steps below pass on, one entry per partition. Each step
// runs over all partitions, four at a time, before the next; the sine calls
// between them go partition after partition.
struct SteeringSteps {
  alignas(16) float x[20];
  alignas(16) float y[20];
  alignas(16) float z[20];  // unit direction
  alignas(16) float theta[20];
  alignas(16) float s[20];
  alignas(16) float c[20];
  alignas(16) float g[4][20];  // extraction filters
  alignas(16) float zh[20];
  alignas(16) float r1[20];
  alignas(16) float phi[20];
  alignas(16) float s1[20];
  alignas(16) float c1[20];
  alignas(16) float sigma_arg[20];
  alignas(16) float sigma[20];
  alignas(16) float psi[20];
  alignas(16) float z2[20];
  alignas(16) float sp[20];
  alignas(16) float cp[20];
};

}  // namespace

extern "C" void VEK_CPDP_PVT_ltrt3d_calc_steering_gains(uint32_t out_count, const float* pan_matrix,
                                                        const ltrt3d_direction_stats* statistics,
                                                        ltrt3d_gain_records* steering_records) {
  using simd::f32x4;
  using namespace lanes;
  const uint32_t heights = out_count == 8 ? 2u : 4u;
  const uint32_t ear_count = out_count == 8 ? 6u : 8u;
  const uint32_t first_height = out_count - heights;
  SteeringSteps st;

  for (uint32_t k = 0; k < 20; ++k) {
    st.x[k] = statistics->direction[k][0];
    st.y[k] = statistics->direction[k][1];
    st.z[k] = statistics->direction[k][2];
  }
  for (uint32_t k = 0; k < 20; k += 4) {
    // 1. Unit direction; w grows from 0 at the side to 1 straight behind.
    f32x4 d[3] = {mul(splat(0.25f), simd::load(st.x + k)), mul(splat(0.25f), simd::load(st.y + k)),
                  mul(splat(0.25f), simd::load(st.z + k))};
    const f32x4 n2 = add(add(mul(d[0], d[0]), mul(d[1], d[1])), mul(d[2], d[2]));
    lanes::divide_by_length(d, 3);
    f32x4 w = positive(d[0], simd::zero(), below(d[0], -kSqrtHalf, splat(1.0f), mul(splat(-2.0f * kSqrtHalf), d[0])));
    // A direction too short to normalise is frontal.
    const f32x4 x_or_front = simd::select_ge(splat(kTiny), n2, splat(1.0f), d[0]);
    d[1] = simd::select_ge(splat(kTiny), n2, simd::zero(), d[1]);
    d[2] = simd::select_ge(splat(kTiny), n2, simd::zero(), d[2]);
    w = simd::select_ge(splat(kTiny), n2, simd::zero(), w);
    simd::store(st.x + k, x_or_front);
    simd::store(st.y + k, d[1]);
    simd::store(st.z + k, d[2]);
    // 2. Rear rotation: 0 for frontal content, a quarter turn behind.
    simd::store(st.theta + k,
                mul(mul(mul(splat(2.0f * kPi), w), w), sub(splat(0.75f), mul(splat(0.5f), w))));
  }
  // Frontal content (theta 0) takes sin 0 = 0 and cos 0 = 1 without the call.
  for (uint32_t k = 0; k < 20; ++k) {
    st.s[k] = 0.0f;
    st.c[k] = 1.0f;
    if (st.theta[k] != 0.0f) sincosf(st.theta[k], &st.s[k], &st.c[k]);
  }

  for (uint32_t k = 0; k < 20; k += 4) {
    const f32x4 x = simd::load(st.x + k), y = simd::load(st.y + k), z = simd::load(st.z + k);
    const f32x4 s = simd::load(st.s + k), c = simd::load(st.c + k);
    // 3. Extraction filters (g0 - j g1) and (g2 - j g3), of unit total norm.
    const f32x4 eighth = splat(0.125f);
    const f32x4 a = add(mul(x, eighth), mul(y, eighth));
    const f32x4 b = sub(mul(x, eighth), mul(y, eighth));
    const f32x4 z8 = mul(z, eighth);
    f32x4 g[4] = {add(mul(add(a, eighth), c), mul(z8, s)), add(mul(sub(eighth, b), s), mul(z8, c)),
                  add(mul(add(b, eighth), c), mul(z8, s)), sub(mul(sub(a, eighth), s), mul(z8, c))};
    lanes::divide_by_length(g, 4);
    for (int i = 0; i < 4; ++i) simd::store(st.g[i] + k, g[i]);

    // 4. Horizontal radius and azimuth.
    const f32x4 hx = mul(splat(0.5f), x), hy = mul(splat(0.5f), y), hz = mul(splat(0.5f), z);
    const f32x4 dd = larger(larger(magnitude(hz), simd::sqrt(add(mul(hx, hx), mul(hy, hy)))), splat(0.35355339f));
    const f32x4 xh = div(hx, dd), yh = div(hy, dd), zh = div(hz, dd);
    const f32x4 rho = smaller(simd::sqrt(add(mul(xh, xh), mul(yh, yh))), splat(1.0f));
    const f32x4 az = lanes::atan_turn(x, y);

    // 5.-7. Radius curve and the first azimuth warp.
    simd::store(st.zh + k, zh);
    simd::store(st.r1 + k, lanes::radius_curve(rho));
    simd::store(st.phi + k, mul(splat(kPi), lanes::first_warp(az, magnitude(zh))));
  }
  for (uint32_t k = 0; k < 20; ++k) sincosf(st.phi[k], &st.s1[k], &st.c1[k]);

  for (uint32_t k = 0; k < 20; k += 4) {
    // 8. The second azimuth warp.
    const f32x4 s1 = simd::load(st.s1 + k), c1 = simd::load(st.c1 + k);
    const f32x4 r1 = simd::load(st.r1 + k), zh = simd::load(st.zh + k);
    const f32x4 mm = larger(magnitude(c1), magnitude(s1));
    const f32x4 nn = larger(mul(r1, mm), mul(magnitude(zh), mm));
    const f32x4 x2 = div(mul(r1, c1), nn), y2 = div(mul(r1, s1), nn), z2 = div(mul(zh, mm), nn);
    simd::store(st.sigma_arg + k, mul(splat(0.5f * kPi), larger(magnitude(x2), magnitude(y2))));
    simd::store(st.psi + k, mul(splat(kPi), lanes::second_warp(lanes::atan_turn(x2, y2), z2)));
    simd::store(st.z2 + k, z2);
  }
  for (uint32_t k = 0; k < 20; ++k) st.sigma[k] = sinf(st.sigma_arg[k]);
  for (uint32_t k = 0; k < 20; ++k) sincosf(st.psi[k], &st.sp[k], &st.cp[k]);

  for (uint32_t k = 0; k < 20; k += 4) {
    // 9. Panning direction over the three rings.
    const f32x4 quarter_sigma = mul(splat(0.25f), simd::load(st.sigma + k));
    f32x4 v[3] = {mul(quarter_sigma, simd::load(st.cp + k)), mul(quarter_sigma, simd::load(st.sp + k)),
                  mul(splat(0.25f), simd::load(st.z2 + k))};
    const f32x4 n2 = add(add(mul(v[0], v[0]), mul(v[1], v[1])), mul(v[2], v[2]));
    lanes::divide_by_length(v, 3);
    // A direction too short to normalise is frontal.
    simd::store(st.x + k, simd::select_ge(splat(kTiny), n2, splat(1.0f), v[0]));
    simd::store(st.y + k, simd::select_ge(splat(kTiny), n2, simd::zero(), v[1]));
    simd::store(st.z + k, simd::select_ge(splat(kTiny), n2, simd::zero(), v[2]));
  }

  for (uint32_t k = 0; k < 20; k += 4) {
    const f32x4 direction[3] = {simd::load(st.x + k), simd::load(st.y + k), simd::load(st.z + k)};
    f32x4 p[19];
    vek::device::ring_pan_lanes(direction, p);
    const f32x4 mq = mul(simd::load(statistics->m + k), simd::load(statistics->q + k));
    f32x4 g[4];
    for (int i = 0; i < 4; ++i) g[i] = simd::load(st.g[i] + k);
    for (uint32_t o = 0; o < out_count; ++o) {
      // 10. Pan gains: ear level from the ear-level and lower rings, heights
      // from the upper ring added to that (0 for an output of the heights
      // alone), the rows in order.
      auto add_rows = [&](f32x4 sum, uint32_t first_row, uint32_t end_row) {
        for (uint32_t r = first_row; r < end_row; ++r) sum = add(sum, mul(splat(pan_matrix[r * out_count + o]), p[r]));
        return sum;
      };
      auto limited = [](f32x4 sum) {
        const f32x4 v = mul(splat(4.0f), sum);
        return below(v, -1.0f, splat(-1.0f), simd::select_gt(v, splat(1.0f), splat(1.0f), v));
      };
      f32x4 gain = simd::zero();
      if (o < ear_count) gain = limited(add_rows(add_rows(simd::zero(), 0u, 9u), 14u, 19u));
      if (o >= first_height) gain = limited(add_rows(gain, 9u, 14u));

      // 11. Steering gains.
      const f32x4 t = mul(mq, gain), minus_t = simd::neg(t);
      simd::store_interleave(&steering_records->left[o][k].re, mul(t, g[0]), mul(minus_t, g[1]));
      simd::store_interleave(&steering_records->right[o][k].re, mul(t, g[2]), mul(minus_t, g[3]));
    }
  }
}
