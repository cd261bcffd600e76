// Portable four-lane float vectors with fused multiply-add.
//
// The kernels are written once against this header. It maps to Advanced SIMD on
// AArch64, to SSE with FMA3 on x86-64 (with AVX2 for the complex quads below),
// and to plain scalar code elsewhere. Every backend rounds identically (IEEE
// single precision, fused multiply-add rounded once), so one source gives
// bit-identical results on every target.
//
// Internal C++ header: not part of the C interface of the library.
#pragma once

#include <cstdint>

#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define VEK_SIMD_NEON 1
#elif defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define VEK_SIMD_SSE_FMA 1
#else
#include <bit>
#include <cmath>
#include <cstdint>
#define VEK_SIMD_SCALAR 1
#endif

namespace vek::simd {

#if defined(VEK_SIMD_NEON)

inline constexpr const char* backend_name = "neon";
using f32x4 = float32x4_t;

inline f32x4 load(const float* p) { return vld1q_f32(p); }
inline void store(float* p, f32x4 v) { vst1q_f32(p, v); }
inline f32x4 splat(float x) { return vdupq_n_f32(x); }
inline f32x4 zero() { return vdupq_n_f32(0.0f); }
inline f32x4 add(f32x4 a, f32x4 b) { return vaddq_f32(a, b); }
inline f32x4 sub(f32x4 a, f32x4 b) { return vsubq_f32(a, b); }
inline f32x4 mul(f32x4 a, f32x4 b) { return vmulq_f32(a, b); }
// a / b and the square root, each correctly rounded.
inline f32x4 div(f32x4 a, f32x4 b) { return vdivq_f32(a, b); }
inline f32x4 sqrt(f32x4 a) { return vsqrtq_f32(a); }
inline f32x4 neg(f32x4 a) { return vnegq_f32(a); }
// a*b + c, a*b - c and c - a*b, each rounded once.
inline f32x4 fmadd(f32x4 a, f32x4 b, f32x4 c) { return vfmaq_f32(c, a, b); }
inline f32x4 fmsub(f32x4 a, f32x4 b, f32x4 c) { return vfmaq_f32(vnegq_f32(c), a, b); }
inline f32x4 fnmadd(f32x4 a, f32x4 b, f32x4 c) { return vfmsq_f32(c, a, b); }
// Lane maximum and minimum: a NaN in either operand gives NaN, and -0 counts
// as smaller than +0.
inline f32x4 max(f32x4 a, f32x4 b) { return vmaxq_f32(a, b); }
inline f32x4 min(f32x4 a, f32x4 b) { return vminq_f32(a, b); }
// Each lane limited to [lo, hi], NaN kept; the bounds must not be zero (a
// lane equal to a zero bound could keep either sign of zero).
inline f32x4 limit(f32x4 a, f32x4 lo, f32x4 hi) { return vminq_f32(vmaxq_f32(a, lo), hi); }
// The largest integer not above each lane; NaN stays NaN.
inline f32x4 floor(f32x4 a) { return vrndmq_f32(a); }
// 2^n for integer-valued lanes n in [-127, 128], formed in the exponent field:
// -127 gives +0 and 128 gives +inf.
inline f32x4 exp2_int(f32x4 n) {
  return vreinterpretq_f32_s32(vshlq_n_s32(vaddq_s32(vcvtq_s32_f32(n), vdupq_n_s32(127)), 23));
}
// a > b ? a : b and a < b ? a : b, lane by lane: b for NaN and for equal
// operands (zeros of either sign), as the comparison reads.
inline f32x4 greater_of(f32x4 a, f32x4 b) { return vbslq_f32(vcgtq_f32(a, b), a, b); }
inline f32x4 lesser_of(f32x4 a, f32x4 b) { return vbslq_f32(vcltq_f32(a, b), a, b); }
// a >= b ? x : y and a > b ? x : y, lane by lane: y where a or b is NaN.
inline f32x4 select_ge(f32x4 a, f32x4 b, f32x4 x, f32x4 y) { return vbslq_f32(vcgeq_f32(a, b), x, y); }
inline f32x4 select_gt(f32x4 a, f32x4 b, f32x4 x, f32x4 y) { return vbslq_f32(vcgtq_f32(a, b), x, y); }
// Nearest integer, ties to even, whatever the rounding mode.
inline f32x4 round_even(f32x4 a) { return vrndnq_f32(a); }
// +0 in the lanes that hold NaN.
inline f32x4 zero_nan(f32x4 a) { return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(a), vceqq_f32(a, a))); }
// Four 16-bit integers as floats (exact), and four floats that hold integers
// in the 16-bit range back to 16-bit integers; p needs no alignment.
inline f32x4 load_s16(const int16_t* p) { return vcvtq_f32_s32(vmovl_s16(vld1_s16(p))); }
inline void store_s16(int16_t* p, f32x4 v) { vst1_s16(p, vmovn_s32(vcvtq_s32_f32(v))); }

