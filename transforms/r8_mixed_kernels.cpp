// Radix-8 family kernels of the nine lengths that are not powers of two.
//
// Each length is one row of self-sorting passes (mixed_radix.h) that starts
// with a radix-8 pass: the radices in order, the code that runs each pass and
// where its twiddles come from. The passes alternate between the buffers:
// pass 1 in -> out, pass 2 out -> in, pass 3 in -> out, and a four-pass kernel
// runs its last pass in place in out. So on return in holds the output of
// pass 2 (split quads) for every length, and out must not be in.
//
//   N    radices   pass 1          pass 2              pass 3               pass 4
//   144  8 6 3     odd pass        r6, W48 const       last r3, L144
//   192  8 3 8     r8              r3, W24 const       last r8, L192
//   240  8 6 5     odd pass        r6, W48 const       last r5, L240
//   320  8 5 8     r8              320 pass (W40)      last r8, L320
//   384  8 6 8     r8              r6, W48 const       last r8, L384
//   576  8 3 3 8   r8              r3, W24 const       r3, W72 const        last r8, L576
//   720  8 3 6 5   odd pass        r3, W24 const       r6, L144_R6          last r5, L720
//   768  8 8 3 4   r8              shared r8, L64      r3, L192_R3          last r4, L768
//   960  8 8 3 5   r8              shared r8, L64      r3, L192_R3          last r5, L960
//
// The odd pass serves the lengths whose first pass has a column count N / 8
// that is not a multiple of four (18, 30, 90); the others run whole steps of
// four columns. The four kernels of a length run the same passes with the same
// twiddles; the scaled ones multiply every value their last pass loads by
// float32(1/N) and change nothing else.
#include <cstdint>

#include "fft_tables.h"
#include "mixed_radix.h"
#include "r8_mixed_passes.h"
#include "r8_mixed_tables.h"
#include "r8_passes.h"
#include "vek/zyl_fft.h"

namespace vek::fft {
namespace {

using Split = TableTwiddles<Layout::split>;

constexpr float inv_n(int n) { return 1.0f / static_cast<float>(n); }

// First pass of radix 8: M / 4 steps of four columns where the column count
// M = N / 8 is a multiple of four, the odd pass with its overlapping last step
// elsewhere.
template <int N, Dir D>
VEK_FFT_INLINE void first8(float* out, const float* in) {
  constexpr int M = N / 8;
  if constexpr (M % 4 == 0) {
    for (int q = 0; q < M; q += 4) first_pass_step<8, D, Layout::split>(out, in, M, q);
  } else if constexpr (D == Dir::fwd) {
    zyl_r8_fft_odd_pass(out, in, N);
  } else {
    zyl_r8_inv_fft_odd_pass(out, in, N);
  }
}

// A middle pass of radix R over sub-transforms of length L, split quads in and
// out, with its twiddles from constant vectors or a table of the same shape.
template <int N, int R, int L, Dir D>
VEK_FFT_INLINE void middle(float* dst, const float* src, const float* twiddles) {
  pass<R, D, Layout::split, Layout::split>(dst, src, Split{twiddles, L}, L, N / (L * R));
}

// The radix-8 pass shared with the power-of-two kernels, L = 8.
template <int N, Dir D>
VEK_FFT_INLINE void shared_r8(float* dst, const float* src) {
  if constexpr (D == Dir::fwd) {
    zyl_r8_fft_pass(dst, src, zyl_r8_twiddle_table_L64, N, 8);
  } else {
    zyl_r8_inv_fft_pass(dst, src, zyl_r8_twiddle_table_L64, N, 8);
  }
}

// The last pass (M = 1, L = N / R) into natural order; src may be dst.
template <int N, int R, Dir D, bool S>
VEK_FFT_INLINE void last(float* dst, const float* src, const float* twiddles) {
  constexpr Scaling kScaling = S ? Scaling::loads : Scaling::none;
  pass<R, D, Layout::split, Layout::interleaved, kScaling>(dst, src, Split{twiddles, N / R}, N / R, 1, inv_n(N));
}

template <int N>
struct Kernel;

template <>
struct Kernel<144> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first8<144, D>(out, in);
    middle<144, 6, 8, D>(in, out, zyl_r8_twiddle_const_W48);
    last<144, 3, D, S>(out, in, zyl_r8_twiddle_table_L144);
  }
};

