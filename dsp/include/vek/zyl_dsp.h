/* Shared DSP primitives: real vectors, complex vectors, single blocks, the
 * library initialiser, the power of one half and the timing stubs.
 *
 * Every sample is an IEEE-754 single-precision float. Each operation comes in two
 * variants with the same parameters and results:
 *   _flex   any count (0 included unless stated) and any alignment; an output may
 *           equal an input where the operation is elementwise;
 *   _strict the count is a multiple of 4 and every vector is 32-byte aligned;
 *           outside that contract the result is undefined.
 * A caller picks _strict when (n & 3) == 0 and every pointer it cannot vouch for
 * satisfies ((p + 31) & ~31) == p, and _flex otherwise.
 *
 * The primitives touch only the memory passed in, keep no state, allocate nothing
 * and report no error. Usable from C and C++. */
#ifndef VEK_ZYL_DSP_H
#define VEK_ZYL_DSP_H

#include <stdint.h>

#include "vek/export.h"
#include "vek/zyl_fft.h" /* zyl_cplx */

VEK_EXTERN_C_BEGIN

/* One block of 32 consecutive samples, the operand of the block primitives. */
typedef struct zyl_blk {
  float s[32];
} zyl_blk;

/* x[i] = v for i < n. */
VEK_API void zyl_vec_LsetLU_flex(float* x, float v, uint32_t n);
VEK_API void ZYL_vec_LsetLU_strict(float* x, float v, uint32_t n);

/* out[i] = in[i] * s; out may equal in. */
VEK_API void zyl_vec_LmpyLSU_flex(float* out, const float* in, float s, uint32_t n);
VEK_API void ZYL_vec_LmpyLSU_strict(float* out, const float* in, float s, uint32_t n);

/* x[i] = x[i] * s. */
VEK_API void zyl_vec_LmpyLSU_inplace_flex(float* x, float s, uint32_t n);
VEK_API void ZYL_vec_LmpyLSU_inplace_strict(float* x, float s, uint32_t n);

/* x[i] = x[i] * 2^k with k clamped to [-60, 60]; k = 0 leaves x untouched. */
VEK_API void zyl_vec_LshlLIU_inplace_flex(float* x, int32_t k, uint32_t n);
VEK_API void ZYL_vec_LshlLIU_inplace_strict(float* x, int32_t k, uint32_t n);

/* Largest magnitude, max(M, -m) of the maximum M and minimum m of the n >= 1
 * elements (strict: n >= 4). The flexible variant ignores NaN elements, the
 * strict one returns NaN when any element is NaN. */
VEK_API float zyl_vec_Labs_maxLU_flex(const float* x, uint32_t n);
VEK_API float ZYL_vec_Labs_maxLU_strict(const float* x, uint32_t n);

/* Headroom 0..60 of the n >= 1 elements: the doublings that keep the largest
 * magnitude below 1.0 (60 for all zeros or subnormal magnitudes). */
VEK_API uint32_t zyl_vec_UnormLU_flex(const float* x, uint32_t n);
VEK_API uint32_t ZYL_vec_UnormLU_strict(const float* x, uint32_t n);

/* The rest of the real-vector family. Where the variants may differ, the
 * comment says so; every other pair gives the same bits for any input. */

/* 1 when |a[i] - b[i]| is not greater than tol for every i < n (a NaN
 * difference compares as equal), else 0; n = 0 gives 1. */
VEK_API int32_t zyl_vec_IeqLLU_flex(const float* a, const float* b, uint32_t n, float tol);
VEK_API int32_t ZYL_vec_IeqLLU_strict(const float* a, const float* b, uint32_t n, float tol);

/* Sum of a[i] * b[i] in float; n = 0 gives 0. The variants add the products in
 * different orders (last bits may differ). */
VEK_API float zyl_vec_LdotLLU_flex(const float* a, const float* b, uint32_t n);
VEK_API float ZYL_vec_LdotLLU_strict(const float* a, const float* b, uint32_t n);

/* out[i] = x[i] * mask[i]. */
VEK_API void zyl_vec_LmaskLSU_flex(float* out, const float* x, const float* mask, uint32_t n);
VEK_API void ZYL_vec_LmaskLSU_strict(float* out, const float* x, const float* mask, uint32_t n);

/* out[i] = x[i] * coef[n - 1 - i]; n <= 0 writes nothing. */
VEK_API void zyl_vec_Lmask_rev_coefLSU_flex(float* out, const float* x, const float* coef, int32_t n);
VEK_API void ZYL_vec_Lmask_rev_coefLSU_strict(float* out, const float* x, const float* coef, int32_t n);

/* Sum of x[i]^2 times (float)(1.0 / n), n >= 1 (n = 0 gives NaN). Variants as
 * for the dot product. */
