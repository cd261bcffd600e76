// Self-sorting (Stockham) decimation-in-time FFT passes on complex quads.
//
// A pass of radix R, after earlier passes whose radices multiply to L, forms
// G = N / (R L) groups and computes for every m < G, k < L and q < R
//
//   dst[k + L q + R L m] = sum_p W_R^(p q) W_(R L)^(p k) src[k + L m + (N / R) p],
//
// so that afterwards dst holds at k' + R L m the k'-th output of the (R L)-point
// DFT of x[m + G t]. The last pass (G = 1) leaves the N-point DFT in natural
// order; it reads and writes the same indices, so it may run in place.
//
// Between two passes the values are in split-quad layout: value c has its real
// part at float 8 (c / 4) + c % 4 and its imaginary part 4 floats later. Four
// consecutive values starting at a multiple of 4 occupy the same 32 bytes in this
// layout and in the interleaved one. First passes read interleaved input, last
// passes write interleaved output, every pass in between moves whole quads.
//
// Direction: the inverse passes run the forward passes with the conjugate
// twiddle product and the opposite rotation by i in every butterfly. Lane for
// lane this is the forward arithmetic on values whose real and imaginary parts
// are exchanged (x -> i conj(x)), and since every operation is odd in its
// operands, inverse(x) is bit for bit conj(forward(conj(x))).
//
// Everything here is force-inlined: a kernel is one function whose loop bounds,
// strides and table offsets are constants.
//
// Internal C++ header of the transforms.
#pragma once

#include "eighth_turn.h"
#include "vek/simd.h"

// Functions, and the lambdas handed to the butterflies, are always inlined.
#define VEK_FFT_INLINE [[gnu::always_inline]] inline
#define VEK_FFT_LAMBDA_INLINE __attribute__((always_inline))

namespace vek::fft {

using simd::cf32x4;
using simd::twiddle_quad;

enum class Direction { forward, inverse };

// ---------------------------------------------------------------------------
// Loads and stores of value quads c .. c+3 (c a multiple of 4). Offsets count
// complex values.

VEK_FFT_INLINE cf32x4 load_split(const float* buf, int c) { return simd::held(simd::load_split(buf + 2 * c)); }
VEK_FFT_INLINE void store_split(float* buf, int c, cf32x4 v) { simd::store_split(buf + 2 * c, v); }
VEK_FFT_INLINE cf32x4 load_interleaved(const float* buf, int c) {
  return simd::held(simd::load_interleaved(buf + 2 * c));
}
VEK_FFT_INLINE void store_interleaved(float* buf, int c, cf32x4 v) { simd::store_interleaved(buf + 2 * c, v); }

// ---------------------------------------------------------------------------
// Twiddle sources. Values are forward values (cos a, -sin a).

// W_(R L)^(p k) for p = 1 .. R-1 and k = 0 .. L-1, as R-1 blocks of L values in
// split-quad layout over k: block p-1 starts at float 2 L (p-1).
struct TwiddleBlocks {
  const float* data;
  int L;