// (r0 i0 r1 i1) (r2 i2 r3 i3) <-> (r0 r1 r2 r3) (i0 i1 i2 i3)
inline void deinterleave(f32x4 lo, f32x4 hi, f32x4& re, f32x4& im) {
  re = vuzp1q_f32(lo, hi);
  im = vuzp2q_f32(lo, hi);
}
inline void interleave(f32x4 re, f32x4 im, f32x4& lo, f32x4& hi) {
  lo = vzip1q_f32(re, im);
  hi = vzip2q_f32(re, im);
}
inline void load_deinterleave(const float* p, f32x4& re, f32x4& im) {
  float32x4x2_t t = vld2q_f32(p);
  re = t.val[0];
  im = t.val[1];
}
inline void store_interleave(float* p, f32x4 re, f32x4 im) {
  float32x4x2_t t;
  t.val[0] = re;
  t.val[1] = im;
  vst2q_f32(p, t);
}
// (a0 a1 a2 a3) -> (a3 a2 a1 a0)
inline f32x4 reverse(f32x4 a) {
  const f32x4 pairs_swapped = vrev64q_f32(a);
  return vextq_f32(pairs_swapped, pairs_swapped, 2);
}
// Lanes 0, 1 or lanes 2, 3 to p[0], p[1]: one complex value of an interleaved pair.
inline void store_low_half(float* p, f32x4 v) { vst1_f32(p, vget_low_f32(v)); }
inline void store_high_half(float* p, f32x4 v) { vst1_f32(p, vget_high_f32(v)); }
// (a0 a1 b0 b1), (a2 a3 b2 b3), (a2 a3 a0 a1), (a1 a0 a3 a2).
inline f32x4 low_halves(f32x4 a, f32x4 b) { return vcombine_f32(vget_low_f32(a), vget_low_f32(b)); }
inline f32x4 high_halves(f32x4 a, f32x4 b) { return vcombine_f32(vget_high_f32(a), vget_high_f32(b)); }
inline f32x4 swap_halves(f32x4 a) { return vextq_f32(a, a, 2); }
inline f32x4 swap_pairs(f32x4 a) { return vrev64q_f32(a); }
// Lane i from b where bit i of Mask is set, from a elsewhere.
template <int Mask>
inline f32x4 blend(f32x4 a, f32x4 b) {
  const uint32x4_t m = {Mask & 1 ? ~0u : 0u, Mask & 2 ? ~0u : 0u, Mask & 4 ? ~0u : 0u, Mask & 8 ? ~0u : 0u};
  return vbslq_f32(m, b, a);
}
// Rows a, b, c, d become the columns.
inline void transpose(f32x4& a, f32x4& b, f32x4& c, f32x4& d) {
  float32x4x2_t ab = vtrnq_f32(a, b);
  float32x4x2_t cd = vtrnq_f32(c, d);
  a = vcombine_f32(vget_low_f32(ab.val[0]), vget_low_f32(cd.val[0]));
  b = vcombine_f32(vget_low_f32(ab.val[1]), vget_low_f32(cd.val[1]));
  c = vcombine_f32(vget_high_f32(ab.val[0]), vget_high_f32(cd.val[0]));
  d = vcombine_f32(vget_high_f32(ab.val[1]), vget_high_f32(cd.val[1]));
}
// The columns of the 4 x 4 matrices with rows re[0..3] and im[0..3], stored as
// split quads: column j of re at p + j * stride, column j of im 4 floats later.
inline void store_transposed_split(float* p, int stride, const f32x4 (&re)[4], const f32x4 (&im)[4]) {
  f32x4 r0 = re[0], r1 = re[1], r2 = re[2], r3 = re[3];
  f32x4 i0 = im[0], i1 = im[1], i2 = im[2], i3 = im[3];
  transpose(r0, r1, r2, r3);
  transpose(i0, i1, i2, i3);
  store(p, r0);
  store(p + 4, i0);
  store(p + stride, r1);
  store(p + stride + 4, i1);
  store(p + 2 * stride, r2);
  store(p + 2 * stride + 4, i2);
  store(p + 3 * stride, r3);
  store(p + 3 * stride + 4, i3);
}

