/* DCT-II and DCT-III of real data through a half-length complex FFT, the two
 * steps around a complex FFT that make a DCT-IV, and their sine and cosine
 * tables.
 *
 * Transforms (k, n = 0 .. N-1):
 *   zyl_dctII_unscaled   X[k] = sum_n x[n] cos(pi k (2n+1) / (2N))
 *   zyl_dctII_scaled     the same times 1/N
 *   zyl_dctIII_scaled    y[n] = (1/N) sum_k x[k] cos(pi k (2n+1) / (2N)),
 *                        x[0] with weight 1, so DCT-III(DCT-II(x)) = (x + mean x) / 2
 *
 * DCT arguments are (pair, twiddles, out, in, N):
 *   pair      a forward pair of N/2 points (radix-8 or radix-4 selector), or
 *             NULL to use the radix-4 kernel of N/2 points
 *   twiddles  zyl_dct_twiddle_table16_L<N>
 *   in        the N inputs; destroyed (it receives the complex transform)
 *   out       the N results; the complex transform's work area on the way
 *   N         one of ZYL_DCT_LENGTHS; out and in must not overlap.
 * Nothing is checked. Without a kernel for N/2 the complex transform is
 * skipped and the result is not a DCT (N = 2 needs none).
 *
 * The in-place forms (pair, twiddles, data, N) copy data to the stack and run
 * the out-of-place transform back into data. They return without touching data
 * when N is not one of ZYL_DCT_LENGTHS.
 *
 * DCT-IV of 2n reals x (n points, tables of index n):
 *   zyl_dct4_premodulation(z, x, ..._L<n>_1, ..._L<n>_2, n)
 *       z[k] = 0.5 (x[2k] + i x[2n-1-2k]) e^(-i pi (4k+1) / (8n))
 *   the forward unscaled n-point complex FFT, z -> Z
 *   zyl_dct4_postmodulation_shl(y, Z, ..._L<n>, ..._L<n>_cos, shift, n)
 *       y[2k] = g Re(Z[k] e^(-i pi k / (2n))), y[2n-1-2k] = -g Im(...)
 *       with g = 2^shift (shifts above 127 count as 127); _shl0, _shl1 and
 *       _shl2 fix g at 1, 2 and 4.
 *   The result is 2^(shift-1) times sum_m x[m] cos(pi (2m+1)(2k+1) / (8n)),
 *   exactly the DCT-IV with _shl1. In both steps a holds the sines and b the
 *   cosines; out and in must not overlap.
 */
#ifndef VEK_ZYL_DCT_H
#define VEK_ZYL_DCT_H

#include <stdint.h>

#include "vek/export.h"
#include "vek/zyl_fft.h"

VEK_EXTERN_C_BEGIN

/* The lengths the DCT-II and DCT-III support. */
#define ZYL_DCT_LENGTHS(X)                                                          \
  X(2) X(4) X(8) X(12) X(16) X(24) X(32) X(48) X(60) X(64) X(72) X(96) X(120)     \
  X(128) X(144) X(180) X(192) X(240) X(256) X(288) X(320) X(360) X(384) X(480)    \
  X(512) X(576) X(720) X(768) X(960) X(1024)

/* Table indices: _L<N>, _L<N>_1 and _L<N>_2 exist for ZYL_DCT_TABLE_SIZES,
 * _L<N>_cos for ZYL_DCT_COS_TABLE_SIZES, and _rev_L<N>, _1_L<N> and
 * _rev_1_L<N> for ZYL_DCT_REV_TABLE_SIZES. */
#define ZYL_DCT_TABLE_SIZES(X)                                                      \
  X(2) X(4) X(8) X(12) X(15) X(16) X(24) X(30) X(32) X(36) X(45) X(48) X(60)      \
  X(64) X(72) X(90) X(96) X(120) X(128) X(144) X(180) X(192) X(240) X(256) X(288) \
  X(320) X(360) X(384) X(480) X(512) X(576) X(720) X(768) X(960) X(1024)
#define ZYL_DCT_COS_TABLE_SIZES(X)                                                  \
  X(4) X(8) X(12) X(15) X(16) X(24) X(30) X(32) X(36) X(45) X(48) X(60) X(64)     \
  X(72) X(90) X(96) X(120) X(128) X(144) X(180) X(192) X(240) X(256) X(288) X(320) \
  X(360) X(384) X(480) X(512) X(576) X(640) X(720) X(768) X(960) X(1024)
#define ZYL_DCT_REV_TABLE_SIZES(X)                                                  \
  X(2) X(4) X(8) X(12) X(15) X(16) X(24) X(30) X(32) X(36) X(45) X(48) X(60)      \
  X(64) X(72) X(90) X(96) X(120) X(128) X(144) X(180) X(192) X(240) X(256) X(288) \
  X(320) X(360) X(384) X(480) X(512) X(576) X(640) X(720) X(768) X(960) X(1024)

