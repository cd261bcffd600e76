/* Complex FFT kernels, kernel selectors and the real-input FFT.
 *
 * Every kernel computes, for its fixed size N, the forward transform
 * X[k] = sum_j x[j] e^(-2 pi i j k / N) or the inverse with e^(+2 pi i j k / N),
 * unscaled or scaled by 1/N (the "_s" kernels). Buffers are arrays of zyl_cplx.
 *
 * Kernel contract: kernel(out, in, n) with n the kernel's own size, which the
 * kernel ignores. in is the kernel's work area (its contents are unspecified
 * afterwards), out and in must not overlap except for the few sizes that read
 * all input first, and nothing outside the first 8N bytes of either buffer is
 * touched. Kernels keep no state and may run concurrently on distinct buffers.
 *
 * Choosing a kernel: ask the radix-8 pair selector first and the radix-4 pair
 * selector when it answers NULL; keep the pair and call entry 0 (unscaled) or
 * entry 1 (scaled) per block. A NULL pair means the size is not supported.
 */
#ifndef VEK_ZYL_FFT_H
#define VEK_ZYL_FFT_H

#include <stdint.h>

#include "vek/export.h"

VEK_EXTERN_C_BEGIN

/* One complex sample, real part first. */
typedef struct zyl_cplx {
  float re;
  float im;
} zyl_cplx;

/* A complex FFT kernel of one size, direction and scaling: (out, in, n). */
typedef void (*zyl_fft_kernel)(float* out, float* in, uint32_t n);

/* The two kernels of one size and direction: entry 0 unscaled, entry 1 scaled. */
typedef struct zyl_fft_pair {
  zyl_fft_kernel unscaled;
  zyl_fft_kernel scaled;
} zyl_fft_pair;

/* Size lists. Each X(N) names one supported size of a family. */
#define ZYL_R4_POW2_SIZES(X) \
  X(2) X(4) X(8) X(16) X(32) X(64) X(128) X(256) X(512) X(1024) X(2048) X(4096)
#define ZYL_R4_OTHER_SIZES(X)                                                  \
  X(6) X(12) X(15) X(20) X(24) X(30) X(36) X(40) X(45) X(48) X(60) X(72) X(80) \
  X(90) X(96) X(120) X(144) X(160) X(180) X(192) X(240) X(288) X(320) X(360)   \
  X(384) X(480) X(576) X(640) X(720) X(768) X(960)
#define ZYL_R8_POW2_SIZES(X) X(64) X(128) X(256) X(512) X(1024) X(2048) X(4096)
#define ZYL_R8_OTHER_SIZES(X) \
  X(144) X(192) X(240) X(320) X(384) X(576) X(720) X(768) X(960)

/* The four kernels of each size: forward, inverse, forward scaled, inverse scaled. */
#define ZYL_DECLARE_R4_KERNELS(N)                                     \
  VEK_API void ZYL_r4_fft_##N(float* out, float* in, uint32_t n);     \
  VEK_API void ZYL_r4_inv_fft_##N(float* out, float* in, uint32_t n); \
  VEK_API void ZYL_r4_fft_##N##_s(float* out, float* in, uint32_t n); \
  VEK_API void ZYL_r4_inv_fft_##N##_s(float* out, float* in, uint32_t n);
#define ZYL_DECLARE_R8_KERNELS(N)                                     \
  VEK_API void ZYL_r8_fft_##N(float* out, float* in, uint32_t n);     \
  VEK_API void ZYL_r8_inv_fft_##N(float* out, float* in, uint32_t n); \
  VEK_API void ZYL_r8_fft_##N##_s(float* out, float* in, uint32_t n); \
  VEK_API void ZYL_r8_inv_fft_##N##_s(float* out, float* in, uint32_t n);

ZYL_R4_POW2_SIZES(ZYL_DECLARE_R4_KERNELS)
ZYL_R4_OTHER_SIZES(ZYL_DECLARE_R4_KERNELS)
ZYL_R8_POW2_SIZES(ZYL_DECLARE_R8_KERNELS)
ZYL_R8_OTHER_SIZES(ZYL_DECLARE_R8_KERNELS)

/* The 31 supported lengths that are not powers of two, ascending. */
VEK_API extern const int32_t zyl_non_power_two_lengths[31];
VEK_API extern const int32_t zyl_num_of_non_power_two_lengths;

/* Selectors. Each answers the sizes of its family; 8192 answers as 4096; every
 * other value (0, 1, negative, unknown sizes) gives NULL. */
VEK_API const zyl_fft_pair* ZYL_r4_cplx_fwd_pair(int32_t n);
VEK_API const zyl_fft_pair* ZYL_r4_cplx_inv_pair(int32_t n);
VEK_API zyl_fft_kernel ZYL_r4_cplx_fwd_unscaled(int32_t n);
VEK_API zyl_fft_kernel ZYL_r4_cplx_inv_unscaled(int32_t n);
VEK_API zyl_fft_kernel ZYL_r4_cplx_fwd_scaled(int32_t n);
VEK_API zyl_fft_kernel ZYL_r4_cplx_inv_scaled(int32_t n);
VEK_API const zyl_fft_pair* ZYL_r8_cplx_fwd_pair(int32_t n);
VEK_API const zyl_fft_pair* ZYL_r8_cplx_inv_pair(int32_t n);

/* 1 when p is a pair, 0 when it is NULL. */
VEK_API int32_t zyl_valid_pair_ptr(const zyl_fft_pair* p);

/* Real-input FFT of 2n samples, n a power of two from 2 to 4096.
 *
 * Packed half spectrum (2n floats): [0] = X[0], [1] = X[n] (both real), then
 * re, im of X[k] at [2k], [2k+1] for k = 1 .. n-1. Arguments are (input,
 * output, n); input and output hold 2n floats each and must not overlap.
 *
 *   ZYL_r4_rfft_nn          spectrum          (input is the kernel's work area)
 *   ZYL_r4_rfft_nn_s        spectrum / (2n)
 *   ZYL_r4_rsplit_fft_nn    spectrum / n      of lower (samples 0..n-1) then
 *   ZYL_r4_rsplit_fft_nn_s  spectrum / (2n)   upper (samples n..2n-1), unchanged
 *   ZYL_r4_inv_rfft_nn      2n x signal       (spec is destroyed)
 *   ZYL_r4_inv_rfft_half_n  the same as ZYL_r4_inv_rfft_nn
 *   ZYL_r4_inv_rfft_nn_s    the signal itself
 */
VEK_API float* ZYL_r4_rfft_nn(float* in, float* out, uint32_t n);
VEK_API float* ZYL_r4_rfft_nn_s(float* in, float* out, uint32_t n);
VEK_API void ZYL_r4_rsplit_fft_nn(const float* upper, const float* lower, float* out, uint32_t n);
VEK_API void ZYL_r4_rsplit_fft_nn_s(const float* upper, const float* lower, float* out, uint32_t n);
VEK_API void ZYL_r4_inv_rfft_nn(float* spec, float* out, uint32_t n);
VEK_API void ZYL_r4_inv_rfft_half_n(float* spec, float* out, uint32_t n);
VEK_API void ZYL_r4_inv_rfft_nn_s(float* spec, float* out, uint32_t n);

VEK_EXTERN_C_END

#endif /* VEK_ZYL_FFT_H */