#elif defined(VEK_SIMD_SSE_FMA)

inline constexpr const char* backend_name = "sse-fma";
using f32x4 = __m128;

inline f32x4 load(const float* p) { return _mm_loadu_ps(p); }
inline void store(float* p, f32x4 v) { _mm_storeu_ps(p, v); }
inline f32x4 splat(float x) { return _mm_set1_ps(x); }
inline f32x4 zero() { return _mm_setzero_ps(); }
inline f32x4 add(f32x4 a, f32x4 b) { return _mm_add_ps(a, b); }
inline f32x4 sub(f32x4 a, f32x4 b) { return _mm_sub_ps(a, b); }
inline f32x4 mul(f32x4 a, f32x4 b) { return _mm_mul_ps(a, b); }
inline f32x4 div(f32x4 a, f32x4 b) { return _mm_div_ps(a, b); }
inline f32x4 sqrt(f32x4 a) { return _mm_sqrt_ps(a); }
inline f32x4 neg(f32x4 a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
inline f32x4 fmadd(f32x4 a, f32x4 b, f32x4 c) { return _mm_fmadd_ps(a, b, c); }
inline f32x4 fmsub(f32x4 a, f32x4 b, f32x4 c) { return _mm_fmsub_ps(a, b, c); }
inline f32x4 fnmadd(f32x4 a, f32x4 b, f32x4 c) { return _mm_fnmadd_ps(a, b, c); }
// maxps/minps return the second operand for NaN and for equal zeros; the
// comparisons below give the NaN-propagating, sign-ordered result instead.
inline f32x4 select(f32x4 mask, f32x4 a, f32x4 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
inline f32x4 max(f32x4 a, f32x4 b) {
  f32x4 r = select(_mm_cmpgt_ps(a, b), a, b);
  r = select(_mm_cmpeq_ps(a, b), _mm_and_ps(a, b), r);  // +0 unless both are -0
  return select(_mm_cmpunord_ps(a, b), _mm_add_ps(a, b), r);
}
inline f32x4 min(f32x4 a, f32x4 b) {
  f32x4 r = select(_mm_cmplt_ps(a, b), a, b);
  r = select(_mm_cmpeq_ps(a, b), _mm_or_ps(a, b), r);  // -0 if either is -0
  return select(_mm_cmpunord_ps(a, b), _mm_add_ps(a, b), r);
}
// maxps and minps return their second operand for NaN: a NaN lane stays.
inline f32x4 limit(f32x4 a, f32x4 lo, f32x4 hi) { return _mm_min_ps(hi, _mm_max_ps(lo, a)); }
inline f32x4 floor(f32x4 a) { return _mm_floor_ps(a); }
inline f32x4 exp2_int(f32x4 n) {
  return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(n), _mm_set1_epi32(127)), 23));
}
// maxps and minps are exactly these comparisons.
inline f32x4 greater_of(f32x4 a, f32x4 b) { return _mm_max_ps(a, b); }
inline f32x4 lesser_of(f32x4 a, f32x4 b) { return _mm_min_ps(a, b); }
inline f32x4 select_ge(f32x4 a, f32x4 b, f32x4 x, f32x4 y) { return _mm_blendv_ps(y, x, _mm_cmpge_ps(a, b)); }
inline f32x4 select_gt(f32x4 a, f32x4 b, f32x4 x, f32x4 y) { return _mm_blendv_ps(y, x, _mm_cmpgt_ps(a, b)); }
inline f32x4 round_even(f32x4 a) { return _mm_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
inline f32x4 zero_nan(f32x4 a) { return _mm_and_ps(a, _mm_cmpord_ps(a, a)); }
inline f32x4 load_s16(const int16_t* p) {
  return _mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline void store_s16(int16_t* p, f32x4 v) {
  const __m128i i = _mm_cvttps_epi32(v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packs_epi32(i, i));
}

inline void deinterleave(f32x4 lo, f32x4 hi, f32x4& re, f32x4& im) {
  re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}
inline void interleave(f32x4 re, f32x4 im, f32x4& lo, f32x4& hi) {
  lo = _mm_unpacklo_ps(re, im);
  hi = _mm_unpackhi_ps(re, im);
}
inline void load_deinterleave(const float* p, f32x4& re, f32x4& im) {
  deinterleave(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), re, im);
}
inline void store_interleave(float* p, f32x4 re, f32x4 im) {
  f32x4 lo, hi;
  interleave(re, im, lo, hi);
  _mm_storeu_ps(p, lo);
  _mm_storeu_ps(p + 4, hi);
}
inline f32x4 reverse(f32x4 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }
inline void store_low_half(float* p, f32x4 v) { _mm_storel_pi(reinterpret_cast<__m64*>(p), v); }
inline void store_high_half(float* p, f32x4 v) { _mm_storeh_pi(reinterpret_cast<__m64*>(p), v); }
inline f32x4 low_halves(f32x4 a, f32x4 b) { return _mm_movelh_ps(a, b); }
inline f32x4 high_halves(f32x4 a, f32x4 b) { return _mm_movehl_ps(b, a); }
inline f32x4 swap_halves(f32x4 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 3, 2)); }
inline f32x4 swap_pairs(f32x4 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)); }
template <int Mask>
inline f32x4 blend(f32x4 a, f32x4 b) {
  return _mm_blend_ps(a, b, Mask);
}
inline void transpose(f32x4& a, f32x4& b, f32x4& c, f32x4& d) {
  _MM_TRANSPOSE4_PS(a, b, c, d);
}
#else  // scalar

