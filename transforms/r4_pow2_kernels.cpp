// Radix-4 complex FFT kernels for the powers of two from 2 to 4096.
//
// 2 points is straight-line scalar code; 4 and 8 points evaluate the butterfly
// formulas on vectors (both in r4_small_kernels.h, which the generic FFT
// object's kernels share); 16 points is a 4 x 4 decomposition in registers; from 32
// points on, the kernels run the in-place stages of r4_passes.h on their input
// and scatter the final stage to out.
#include <bit>
#include <cstdint>

#include "r4_passes.h"
#include "r4_small_kernels.h"
#include "vek/zyl_fft.h"

namespace {

using namespace vek::r4;

// W16^(j k) for rows j = 1..3 and lanes k = 0..3, as six-decimal values.
alignas(16) const float kW16[3][2][4] = {
    {{1.0f, 0.92388f, 0.707107f, 0.382683f}, {-0.0f, -0.382683f, -0.707107f, -0.92388f}},
    {{1.0f, 0.707107f, 0.0f, -0.707107f}, {-0.0f, -0.707107f, -1.0f, -0.707107f}},
    {{1.0f, 0.382683f, -0.707107f, -0.92388f}, {-0.0f, -0.92388f, -0.707107f, 0.382683f}},
};
static_assert(std::bit_cast<uint32_t>(0.92388f) == 0x3F6C8366u);
static_assert(std::bit_cast<uint32_t>(0.707107f) == 0x3F3504F7u);
static_assert(std::bit_cast<uint32_t>(0.382683f) == 0x3EC3EF07u);

// 4 x 4 decomposition: butterflies over the columns x[j], x[j+4], x[j+8],
// x[j+12] lane by lane, a transpose, the W16 rotations, and butterflies again;
// output l of the second butterflies holds X[4l .. 4l+3].
template <Direction D, bool Scaled>
void fft16(float* out, const float* in) {
  split_cf32x4 v[4];
  for (int m = 0; m < 4; ++m) {
    v[m] = load_interleaved(in + 8 * m);
    if constexpr (Scaled) v[m] = cscale(v[m], vek::simd::splat(0.0625f));
  }
  split_cf32x4 y[4];
  radix4<D>(v[0], v[1], v[2], v[3], y[0], y[1], y[2], y[3]);
  vek::simd::transpose(y[0].re, y[1].re, y[2].re, y[3].re);
  vek::simd::transpose(y[0].im, y[1].im, y[2].im, y[3].im);
  for (int j = 1; j < 4; ++j)
    y[j] = rotate<D>(y[j], vek::simd::load(kW16[j - 1][0]), vek::simd::load(kW16[j - 1][1]));
  split_cf32x4 x[4];
  radix4<D>(y[0], y[1], y[2], y[3], x[0], x[1], x[2], x[3]);
  for (int l = 0; l < 4; ++l) vek::simd::store_interleave(out + 8 * l, x[l].re, x[l].im);
}

// 32 to 4096 points: first stage, middle passes, span-4 stage, final pass.
template <int N, Direction D, bool Scaled>
void staged(float* out, float* in) {
  using P = Passes<D>;
  constexpr bool odd_power = std::countr_zero(static_cast<unsigned>(N)) % 2 == 1;
  if constexpr (!odd_power) radix4_first_stage<D, Scaled>(in, in, N);
  else if constexpr (Scaled) radix8_first_stage<D, true>(in, in, N);
  else P::radix8_first_pass(in, in, N);
  if constexpr (N == 4096) P::pass_4096(in);
  if constexpr (N >= 1024) P::block_pass(in, N);
  if constexpr (N >= 256) P::span16_pass(in, N);
  if constexpr (N == 64) radix4_stage_four_groups<D>(in, 4);
  else if constexpr (N >= 128) radix4_stage<D>(in, N, 4, kR4Twiddles);
  P::final_pass(out, in, N);
}

template <int N, Direction D, bool Scaled>
void kernel(float* out, float* in) {
  if constexpr (N == 2) fft2<D, Scaled>(out, in);
  else if constexpr (N == 4) fft4<D, Scaled>(out, in);
  else if constexpr (N == 8) fft8<D, Scaled>(out, in);
  else if constexpr (N == 16) fft16<D, Scaled>(out, in);
  else staged<N, D, Scaled>(out, in);
}

}  // namespace

#define ZYL_R4_POW2_KERNELS(N)                                                                                      \
  void ZYL_r4_fft_##N(float* o, float* i, uint32_t) { kernel<N, Direction::forward, false>(o, i); }                \
  void ZYL_r4_inv_fft_##N(float* o, float* i, uint32_t) { kernel<N, Direction::inverse, false>(o, i); }            \
  void ZYL_r4_fft_##N##_s(float* o, float* i, uint32_t) { kernel<N, Direction::forward, true>(o, i); }             \
  void ZYL_r4_inv_fft_##N##_s(float* o, float* i, uint32_t) { kernel<N, Direction::inverse, true>(o, i); }

extern "C" {
ZYL_R4_POW2_SIZES(ZYL_R4_POW2_KERNELS)
}
