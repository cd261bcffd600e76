// Radix-8 kernels of the powers of two from 64 to 4096.
//
// Radix plan: log2 N = 3a + 2b with b in {0, 1, 2} as small as possible; a
// radix-8 passes first, then b radix-4 passes. The passes alternate between the
// two buffers starting in -> out; with an even number of passes the last one runs
// in place on out. So for N >= 128 in holds the output of pass 2 on return.
//
//   N     radices     pass 2                    pass 3                    pass 4
//   64    8 8         last r8, W64; out->out (half of it kept on the stack, see below)
//   128   8 4 4       r4, W32 consts; out->in   last r4, W128; in->out
//   256   8 8 4       shared r8, W64; out->in   last r4, W256; in->out
//   512   8 8 8       as 256                    last r8, W512; in->out
//   1024  8 8 4 4     as 256                    r4, W256; in->out         last r4, W1024; out->out
//   2048  8 8 8 4     as 256                    shared r8, W512; in->out  last r4, W2048; out->out
//   4096  8 8 8 8     as 256                    shared r8, W512; in->out  last r8, W4096; out->out
//
// The scaled kernels multiply the values loaded by the last pass by 1/N, an
// exact power of two, so their output is the unscaled output times 1/N exactly.
#include <cstdint>

#include "fft_tables.h"
#include "r8_passes.h"
#include "stockham.h"
#include "vek/zyl_fft.h"

namespace {

using vek::fft::Direction;
using vek::fft::TwiddleBlocks;

// cos(j pi / 16) for j = 0 .. 8, nearest float32.
constexpr float kCosPi16[9] = {1.0f,        0.98078525f, 0.9238795f,  0.8314696f, 0.70710677f,
                               0.55557024f, 0.38268343f, 0.19509032f, 0.0f};

constexpr float cos_pi16(int j) {
  j %= 32;
  if (j <= 8) return kCosPi16[j];
  if (j <= 16) return -kCosPi16[16 - j];
  if (j <= 24) return -kCosPi16[j - 16];
  return kCosPi16[32 - j];
}

// W_32^(p k) = (cos(p k pi / 16), -sin(p k pi / 16)) for p = 1..3, k = 0..7, in
// the layout of the twiddle tables; zeros are +0.0 as in the tables.
struct W32Constants {
  float v[48];
  constexpr W32Constants() : v() {
    for (int p = 1; p <= 3; ++p)
      for (int k = 0; k < 8; ++k) {
        const int e = p * k;
        const int at = 16 * (p - 1) + 8 * (k / 4) + k % 4;
        v[at] = cos_pi16(e);
        v[at + 4] = 0.0f - cos_pi16(e + 24);  // -sin(x) = -cos(x - pi/2)
      }
  }
};
alignas(32) constexpr W32Constants kW32;

template <Direction D>
VEK_FFT_INLINE void shared_r8_pass(float* dst, const float* src, const float* twiddles, int32_t N, int32_t L) {
  if constexpr (D == Direction::forward) {
    zyl_r8_fft_pass(dst, src, twiddles, N, L);
  } else {
    zyl_r8_inv_fft_pass(dst, src, twiddles, N, L);
  }
}

// The 64-point kernels read all of in before their first store to out, so that
// out may equal in. The 64 values would fill all sixteen vector registers and
// leave none to compute in, so the first half of the first pass's output
// (values 0 .. 31) goes to the stack instead of out, where it would otherwise be
// spilled and copied; the last pass reads it from there and the second half
// from out.
template <Direction D, bool Scaled>
VEK_FFT_INLINE void r8_fft_64(float* out, const float* in) {
  using namespace vek::fft;
  alignas(16) float first_half[64];
  cf32x4 a[8];
  first_butterflies<8, D>(a, in, 64, 0);
  store_first<8>(first_half, 0, a);
  first_butterflies<8, D>(a, in, 64, 4);
  store_first<8>(out, 4, a);
  last_pass_halves<8, D, Scaled>(out, first_half, out, TwiddleBlocks{zyl_r8_twiddle_table_L64, 8}, 64);
}

template <int N, Direction D, bool Scaled>
VEK_FFT_INLINE void r8_pow2_fft(float* out, float* in) {
  using namespace vek::fft;
  if constexpr (N == 64) {
    r8_fft_64<D, Scaled>(out, in);
  } else if constexpr (N == 128) {
    first_pass<8, D>(out, in, N);
    middle_pass<4, D>(in, out, TwiddleBlocks{kW32.v, 8}, N, 8);
    last_pass<4, D, Scaled>(out, in, TwiddleBlocks{zyl_r8_twiddle_table_L128, 32}, N);
  } else {
    first_pass<8, D>(out, in, N);
    shared_r8_pass<D>(in, out, zyl_r8_twiddle_table_L64, N, 8);
    if constexpr (N == 256) {
      last_pass<4, D, Scaled>(out, in, TwiddleBlocks{zyl_r8_twiddle_table_L256, 64}, N);
    } else if constexpr (N == 512) {
      last_pass<8, D, Scaled>(out, in, TwiddleBlocks{zyl_r8_twiddle_table_L512, 64}, N);
    } else if constexpr (N == 1024) {
      middle_pass<4, D>(out, in, TwiddleBlocks{zyl_r8_twiddle_table_L256, 64}, N, 64);
      last_pass<4, D, Scaled>(out, out, TwiddleBlocks{zyl_r8_twiddle_table_L1024, 256}, N);
    } else if constexpr (N == 2048) {
      shared_r8_pass<D>(out, in, zyl_r8_twiddle_table_L512, N, 64);
      last_pass<4, D, Scaled>(out, out, TwiddleBlocks{zyl_r8_twiddle_table_L2048, 512}, N);
    } else {
      static_assert(N == 4096);
      shared_r8_pass<D>(out, in, zyl_r8_twiddle_table_L512, N, 64);
      last_pass<8, D, Scaled>(out, out, TwiddleBlocks{zyl_r8_twiddle_table_L4096, 512}, N);
    }
  }
}

}  // namespace

#define ZYL_R8_POW2_KERNELS(N)                                                   \
  void ZYL_r8_fft_##N(float* out, float* in, uint32_t) {                         \
    r8_pow2_fft<N, Direction::forward, false>(out, in);                          \
  }                                                                              \
  void ZYL_r8_inv_fft_##N(float* out, float* in, uint32_t) {                     \
    r8_pow2_fft<N, Direction::inverse, false>(out, in);                          \
  }                                                                              \
  void ZYL_r8_fft_##N##_s(float* out, float* in, uint32_t) {                     \
    r8_pow2_fft<N, Direction::forward, true>(out, in);                           \
  }                                                                              \
  void ZYL_r8_inv_fft_##N##_s(float* out, float* in, uint32_t) {                 \
    r8_pow2_fft<N, Direction::inverse, true>(out, in);                           \
  }

extern "C" {
ZYL_R8_POW2_SIZES(ZYL_R8_POW2_KERNELS)
}