  VEK_FFT_INLINE twiddle_quad at(int p, int k) const { return simd::load_twiddle(data + 2 * L * (p - 1) + 2 * k); }
};

// ---------------------------------------------------------------------------
// Oriented arithmetic: W_4 is -i forward and +i inverse, and the twiddles are
// conjugated in the inverse direction.

template <Direction D>
VEK_FFT_INLINE cf32x4 add_w4(cf32x4 a, cf32x4 b) {
  if constexpr (D == Direction::forward) {
    return simd::sub_i(a, b);
  } else {
    return simd::add_i(a, b);
  }
}
template <Direction D>
VEK_FFT_INLINE cf32x4 sub_w4(cf32x4 a, cf32x4 b) {
  if constexpr (D == Direction::forward) {
    return simd::add_i(a, b);
  } else {
    return simd::sub_i(a, b);
  }
}
template <Direction D>
VEK_FFT_INLINE cf32x4 rotate(cf32x4 a, twiddle_quad w) {
  if constexpr (D == Direction::forward) {
    return simd::twiddle(a, w);
  } else {
    return simd::twiddle_conj(a, w);
  }
}

// ---------------------------------------------------------------------------
// Butterflies: X_q = sum_p W_R^(p q) a_p. in(p) gives the input a_p (loaded
// and twiddled when it is asked for), out(q, x) takes the output X_q. Inputs are
// asked for, and outputs handed on, in an order that keeps few values live, so
// that a radix-8 step fits the sixteen registers of x86-64. Every input is asked
// for before the first output is handed on, so a step may store its outputs
// where it loaded its inputs.

// Besides additions, four real multiplications by +-sqrt(1/2) per lane.
template <Direction D, class In, class Out>
VEK_FFT_INLINE void butterfly8(In in, Out out) {
  using simd::add;
  using simd::sub;
  cf32x4 a = in(0), b = in(4);
  const cf32x4 s0 = add(a, b), d0 = sub(a, b);
  a = in(2);
  b = in(6);
  const cf32x4 s2 = add(a, b), d2 = sub(a, b);
  const cf32x4 t0 = add(s0, s2), t1 = sub(s0, s2);
  const cf32x4 u0 = add_w4<D>(d0, d2), u1 = sub_w4<D>(d0, d2);
  a = in(1);
  b = in(5);
  const cf32x4 s1 = add(a, b), d1 = sub(a, b);
  a = in(3);
  b = in(7);
  const cf32x4 s3 = add(a, b), d3 = sub(a, b);
  // Even outputs: a 4-point transform of the sums.
  const cf32x4 t2 = add(s1, s3), t3 = sub(s1, s3);
  out(0, add(t0, t2));
  out(4, sub(t0, t2));
  out(2, add_w4<D>(t1, t3));
  out(6, sub_w4<D>(t1, t3));
  // Odd outputs: W_8 e = R (1 + W_4) e' and W_8^3 f = -R (1 - W_4) f' from the
  // differences e' and f', scaled before they are rotated.
  const cf32x4 e = simd::scale(add_w4<D>(d1, d3), kSqrtHalf);
  const cf32x4 g0 = add_w4<D>(e, e);
  out(1, add(u0, g0));
  out(5, sub(u0, g0));
  const cf32x4 f = simd::scale(sub_w4<D>(d1, d3), -kSqrtHalf);
  const cf32x4 g1 = sub_w4<D>(f, f);
  out(3, add(u1, g1));
  out(7, sub(u1, g1));
}

template <Direction D, class In, class Out>
VEK_FFT_INLINE void butterfly4(In in, Out out) {
  using simd::add;
  using simd::sub;
  cf32x4 a = in(0), b = in(2);
  const cf32x4 u = add(a, b), v = sub(a, b);
  a = in(1);
  b = in(3);
  const cf32x4 p = add(a, b), r = sub(a, b);
  out(0, add(u, p));
  out(2, sub(u, p));
  out(1, add_w4<D>(v, r));
  out(3, sub_w4<D>(v, r));
}

template <int R, Direction D, class In, class Out>
VEK_FFT_INLINE void butterfly(In in, Out out) {
  if constexpr (R == 4) {
    butterfly4<D>(in, out);
  } else {
    static_assert(R == 8);
    butterfly8<D>(in, out);
  }
}

// ---------------------------------------------------------------------------
// First pass: radix R (a multiple of 4), L = 1, no twiddles; interleaved in,
// split quads out. Butterfly m takes in[m + (N/R) p] and writes values R m ..
// R m + R-1. One step runs butterflies m .. m+3 in the four lanes.

template <int R, Direction D>
VEK_FFT_INLINE void first_butterflies(cf32x4 (&a)[R], const float* in, int N, int m) {
  butterfly<R, D>([&](int p) VEK_FFT_LAMBDA_INLINE { return load_interleaved(in, m + (N / R) * p); },
                  [&](int q, cf32x4 x) VEK_FFT_LAMBDA_INLINE { a[q] = x; });
}

// Lane j of a[q] is output q of butterfly m + j: 4 x 4 transposes turn the lanes
// into the split quads of the outputs.
template <int R>
VEK_FFT_INLINE void store_first(float* out, int m, const cf32x4 (&a)[R]) {
  for (int b = 0; b < R; b += 4) {
    const cf32x4 rows[4] = {a[b], a[b + 1], a[b + 2], a[b + 3]};
    simd::store_transposed(out + 2 * (R * m + b), 2 * R, rows);
  }
}

template <int R, Direction D>
VEK_FFT_INLINE void first_step(float* __restrict out, const float* __restrict in, int N, int m) {
  cf32x4 a[R];
  first_butterflies<R, D>(a, in, N, m);
  store_first<R>(out, m, a);
}

// N / R must be a multiple of 4. out and in must not overlap.
template <int R, Direction D>
VEK_FFT_INLINE void first_pass(float* __restrict out, const float* __restrict in, int N) {
  for (int m = 0; m < N / R; m += 4) first_step<R, D>(out, in, N, m);
}

// ---------------------------------------------------------------------------
// Middle pass: radix R with twiddles, split quads in and out, four consecutive k
// of one group per step. L must be a positive multiple of 4 and N a multiple of
// R L; dst and src must not overlap. Only whole groups and whole steps run, so
// other counts leave values unwritten but never reach past the N values.

template <int R, Direction D, class Twiddles>
VEK_FFT_INLINE void middle_step(float* __restrict dst, const float* __restrict src, const Twiddles& w,
                                int N, int L, int m, int k) {
  butterfly<R, D>(
      [&](int p) VEK_FFT_LAMBDA_INLINE {
        const cf32x4 x = load_split(src, k + L * m + (N / R) * p);
        if (p == 0) return x;
        return rotate<D>(x, w.at(p, k));
      },
      [&](int q, cf32x4 x) VEK_FFT_LAMBDA_INLINE { store_split(dst, k + L * q + R * L * m, x); });
}

template <int R, Direction D, class Twiddles>
VEK_FFT_INLINE void middle_pass(float* __restrict dst, const float* __restrict src, const Twiddles& w,
                                int N, int L) {
  for (int m = 0; m < N / R / L; ++m)
    for (int k = 0; k + 4 <= L; k += 4) middle_step<R, D>(dst, src, w, N, L, m, k);
}

// ---------------------------------------------------------------------------
// Last pass: radix R with twiddles, L = N / R, split quads in, interleaved
// natural order out. Each step loads all R quads before it stores (the
// butterflies ask for every input first), so src may be out (in place). Scaled
// passes multiply every loaded value by 1/N first.
// last_pass_halves reads points p < R/2 from lo and the others from hi, for a
// kernel that keeps half of its data elsewhere.

template <int R, Direction D, bool Scaled, class Twiddles>
VEK_FFT_INLINE void last_step(float* out, const float* lo, const float* hi, const Twiddles& w, int N, int k) {
  const int L = N / R;
  butterfly<R, D>(
      [&](int p) VEK_FFT_LAMBDA_INLINE {
        cf32x4 x = load_split(p < R / 2 ? lo : hi, k + L * p);
        if constexpr (Scaled) x = simd::scale(x, 1.0f / static_cast<float>(N));
        if (p == 0) return x;
        return rotate<D>(x, w.at(p, k));
      },
      [&](int q, cf32x4 x) VEK_FFT_LAMBDA_INLINE { store_interleaved(out, k + L * q, x); });
}

template <int R, Direction D, bool Scaled, class Twiddles>
VEK_FFT_INLINE void last_pass_halves(float* out, const float* lo, const float* hi, const Twiddles& w, int N) {
  for (int k = 0; k < N / R; k += 4) last_step<R, D, Scaled>(out, lo, hi, w, N, k);
}

template <int R, Direction D, bool Scaled, class Twiddles>
VEK_FFT_INLINE void last_pass(float* out, const float* src, const Twiddles& w, int N) {
  last_pass_halves<R, D, Scaled>(out, src, src, w, N);
}

}  // namespace vek::fft
