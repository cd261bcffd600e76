// Radix-4 family kernels of the 31 lengths that are not powers of two.
//
// Each length is one row of self-sorting passes (mixed_radix.h): the radices in
// order, the code that runs each pass (the generic pass, or a shared pass of
// r4_mixed_passes.h) and where its twiddles come from. The passes alternate
// between the buffers: pass 1 in -> out, pass 2 out -> in, pass 3 in -> out; a
// four-pass kernel runs its last pass in place in out, a five-pass kernel runs
// pass 4 out -> in and pass 5 in -> out. Passes between the first and the last
// keep split quads, the last one writes interleaved values in natural order.
//
// The four kernels of a length run the same passes with the same twiddles; the
// scaled ones apply float32(1/N) in their last pass only, in one of three ways:
// on every value the last pass loads (lengths whose last pass reads a table),
// on the untwiddled input with the twiddle constants stored pre-scaled (12,
// 20, 24, 36, 40, 48, 60), or folded into the 6-point butterfly (6).
#include <cstdint>

#include "mixed_radix.h"
#include "r4_mixed_passes.h"
#include "r4_mixed_tables.h"
#include "vek/zyl_fft.h"

namespace vek::fft {
namespace {

using Split = TableTwiddles<Layout::split>;

constexpr float inv_n(int n) { return 1.0f / static_cast<float>(n); }

template <Dir D, class F>
constexpr F pick(F fwd, F inv) {
  return D == Dir::fwd ? fwd : inv;
}

// First pass of the kernel's own code: radix 4, interleaved in, split quads out.
template <Dir D>
void first4(float* out, const float* in, int n) {
  first_pass<4, D, Layout::split>(out, in, n);
}

// A middle pass of the kernel's own code: radix R, sub-transforms of length L.
template <int R, Dir D>
void middle(float* dst, const float* src, const float* twiddles, int n, int L) {
  pass<R, D, Layout::split, Layout::split>(dst, src, Split{twiddles, L}, L, n / (L * R));
}

// The last pass (M = 1) with its twiddles from a table; the scaled kernels
// multiply every loaded value by 1/N.
template <int R, Dir D, bool S>
void last(float* dst, const float* src, const float* twiddles, int n) {
  constexpr Scaling kScaling = S ? Scaling::loads : Scaling::none;
  pass<R, D, Layout::split, Layout::interleaved, kScaling>(dst, src, Split{twiddles, n / R}, n / R, 1, inv_n(n));
}

// The last pass with constant twiddles; the scaled kernels multiply the
// untwiddled input by 1/N and read the constants stored times 1/N.
template <int R, Dir D, bool S>
void last_const(float* dst, const float* src, const float* twiddles, const float* scaled_twiddles, int n) {
  constexpr Scaling kScaling = S ? Scaling::untwiddled : Scaling::none;
  const int L = n / R;
  pass<R, D, Layout::split, Layout::interleaved, kScaling>(dst, src, Split{S ? scaled_twiddles : twiddles, L}, L,
                                                           1, inv_n(n));
}

// The interleaved shared passes, in the direction D (and scaled for S).
template <Dir D>
void core15(float* out, const float* in, int n) {
  pick<D>(zyl_r4_fft_15_core, zyl_r4_inv_fft_15_core)(out, in, n);
}
template <Dir D>
void core30(float* out, const float* in, int n) {
  pick<D>(zyl_r4_fft_30_core, zyl_r4_inv_fft_30_core)(out, in, n);
}
template <Dir D>
void pass8m(float* out, const float* in, int n) {
  pick<D>(zyl_r4_fft_8m_pass, zyl_r4_inv_fft_8m_pass)(out, in, n);
}
template <Dir D>
void pass32m(float* out, const float* in, int n) {
  pick<D>(zyl_r4_fft_32m_pass, zyl_r4_inv_fft_32m_pass)(out, in, n);
}
template <Dir D>
void radix3_middle(float* dst, const float* src, const float* twiddles, int n, int L) {
  pick<D>(zyl_r4_fft_radix_pass, zyl_r4_inv_fft_radix_pass)(dst, src, twiddles, n, L);
}
template <Dir D, bool S>
void radix3_last(float* dst, const float* src, const float* twiddles, int n) {
  if constexpr (S)
    pick<D>(zyl_r4_fft_radix3_last_pass_s, zyl_r4_inv_fft_radix3_last_pass_s)(dst, src, twiddles, n, inv_n(n));
  else
    pick<D>(zyl_r4_fft_radix3_last_pass, zyl_r4_inv_fft_radix3_last_pass)(dst, src, twiddles, n);
}
template <Dir D, bool S>
void radix5_last(float* dst, const float* src, const float* twiddles, int n) {
  if constexpr (S)
    pick<D>(zyl_r4_fft_radix5_last_pass_s, zyl_r4_inv_fft_radix5_last_pass_s)(dst, src, twiddles, n, inv_n(n));
  else
    pick<D>(zyl_r4_fft_radix5_last_pass, zyl_r4_inv_fft_radix5_last_pass)(dst, src, twiddles, n);
}

// The N values of a buffer, held before a pass writes: the passes of the
// kernels that tolerate out == in read all their input first.
template <int N>
struct Held {
  alignas(16) float v[2 * N];
  explicit Held(const float* src) {
    for (int i = 0; i < 2 * N; ++i) v[i] = src[i];
  }
};

template <int N>
struct Kernel;

// 6: one 6-point butterfly, all inputs loaded before any output is stored.
template <>
struct Kernel<6> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    cx<1> a[6];
    for (int t = 0; t < 6; ++t) a[t] = load<Layout::interleaved, 1>(in, t);
    if constexpr (S)
      radix6_scaled<D>(a);
    else
      radix6<D>(a);
    for (int r = 0; r < 6; ++r) store<Layout::interleaved, 1>(out, r, a[r]);
  }
};