VEK_API float zyl_vec_Lmean_sqrLU_flex(const float* x, uint32_t n);
VEK_API float ZYL_vec_Lmean_sqrLU_strict(const float* x, uint32_t n);

/* out[i] = in[i] * 2^k with k clamped to [-60, 60] (k = 0 multiplies by 1). */
VEK_API void zyl_vec_LshlLIU_flex(float* out, const float* in, int32_t k, uint32_t n);
VEK_API void ZYL_vec_LshlLIU_strict(float* out, const float* in, int32_t k, uint32_t n);

/* Sum of x[i]^2 times 2^-s (s not clamped); n = 0 gives 0. Variants as for the
 * dot product. */
VEK_API float zyl_vec_Lsum_sqrLUU_flex(const float* x, uint32_t s, uint32_t n);
VEK_API float ZYL_vec_Lsum_sqrLUU_strict(const float* x, uint32_t s, uint32_t n);

/* Sum of a[i] * b[i] with every product and sum in double, n >= 1. */
VEK_API double zyl_vec_NdotLLU_flex(const float* a, const float* b, uint32_t n);
VEK_API double ZYL_vec_NdotLLU_strict(const float* a, const float* b, uint32_t n);

/* Largest magnitude of a coefficient vector, n >= 1: the flexible pass of
 * zyl_vec_Labs_maxLU_flex (NaN elements ignored) in both variants. */
VEK_API float zyl_vec_Sabs_maxSU_flex(const float* x, uint32_t n);
VEK_API float ZYL_vec_Sabs_maxSU_strict(const float* x, uint32_t n);

/* x[i] = x[i] * 2^k on a coefficient vector, as zyl_vec_LshlLIU_inplace_flex. */
VEK_API void zyl_vec_SshlSIU_inplace_flex(float* x, int32_t k, uint32_t n);
VEK_API void ZYL_vec_SshlSIU_inplace_strict(float* x, int32_t k, uint32_t n);

/* Headroom 0..60 of a coefficient vector, n >= 1, from zyl_vec_Sabs_maxSU_flex. */
VEK_API uint32_t zyl_vec_UnormSU_flex(const float* x, uint32_t n);
VEK_API uint32_t ZYL_vec_UnormSU_strict(const float* x, uint32_t n);

/* Copies n complex values; dst and src must not overlap. */
VEK_API void zyl_CLcopyCLU_flex(zyl_cplx* dst, const zyl_cplx* src, uint32_t n);
VEK_API void ZYL_CLcopyCLU_strict(zyl_cplx* dst, const zyl_cplx* src, uint32_t n);

/* Sets n complex values to zero. */
VEK_API void zyl_CLzeroCLU_flex(zyl_cplx* x, uint32_t n);
VEK_API void ZYL_CLzeroCLU_strict(zyl_cplx* x, uint32_t n);

/* Real and imaginary parts of every element times s; out may equal in. */
VEK_API void zyl_CLmpyCLSU_flex(zyl_cplx* out, const zyl_cplx* in, float s, uint32_t n);
VEK_API void ZYL_CLmpyCLSU_strict(zyl_cplx* out, const zyl_cplx* in, float s, uint32_t n);

/* The rest of the complex-vector family, a = (ar, ai). An output may equal an
 * input of the same shape for the elementwise members; the mixes need their
 * outputs apart from the input array. The exponents k and s are not clamped.
 * Both variants give the same bits except for zyl_CLmpyCLCSU. */

/* out = a + b and out = a - b; n <= 0 writes nothing. */
VEK_API void zyl_CLaddCLCLU_flex(zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, int32_t n);
VEK_API void ZYL_CLaddCLCLU_strict(zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, int32_t n);
VEK_API void zyl_CLsubCLCLU_flex(zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, int32_t n);
VEK_API void ZYL_CLsubCLCLU_strict(zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, int32_t n);

/* out[i] = in[i] * g[i], both parts times the real gain. */
VEK_API void zyl_CLmpyCLVSU_flex(zyl_cplx* out, const zyl_cplx* in, const float* g, uint32_t n);
VEK_API void ZYL_CLmpyCLVSU_strict(zyl_cplx* out, const zyl_cplx* in, const float* g, uint32_t n);

/* out = a * b = (ar br - ai bi, ar bi + ai br), each product rounded; the
 * strict variant forms the real part as one fused fma(ar, br, -(ai bi)). */
VEK_API void zyl_CLmpyCLCSU_flex(zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, uint32_t n);
VEK_API void ZYL_CLmpyCLCSU_strict(zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, uint32_t n);

/* acc = acc + in * g, fused per part. */
VEK_API void zyl_CLmacCLLU_flex(zyl_cplx* acc, const zyl_cplx* in, float g, uint32_t n);
VEK_API void ZYL_CLmacCLLU_strict(zyl_cplx* acc, const zyl_cplx* in, float g, uint32_t n);

