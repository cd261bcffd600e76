/* Level units and fast maths of the band-domain modules (content and device
 * processing): the norm_log and norm_log_sone units, fast 2^x, log2, atan2 and
 * x^(-1/3), the logarithmic addition of levels and of loudness values, three
 * smoothing steps and a Newton-Raphson division.
 *
 * Every function is pure, inlined at its users and never fails. The fused
 * multiply-adds are written out (fmaf) where the evaluation order is fixed
 * fused; everything else is evaluated unfused, left to right. Usable from C. */
#ifndef VEK_LEVEL_MATH_H
#define VEK_LEVEL_MATH_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* norm_log: a level where 1.0 is 130 dB and -1.0 the floor (silence). */
#define VEK_NORM_LOG_PER_DB 0.0076923077f
#define VEK_NORM_LOG_FLOOR (-1.0f)
/* Written where a value must stay strictly inside the floor and the ceiling
 * (bits 0xbf7ffffe and 0x3f7ffffe). */
#define VEK_NORM_LOG_ABOVE_FLOOR (-0.9999999f)
#define VEK_NORM_LOG_BELOW_CEILING 0.9999999f
/* log2 of an amplitude per unit of norm_log, 130 / (20 log10 2). */
#define VEK_LOG2_PER_NORM_LOG 21.592533f
/* norm_log per 1/16 dB step of the public gain and level parameters. */
#define VEK_NORM_LOG_PER_STEP (1.0f / 2080.0f)
/* norm_log_sone: loudness on a log scale, one doubling of sone per 0.0429553. */
#define VEK_NORM_LOG_SONE_PER_DOUBLING 0.0429553f

/* An integer sone count 0..40 in norm_log_sone: -1.0, then 0.0429553 log2(k). */
extern const float VEK_CPDP_PVT_A_QZ_SONE_TO_NORM_LOG_SONE[41];

/* Bits of a float and back. */
static inline uint32_t vek_float_bits(float x) {
  uint32_t u;
  memcpy(&u, &x, sizeof u);
  return u;
}
static inline float vek_bits_float(uint32_t u) {
  float x;
  memcpy(&x, &u, sizeof x);
  return x;
}

/* 2^n for an integer-valued n, formed in the exponent field; below -126 it is
 * +0, above 127 +inf (NaN gives +0; its callers' other factor is NaN then). */
static inline float vek_exp2_int(float n) {
  const int32_t k = n >= -127.0f ? (n <= 128.0f ? (int32_t)n : 128) : -127;
  return vek_bits_float((uint32_t)(k + 127) << 23);
}

/* 2^x: the cubic 1 + 0.686279296875 f + 0.25482177734375 f^2 + 0.05889892578125 f^3
 * of the fraction f = x - floor(x), by nested fused multiply-adds, times
 * 2^floor(x). Within 6.9e-4 of 2^x relative for floor(x) in -126..127; no range
 * check. The vector forms compute the same bits. */
static inline float VEK_CPDP_PVT_hdr_P2powP(float x) {
  const float n = floorf(x);
  const float f = x - n;
  const float p = fmaf(f * f * f, 0.05889892578125f, fmaf(f * f, 0.25482177734375f, fmaf(f, 0.686279296875f, 1.0f)));
  return p * vek_exp2_int(n);
}

/* 2^(x * scale). */
static inline float VEK_CPDP_PVT_hdr_P2powLP(float x, float scale) { return VEK_CPDP_PVT_hdr_P2powP(x * scale); }

/* out[i] = 2^(in[i] * scale) for i < count, four values a step; returns
 * out + count. out may equal in. */
float* VEK_CPDP_PVT_hdr_vec_P2powPLPU(float* out, const float* in, uint32_t count, float scale);
/* out[i] = 2^in[i] for a count that is a multiple of 4 (0 returns at once). */
float* hdr_vec4_P2powPLPU(float* out, const float* in, uint32_t count);

/* log2 x for x > 0: x = m 2^e with m in [0.5, 1) by frexpf and the quadratic
 * -2.693115234375 + 4.079345703125 m - 1.38623046875 m^2, unfused, left to
 * right (exact at powers of two; within 0.0077). */
static inline float VEK_CPDP_PVT_hdr_Plog2P(float x) {
  int e = 0;
  const float m = frexpf(x, &e);
  return (float)e + (-2.693115234375f + 4.079345703125f * m - 1.38623046875f * (m * m));
}

/* log2 x for x > 0 by the cubic -3.1640625 + 6.12890625 m - 4.23828125 m^2
 * + 1.2734375 m^3 in nested fused multiply-adds (within 9e-4). */
static inline float VEK_CPDP_PVT_hdr_Plog2P_poly3(float x) {
  int e = 0;
  const float m = frexpf(x, &e);
  const float m2 = m * m;
  return fmaf(m2 * m, 1.2734375f, fmaf(m2, -4.23828125f, fmaf(m, 6.12890625f, -3.1640625f))) + (float)e;
}

/* atan2(y, x) in turns (a full circle is 1.0), -0.5..0.5, from a quadratic on
 * the ratio of the smaller to the larger magnitude (within 6.3e-4). The origin
 * has angle 0. */
static inline float VEK_CPDP_PVT_hdr_Latan2PP(float y, float x) {
  const float a = fabsf(y), b = fabsf(x);
  float t;
  if (a == 0.0f && b == 0.0f) return 0.0f;
  if (a >= b) {
    const float r = b / a;
    t = 0.25f - 0.16864013671875f * r + 0.043182373046875f * (r * r);
  } else {
    const float r = a / b;
    t = 0.16864013671875f * r - 0.043182373046875f * (r * r);
  }
  if (x < 0.0f) t = 0.5f - t;
  if (y < 0.0f) t = -t;
  return t;
}

