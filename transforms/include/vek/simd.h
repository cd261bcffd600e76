// Portable four-lane float vectors with fused multiply-add.
//
// The kernels are written once against this header. It maps to Advanced SIMD on
// AArch64, to SSE with FMA3 on x86-64, and to plain scalar code elsewhere. Every
// backend rounds identically (IEEE single precision, fused multiply-add rounded
// once), so one source gives bit-identical results on every target.
//
// Internal C++ header: not part of the C interface of the library.
#pragma once

#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define VEK_SIMD_NEON 1
#elif defined(__SSE2__) && defined(__FMA__)
#include <immintrin.h>
#define VEK_SIMD_SSE_FMA 1
#else
#include <cmath>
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
inline f32x4 neg(f32x4 a) { return vnegq_f32(a); }
// a*b + c, a*b - c and c - a*b, each rounded once.
inline f32x4 fmadd(f32x4 a, f32x4 b, f32x4 c) { return vfmaq_f32(c, a, b); }
inline f32x4 fmsub(f32x4 a, f32x4 b, f32x4 c) { return vfmaq_f32(vnegq_f32(c), a, b); }
inline f32x4 fnmadd(f32x4 a, f32x4 b, f32x4 c) { return vfmsq_f32(c, a, b); }
// (a0 a1 a2 a3) -> (a3 a2 a1 a0)
inline f32x4 reverse(f32x4 a) {
  const f32x4 pairs = vrev64q_f32(a);
  return vextq_f32(pairs, pairs, 2);
}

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
// Rows a, b, c, d become the columns.
inline void transpose(f32x4& a, f32x4& b, f32x4& c, f32x4& d) {
  float32x4x2_t ab = vtrnq_f32(a, b);
  float32x4x2_t cd = vtrnq_f32(c, d);
  a = vcombine_f32(vget_low_f32(ab.val[0]), vget_low_f32(cd.val[0]));
  b = vcombine_f32(vget_low_f32(ab.val[1]), vget_low_f32(cd.val[1]));
  c = vcombine_f32(vget_high_f32(ab.val[0]), vget_high_f32(cd.val[0]));
  d = vcombine_f32(vget_high_f32(ab.val[1]), vget_high_f32(cd.val[1]));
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
inline f32x4 neg(f32x4 a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
inline f32x4 fmadd(f32x4 a, f32x4 b, f32x4 c) { return _mm_fmadd_ps(a, b, c); }
inline f32x4 fmsub(f32x4 a, f32x4 b, f32x4 c) { return _mm_fmsub_ps(a, b, c); }
inline f32x4 fnmadd(f32x4 a, f32x4 b, f32x4 c) { return _mm_fnmadd_ps(a, b, c); }
inline f32x4 reverse(f32x4 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); }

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
inline f32x4 reverse(f32x4 a) { return lanewise([&](int i) { return a.v[3 - i]; }); }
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

#endif

// A complex quad in split form: four real parts and four imaginary parts.
struct cf32x4 {
  f32x4 re;
  f32x4 im;
};

inline cf32x4 add(cf32x4 a, cf32x4 b) { return {add(a.re, b.re), add(a.im, b.im)}; }
inline cf32x4 sub(cf32x4 a, cf32x4 b) { return {sub(a.re, b.re), sub(a.im, b.im)}; }
// Multiplication by -i and +i is an exchange with one sign change.
inline cf32x4 mul_neg_i(cf32x4 a) { return {a.im, neg(a.re)}; }
inline cf32x4 mul_pos_i(cf32x4 a) { return {neg(a.im), a.re}; }
inline cf32x4 scale(cf32x4 a, f32x4 s) { return {mul(a.re, s), mul(a.im, s)}; }

// a times the stored twiddle (c, s) = (cos, -sin): one product and one fused
// operation per component. twiddle_conj is its mirror image, so that an inverse
// transform of x is bit for bit the conjugate of the forward one of conj(x).
inline cf32x4 twiddle(cf32x4 a, f32x4 c, f32x4 s) {
  return {fmsub(a.re, c, mul(a.im, s)), fmadd(a.im, c, mul(a.re, s))};
}
inline cf32x4 twiddle_conj(cf32x4 a, f32x4 c, f32x4 s) {
  return {fmadd(a.re, c, mul(a.im, s)), fmsub(a.im, c, mul(a.re, s))};
}

}  // namespace vek::simd