/* acc = acc + a * b: re = (accr + ar br) - ai bi with both products fused,
 * im = (ai br + ar bi) + acci with ar bi rounded and ai br fused onto it. */
VEK_API void zyl_CLmacCLCLU_flex(zyl_cplx* acc, const zyl_cplx* a, const zyl_cplx* b, uint32_t n);
VEK_API void ZYL_CLmacCLCLU_strict(zyl_cplx* acc, const zyl_cplx* a, const zyl_cplx* b, uint32_t n);

/* out = a * ga + b * gb, the second product fused. */
VEK_API void zyl_CLmixCLCLSSU_flex(zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, float ga, float gb,
                                   uint32_t n);
VEK_API void ZYL_CLmixCLCLSSU_strict(zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, float ga, float gb,
                                     uint32_t n);

/* out = a / b = ((ar br + ai bi) / d, (ai br - ar bi) / d), d = br^2 + bi^2,
 * every product rounded; a zero divisor gives infinities or NaN. */
VEK_API void zyl_CLdivCLCLU_flex(zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, uint32_t n);
VEK_API void ZYL_CLdivCLCLU_strict(zyl_cplx* out, const zyl_cplx* a, const zyl_cplx* b, uint32_t n);

/* out = r / in = (r ir / d, -r ii / d), d = ir^2 + ii^2, with r = 2^-s. */
VEK_API void zyl_CLrecipCLUU_flex(zyl_cplx* out, const zyl_cplx* in, uint32_t s, uint32_t n);
VEK_API void ZYL_CLrecipCLUU_strict(zyl_cplx* out, const zyl_cplx* in, uint32_t s, uint32_t n);

/* out = r / in as zyl_CLrecipCLUU_flex, with r = a * 2^k. */
VEK_API void zyl_CLmpy_recipCLLIU_flex(zyl_cplx* out, const zyl_cplx* in, float a, int32_t k, uint32_t n);
VEK_API void ZYL_CLmpy_recipCLLIU_strict(zyl_cplx* out, const zyl_cplx* in, float a, int32_t k, uint32_t n);

/* out = in * (s * 2^k), the factor formed once; k = 0 uses s as given. */
VEK_API void zyl_CLmpy_shlCLSIU_flex(zyl_cplx* out, const zyl_cplx* in, float s, int32_t k, uint32_t n);
VEK_API void ZYL_CLmpy_shlCLSIU_strict(zyl_cplx* out, const zyl_cplx* in, float s, int32_t k, uint32_t n);
VEK_API void zyl_CLmpy_shlCLSIU_inplace_flex(zyl_cplx* x, float s, int32_t k, uint32_t n);
VEK_API void ZYL_CLmpy_shlCLSIU_inplace_strict(zyl_cplx* x, float s, int32_t k, uint32_t n);

/* out = in * 2^s and out = in * 2^-s; s = 0 copies the bits, or does nothing
 * when out == in. */
VEK_API void zyl_CLshlCLUU_flex(zyl_cplx* out, const zyl_cplx* in, uint32_t s, uint32_t n);
VEK_API void ZYL_CLshlCLUU_strict(zyl_cplx* out, const zyl_cplx* in, uint32_t s, uint32_t n);
VEK_API void zyl_CLshrCLUU_flex(zyl_cplx* out, const zyl_cplx* in, uint32_t s, uint32_t n);
VEK_API void ZYL_CLshrCLUU_strict(zyl_cplx* out, const zyl_cplx* in, uint32_t s, uint32_t n);

/* out[i] = (ir 2^k)^2 + (ii 2^k)^2, the second square fused. */
VEK_API void zyl_VLsquaredmagCLIU_flex(float* out, const zyl_cplx* in, int32_t k, uint32_t n);
VEK_API void ZYL_VLsquaredmagCLIU_strict(float* out, const zyl_cplx* in, int32_t k, uint32_t n);

/* On n interleaved pairs: out = (a 2^k) * conj(b 2^k) = (ar br + ai bi,
 * ai br - ar bi) of the scaled operands, the second product of each part fused. */
VEK_API void zyl_cvec_Lmpy_conjLLIU_flex(float* out, const float* a, const float* b, int32_t k, uint32_t n);
VEK_API void ZYL_cvec_Lmpy_conjLLIU_strict(float* out, const float* a, const float* b, int32_t k, uint32_t n);

/* Matrix mixes with real coefficients. Input j is the n values at in + j * S,
 * S = n rounded up to a multiple of 4 (80 for n = 77). Every output is
 * c_0 in_0, then + c_j in_j fused, in input order. */
