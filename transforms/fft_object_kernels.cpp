// The generic FFT object's power-of-two kernels, 2 to 2048 points, with a work
// area: kernel(out, in, work).
//
// They run the radix-4 family's decomposition on the stage templates of
// r4_passes.h, with two differences in the buffers: the first stage reads the
// source (in, or out when in is null) and writes work, so that in is only
// written when the caller passes it as work; the middle stages run in place
// in work, and the final stage scatters work to out. Every stage step reads
// the chunks it writes before writing them, which is what lets work be in.
// The twiddles come from the object's own table, zyl_fft_bitrev_twiddle_table.
//
// 2, 4 and 8 points are the radix-4 family's straight-line kernels; they read
// the whole source before writing out and never touch work. 16 points takes
// the general path (a radix-4 first stage and the final stage).
#include <bit>
#include <cstdint>

#include "fft_tables.h"
#include "r4_passes.h"
#include "r4_small_kernels.h"
#include "vek/zyl_fft_object.h"

namespace {

using namespace vek::r4;

constexpr BitrevTwiddles kObjectTwiddles{zyl_fft_bitrev_twiddle_table, 512};

}  // namespace

// The passes that several kernels share, each with an inverse twin.
extern "C" {

// Radix-8 first stage of span n/8: interleaved src to split-quad dst (dst may
// be src); n a positive multiple of 32. The unscaled kernels of odd powers of
// two start with it.
void zyl_fft_radix8_first_pass(float* dst, const float* src, int32_t n) {
  radix8_first_stage<Direction::forward, false>(dst, src, n);
}
void zyl_fft_inv_radix8_first_pass(float* dst, const float* src, int32_t n) {
  radix8_first_stage<Direction::inverse, false>(dst, src, n);
}

// Final radix-4 stage from split-quad work to interleaved out in natural
// order; n a power of two from 16 to 2048, nothing when n < 1.
void zyl_fft_final_pass(float* out, const float* work, int32_t n) {
  final_stage<Direction::forward>(out, work, n, kObjectTwiddles);
}
void zyl_fft_inv_final_pass(float* out, const float* work, int32_t n) {
  final_stage<Direction::inverse>(out, work, n, kObjectTwiddles);
}

}  // extern "C"

namespace {

template <Direction D>
struct ObjectPasses;
template <>
struct ObjectPasses<Direction::forward> {
  static constexpr auto radix8_first_pass = zyl_fft_radix8_first_pass;
  static constexpr auto final_pass = zyl_fft_final_pass;
};
template <>
struct ObjectPasses<Direction::inverse> {
  static constexpr auto radix8_first_pass = zyl_fft_inv_radix8_first_pass;
  static constexpr auto final_pass = zyl_fft_inv_final_pass;
};

// The first two radix-4 stages of 64 points in one sweep, source to work: the
// 64 values stay in sixteen quads between the stages. Quad q holds positions
// 4q .. 4q+3; the second stage's group g is quads 4g .. 4g+3, one per input,
// rotated by the constant twiddles of a four-group stage.
template <Direction D, bool Scaled>
void first_two_stages_64(float* work, const float* src) {
  const vek::simd::f32x4 scale = vek::simd::splat(1.0f / 64.0f);
  split_cf32x4 v[16];
  for (int j = 0; j < 4; ++j) {
    split_cf32x4 a[4];
    for (int m = 0; m < 4; ++m) {
      a[m] = load_interleaved(src + 2 * (16 * m + 4 * j));
      if constexpr (Scaled) a[m] = cscale(a[m], scale);
    }
    radix4<D>(a[0], a[1], a[2], a[3], v[j], v[8 + j], v[4 + j], v[12 + j]);
  }
  const FourGroupTwiddles w = four_group_twiddles();
  radix4_rotated<D, Rotation::none>(v[0], v[1], v[2], v[3], w.g1);
  radix4_rotated<D, Rotation::second_is_w4>(v[4], v[5], v[6], v[7], w.g1);
  radix4_rotated<D, Rotation::general>(v[8], v[9], v[10], v[11], w.g2);
  radix4_rotated<D, Rotation::general>(v[12], v[13], v[14], v[15], w.g3);
  for (int q = 0; q < 16; ++q) store_quad(work + 8 * q, v[q]);
}

// 16 to 2048 points: first stage (source to work), the radix-4 stages of
// falling span down to 4 (in work), final stage (work to out). The four-group
// stage of 1024 points holds its twiddles as constants; all other stages with
// twiddles read the table.
template <int N, Direction D, bool Scaled>
void staged(float* out, const float* src, float* work) {
  using P = ObjectPasses<D>;
  constexpr bool odd_power = std::countr_zero(static_cast<unsigned>(N)) % 2 == 1;
  if constexpr (N == 64) first_two_stages_64<D, Scaled>(work, src);
  else if constexpr (!odd_power) radix4_first_stage<D, Scaled>(work, src, N);
  else if constexpr (Scaled) radix8_first_stage<D, true>(work, src, N);
  else P::radix8_first_pass(work, src, N);
  if constexpr (N == 1024) radix4_stage_four_groups<D>(work, 64);
  else if constexpr (N == 2048) radix4_stage<D>(work, N, 64, kObjectTwiddles);
  if constexpr (N >= 256) radix4_stage<D>(work, N, 16, kObjectTwiddles);
  if constexpr (N >= 128) radix4_stage<D>(work, N, 4, kObjectTwiddles);
  P::final_pass(out, work, N);
}

template <int N, Direction D, bool Scaled>
void kernel(float* out, const float* in, float* work) {
  const float* src = in != nullptr ? in : out;
  if constexpr (N == 2) fft2<D, Scaled>(out, src);
  else if constexpr (N == 4) fft4<D, Scaled>(out, src);
  else if constexpr (N == 8) fft8<D, Scaled>(out, src);
  else staged<N, D, Scaled>(out, src, work);
}

}  // namespace

#define ZYL_FFT_OBJECT_KERNELS(N)                                                                          \
  void zyl_fft_fwd_usc_##N(float* o, const float* i, float* w) { kernel<N, Direction::forward, false>(o, i, w); } \
  void zyl_fft_inv_usc_##N(float* o, const float* i, float* w) { kernel<N, Direction::inverse, false>(o, i, w); } \
  void zyl_fft_fwd_scl_##N(float* o, const float* i, float* w) { kernel<N, Direction::forward, true>(o, i, w); }  \
  void zyl_fft_inv_scl_##N(float* o, const float* i, float* w) { kernel<N, Direction::inverse, true>(o, i, w); }

extern "C" {
ZYL_FFT_OBJECT_POW2_SIZES(ZYL_FFT_OBJECT_KERNELS)
}