template <>
struct Kernel<192> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first8<192, D>(out, in);
    middle<192, 3, 8, D>(in, out, zyl_r8_twiddle_const_W24);
    last<192, 8, D, S>(out, in, zyl_r8_twiddle_table_L192);
  }
};

template <>
struct Kernel<240> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first8<240, D>(out, in);
    middle<240, 6, 8, D>(in, out, zyl_r8_twiddle_const_W48);
    last<240, 5, D, S>(out, in, zyl_r8_twiddle_table_L240);
  }
};

template <>
struct Kernel<320> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first8<320, D>(out, in);
    if constexpr (D == Dir::fwd) {
      zyl_r8_fft_320_pass(in, out);
    } else {
      zyl_r8_inv_fft_320_pass(in, out);
    }
    last<320, 8, D, S>(out, in, zyl_r8_twiddle_table_L320);
  }
};

template <>
struct Kernel<384> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first8<384, D>(out, in);
    middle<384, 6, 8, D>(in, out, zyl_r8_twiddle_const_W48);
    last<384, 8, D, S>(out, in, zyl_r8_twiddle_table_L384);
  }
};

template <>
struct Kernel<576> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first8<576, D>(out, in);
    middle<576, 3, 8, D>(in, out, zyl_r8_twiddle_const_W24);
    middle<576, 3, 24, D>(out, in, zyl_r8_twiddle_const_W72);
    last<576, 8, D, S>(out, out, zyl_r8_twiddle_table_L576);
  }
};

template <>
struct Kernel<720> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first8<720, D>(out, in);
    middle<720, 3, 8, D>(in, out, zyl_r8_twiddle_const_W24);
    middle<720, 6, 24, D>(out, in, zyl_r8_twiddle_table_L144_R6);
    last<720, 5, D, S>(out, out, zyl_r8_twiddle_table_L720);
  }
};

template <>
struct Kernel<768> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first8<768, D>(out, in);
    shared_r8<768, D>(in, out);
    middle<768, 3, 64, D>(out, in, zyl_r8_twiddle_table_L192_R3);
    last<768, 4, D, S>(out, out, zyl_r8_twiddle_table_L768);
  }
};

template <>
struct Kernel<960> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first8<960, D>(out, in);
    shared_r8<960, D>(in, out);
    middle<960, 3, 64, D>(out, in, zyl_r8_twiddle_table_L192_R3);
    last<960, 5, D, S>(out, out, zyl_r8_twiddle_table_L960);
  }
};

}  // namespace
}  // namespace vek::fft

// The exported kernels; the size argument is not read.
#define ZYL_R8_MIXED_KERNELS(N)                                           \
  void ZYL_r8_fft_##N(float* out, float* in, uint32_t) {                  \
    vek::fft::Kernel<N>::run<vek::fft::Dir::fwd, false>(out, in);         \
  }                                                                       \
  void ZYL_r8_inv_fft_##N(float* out, float* in, uint32_t) {              \
    vek::fft::Kernel<N>::run<vek::fft::Dir::inv, false>(out, in);         \
  }                                                                       \
  void ZYL_r8_fft_##N##_s(float* out, float* in, uint32_t) {              \
    vek::fft::Kernel<N>::run<vek::fft::Dir::fwd, true>(out, in);          \
  }                                                                       \
  void ZYL_r8_inv_fft_##N##_s(float* out, float* in, uint32_t) {          \
    vek::fft::Kernel<N>::run<vek::fft::Dir::inv, true>(out, in);          \
  }

extern "C" {
ZYL_R8_OTHER_SIZES(ZYL_R8_MIXED_KERNELS)
}