inline constexpr const char* backend_name = "scalar";
struct f32x4 {
  float v[4];
};

template <class F>
inline f32x4 lanewise(F f) {
  f32x4 r;
  for (int i = 0; i < 4; ++i) r.v[i] = f(i);
  return r;
}
inline f32x4 load(const float* p) { return lanewise([&](int i) { return p[i]; }); }
inline void store(float* p, f32x4 v) {
  for (int i = 0; i < 4; ++i) p[i] = v.v[i];
}
inline f32x4 splat(float x) { return lanewise([&](int) { return x; }); }
inline f32x4 zero() { return splat(0.0f); }
inline f32x4 add(f32x4 a, f32x4 b) { return lanewise([&](int i) { return a.v[i] + b.v[i]; }); }
inline f32x4 sub(f32x4 a, f32x4 b) { return lanewise([&](int i) { return a.v[i] - b.v[i]; }); }
inline f32x4 mul(f32x4 a, f32x4 b) { return lanewise([&](int i) { return a.v[i] * b.v[i]; }); }
inline f32x4 div(f32x4 a, f32x4 b) { return lanewise([&](int i) { return a.v[i] / b.v[i]; }); }
inline f32x4 sqrt(f32x4 a) { return lanewise([&](int i) { return std::sqrt(a.v[i]); }); }
inline f32x4 neg(f32x4 a) { return lanewise([&](int i) { return -a.v[i]; }); }
inline f32x4 fmadd(f32x4 a, f32x4 b, f32x4 c) {
  return lanewise([&](int i) { return std::fma(a.v[i], b.v[i], c.v[i]); });
}
inline f32x4 fmsub(f32x4 a, f32x4 b, f32x4 c) {
  return lanewise([&](int i) { return std::fma(a.v[i], b.v[i], -c.v[i]); });
}
inline f32x4 fnmadd(f32x4 a, f32x4 b, f32x4 c) {
  return lanewise([&](int i) { return std::fma(-a.v[i], b.v[i], c.v[i]); });
}
inline float max_lane(float a, float b) {
  if (a != a || b != b) return a + b;
  if (a == b) return std::signbit(a) ? b : a;  // +0 unless both are -0
  return a > b ? a : b;
}
inline float min_lane(float a, float b) {
  if (a != a || b != b) return a + b;
  if (a == b) return std::signbit(a) ? a : b;  // -0 if either is -0
  return a < b ? a : b;
}
inline f32x4 max(f32x4 a, f32x4 b) { return lanewise([&](int i) { return max_lane(a.v[i], b.v[i]); }); }
inline f32x4 min(f32x4 a, f32x4 b) { return lanewise([&](int i) { return min_lane(a.v[i], b.v[i]); }); }
inline f32x4 limit(f32x4 a, f32x4 lo, f32x4 hi) {
  return lanewise([&](int i) { return a.v[i] < lo.v[i] ? lo.v[i] : (a.v[i] > hi.v[i] ? hi.v[i] : a.v[i]); });
}
inline f32x4 floor(f32x4 a) { return lanewise([&](int i) { return std::floor(a.v[i]); }); }
inline f32x4 exp2_int(f32x4 n) {
  return lanewise([&](int i) {
    const int32_t k = std::isnan(n.v[i]) ? 0 : static_cast<int32_t>(n.v[i]);
    return std::bit_cast<float>(static_cast<uint32_t>(k + 127) << 23);
  });
}
inline f32x4 greater_of(f32x4 a, f32x4 b) { return lanewise([&](int i) { return a.v[i] > b.v[i] ? a.v[i] : b.v[i]; }); }
inline f32x4 lesser_of(f32x4 a, f32x4 b) { return lanewise([&](int i) { return a.v[i] < b.v[i] ? a.v[i] : b.v[i]; }); }
inline f32x4 select_ge(f32x4 a, f32x4 b, f32x4 x, f32x4 y) {
  return lanewise([&](int i) { return a.v[i] >= b.v[i] ? x.v[i] : y.v[i]; });
}
inline f32x4 select_gt(f32x4 a, f32x4 b, f32x4 x, f32x4 y) {
  return lanewise([&](int i) { return a.v[i] > b.v[i] ? x.v[i] : y.v[i]; });
}
inline f32x4 round_even(f32x4 a) {
  return lanewise([&](int i) {
    const float r = std::round(a.v[i]);  // halves away from zero: step back to the even neighbour
    return (r - a.v[i] == 0.5f || r - a.v[i] == -0.5f) && std::fmod(r, 2.0f) != 0.0f ? r - (r - a.v[i]) * 2.0f : r;
  });
}
inline f32x4 zero_nan(f32x4 a) { return lanewise([&](int i) { return a.v[i] != a.v[i] ? 0.0f : a.v[i]; }); }
inline f32x4 load_s16(const int16_t* p) { return lanewise([&](int i) { return static_cast<float>(p[i]); }); }
inline void store_s16(int16_t* p, f32x4 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<int16_t>(v.v[i]);
}
inline void deinterleave(f32x4 lo, f32x4 hi, f32x4& re, f32x4& im) {
  re = f32x4{{lo.v[0], lo.v[2], hi.v[0], hi.v[2]}};
  im = f32x4{{lo.v[1], lo.v[3], hi.v[1], hi.v[3]}};
}
inline void interleave(f32x4 re, f32x4 im, f32x4& lo, f32x4& hi) {
  lo = f32x4{{re.v[0], im.v[0], re.v[1], im.v[1]}};
  hi = f32x4{{re.v[2], im.v[2], re.v[3], im.v[3]}};
}
inline void load_deinterleave(const float* p, f32x4& re, f32x4& im) {
  deinterleave(load(p), load(p + 4), re, im);
}
inline void store_interleave(float* p, f32x4 re, f32x4 im) {
  f32x4 lo, hi;
  interleave(re, im, lo, hi);
  store(p, lo);
  store(p + 4, hi);
}
inline f32x4 reverse(f32x4 a) { return f32x4{{a.v[3], a.v[2], a.v[1], a.v[0]}}; }
inline void store_low_half(float* p, f32x4 v) {
  p[0] = v.v[0];
  p[1] = v.v[1];
}
inline void store_high_half(float* p, f32x4 v) {
  p[0] = v.v[2];
  p[1] = v.v[3];
}
inline f32x4 low_halves(f32x4 a, f32x4 b) { return f32x4{{a.v[0], a.v[1], b.v[0], b.v[1]}}; }
inline f32x4 high_halves(f32x4 a, f32x4 b) { return f32x4{{a.v[2], a.v[3], b.v[2], b.v[3]}}; }
inline f32x4 swap_halves(f32x4 a) { return f32x4{{a.v[2], a.v[3], a.v[0], a.v[1]}}; }
inline f32x4 swap_pairs(f32x4 a) { return f32x4{{a.v[1], a.v[0], a.v[3], a.v[2]}}; }
template <int Mask>
inline f32x4 blend(f32x4 a, f32x4 b) {
  return lanewise([&](int i) { return (Mask >> i) & 1 ? b.v[i] : a.v[i]; });
}
inline void transpose(f32x4& a, f32x4& b, f32x4& c, f32x4& d) {
  f32x4 r[4] = {a, b, c, d};
  f32x4 t[4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) t[i].v[j] = r[j].v[i];
  a = t[0];
  b = t[1];
  c = t[2];
  d = t[3];
}
inline void store_transposed_split(float* p, int stride, const f32x4 (&re)[4], const f32x4 (&im)[4]) {
  for (int j = 0; j < 4; ++j)
    for (int q = 0; q < 4; ++q) {
      p[j * stride + q] = re[q].v[j];
      p[j * stride + 4 + q] = im[q].v[j];
    }
}

