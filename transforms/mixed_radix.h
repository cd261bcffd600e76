// Building blocks of the mixed-radix FFT kernels: the butterflies of radix 2,
// 3, 4 and 5 and the 6- and 8-point butterflies, the twiddle product, the two
// data layouts and the self-sorting (Stockham) decimation-in-time pass.
//
// Pass rule. A kernel of length N = R_1 R_2 ... R_S runs S passes. Pass s has
// radix R = R_s, L = R_1 ... R_(s-1) (the length of the sub-transforms already
// formed) and M = N / (L R) blocks. For every q < M and k < L it takes
// a_t = src[(q + M t) L + k], multiplies a_t (t >= 1) by W_(L R)^(t k), runs the
// radix-R butterfly and writes output r to dst[q L R + k + L r]. After the last
// pass (M = 1) dst holds the transform in natural order, with no reordering.
//
// Every formula is written once over W lanes, one f32x4 (W = 4) or a single
// float (W = 1), so the blocks a pass handles outside the vector lanes round
// exactly like those inside. The inverse direction is the same code with the
// conjugate twiddle product and sigma = +1 butterflies, so an inverse result is
// bit for bit the conjugate of the forward result of the conjugated input.
//
// The passes are generic over where their twiddles come from (a table in one of
// the two layouts) and over the values in it, so that every family of
// mixed-radix kernels runs on them with its own tables.
//
// Internal C++ header of the transforms.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "eighth_turn.h"
#include "vek/simd.h"

// The butterflies and pass steps are inlined into their passes, and the passes
// into the kernels, so that each kernel's constant lengths fold into its loops
// and the butterfly values stay in registers. (The same definition as in
// stockham.h, so that a kernel may run passes of both.)
#define VEK_FFT_INLINE [[gnu::always_inline]] inline

