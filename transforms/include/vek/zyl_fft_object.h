/* The generic FFT object: one size N and a set of transforms, set up once in
 * caller memory, then called through eight transform functions.
 *
 * Sizes: the powers of two from 2 to 2048 for every transform; the 31 lengths
 * of zyl_non_power_two_lengths as well when only complex transforms are
 * requested. The flags (only the low 8 bits may be set) request transforms:
 *   0x01 complex forward, scaled by 1/N     slot fwd_scaled
 *   0x02 complex forward                    slot fwd_unscaled
 *   0x04 complex inverse, scaled by 1/N     slot inv_scaled
 *   0x08 complex inverse                    slot inv_unscaled
 *   0x10 real forward, scaled by 1/(2N)     slot fwd_scaled
 *   0x20 real forward                       slot fwd_unscaled
 *   0x40 real inverse (the signal itself)   slot inv_scaled
 *   0x80 real inverse, times 2N             slot inv_unscaled
 *
 * Use: ZYL_fft_state_query_mem(N, flags) bytes of memory (0: not supported),
 * ZYL_fft_init, any number of transforms whose flags were given to init, and
 * ZYL_fft_shutdown, which frees nothing. The object needs no scratch memory.
 *
 * Transforms (state, out, in): out and in hold N complex values (2N floats)
 * and must not overlap; in is the kernel's work area, so its contents are
 * undefined afterwards, except that N = 2, 4 and 8 keep them in the complex
 * and forward real transforms. The real transforms take 2N real samples or
 * their packed half spectrum (2N floats: X[0], X[N], then re, im of X[1] ..
 * X[N-1]), as the real-input FFT of vek/zyl_fft.h does; the inverse ones
 * always overwrite in. The transforms check nothing: calling one whose flag
 * was not given to init is a caller error.
 *
 * Kernels of the object: kernel(out, in, work).
 *   Powers of two: the N values of in, or of out when in is NULL, transformed
 *   into out. in is only read unless it is also work; in may equal out. work
 *   holds N values (8N bytes) for N >= 16, must not overlap out and must be in
 *   itself or disjoint from it; its contents on entry are never read. N <= 8
 *   does not touch work, which may then be NULL.
 *   Other lengths: forward to the radix-4 kernel of vek/zyl_fft.h as
 *   kernel(out, in, N): work is ignored, in is the work area and must not be
 *   NULL.
 */
#ifndef VEK_ZYL_FFT_OBJECT_H
#define VEK_ZYL_FFT_OBJECT_H

#include <stdint.h>

#include "vek/export.h"
#include "vek/zyl_fft.h"

VEK_EXTERN_C_BEGIN

typedef void (*zyl_fft_work_kernel)(float* out, const float* in, float* work);

/* 40 bytes, 8-byte aligned. Zeroed by ZYL_fft_shutdown. */
typedef struct zyl_fft_state {
  zyl_fft_work_kernel fwd_scaled;
  zyl_fft_work_kernel inv_scaled;
  zyl_fft_work_kernel fwd_unscaled;
  zyl_fft_work_kernel inv_unscaled;
  uint32_t N;
  uint32_t flags;
} zyl_fft_state;

/* The power-of-two sizes of the object's own kernels. */
#define ZYL_FFT_OBJECT_POW2_SIZES(X) X(2) X(4) X(8) X(16) X(32) X(64) X(128) X(256) X(512) X(1024) X(2048)

/* Four kernels per size: forward and inverse, unscaled (usc) and scaled by 1/N (scl). */
#define ZYL_DECLARE_FFT_OBJECT_KERNELS(N)                                           \
  VEK_API void zyl_fft_fwd_usc_##N(float* out, const float* in, float* work);       \
  VEK_API void zyl_fft_inv_usc_##N(float* out, const float* in, float* work);       \
  VEK_API void zyl_fft_fwd_scl_##N(float* out, const float* in, float* work);       \
  VEK_API void zyl_fft_inv_scl_##N(float* out, const float* in, float* work);

ZYL_FFT_OBJECT_POW2_SIZES(ZYL_DECLARE_FFT_OBJECT_KERNELS)
ZYL_R4_OTHER_SIZES(ZYL_DECLARE_FFT_OBJECT_KERNELS)

/* Kernel tables. By log2 N, entry 0 NULL: */
VEK_API extern const zyl_fft_work_kernel zyl_fft_cplx_fwd_scl[12];
VEK_API extern const zyl_fft_work_kernel zyl_fft_cplx_fwd_usc[12];
VEK_API extern const zyl_fft_work_kernel zyl_fft_cplx_inv_scl[12];
VEK_API extern const zyl_fft_work_kernel zyl_fft_cplx_inv_usc[12];
/* In the order of zyl_non_power_two_lengths: */
VEK_API extern const zyl_fft_work_kernel zyl_odd_fft_cplx_fwd_scl[31];
VEK_API extern const zyl_fft_work_kernel zyl_odd_fft_cplx_fwd_usc[31];
VEK_API extern const zyl_fft_work_kernel zyl_odd_fft_cplx_inv_scl[31];
VEK_API extern const zyl_fft_work_kernel zyl_odd_fft_cplx_inv_usc[31];

/* The real transforms' table: sin(pi j / 4096) at j, cos(pi j / 4096) at
 * 2048 + j, j = 0 .. 2047. */
VEK_API extern const float zyl_fft_real_twiddle_table[4096];

/* 1 when the object supports N with these flags, else 0. */
VEK_API int32_t ZYL_fft_is_supported(int32_t n, uint32_t flags);
/* Bytes of memory for the state, alignment slack included; 0 when not supported. */
VEK_API uint32_t ZYL_fft_state_query_mem(int32_t n, uint32_t flags);
/* Always 0. */
VEK_API uint32_t ZYL_fft_scratch_query_mem(int32_t n, uint32_t flags);
/* The state at mem rounded up to a multiple of 8, or NULL (memory untouched)
 * when mem is NULL or N with these flags is not supported. */
VEK_API zyl_fft_state* ZYL_fft_init(void* mem, uint32_t n, uint32_t flags);
/* Zeroes the state; NULL is ignored. */
VEK_API void ZYL_fft_shutdown(zyl_fft_state* state);

/* Complex transforms: N complex values in, N out. */
VEK_API void ZYL_fft_CLfwd_scaledCL(const zyl_fft_state* state, float* out, float* in);
VEK_API void ZYL_fft_CLfwd_unscaledCL(const zyl_fft_state* state, float* out, float* in);
VEK_API void ZYL_fft_CLinv_scaledCL(const zyl_fft_state* state, float* out, float* in);
VEK_API void ZYL_fft_CLinv_unscaledCL(const zyl_fft_state* state, float* out, float* in);
/* Real forward: 2N samples in, packed half spectrum out (times 1/(2N) or 1). */
VEK_API void ZYL_fft_CLfwd_scaledL(const zyl_fft_state* state, float* out, float* in);
VEK_API void ZYL_fft_CLfwd_unscaledL(const zyl_fft_state* state, float* out, float* in);
/* Real inverse: packed half spectrum in (destroyed), 2N samples out (times 1 or 2N). */
VEK_API void ZYL_fft_Linv_scaledCL(const zyl_fft_state* state, float* out, float* in);
VEK_API void ZYL_fft_Linv_unscaledCL(const zyl_fft_state* state, float* out, float* in);

VEK_EXTERN_C_END

#endif /* VEK_ZYL_FFT_OBJECT_H */
