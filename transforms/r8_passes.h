// The radix-8 pass shared by the radix-8 kernels: one pass of an N-point
// Stockham FFT whose earlier passes have combined L points (L a positive multiple
// of 4, N a multiple of 8 L). It runs N / (8 L) groups of L / 4 steps, whole
// groups and whole steps only, so that no N or L reaches past the N values of
// either buffer (an L below 1 runs nothing).
//
// src: N values in split-quad layout, only read. dst: N values in split-quad
// layout, every one written; dst and src must not overlap. twiddles: the table
// of the 8 L-point transforms (zyl_r8_twiddle_table_L64 for L = 8,
// zyl_r8_twiddle_table_L512 for L = 64). The inverse pass reads the same table
// and multiplies by the conjugates.
//
// Internal to the transforms; not exported. Inlined into its callers, which pass
// constants, so that each kernel remains one function with fixed loop counts.
#pragma once

#include <cstdint>

#include "stockham.h"

VEK_FFT_INLINE void zyl_r8_fft_pass(float* dst, const float* src, const float* twiddles, int32_t N, int32_t L) {
  using namespace vek::fft;
  if (L <= 0) return;
  middle_pass<8, Direction::forward>(dst, src, TwiddleBlocks{twiddles, L}, N, L);
}

VEK_FFT_INLINE void zyl_r8_inv_fft_pass(float* dst, const float* src, const float* twiddles, int32_t N,
                                        int32_t L) {
  using namespace vek::fft;
  if (L <= 0) return;
  middle_pass<8, Direction::inverse>(dst, src, TwiddleBlocks{twiddles, L}, N, L);
}
