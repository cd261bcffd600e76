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

/* Copies n complex values; dst and src must not overlap. */
VEK_API void zyl_CLcopyCLU_flex(zyl_cplx* dst, const zyl_cplx* src, uint32_t n);
VEK_API void ZYL_CLcopyCLU_strict(zyl_cplx* dst, const zyl_cplx* src, uint32_t n);

/* Sets n complex values to zero. */
VEK_API void zyl_CLzeroCLU_flex(zyl_cplx* x, uint32_t n);
VEK_API void ZYL_CLzeroCLU_strict(zyl_cplx* x, uint32_t n);

/* Real and imaginary parts of every element times s; out may equal in. */
VEK_API void zyl_CLmpyCLSU_flex(zyl_cplx* out, const zyl_cplx* in, float s, uint32_t n);
VEK_API void ZYL_CLmpyCLSU_strict(zyl_cplx* out, const zyl_cplx* in, float s, uint32_t n);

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