#endif

// Two double lanes, for sums of float products that must not round in
// single precision: the two floats at p widened (exact), products and sums in
// double precision, rounded as the scalar double operations.
#if defined(VEK_SIMD_NEON)
using f64x2 = float64x2_t;
inline f64x2 widen_pair(const float* p) { return vcvt_f64_f32(vld1_f32(p)); }
inline f64x2 zero_f64() { return vdupq_n_f64(0.0); }
inline f64x2 add(f64x2 a, f64x2 b) { return vaddq_f64(a, b); }
inline f64x2 mul(f64x2 a, f64x2 b) { return vmulq_f64(a, b); }
inline double lane0(f64x2 a) { return vgetq_lane_f64(a, 0); }
inline double lane1(f64x2 a) { return vgetq_lane_f64(a, 1); }
#elif defined(VEK_SIMD_SSE_FMA)
using f64x2 = __m128d;
inline f64x2 widen_pair(const float* p) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline f64x2 zero_f64() { return _mm_setzero_pd(); }
inline f64x2 add(f64x2 a, f64x2 b) { return _mm_add_pd(a, b); }
inline f64x2 mul(f64x2 a, f64x2 b) { return _mm_mul_pd(a, b); }
inline double lane0(f64x2 a) { return _mm_cvtsd_f64(a); }
inline double lane1(f64x2 a) { return _mm_cvtsd_f64(_mm_unpackhi_pd(a, a)); }
#else
struct f64x2 {
  double v[2];
};
inline f64x2 widen_pair(const float* p) { return f64x2{{static_cast<double>(p[0]), static_cast<double>(p[1])}}; }
inline f64x2 zero_f64() { return f64x2{{0.0, 0.0}}; }
inline f64x2 add(f64x2 a, f64x2 b) { return f64x2{{a.v[0] + b.v[0], a.v[1] + b.v[1]}}; }
inline f64x2 mul(f64x2 a, f64x2 b) { return f64x2{{a.v[0] * b.v[0], a.v[1] * b.v[1]}}; }
inline double lane0(f64x2 a) { return a.v[0]; }
inline double lane1(f64x2 a) { return a.v[1]; }
#endif

