// Shared passes of the radix-4 family's kernels for the lengths that are not
// powers of two, each a thin instance of the generic pass of mixed_radix.h.
#include "r4_mixed_passes.h"

#include "mixed_radix.h"
#include "r4_mixed_tables.h"

namespace vek::fft {
namespace {

using Interleaved = TableTwiddles<Layout::interleaved>;

// Radix-8 first pass taken four butterflies at a time, so one step covers 32 values. For n = 96, M
// is 12 and three steps run with q = 0, 4 and 8. The transform is complete only when n is a
// multiple of 32, since butterflies left over after the last whole step are not computed.
template <Dir D>
void pass_32m(float* out, const float* in, int32_t n) {
  const int M = n / 8;
  int q = 0;
  // Counts whole steps down to zero: a count that is not a multiple of 32 or
  // is negative never lets a step reach past the n values of either buffer.
  for (int steps = n / 32; steps > 0; --steps, q += 4) first_pass_step<8, D, Layout::split>(out, in, M, q);
}

// Middle radix-3 pass on interleaved data, where L is the product of the radices already applied.
// The kernel of 45 calls it with L = 5, after its radix-5 first pass.
template <Dir D>
void radix3_middle(float* dst, const float* src, const float* twiddles, int32_t n, int32_t L) {
  // L is a divisor just below, so zero has to leave here.
  if (L <= 0) return;
  // Dividing in two steps avoids forming 3 * L, which could overflow for a large L. With n = 90
  // and L = 6 this gives 30 / 6 = 5 blocks.
  const int M = n / 3 / L;  // whole blocks only
  pass<3, D, Layout::interleaved, Layout::interleaved>(dst, src, Interleaved{twiddles, L}, L, M);
}

// Final pass of radix R, with a single block (M = 1), so L * R must equal n: n = 45 with R = 3
// gives L = 15.
template <int R, Dir D, Scaling Sc>
void last(float* dst, const float* src, const float* twiddles, int32_t n, float scale) {
  const int L = n / R;
  // A null src means the previous pass left its result in dst, and the pass then runs in place.
  // The two-pass kernels of 15 and 30 rely on this.
  pass<R, D, Layout::interleaved, Layout::interleaved, Sc>(dst, src ? src : dst, Interleaved{twiddles, L}, L, 1,
                                                           scale);
}

}  // namespace
}  // namespace vek::fft

using vek::fft::Dir;
using vek::fft::Layout;
using vek::fft::Scaling;

