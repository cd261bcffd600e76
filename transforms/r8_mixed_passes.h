// Shared passes of the radix-8 family's kernels for the lengths that are not
// powers of two. Each runs one pass of the self-sorting pass rule
// (mixed_radix.h) on split quads; the inv_ twin runs it in the inverse
// direction. No pass reads or writes outside the first n values of its
// buffers, whatever n is. Internal to the transforms.
#pragma once

#include <stdint.h>

extern "C" {

// First pass of radix 8 (L = 1, M = n / 8 columns) for a column count that need
// not be a multiple of four: interleaved in, split quads out, the eight outputs
// of column q at positions 8q .. 8q + 7. It runs floor(M / 4) steps of four
// columns and one more over the last four columns M-4 .. M-1, which recomputes
// columns already stored with the same values; so it needs M >= 4 (n >= 32)
// and writes nothing for a smaller or negative n. Reads in only.
void zyl_r8_fft_odd_pass(float* out, const float* in, int32_t n);
void zyl_r8_inv_fft_odd_pass(float* out, const float* in, int32_t n);

// Pass 2 of the 320-point kernels: radix 5, L = 8, M = 8, constant twiddles
// W_40; split quads in and out. Reads src only, writes all 320 values of dst.
void zyl_r8_fft_320_pass(float* dst, const float* src);
void zyl_r8_inv_fft_320_pass(float* dst, const float* src);

}  // extern "C"