VEK_API void zyl_CLmix4CL4SU_flex(zyl_cplx* out, const zyl_cplx* in, const float c[4], uint32_t n);
VEK_API void ZYL_CLmix4CL4SU_strict(zyl_cplx* out, const zyl_cplx* in, const float c[4], uint32_t n);
/* out0 from c[0..3], out1 from c[4..7]. */
VEK_API void zyl_CLCLmix4CL8SU_flex(zyl_cplx* out0, zyl_cplx* out1, const zyl_cplx* in, const float c[8],
                                    uint32_t n);
VEK_API void ZYL_CLCLmix4CL8SU_strict(zyl_cplx* out0, zyl_cplx* out1, const zyl_cplx* in, const float c[8],
                                      uint32_t n);
/* Six inputs: out0 from c[0..5], out1 from c[6..11]. */
VEK_API void zyl_CLCLmix6CL12SU_flex(zyl_cplx* out0, zyl_cplx* out1, const zyl_cplx* in, const float c[12],
                                     uint32_t n);
VEK_API void ZYL_CLCLmix6CL12SU_strict(zyl_cplx* out0, zyl_cplx* out1, const zyl_cplx* in, const float c[12],
                                       uint32_t n);
/* Seven inputs: out0 from c[0..6], out1 from c[7..13]. */
VEK_API void zyl_CLCLmix7CL14SU_flex(zyl_cplx* out0, zyl_cplx* out1, const zyl_cplx* in, const float c[14],
                                     uint32_t n);
VEK_API void ZYL_CLCLmix7CL14SU_strict(zyl_cplx* out0, zyl_cplx* out1, const zyl_cplx* in, const float c[14],
                                       uint32_t n);

/* Single-block operations on one zyl_blk, passed as a pointer to its first of
 * 32 samples. The whole input is read before the first output is written, so
 * out may overlap in. Strict variants require 32-byte aligned blocks. */

/* out[i] = max(in[i], floor), -0 below +0. The flexible variant takes IEEE
 * maxNum (a NaN element gives floor, a NaN floor keeps the element); the strict
 * variant propagates NaN from either operand. */
VEK_API void zyl_BLmaxBLL_flex(float* out, const float* in, float floor);
VEK_API void ZYL_BLmaxBLL_strict(float* out, const float* in, float floor);
VEK_API void zyl_BLmaxBLL_inplace_flex(float* x, float floor);
VEK_API void ZYL_BLmaxBLL_inplace_strict(float* x, float floor);

/* x[i] = x[i] * s. */
VEK_API void zyl_BLmpyBLS_inplace_flex(float* x, float s);
VEK_API void ZYL_BLmpyBLS_inplace_strict(float* x, float s);

/* out[i] = in[i] * (s * 2^e), the factor formed once with 2^e written into the
 * exponent field (exact for e up to 127; a negative exponent cast to unsigned
 * down to -126 also gives 2^e). The _x members compute the same. */
VEK_API void zyl_BLmpy_scaleBLSU_flex(float* out, const float* in, float s, uint32_t e);
VEK_API void ZYL_BLmpy_scaleBLSU_strict(float* out, const float* in, float s, uint32_t e);
VEK_API void zyl_BLmpy_scaleBLSU_inplace_flex(float* x, float s, uint32_t e);
VEK_API void ZYL_BLmpy_scaleBLSU_inplace_strict(float* x, float s, uint32_t e);
VEK_API void zyl_BLmpy_scale_xBLSU_flex(float* out, const float* in, float s, uint32_t e);
VEK_API void ZYL_BLmpy_scale_xBLSU_strict(float* out, const float* in, float s, uint32_t e);

/* out[i] = c + in[i]. */
VEK_API void zyl_BLsaddBLL_flex(float* out, const float* in, float c);
VEK_API void ZYL_BLsaddBLL_strict(float* out, const float* in, float c);

/* The library has no state to set up: returns 0 and does nothing else. */
VEK_API int32_t ZYL_dsplib_init(void);

/* 0.5^(x / 32768) from bits 0 to 14 of x; higher bits are ignored. */
VEK_API float ZYL_Lpow05I16(uint32_t x);

/* Timing stubs: a time is a 64-bit tick count; nothing reads a clock. */
VEK_API void ZYL_time_init(void);
VEK_API void ZYL_time_end(void);
VEK_API void ZYL_time_reset(uint64_t* t);
VEK_API uint64_t ZYL_time_sub(uint64_t a, uint64_t b);
VEK_API uint64_t ZYL_time_add(uint64_t a, uint64_t b);
VEK_API uint64_t ZYL_time_div(uint64_t a, uint32_t d);
VEK_API int32_t ZYL_time_lt(uint64_t a, uint64_t b);

VEK_EXTERN_C_END

#endif /* VEK_ZYL_DSP_H */
