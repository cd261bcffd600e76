// The shared passes of the radix-4 power-of-two kernels, one instance each, so
// that the kernels of all sizes run the same code.
#include "r4_passes.h"

using vek::r4::Direction;
using vek::r4::kR4Twiddles;

extern "C" {

// Scaling is fixed off here: scaled kernels of odd powers of two instantiate the stage themselves,
// because the 1/n factor goes in as the inputs are loaded.
void zyl_r4_fft_radix8_first_pass(float* dst, const float* src, int32_t n) {
  vek::r4::radix8_first_stage<Direction::forward, false>(dst, src, n);
}
void zyl_r4_inv_fft_radix8_first_pass(float* dst, const float* src, int32_t n) {
  vek::r4::radix8_first_stage<Direction::inverse, false>(dst, src, n);
}

// Four groups of 4 * 256 values fill the buffer, so it must hold 4096 complex values (8192
// floats).
void zyl_r4_fft_pass_4096(float* buf) { vek::r4::radix4_stage_four_groups<Direction::forward>(buf, 256); }
void zyl_r4_inv_fft_pass_4096(float* buf) { vek::r4::radix4_stage_four_groups<Direction::inverse>(buf, 256); }

// A group covers 4 * 64 = 256 values, so n = 1024 gives four. Group 0 runs without checking n, so
// a smaller n would still touch 256 values.
void zyl_r4_fft_block_pass(float* buf, int32_t n) { vek::r4::radix4_stage<Direction::forward>(buf, n, 64, kR4Twiddles); }
void zyl_r4_inv_fft_block_pass(float* buf, int32_t n) { vek::r4::radix4_stage<Direction::inverse>(buf, n, 64, kR4Twiddles); }

// Groups cover 64 values here: n = 4096 makes 64 groups, reading twiddle entries 1 to 63.
void zyl_r4_fft_span16_pass(float* buf, int32_t n) { vek::r4::radix4_stage<Direction::forward>(buf, n, 16, kR4Twiddles); }
void zyl_r4_inv_fft_span16_pass(float* buf, int32_t n) { vek::r4::radix4_stage<Direction::inverse>(buf, n, 16, kR4Twiddles); }

// out must not overlap in, since each block scatters across all of out before later blocks are
// loaded; for n = 64 the block bases run 0, 2, 1, 3.
void zyl_r4_fft_final_pass(float* out, const float* in, int32_t n) {
  vek::r4::final_stage<Direction::forward>(out, in, n, kR4Twiddles);
}
void zyl_r4_inv_fft_final_pass(float* out, const float* in, int32_t n) {
  vek::r4::final_stage<Direction::inverse>(out, in, n, kR4Twiddles);
}

}  // extern "C"