// 4, 3
template <>
struct Kernel<12> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    const Held<12> x(in);
    first4<D>(out, x.v, 12);
    last_const<3, D, S>(out, out, zyl_r4_twiddle_const_W12, zyl_r4_twiddle_const_W12_s, 12);
  }
};

// 5, 3
template <>
struct Kernel<15> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    core15<D>(out, in, 15);
    radix3_last<D, S>(out, nullptr, zyl_r4_twiddle_table_L15, 15);
  }
};

// 4, 5
template <>
struct Kernel<20> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    const Held<20> x(in);
    first4<D>(out, x.v, 20);
    last_const<5, D, S>(out, out, zyl_r4_twiddle_const_W20, zyl_r4_twiddle_const_W20_s, 20);
  }
};

// 8, 3
template <>
struct Kernel<24> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    pass8m<D>(out, in, 24);
    last_const<3, D, S>(out, out, zyl_r4_twiddle_const_W24, zyl_r4_twiddle_const_W24_s, 24);
  }
};

// 6, 5
template <>
struct Kernel<30> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    core30<D>(out, in, 30);
    radix5_last<D, S>(out, nullptr, zyl_r4_twiddle_table_L30, 30);
  }
};

// 4, 3, 3
template <>
struct Kernel<36> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first4<D>(out, in, 36);
    middle<3, D>(in, out, zyl_r4_twiddle_const_W12, 36, 4);
    last_const<3, D, S>(out, in, zyl_r4_twiddle_const_W36, zyl_r4_twiddle_const_W36_s, 36);
  }
};

// 8, 5
template <>
struct Kernel<40> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    pass8m<D>(out, in, 40);
    last_const<5, D, S>(out, out, zyl_r4_twiddle_const_W40, zyl_r4_twiddle_const_W40_s, 40);
  }
};

// 5, 3, 3
template <>
struct Kernel<45> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    core15<D>(out, in, 45);
    radix3_middle<D>(in, out, zyl_r4_twiddle_table_L15, 45, 5);
    radix3_last<D, S>(out, in, zyl_r4_twiddle_table_L45, 45);
  }
};

// 4, 3, 4
template <>
struct Kernel<48> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    const Held<48> x(in);
    first4<D>(out, x.v, 48);
    const Held<48> y(out);
    middle<3, D>(in, y.v, zyl_r4_twiddle_const_W12, 48, 4);
    last_const<4, D, S>(out, in, zyl_r4_twiddle_const_W48, zyl_r4_twiddle_const_W48_s, 48);
  }
};

// 4, 5, 3
template <>
struct Kernel<60> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first4<D>(out, in, 60);
    pick<D>(zyl_r4_fft_60_pass, zyl_r4_inv_fft_60_pass)(in, out);
    last_const<3, D, S>(out, in, zyl_r4_twiddle_const_W60, zyl_r4_twiddle_const_W60_s, 60);
  }
};

