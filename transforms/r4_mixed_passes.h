// Shared passes of the radix-4 family's kernels for the lengths that are not
// powers of two. Each runs one pass of the self-sorting pass rule
// (mixed_radix.h); the inv_ twin runs it in the inverse direction.
//
// Layouts: the 15 and 30 cores, the radix pass and the two last passes keep
// interleaved zyl_cplx values; the 8m and 32m passes write split quads and the
// 60 pass reads and writes them. Twiddle tables hold W_(L R)^(t k) for
// t = 1 .. R-1, k = 0 .. L-1 at entry (t-1) L + k, interleaved for the
// interleaved passes. No pass reads or writes outside the first n values of
// its buffers, whatever n is (a table must hold the entries of the pass it
// serves). Internal to the transforms.
#pragma once

#include <stdint.h>

extern "C" {

// First pass of radix 5 (15 core), 6 (30 core, the 6-point butterfly) or 8 (8m):
// M = n / R butterflies over in[q + M t], outputs of block q at out[R q .. R q + R-1].
// Four blocks per vector step, the last M mod 4 blocks one at a time. Reads in only.
void zyl_r4_fft_15_core(float* out, const float* in, int32_t n);
void zyl_r4_inv_fft_15_core(float* out, const float* in, int32_t n);
void zyl_r4_fft_30_core(float* out, const float* in, int32_t n);
void zyl_r4_inv_fft_30_core(float* out, const float* in, int32_t n);
void zyl_r4_fft_8m_pass(float* out, const float* in, int32_t n);
void zyl_r4_inv_fft_8m_pass(float* out, const float* in, int32_t n);

// First pass of radix 8 for n a positive multiple of 32: n / 32 steps of four
// blocks each, no remainder. Runs whole steps only, so for n below 32 (or
// negative) it writes nothing.
void zyl_r4_fft_32m_pass(float* out, const float* in, int32_t n);
void zyl_r4_inv_fft_32m_pass(float* out, const float* in, int32_t n);

// Pass 2 of the 60-point kernels: radix 5, L = 4, M = 3, twiddles W_20.
void zyl_r4_fft_60_pass(float* dst, const float* src);
void zyl_r4_inv_fft_60_pass(float* dst, const float* src);

// A middle pass of radix 3 with sub-transform length L: M = n / (3 L) blocks.
// src and dst are distinct.
void zyl_r4_fft_radix_pass(float* dst, const float* src, const float* twiddles, int32_t n, int32_t L);
void zyl_r4_inv_fft_radix_pass(float* dst, const float* src, const float* twiddles, int32_t n, int32_t L);

// The last pass of radix 3 or 5 (L = n / R, M = 1) into natural order. src NULL
// means in place on dst. The _s twins first multiply every loaded value by scale.
void zyl_r4_fft_radix3_last_pass(float* dst, const float* src, const float* twiddles, int32_t n);
void zyl_r4_inv_fft_radix3_last_pass(float* dst, const float* src, const float* twiddles, int32_t n);
void zyl_r4_fft_radix3_last_pass_s(float* dst, const float* src, const float* twiddles, int32_t n, float scale);
void zyl_r4_inv_fft_radix3_last_pass_s(float* dst, const float* src, const float* twiddles, int32_t n,
                                       float scale);
void zyl_r4_fft_radix5_last_pass(float* dst, const float* src, const float* twiddles, int32_t n);
void zyl_r4_inv_fft_radix5_last_pass(float* dst, const float* src, const float* twiddles, int32_t n);
void zyl_r4_fft_radix5_last_pass_s(float* dst, const float* src, const float* twiddles, int32_t n, float scale);
void zyl_r4_inv_fft_radix5_last_pass_s(float* dst, const float* src, const float* twiddles, int32_t n,
                                       float scale);

}  // extern "C"