extern "C" {

// The radix is 5 whatever n is: M is 3 for n = 15 and 9 for n = 45. The output stays interleaved
// because the radix-3 passes that follow read that layout.
void zyl_r4_fft_15_core(float* out, const float* in, int32_t n) {
  vek::fft::first_pass<5, Dir::fwd, Layout::interleaved>(out, in, n);
}
void zyl_r4_inv_fft_15_core(float* out, const float* in, int32_t n) {
  vek::fft::first_pass<5, Dir::inv, Layout::interleaved>(out, in, n);
}
// Radix 6, used for n = 30 and n = 90, with interleaved output for the radix-3 and radix-5 passes
// after it.
void zyl_r4_fft_30_core(float* out, const float* in, int32_t n) {
  vek::fft::first_pass<6, Dir::fwd, Layout::interleaved>(out, in, n);
}
void zyl_r4_inv_fft_30_core(float* out, const float* in, int32_t n) {
  vek::fft::first_pass<6, Dir::inv, Layout::interleaved>(out, in, n);
}
// Takes the radix-8 lengths that are not multiples of 32, such as 24, 40 and 360, which pass_32m
// could not finish.
void zyl_r4_fft_8m_pass(float* out, const float* in, int32_t n) {
  vek::fft::first_pass<8, Dir::fwd, Layout::split>(out, in, n);
}
void zyl_r4_inv_fft_8m_pass(float* out, const float* in, int32_t n) {
  vek::fft::first_pass<8, Dir::inv, Layout::split>(out, in, n);
}
void zyl_r4_fft_32m_pass(float* out, const float* in, int32_t n) { vek::fft::pass_32m<Dir::fwd>(out, in, n); }
void zyl_r4_inv_fft_32m_pass(float* out, const float* in, int32_t n) { vek::fft::pass_32m<Dir::inv>(out, in, n); }

// Fixed to the middle pass of length 60: L = 4 from the radix-4 first pass, radix 5, and M = 3
// blocks, as 4 * 5 * 3 = 60. The twiddles are those of length 20 because this pass joins
// sub-transforms of 4 into 20.
void zyl_r4_fft_60_pass(float* dst, const float* src) {
  vek::fft::pass<5, Dir::fwd, Layout::split, Layout::split>(
      dst, src, vek::fft::TableTwiddles<Layout::split>{zyl_r4_twiddle_const_W20, 4}, 4, 3);
}
// Reads the same table as the forward pass; only the Dir argument differs.
void zyl_r4_inv_fft_60_pass(float* dst, const float* src) {
  vek::fft::pass<5, Dir::inv, Layout::split, Layout::split>(
      dst, src, vek::fft::TableTwiddles<Layout::split>{zyl_r4_twiddle_const_W20, 4}, 4, 3);
}

void zyl_r4_fft_radix_pass(float* dst, const float* src, const float* twiddles, int32_t n, int32_t L) {
  vek::fft::radix3_middle<Dir::fwd>(dst, src, twiddles, n, L);
}
void zyl_r4_inv_fft_radix_pass(float* dst, const float* src, const float* twiddles, int32_t n, int32_t L) {
  vek::fft::radix3_middle<Dir::inv>(dst, src, twiddles, n, L);
}

void zyl_r4_fft_radix3_last_pass(float* dst, const float* src, const float* twiddles, int32_t n) {
  vek::fft::last<3, Dir::fwd, Scaling::none>(dst, src, twiddles, n, 1.0f);
}
void zyl_r4_inv_fft_radix3_last_pass(float* dst, const float* src, const float* twiddles, int32_t n) {
  vek::fft::last<3, Dir::inv, Scaling::none>(dst, src, twiddles, n, 1.0f);
}
// The caller supplies the factor, 1/n in the kernels, and it is applied in this pass alone, so
// earlier passes must leave the data unscaled.
void zyl_r4_fft_radix3_last_pass_s(float* dst, const float* src, const float* twiddles, int32_t n, float scale) {
  vek::fft::last<3, Dir::fwd, Scaling::loads>(dst, src, twiddles, n, scale);
}
void zyl_r4_inv_fft_radix3_last_pass_s(float* dst, const float* src, const float* twiddles, int32_t n,
                                       float scale) {
  vek::fft::last<3, Dir::inv, Scaling::loads>(dst, src, twiddles, n, scale);
}
void zyl_r4_fft_radix5_last_pass(float* dst, const float* src, const float* twiddles, int32_t n) {
  vek::fft::last<5, Dir::fwd, Scaling::none>(dst, src, twiddles, n, 1.0f);
}
void zyl_r4_inv_fft_radix5_last_pass(float* dst, const float* src, const float* twiddles, int32_t n) {
  vek::fft::last<5, Dir::inv, Scaling::none>(dst, src, twiddles, n, 1.0f);
}
void zyl_r4_fft_radix5_last_pass_s(float* dst, const float* src, const float* twiddles, int32_t n, float scale) {
  vek::fft::last<5, Dir::fwd, Scaling::loads>(dst, src, twiddles, n, scale);
}
void zyl_r4_inv_fft_radix5_last_pass_s(float* dst, const float* src, const float* twiddles, int32_t n,
                                       float scale) {
  vek::fft::last<5, Dir::inv, Scaling::loads>(dst, src, twiddles, n, scale);
}

}  // extern "C"