// 8, 3, 3
template <>
struct Kernel<72> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    pass8m<D>(out, in, 72);
    middle<3, D>(in, out, zyl_r4_twiddle_const_W24, 72, 8);
    last<3, D, S>(out, in, zyl_r4_twiddle_table_L72, 72);
  }
};

// 4, 4, 5
template <>
struct Kernel<80> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first4<D>(out, in, 80);
    middle<4, D>(in, out, zyl_r4_twiddle_const_W16, 80, 4);
    last<5, D, S>(out, in, zyl_r4_twiddle_table_L80, 80);
  }
};

// 6, 3, 5
template <>
struct Kernel<90> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    core30<D>(out, in, 90);
    radix3_middle<D>(in, out, zyl_r4_twiddle_table_L18, 90, 6);
    radix5_last<D, S>(out, in, zyl_r4_twiddle_table_L90, 90);
  }
};

// 8, 3, 4
template <>
struct Kernel<96> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    pass32m<D>(out, in, 96);
    middle<3, D>(in, out, zyl_r4_twiddle_const_W24, 96, 8);
    last<4, D, S>(out, in, zyl_r4_twiddle_table_L96, 96);
  }
};

// 8, 3, 5
template <>
struct Kernel<120> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    pass8m<D>(out, in, 120);
    middle<3, D>(in, out, zyl_r4_twiddle_const_W24, 120, 8);
    last<5, D, S>(out, in, zyl_r4_twiddle_table_L120, 120);
  }
};

// 4, 3, 3, 4
template <>
struct Kernel<144> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first4<D>(out, in, 144);
    middle<3, D>(in, out, zyl_r4_twiddle_const_W12, 144, 4);
    middle<3, D>(out, in, zyl_r4_twiddle_const_W36, 144, 12);
    last<4, D, S>(out, out, zyl_r4_twiddle_table_L144, 144);
  }
};

// 8, 4, 5
template <>
struct Kernel<160> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    pass32m<D>(out, in, 160);
    middle<4, D>(in, out, zyl_r4_twiddle_const_W32, 160, 8);
    last<5, D, S>(out, in, zyl_r4_twiddle_table_L160, 160);
  }
};

// 4, 3, 3, 5
template <>
struct Kernel<180> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first4<D>(out, in, 180);
    middle<3, D>(in, out, zyl_r4_twiddle_const_W12, 180, 4);
    middle<3, D>(out, in, zyl_r4_twiddle_const_W36, 180, 12);
    last<5, D, S>(out, out, zyl_r4_twiddle_table_L180, 180);
  }
};

// 4, 4, 4, 3
template <>
struct Kernel<192> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first4<D>(out, in, 192);
    middle<4, D>(in, out, zyl_r4_twiddle_const_W16, 192, 4);
    middle<4, D>(out, in, zyl_r4_twiddle_const_W64, 192, 16);
    last<3, D, S>(out, out, zyl_r4_twiddle_table_L192, 192);
  }
};

// 4, 3, 4, 5
template <>
struct Kernel<240> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first4<D>(out, in, 240);
    middle<3, D>(in, out, zyl_r4_twiddle_const_W12, 240, 4);
    middle<4, D>(out, in, zyl_r4_twiddle_const_W48, 240, 12);
    last<5, D, S>(out, out, zyl_r4_twiddle_table_L240, 240);
  }
};

// 8, 3, 3, 4 (the W72 constants are the values of the L72 table)
template <>
struct Kernel<288> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    pass32m<D>(out, in, 288);
    middle<3, D>(in, out, zyl_r4_twiddle_const_W24, 288, 8);
    middle<3, D>(out, in, zyl_r4_twiddle_table_L72, 288, 24);
    last<4, D, S>(out, out, zyl_r4_twiddle_table_L288, 288);
  }
};

// 4, 4, 4, 5
template <>
struct Kernel<320> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first4<D>(out, in, 320);
    middle<4, D>(in, out, zyl_r4_twiddle_const_W16, 320, 4);
    middle<4, D>(out, in, zyl_r4_twiddle_const_W64, 320, 16);
    last<5, D, S>(out, out, zyl_r4_twiddle_table_L320, 320);
  }
};

// 8, 3, 3, 5
template <>
struct Kernel<360> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    pass8m<D>(out, in, 360);
    middle<3, D>(in, out, zyl_r4_twiddle_const_W24, 360, 8);
    middle<3, D>(out, in, zyl_r4_twiddle_table_L72, 360, 24);
    last<5, D, S>(out, out, zyl_r4_twiddle_table_L360, 360);
  }
};