// v itself, held in a register. On x86 the compiler would otherwise fold the
// load that produced v into every instruction that uses v, loading the same data
// once per use; kernels that are bound by loads hold what they load. Elsewhere
// loads do not fold, and v is returned as it is.
#if defined(VEK_SIMD_SSE_FMA)
inline f32x4 held(f32x4 v) {
  asm("" : "+x"(v));
  return v;
}
#else
inline f32x4 held(f32x4 v) { return v; }
#endif

// Subnormal floats flushed to zero, as operands and as results, while a
// FlushSubnormals lives: decaying filter states and tiny input then cost no
// more than other values. The caller's mode, every other bit of it included,
// comes back when the object goes. The scalar backend leaves the mode alone.
#if defined(VEK_SIMD_NEON)
namespace detail {
using fp_mode = uint64_t;
constexpr fp_mode kFlushBits = fp_mode{1} << 24;  // FPCR.FZ
inline fp_mode read_fp_mode() {
  fp_mode v;
  asm volatile("mrs %0, fpcr" : "=r"(v));
  return v;
}
inline void write_fp_mode(fp_mode v) { asm volatile("msr fpcr, %0" : : "r"(v) : "memory"); }
}  // namespace detail
#elif defined(VEK_SIMD_SSE_FMA)
namespace detail {
using fp_mode = unsigned int;
constexpr fp_mode kFlushBits = 0x8040u;  // MXCSR flush-to-zero and denormals-are-zero
inline fp_mode read_fp_mode() { return _mm_getcsr(); }
inline void write_fp_mode(fp_mode v) { _mm_setcsr(v); }
}  // namespace detail
#else
namespace detail {
using fp_mode = unsigned int;
constexpr fp_mode kFlushBits = 0;
inline fp_mode read_fp_mode() { return 0; }
inline void write_fp_mode(fp_mode) {}
}  // namespace detail
#endif

class FlushSubnormals {
 public:
  FlushSubnormals() : saved_(detail::read_fp_mode()) { detail::write_fp_mode(saved_ | detail::kFlushBits); }
  ~FlushSubnormals() { detail::write_fp_mode(saved_); }
  FlushSubnormals(const FlushSubnormals&) = delete;
  FlushSubnormals& operator=(const FlushSubnormals&) = delete;