namespace vek::fft {

using simd::f32x4;

// ---- lane arithmetic: one name for four lanes and for one float -------------

using simd::add;
using simd::fmadd;
using simd::fnmadd;
using simd::mul;
using simd::sub;
inline float add(float a, float b) { return a + b; }
inline float sub(float a, float b) { return a - b; }
inline float mul(float a, float b) { return a * b; }
inline float fmadd(float a, float b, float c) { return std::fma(a, b, c); }    // a b + c
inline float fnmadd(float a, float b, float c) { return std::fma(-a, b, c); }  // c - a b

// Lanes of W = 4 (one f32x4) or W = 1 (one float); cx<W> holds W complex values.
template <int W>
struct lanes;
template <>
struct lanes<4> {
  using type = f32x4;
};
template <>
struct lanes<1> {
  using type = float;
};
template <int W>
using lane_t = typename lanes<W>::type;

template <int W>
VEK_FFT_INLINE lane_t<W> broadcast(float x) {
  if constexpr (W == 1)
    return x;
  else
    return simd::splat(x);
}

// ---- complex values -----------------------------------------------------------

template <int W>
struct cx {
  lane_t<W> re;
  lane_t<W> im;
};
template <int W>
VEK_FFT_INLINE cx<W> operator+(cx<W> a, cx<W> b) {
  return {add(a.re, b.re), add(a.im, b.im)};
}
template <int W>
VEK_FFT_INLINE cx<W> operator-(cx<W> a, cx<W> b) {
  return {sub(a.re, b.re), sub(a.im, b.im)};
}
template <int W>
VEK_FFT_INLINE cx<W> operator*(cx<W> a, lane_t<W> s) {
  return {mul(a.re, s), mul(a.im, s)};
}

enum class Dir { fwd, inv };

// a + sigma i b and a - sigma i b (sigma = -1 forward, +1 inverse): the
// rotation by i is an exchange of parts folded into the addition.
template <Dir D, int W>
VEK_FFT_INLINE cx<W> add_rot(cx<W> a, cx<W> b) {
  if constexpr (D == Dir::fwd)
    return {add(a.re, b.im), sub(a.im, b.re)};
  else
    return {sub(a.re, b.im), add(a.im, b.re)};
}
template <Dir D, int W>
VEK_FFT_INLINE cx<W> sub_rot(cx<W> a, cx<W> b) {
  if constexpr (D == Dir::fwd)
    return {sub(a.re, b.im), add(a.im, b.re)};
  else
    return {add(a.re, b.im), sub(a.im, b.re)};
}

// z times the stored forward twiddle w = (cos a, -sin a); the inverse
// direction multiplies by its conjugate. The same stored value serves both.
template <Dir D, int W>
VEK_FFT_INLINE cx<W> twiddle(cx<W> z, cx<W> w) {
  if constexpr (D == Dir::fwd)
    return {fnmadd(z.im, w.im, mul(z.re, w.re)), fmadd(z.re, w.im, mul(z.im, w.re))};
  else
    return {fmadd(z.im, w.im, mul(z.re, w.re)), fnmadd(z.re, w.im, mul(z.im, w.re))};
}

// ---- butterfly constants: the float32 nearest to each exact value -------------

inline constexpr float kS3 = 0.866025404f;   // sin(pi/3)
inline constexpr float kC1 = 0.309016994f;   // cos(2 pi/5)
inline constexpr float kC2 = -0.809016994f;  // cos(4 pi/5)
inline constexpr float kS1 = 0.951056516f;   // sin(2 pi/5)
inline constexpr float kS2 = 0.587785252f;   // sin(4 pi/5)
static_assert(std::bit_cast<uint32_t>(kS3) == 0x3F5DB3D7u && std::bit_cast<uint32_t>(kC1) == 0x3E9E377Au &&
              std::bit_cast<uint32_t>(kC2) == 0xBF4F1BBDu && std::bit_cast<uint32_t>(kS1) == 0x3F737871u &&
              std::bit_cast<uint32_t>(kS2) == 0x3F167918u);

// The sine constants change sign with the direction; cosines and 0.5 do not.
template <Dir D>
inline constexpr float signed_sine(float s) {
  return D == Dir::fwd ? s : -s;
}

// ---- butterflies: a[0 .. R-1] in, X[0 .. R-1] out, in place -------------------

template <int W>
VEK_FFT_INLINE void radix2(cx<W>& a0, cx<W>& a1) {
  const cx<W> s = a0 + a1;
  a1 = a0 - a1;
  a0 = s;
}

// X_0 = a + s, m = a - s/2, X_1,2 = m +- sigma i S3 (b - c).
template <Dir D, int W>
VEK_FFT_INLINE void radix3(cx<W>* a) {
  const lane_t<W> k = broadcast<W>(signed_sine<D>(kS3));
  const lane_t<W> half = broadcast<W>(0.5f);
  const cx<W> s = a[1] + a[2];
  const cx<W> d = a[1] - a[2];
  const cx<W> m = {fnmadd(half, s.re, a[0].re), fnmadd(half, s.im, a[0].im)};
  const lane_t<W> e_re = mul(d.im, k);
  const lane_t<W> e_im = mul(d.re, k);
  a[0] = s + a[0];
  a[1] = {add(m.re, e_re), sub(m.im, e_im)};
  a[2] = {sub(m.re, e_re), add(m.im, e_im)};
}

template <Dir D, int W>
VEK_FFT_INLINE void radix4(cx<W>* a) {
  const cx<W> u = a[0] + a[2];
  const cx<W> v = a[0] - a[2];
  const cx<W> p = a[1] + a[3];
  const cx<W> r = a[1] - a[3];
  a[0] = u + p;
  a[2] = u - p;
  a[1] = add_rot<D>(v, r);
  a[3] = sub_rot<D>(v, r);
}

// Direct cosine-sum and sine-difference form with C1, C2, S1, S2.
template <Dir D, int W>
VEK_FFT_INLINE void radix5(cx<W>* a) {
  const lane_t<W> c1 = broadcast<W>(kC1);
  const lane_t<W> c2 = broadcast<W>(kC2);
  const lane_t<W> s1 = broadcast<W>(signed_sine<D>(kS1));
  const lane_t<W> s2 = broadcast<W>(signed_sine<D>(kS2));
  const cx<W> s14 = a[1] + a[4];
  const cx<W> s23 = a[2] + a[3];
  const cx<W> d14 = a[1] - a[4];
  const cx<W> d23 = a[2] - a[3];
  const cx<W> a0 = a[0];
  const cx<W> A1 = {fmadd(c1, s14.re, fmadd(c2, s23.re, a0.re)), fmadd(c1, s14.im, fmadd(c2, s23.im, a0.im))};
  const cx<W> A2 = {fmadd(c2, s14.re, fmadd(c1, s23.re, a0.re)), fmadd(c2, s14.im, fmadd(c1, s23.im, a0.im))};
  const cx<W> B1 = {fmadd(s1, d14.re, mul(s2, d23.re)), fmadd(s1, d14.im, mul(s2, d23.im))};
  const cx<W> B2 = {fnmadd(s1, d23.re, mul(s2, d14.re)), fnmadd(s1, d23.im, mul(s2, d14.im))};
  a[0] = s23 + (a0 + s14);
  a[1] = {add(A1.re, B1.im), sub(A1.im, B1.re)};
  a[4] = {sub(A1.re, B1.im), add(A1.im, B1.re)};
  a[2] = {add(A2.re, B2.im), sub(A2.im, B2.re)};
  a[3] = {sub(A2.re, B2.im), add(A2.im, B2.re)};
}

// Radix-3 butterfly of v_0, v_1 W_6 and v_2 W_6^2, the products written out
// with (h, k) = (0.5, sigma S3); the scaled 6-point butterfly passes them
// multiplied by 1/6. The product v_2 W_6^2 is held as (g, -h).
template <Dir D, int W>
VEK_FFT_INLINE void odd_half_of_6(cx<W> v0, cx<W> v1, cx<W> v2, float half_c, float sine_c, cx<W>* x1, cx<W>* x3,
                          cx<W>* x5) {
  const lane_t<W> hc = broadcast<W>(half_c);
  const lane_t<W> kc = broadcast<W>(signed_sine<D>(sine_c));
  const lane_t<W> half = broadcast<W>(0.5f);
  const lane_t<W> k = broadcast<W>(signed_sine<D>(kS3));
  const cx<W> p = {fmadd(kc, v1.im, mul(hc, v1.re)), fnmadd(kc, v1.re, mul(hc, v1.im))};
  const lane_t<W> g = fnmadd(hc, v2.re, mul(kc, v2.im));
  const lane_t<W> h = fmadd(hc, v2.im, mul(kc, v2.re));
  const cx<W> s = {add(g, p.re), sub(p.im, h)};
  const cx<W> m = {fnmadd(half, s.re, v0.re), fnmadd(half, s.im, v0.im)};
  const lane_t<W> e_re = mul(add(p.im, h), k);
  const lane_t<W> e_im = mul(sub(p.re, g), k);
  *x1 = s + v0;
  *x3 = {add(m.re, e_re), sub(m.im, e_im)};
  *x5 = {sub(m.re, e_re), add(m.im, e_im)};
}

// Radix 2 over the pairs (j, j + 3), then two radix-3 butterflies.
template <Dir D, int W>
VEK_FFT_INLINE void radix6(cx<W>* a) {
  for (int j = 0; j < 3; ++j) radix2(a[j], a[j + 3]);
  cx<W> u[3] = {a[0], a[1], a[2]};
  radix3<D>(u);
  odd_half_of_6<D>(a[3], a[4], a[5], 0.5f, kS3, &a[1], &a[3], &a[5]);
  a[0] = u[0];
  a[2] = u[1];
  a[4] = u[2];
}

// The 6-point butterfly with 1/6 folded in: even outputs scaled inside their
// radix-3 butterfly, odd outputs through v_0 / 6 and the pair (0.5/6, S3/6).
template <Dir D, int W>
VEK_FFT_INLINE void radix6_scaled(cx<W>* a) {
  constexpr float kSixth = 1.0f / 6.0f;
  constexpr float kHalfSixth = 0.5f / 6.0f;
  constexpr float kS3Sixth = kS3 / 6.0f;
  const lane_t<W> sixth = broadcast<W>(kSixth);
  for (int j = 0; j < 3; ++j) radix2(a[j], a[j + 3]);
  const cx<W> u0 = a[0], u1 = a[1], u2 = a[2];
  const cx<W> s = u1 + u2;
  const cx<W> d = u1 - u2;
  const lane_t<W> hs = broadcast<W>(kHalfSixth);
  const lane_t<W> k = broadcast<W>(signed_sine<D>(kS3Sixth));
  const cx<W> m = {fnmadd(hs, s.re, mul(u0.re, sixth)), fnmadd(hs, s.im, mul(u0.im, sixth))};
  const lane_t<W> e_re = mul(d.im, k);
  const lane_t<W> e_im = mul(d.re, k);
  odd_half_of_6<D>(a[3] * sixth, a[4], a[5], kHalfSixth, kS3Sixth, &a[1], &a[3], &a[5]);
  a[0] = (s + u0) * sixth;
  a[2] = {add(m.re, e_re), sub(m.im, e_im)};
  a[4] = {sub(m.re, e_re), add(m.im, e_im)};
}

// Two radix-4 butterflies over the even and the odd inputs; the odd outputs
// are turned by W_8, sigma i and W_8^3 with sqrt(1/2) and its negative as the
// only constants.
template <Dir D, int W>
VEK_FFT_INLINE void radix8(cx<W>* a) {
  const lane_t<W> r = broadcast<W>(kSqrtHalf);
  const lane_t<W> nr = broadcast<W>(-kSqrtHalf);
  cx<W> s[4], d[4];
  for (int j = 0; j < 4; ++j) {
    s[j] = a[j] + a[j + 4];
    d[j] = a[j] - a[j + 4];
  }
  const cx<W> E[4] = {s[0] + s[2], add_rot<D>(d[0], d[2]), s[0] - s[2], sub_rot<D>(d[0], d[2])};
  const cx<W> e = add_rot<D>(d[1], d[3]);
  const cx<W> g = sub_rot<D>(d[1], d[3]);
  const cx<W> P = e * r;
  const cx<W> Q = g * nr;
  cx<W> O[4];
  O[0] = s[1] + s[3];
  if constexpr (D == Dir::fwd) {
    O[1] = {add(P.im, P.re), sub(P.im, P.re)};
    O[2] = {sub(s[1].im, s[3].im), sub(s[3].re, s[1].re)};
    O[3] = {sub(Q.re, Q.im), add(Q.re, Q.im)};
  } else {
    O[1] = {sub(P.re, P.im), add(P.re, P.im)};
    O[2] = {sub(s[3].im, s[1].im), sub(s[1].re, s[3].re)};
    O[3] = {add(Q.re, Q.im), sub(Q.im, Q.re)};
  }
  for (int j = 0; j < 4; ++j) {
    a[j] = E[j] + O[j];
    a[j + 4] = E[j] - O[j];
  }
}

template <int R, Dir D, int W>
VEK_FFT_INLINE void butterfly(cx<W>* a) {
  if constexpr (R == 2)
    radix2(a[0], a[1]);
  else if constexpr (R == 3)
    radix3<D>(a);
  else if constexpr (R == 4)
    radix4<D>(a);
  else if constexpr (R == 5)
    radix5<D>(a);
  else if constexpr (R == 6)
    radix6<D>(a);
  else {
    static_assert(R == 8, "no butterfly of this radix");
    radix8<D>(a);
  }
}

// ---- layouts --------------------------------------------------------------------
//
// interleaved: value p at floats 2p (re), 2p + 1 (im), the zyl_cplx array.
// split: split quads, value p's real part at 8 (p div 4) + p mod 4 and its
// imaginary part 4 floats later; four values from a multiple of four are one
// 32-byte group of four real parts and four imaginary parts.

enum class Layout { interleaved, split };

template <Layout Lo>
VEK_FFT_INLINE int re_index(int p) {
  return Lo == Layout::interleaved ? 2 * p : 8 * (p >> 2) + (p & 3);
}
template <Layout Lo>
VEK_FFT_INLINE int im_index(int p) {
  return Lo == Layout::interleaved ? 2 * p + 1 : 8 * (p >> 2) + (p & 3) + 4;
}

// Values p .. p + 3 (for split layout p is a multiple of four), or value p alone.
template <Layout Lo, int W>
VEK_FFT_INLINE cx<W> load(const float* base, int p) {
  if constexpr (W == 1) {
    return {base[re_index<Lo>(p)], base[im_index<Lo>(p)]};
  } else if constexpr (Lo == Layout::interleaved) {
    cx<W> v;
    simd::load_deinterleave(base + 2 * p, v.re, v.im);
    return v;
  } else {
    return {simd::load(base + 2 * p), simd::load(base + 2 * p + 4)};
  }
}
template <Layout Lo, int W>
VEK_FFT_INLINE void store(float* base, int p, cx<W> v) {
  if constexpr (W == 1) {
    base[re_index<Lo>(p)] = v.re;
    base[im_index<Lo>(p)] = v.im;
  } else if constexpr (Lo == Layout::interleaved) {
    simd::store_interleave(base + 2 * p, v.re, v.im);
  } else {
    simd::store(base + 2 * p, v.re);
    simd::store(base + 2 * p + 4, v.im);
  }
}

// ---- twiddle sources ----------------------------------------------------------------

// A table of W_(L R)^(t k), t = 1 .. R-1, k = 0 .. L-1, entry (t-1) L + k, in
// layout Lo. Vector reads take four consecutive k.
template <Layout Lo>
struct TableTwiddles {
  const float* table;
  int L;
  template <int W>
  VEK_FFT_INLINE cx<W> at(int t, int k) const {
    return load<Lo, W>(table, (t - 1) * L + k);
  }
};

// How a pass applies 1/N (only ever the last pass of a scaled kernel):
//   none        unscaled
//   loads       every loaded value (all R inputs) times s before its twiddle
//   untwiddled  input t = 0 times s; the twiddles are stored already scaled
enum class Scaling { none, loads, untwiddled };

// ---- one butterfly of a later pass: lanes hold k .. k+3 (or k alone) ------------------

template <int R, Dir D, Layout Src, Layout Dst, Scaling Sc, int W, class Tw>
VEK_FFT_INLINE void pass_step(float* dst, const float* src, const Tw& tw, int L, int M, int q, int k, float s) {
  cx<W> a[R];
  for (int t = 0; t < R; ++t) a[t] = load<Src, W>(src, (q + M * t) * L + k);
  if constexpr (Sc == Scaling::loads) {
    for (int t = 0; t < R; ++t) a[t] = a[t] * broadcast<W>(s);
  } else if constexpr (Sc == Scaling::untwiddled) {
    a[0] = a[0] * broadcast<W>(s);
  }
  for (int t = 1; t < R; ++t) a[t] = twiddle<D>(a[t], tw.template at<W>(t, k));
  butterfly<R, D>(a);
  for (int r = 0; r < R; ++r) store<Dst, W>(dst, q * L * R + k + L * r, a[r]);
}

// A pass after the first: for every block, four k per vector step and, when L is
// not a multiple of four (interleaved passes only), the rest one at a time.
// Each step reads its R inputs before it writes, so with M = 1 the pass may run
// in place (dst == src): its outputs land exactly on the positions it read.
template <int R, Dir D, Layout Src, Layout Dst, Scaling Sc = Scaling::none, class Tw>
VEK_FFT_INLINE void pass(float* dst, const float* src, const Tw& tw, int L, int M, float s = 1.0f) {
  for (int q = 0; q < M; ++q) {
    int k = 0;
    for (; k + 4 <= L; k += 4) pass_step<R, D, Src, Dst, Sc, 4>(dst, src, tw, L, M, q, k, s);
    if constexpr (Src == Layout::interleaved)
      for (; k < L; ++k) pass_step<R, D, Src, Dst, Sc, 1>(dst, src, tw, L, M, q, k, s);
  }
}

// ---- the first pass (L = 1, no twiddles): lanes hold four blocks q .. q+3 -----------

// Output r of block q goes to dst[R q + r]. With split output R is a multiple
// of four and the lanes are transposed so that each block fills R/4 groups;
// interleaved output of radix 5 or 6 is written value by value.
template <int R, Dir D, Layout Dst>
VEK_FFT_INLINE void first_pass_step(float* dst, const float* src, int M, int q) {
  cx<4> a[R];
  for (int t = 0; t < R; ++t) a[t] = load<Layout::interleaved, 4>(src, q + M * t);
  butterfly<R, D>(a);
  if constexpr (Dst == Layout::split) {
    static_assert(R % 4 == 0, "split output needs whole groups per block");
    for (int r0 = 0; r0 < R; r0 += 4) {
      const f32x4 re[4] = {a[r0].re, a[r0 + 1].re, a[r0 + 2].re, a[r0 + 3].re};
      const f32x4 im[4] = {a[r0].im, a[r0 + 1].im, a[r0 + 2].im, a[r0 + 3].im};
      simd::store_transposed_split(dst + 2 * (R * q + r0), 2 * R, re, im);
    }
  } else {
    alignas(16) float re[R][4], im[R][4];
    for (int r = 0; r < R; ++r) {
      simd::store(re[r], a[r].re);
      simd::store(im[r], a[r].im);
    }
    for (int j = 0; j < 4; ++j)
      for (int r = 0; r < R; ++r) store<Layout::interleaved, 1>(dst, R * (q + j) + r, {re[r][j], im[r][j]});
  }
}

template <int R, Dir D, Layout Dst>
VEK_FFT_INLINE void first_pass_block(float* dst, const float* src, int M, int q) {
  cx<1> a[R];
  for (int t = 0; t < R; ++t) a[t] = load<Layout::interleaved, 1>(src, q + M * t);
  butterfly<R, D>(a);
  for (int r = 0; r < R; ++r) store<Dst, 1>(dst, R * q + r, a[r]);
}

// The first pass over M = n / R blocks of the interleaved input: four blocks
// per vector step, the last M mod 4 blocks one at a time. It reads src only.
template <int R, Dir D, Layout Dst>
VEK_FFT_INLINE void first_pass(float* dst, const float* src, int n) {
  const int M = n / R;
  int q = 0;
  for (; q + 4 <= M; q += 4) first_pass_step<R, D, Dst>(dst, src, M, q);
  for (; q < M; ++q) first_pass_block<R, D, Dst>(dst, src, M, q);
}

}  // namespace vek::fft