// 8, 3, 4, 4
template <>
struct Kernel<384> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    pass32m<D>(out, in, 384);
    middle<3, D>(in, out, zyl_r4_twiddle_const_W24, 384, 8);
    middle<4, D>(out, in, zyl_r4_twiddle_table_L96, 384, 24);
    last<4, D, S>(out, out, zyl_r4_twiddle_table_L384, 384);
  }
};

// 8, 3, 4, 5
template <>
struct Kernel<480> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    pass32m<D>(out, in, 480);
    middle<3, D>(in, out, zyl_r4_twiddle_const_W24, 480, 8);
    middle<4, D>(out, in, zyl_r4_twiddle_table_L96, 480, 24);
    last<5, D, S>(out, out, zyl_r4_twiddle_table_L480, 480);
  }
};

// 4, 3, 3, 4, 4
template <>
struct Kernel<576> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first4<D>(out, in, 576);
    middle<3, D>(in, out, zyl_r4_twiddle_const_W12, 576, 4);
    middle<3, D>(out, in, zyl_r4_twiddle_const_W36, 576, 12);
    middle<4, D>(in, out, zyl_r4_twiddle_table_L144, 576, 36);
    last<4, D, S>(out, in, zyl_r4_twiddle_table_L576, 576);
  }
};

// 8, 4, 4, 5
template <>
struct Kernel<640> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    pass32m<D>(out, in, 640);
    middle<4, D>(in, out, zyl_r4_twiddle_const_W32, 640, 8);
    middle<4, D>(out, in, zyl_r4_twiddle_table_L128, 640, 32);
    last<5, D, S>(out, out, zyl_r4_twiddle_table_L640, 640);
  }
};

// 4, 3, 3, 4, 5
template <>
struct Kernel<720> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first4<D>(out, in, 720);
    middle<3, D>(in, out, zyl_r4_twiddle_const_W12, 720, 4);
    middle<3, D>(out, in, zyl_r4_twiddle_const_W36, 720, 12);
    middle<4, D>(in, out, zyl_r4_twiddle_table_L144, 720, 36);
    last<5, D, S>(out, in, zyl_r4_twiddle_table_L720, 720);
  }
};

// 4, 4, 4, 4, 3
template <>
struct Kernel<768> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first4<D>(out, in, 768);
    middle<4, D>(in, out, zyl_r4_twiddle_const_W16, 768, 4);
    middle<4, D>(out, in, zyl_r4_twiddle_const_W64, 768, 16);
    middle<4, D>(in, out, zyl_r4_twiddle_table_L256, 768, 64);
    last<3, D, S>(out, in, zyl_r4_twiddle_table_L768, 768);
  }
};

// 4, 3, 4, 4, 5
template <>
struct Kernel<960> {
  template <Dir D, bool S>
  static void run(float* out, float* in) {
    first4<D>(out, in, 960);
    middle<3, D>(in, out, zyl_r4_twiddle_const_W12, 960, 4);
    middle<4, D>(out, in, zyl_r4_twiddle_const_W48, 960, 12);
    middle<4, D>(in, out, zyl_r4_twiddle_table_L192_R4, 960, 48);
    last<5, D, S>(out, in, zyl_r4_twiddle_table_L960, 960);
  }
};

}  // namespace
}  // namespace vek::fft

// The exported kernels; the size argument is not read.
#define ZYL_R4_MIXED_KERNELS(N)                                                                          \
  void ZYL_r4_fft_##N(float* out, float* in, uint32_t) {                                                 \
    vek::fft::Kernel<N>::run<vek::fft::Dir::fwd, false>(out, in);                                        \
  }                                                                                                      \
  void ZYL_r4_inv_fft_##N(float* out, float* in, uint32_t) {                                             \
    vek::fft::Kernel<N>::run<vek::fft::Dir::inv, false>(out, in);                                        \
  }                                                                                                      \
  void ZYL_r4_fft_##N##_s(float* out, float* in, uint32_t) {                                             \
    vek::fft::Kernel<N>::run<vek::fft::Dir::fwd, true>(out, in);                                         \
  }                                                                                                      \
  void ZYL_r4_inv_fft_##N##_s(float* out, float* in, uint32_t) {                                         \
    vek::fft::Kernel<N>::run<vek::fft::Dir::inv, true>(out, in);                                         \
  }

extern "C" {
ZYL_R4_OTHER_SIZES(ZYL_R4_MIXED_KERNELS)
}