 private:
  detail::fp_mode saved_;
};

// Whether the current mode flushes subnormals (false on the scalar backend).
inline bool subnormals_flushed() {
  return detail::kFlushBits != 0 && (detail::read_fp_mode() & detail::kFlushBits) == detail::kFlushBits;
}

// A complex quad in split form, for code that works on the parts one by one:
// four real parts and four imaginary parts.
struct split_cf32x4 {
  f32x4 re;
  f32x4 im;
};

// a times the stored twiddle (c, s) = (cos, -sin): one product and one fused
// operation per component. twiddle_conj is its mirror image, so that an inverse
// transform of x is bit for bit the conjugate of the forward one of conj(x).
inline split_cf32x4 twiddle(split_cf32x4 a, f32x4 c, f32x4 s) {
  return {fmsub(a.re, c, mul(a.im, s)), fmadd(a.im, c, mul(a.re, s))};
}
inline split_cf32x4 twiddle_conj(split_cf32x4 a, f32x4 c, f32x4 s) {
  return {fmadd(a.re, c, mul(a.im, s)), fmsub(a.im, c, mul(a.re, s))};
}

// ---------------------------------------------------------------------------
// cf32x4: four complex values, as four real parts and four imaginary parts.
// Kernels reach it only through the functions below, so that each backend keeps
// it where it computes best: on x86-64 in one 256-bit register (real parts in
// the low half, imaginary parts in the high half), where one instruction adds
// two quads; elsewhere in two four-lane vectors. On every backend each lane is
// rounded as the f32x4 expression in the comment of the function says.
//
// In memory a split quad is re0 re1 re2 re3 im0 im1 im2 im3 and an interleaved
// quad re0 im0 re1 im1 re2 im2 re3 im3. A twiddle quad is the split quad of four
// stored twiddles (c, s) = (cos, -sin).

#if defined(VEK_SIMD_SSE_FMA)

struct cf32x4 {
  __m256 v;
};
struct twiddle_quad {
  __m256 c;  // c in both halves
  __m256 s;  // -s in the low half, s in the high half
};

namespace detail {
// (re | im) -> (im | re)
inline __m256 exchange_parts(__m256 a) { return _mm256_permute2f128_ps(a, a, 1); }
// +1 on the real half, -1 on the imaginary half: products with it are exact, so
// a fused operation with it is one rounded addition or subtraction per lane.
inline __m256 plus_re_minus_im() { return _mm256_setr_ps(1.0f, 1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f, -1.0f); }
}  // namespace detail

inline cf32x4 load_split(const float* p) { return {_mm256_loadu_ps(p)}; }
inline void store_split(float* p, cf32x4 a) { _mm256_storeu_ps(p, a.v); }
inline cf32x4 load_interleaved(const float* p) {
  return {_mm256_permutevar8x32_ps(_mm256_loadu_ps(p), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7))};
}
inline void store_interleaved(float* p, cf32x4 a) {
  _mm256_storeu_ps(p, _mm256_permutevar8x32_ps(a.v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}
inline twiddle_quad load_twiddle(const float* p) {
  const __m256 c = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p));
  const __m256 s = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(p + 4));
  return {c, _mm256_xor_ps(s, _mm256_setr_ps(-0.0f, -0.0f, -0.0f, -0.0f, 0.0f, 0.0f, 0.0f, 0.0f))};
}

