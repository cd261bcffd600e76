// Shared passes of the radix-8 family's kernels for the lengths that are not
// powers of two, instances of the generic passes of mixed_radix.h.
#include "r8_mixed_passes.h"

#include "mixed_radix.h"
#include "r8_mixed_tables.h"

namespace vek::fft {
namespace {

// Whole steps of four columns, counted down to zero, then the step over the
// last four columns; below four columns there is no whole step to run.
template <Dir D>
void odd_pass(float* out, const float* in, int32_t n) {
  const int M = n / 8;
  if (M < 4) return;
  int q = 0;
  for (int steps = M / 4; steps > 0; --steps, q += 4) first_pass_step<8, D, Layout::split>(out, in, M, q);
  first_pass_step<8, D, Layout::split>(out, in, M, M - 4);
}

template <Dir D>
void pass_320(float* dst, const float* src) {
  pass<5, D, Layout::split, Layout::split>(dst, src, TableTwiddles<Layout::split>{zyl_r8_twiddle_const_W40, 8}, 8, 8);
}

}  // namespace
}  // namespace vek::fft

using vek::fft::Dir;

extern "C" {

void zyl_r8_fft_odd_pass(float* out, const float* in, int32_t n) { vek::fft::odd_pass<Dir::fwd>(out, in, n); }
void zyl_r8_inv_fft_odd_pass(float* out, const float* in, int32_t n) { vek::fft::odd_pass<Dir::inv>(out, in, n); }
void zyl_r8_fft_320_pass(float* dst, const float* src) { vek::fft::pass_320<Dir::fwd>(dst, src); }
void zyl_r8_inv_fft_320_pass(float* dst, const float* src) { vek::fft::pass_320<Dir::inv>(dst, src); }

}  // extern "C"