/* x^(-1/3). */
static inline float VEK_CPDP_PVT_hdr_PinvcubrtP(float x) { return powf(x, -0.33333334f); }

/* The norm_log level of the power sum of two norm_log levels: the larger one
 * plus a cubic in their distance d below 20 dB (3.01 dB at d = 0), limited
 * to [-1, 1] (within 3.4e-4 of the exact sum). */
static inline float VEK_CPDP_PVT_power_log_add(float a, float b) {
  const float m = a > b ? a : b;
  const float d = fabsf(a - b);
  float r;
  if (d >= 0.15384616f) return m;
  r = m + 16.0f * (0.0014472456f + d * (-0.030754402f + d * (0.23647338f + d * -0.63515127f)));
  return r < -1.0f ? -1.0f : (r > 1.0f ? 1.0f : r);
}

/* The norm_log_sone loudness of the sum of two loudnesses: the larger plus a
 * cubic in their distance below 0.2854 (one doubling at 0), limited to
 * [-1, 1] (within 6.2e-4 of the exact sum). */
static inline float VEK_CPDP_PVT_ldn_norm_log_sone_add(float a, float b) {
  const float m = a > b ? a : b;
  const float d = fabsf(a - b);
  float r;
  if (d >= 0.2854f) return m;
  r = m + (0.043f + d * (-0.4921f + d * (2.0396f + d * -2.9532f)));
  return r < -1.0f ? -1.0f : (r > 1.0f ? 1.0f : r);
}

/* Smoothing of y toward the target x in a log unit with p = {rise offset,
 * fall offset, rise coefficient, fall coefficient}: the offsets bound how far
 * y may trail a rising target and how fast it may fall. */
static inline float VEK_CPDP_PVT_log_smoothing_approximation(const float p[4], float y, float x) {
  float a, b;
  if (x >= y) {
    a = x + p[0];
    b = y + p[2] * (x - y);
  } else {
    a = y + p[1];
    b = y + p[3] * (x - y);
  }
  return a > b ? a : b;
}

/* y + 2v for h = (x - y) / 2: v = max(p[0], h p[1]) when falling, rise(h)
 * up to p[3], h + p[4] above; computed as 2 (y / 2 + v). */
static inline float vek_log_smoothing_segments(const float p[5], float y, float x, int cubic_rise) {
  const float h = (x - y) * 0.5f;
  float v;
  if (h < 0.0f) {
    const float s = h * p[1];
    v = p[0] > s ? p[0] : s;
  } else if (h <= p[3]) {
    v = cubic_rise ? (2.0f * h) * (2.0f * h) * (2.0f * h) * p[2] * 4.0f : (4.0f * h) * (4.0f * h) * p[2];
  } else {
    v = h + p[4];
  }
  return 2.0f * (y * 0.5f + v);
}

/* The rise (4h)^2 p[2]. */
static inline float VEK_CPDP_PVT_log_smoothing_approximation2(const float p[5], float y, float x) {
  return vek_log_smoothing_segments(p, y, x, 0);
}

/* The rise (2h)^3 p[2] 4. */
static inline float VEK_CPDP_PVT_log_smoothing_approximation3(const float p[5], float y, float x) {
  return vek_log_smoothing_segments(p, y, x, 1);
}

/* The power of two k, limited to -60..60, that brings x into [0.5, 1) when
 * its magnitude allows: 126 - e for the biased exponent e of x. The division,
 * the scene analysis and the dialogue enhancer's logarithm normalise by it. */
static inline int32_t VEK_CPDP_PVT_newton_raphson_shift(float x) {
  const int32_t k = 126 - (int32_t)((vek_float_bits(x) >> 23) & 0xffu);
  return k > 60 ? 60 : (k < -60 ? -60 : k);
}

/* r + 2 r (0.5 - b r): one Newton step toward 1 / (2b). */
static inline float vek_newton_raphson_step(float r, float b) { return r + 2.0f * r * (0.5f - b * r); }

/* 1 / (2b) for b in [0.5, 1) by four Newton steps from a linear estimate. */
static inline float VEK_CPDP_PVT_newton_raphson_recip(float b) {
  float r = b > 0.7071228f ? 1.0f - 0.5f * b : 2.0f - 2.0f * b;
  r = vek_newton_raphson_step(r, b);
  r = vek_newton_raphson_step(r, b);
  r = vek_newton_raphson_step(r, b);
  return vek_newton_raphson_step(r, b);
}

/* a / b limited to [-1, 1] for a positive divisor: 0 for |b| <= 5e-9, +-1 for
 * |b| <= |a| by the signs, else a and b scaled by 2^k to b in [0.5, 1) and
 * multiplied by the reciprocal (within 1e-6 relative). */
static inline float VEK_CPDP_PVT_newton_raphson_div(float a, float b) {
  float scale, q;
  if (fabsf(b) <= 5e-9f) return 0.0f;
  if (fabsf(b) <= fabsf(a)) return (a >= 0.0f) == (b >= 0.0f) ? 1.0f : -1.0f;
  scale = vek_exp2_int((float)VEK_CPDP_PVT_newton_raphson_shift(b));
  q = a * scale * VEK_CPDP_PVT_newton_raphson_recip(b * scale);
  return 2.0f * (q < -0.5f ? -0.5f : (q > 0.5f ? 0.5f : q));
}

#ifdef __cplusplus
}
#endif

#endif /* VEK_LEVEL_MATH_H */