// {add(a.re, b.re), add(a.im, b.im)}, {sub(a.re, b.re), sub(a.im, b.im)}
inline cf32x4 add(cf32x4 a, cf32x4 b) { return {_mm256_add_ps(a.v, b.v)}; }
inline cf32x4 sub(cf32x4 a, cf32x4 b) { return {_mm256_sub_ps(a.v, b.v)}; }
// {mul(a.re, splat(s)), mul(a.im, splat(s))}
inline cf32x4 scale(cf32x4 a, float s) { return {_mm256_mul_ps(a.v, _mm256_set1_ps(s))}; }
// a - i b = {add(a.re, b.im), sub(a.im, b.re)}
inline cf32x4 sub_i(cf32x4 a, cf32x4 b) {
  return {_mm256_fmadd_ps(detail::exchange_parts(b.v), detail::plus_re_minus_im(), a.v)};
}
// a + i b = {sub(a.re, b.im), add(a.im, b.re)}
inline cf32x4 add_i(cf32x4 a, cf32x4 b) {
  return {_mm256_fnmadd_ps(detail::exchange_parts(b.v), detail::plus_re_minus_im(), a.v)};
}
// a (c + i s) = {fmsub(a.re, c, mul(a.im, s)), fmadd(a.im, c, mul(a.re, s))}
inline cf32x4 twiddle(cf32x4 a, twiddle_quad w) {
  return {_mm256_fmadd_ps(a.v, w.c, _mm256_mul_ps(detail::exchange_parts(a.v), w.s))};
}
// a (c - i s) = {fmadd(a.re, c, mul(a.im, s)), fmsub(a.im, c, mul(a.re, s))}
inline cf32x4 twiddle_conj(cf32x4 a, twiddle_quad w) {
  return {_mm256_fmsub_ps(a.v, w.c, _mm256_mul_ps(detail::exchange_parts(a.v), w.s))};
}
// The columns of the 4 x 4 matrix of complex values with rows a[0..3], stored
// as split quads: column j at p + j * stride. One pass of in-lane shuffles
// transposes the real and the imaginary halves together.
inline void store_transposed(float* p, int stride, const cf32x4 (&a)[4]) {
  const __m256 t0 = _mm256_unpacklo_ps(a[0].v, a[1].v), t1 = _mm256_unpackhi_ps(a[0].v, a[1].v);
  const __m256 t2 = _mm256_unpacklo_ps(a[2].v, a[3].v), t3 = _mm256_unpackhi_ps(a[2].v, a[3].v);
  _mm256_storeu_ps(p, _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)));
  _mm256_storeu_ps(p + stride, _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)));
  _mm256_storeu_ps(p + 2 * stride, _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)));
  _mm256_storeu_ps(p + 3 * stride, _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2)));
}
// The real and imaginary rows as complex rows: half the stores of four 4 x 4
// transposes, and twelve shuffles instead of sixteen.
inline void store_transposed_split(float* p, int stride, const f32x4 (&re)[4], const f32x4 (&im)[4]) {
  cf32x4 rows[4];
  for (int q = 0; q < 4; ++q) rows[q] = {_mm256_insertf128_ps(_mm256_castps128_ps256(re[q]), im[q], 1)};
  store_transposed(p, stride, rows);
}
// a itself, held in a register (see held above).
inline cf32x4 held(cf32x4 a) {
  asm("" : "+x"(a.v));
  return a;
}

#else  // the split form

using cf32x4 = split_cf32x4;
struct twiddle_quad {
  f32x4 c;
  f32x4 s;
};

inline cf32x4 load_split(const float* p) { return {load(p), load(p + 4)}; }
inline void store_split(float* p, cf32x4 a) {
  store(p, a.re);
  store(p + 4, a.im);
}
inline cf32x4 load_interleaved(const float* p) {
  cf32x4 a;
  load_deinterleave(p, a.re, a.im);
  return a;
}
inline void store_interleaved(float* p, cf32x4 a) { store_interleave(p, a.re, a.im); }
inline twiddle_quad load_twiddle(const float* p) { return {load(p), load(p + 4)}; }

inline cf32x4 add(cf32x4 a, cf32x4 b) { return {add(a.re, b.re), add(a.im, b.im)}; }
inline cf32x4 sub(cf32x4 a, cf32x4 b) { return {sub(a.re, b.re), sub(a.im, b.im)}; }
inline cf32x4 scale(cf32x4 a, float s) { return {mul(a.re, splat(s)), mul(a.im, splat(s))}; }
inline cf32x4 sub_i(cf32x4 a, cf32x4 b) { return {add(a.re, b.im), sub(a.im, b.re)}; }
inline cf32x4 add_i(cf32x4 a, cf32x4 b) { return {sub(a.re, b.im), add(a.im, b.re)}; }
inline cf32x4 twiddle(cf32x4 a, twiddle_quad w) { return twiddle(a, w.c, w.s); }
inline cf32x4 twiddle_conj(cf32x4 a, twiddle_quad w) { return twiddle_conj(a, w.c, w.s); }
inline void store_transposed(float* p, int stride, const cf32x4 (&a)[4]) {
  const f32x4 re[4] = {a[0].re, a[1].re, a[2].re, a[3].re};
  const f32x4 im[4] = {a[0].im, a[1].im, a[2].im, a[3].im};
  store_transposed_split(p, stride, re, im);
}
inline cf32x4 held(cf32x4 a) { return a; }

#endif

}  // namespace vek::simd