/* The indices n with all four tables of the DCT-IV steps (_L<n>, _L<n>_cos,
 * _L<n>_1, _L<n>_2): those of ZYL_DCT_TABLE_SIZES but 2. */
#define ZYL_DCT4_SIZES(X)                                                           \
  X(4) X(8) X(12) X(15) X(16) X(24) X(30) X(32) X(36) X(45) X(48) X(60) X(64)     \
  X(72) X(90) X(96) X(120) X(128) X(144) X(180) X(192) X(240) X(256) X(288) X(320) \
  X(360) X(384) X(480) X(512) X(576) X(720) X(768) X(960) X(1024)

/* Tables of index N, N entries j = 0 .. N-1, each 32-byte aligned:
 *   _L<N>        sin(pi j / (2N))             DCT-II/III twiddles, DCT-IV post-modulation sines
 *   _L<N>_cos    cos(pi j / (2N))             DCT-IV post-modulation cosines
 *   _L<N>_1      0.5 sin(pi (4j+1) / (8N))    DCT-IV pre-modulation sines
 *   _L<N>_2      0.5 cos(pi (4j+1) / (8N))    DCT-IV pre-modulation cosines
 *   _rev_L<N>    cos(pi j / (2N))
 *   _1_L<N>      sin(pi (j+1) / (2N))
 *   _rev_1_L<N>  cos(pi (j+1) / (2N)), the last entry 0
 * A few entries at j = N-4 lie one to four units in the last place away from
 * the nearest float32; they are part of the published data. */
#define ZYL_DECLARE_DCT_TABLES(N)                                \
  VEK_API extern const float zyl_dct_twiddle_table16_L##N[N];   \
  VEK_API extern const float zyl_dct_twiddle_table16_L##N##_1[N]; \
  VEK_API extern const float zyl_dct_twiddle_table16_L##N##_2[N];
#define ZYL_DECLARE_DCT_COS_TABLE(N) VEK_API extern const float zyl_dct_twiddle_table16_L##N##_cos[N];
#define ZYL_DECLARE_DCT_REV_TABLES(N)                                \
  VEK_API extern const float zyl_dct_twiddle_table16_rev_L##N[N];   \
  VEK_API extern const float zyl_dct_twiddle_table16_1_L##N[N];     \
  VEK_API extern const float zyl_dct_twiddle_table16_rev_1_L##N[N];

ZYL_DCT_TABLE_SIZES(ZYL_DECLARE_DCT_TABLES)
ZYL_DCT_COS_TABLE_SIZES(ZYL_DECLARE_DCT_COS_TABLE)
ZYL_DCT_REV_TABLE_SIZES(ZYL_DECLARE_DCT_REV_TABLES)

VEK_API void zyl_dctII_unscaled(const zyl_fft_pair* pair, const float* twiddles, float* out, float* in,
                                uint32_t n);
VEK_API void zyl_dctII_scaled(const zyl_fft_pair* pair, const float* twiddles, float* out, float* in,
                              uint32_t n);
VEK_API void zyl_dctIII_scaled(const zyl_fft_pair* pair, const float* twiddles, float* out, float* in,
                               uint32_t n);

VEK_API void _zyl_ldct2_unscaled_iplu(const zyl_fft_pair* pair, const float* twiddles, float* data,
                                      uint32_t n);
VEK_API void _zyl_ldct2_scaled_iplu(const zyl_fft_pair* pair, const float* twiddles, float* data,
                                    uint32_t n);
VEK_API void _zyl_ldct3_scaled_iplu(const zyl_fft_pair* pair, const float* twiddles, float* data,
                                    uint32_t n);

/* Reads 2n reals and n entries of a and b, writes n complex values; n >= 1. Returns out. */
VEK_API zyl_cplx* zyl_dct4_premodulation(zyl_cplx* out, const float* in, const float* a, const float* b,
                                         int32_t n);
/* Read n complex values and n entries of a and b, write 2n reals; n = 0 writes nothing. */
VEK_API void zyl_dct4_postmodulation_shl(float* out, const zyl_cplx* in, const float* a, const float* b,
                                         uint16_t shift, uint32_t n);
VEK_API void zyl_dct4_postmodulation_shl0(float* out, const zyl_cplx* in, const float* a, const float* b,
                                          uint32_t n);
VEK_API void zyl_dct4_postmodulation_shl1(float* out, const zyl_cplx* in, const float* a, const float* b,
                                          uint32_t n);
VEK_API void zyl_dct4_postmodulation_shl2(float* out, const zyl_cplx* in, const float* a, const float* b,
                                          uint32_t n);

VEK_EXTERN_C_END

#endif /* VEK_ZYL_DCT_H */
