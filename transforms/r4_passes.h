// Stages of the radix-4 power-of-two FFT kernels (internal to the transforms).
//
// The kernels of 32 points and more run in place on their input buffer: a first
// stage (radix 4, or radix 8 for odd powers of two) reads the interleaved input
// and leaves it in split-quad layout; radix-4 stages of falling span follow; the
// final stage of span 1 writes the results to out in natural order.
//
// A radix-R stage of span S splits the buffer into groups of R S positions.
// Input m of position j of group g is z[g R S + m S + j]; inputs 1..3 of a
// radix-4 group are rotated by w^m, w = e^(-i theta(g)) read from row pair m of
// a bit-reversed twiddle table at index g; output k goes to sub-block rev(k)
// of the group. Because every stage stores in bit-reversed sub-block order, the
// twiddle of a group depends only on its number, never on the size, so every
// size reads a prefix of the same table. Before the final stage, position
// 4g + j holds bin rev(g) of the N/4-point transform of x[j], x[j+4], ...
//
// The stages that read twiddles take the table as an argument: the radix-4
// kernels read zyl_r4_bitrev_twiddle_table, the generic FFT object's kernels
// their own zyl_fft_bitrev_twiddle_table, which holds the same values but for
// the signs of its zeros.
//
// Inverse stages are the mirror image of the forward ones: +i for -i and the
// conjugated twiddle product, so that the inverse of x is bit for bit the
// conjugate of the forward transform of conj(x).
#pragma once

#include <cstdint>

#include "eighth_turn.h"
#include "fft_tables.h"
#include "vek/simd.h"

// The shared passes. Each forward pass has an inverse twin of the same shape.
extern "C" {
// Radix-8 first stage of span n/8: interleaved src to split-quad dst (dst may
// be src); n a positive multiple of 32.
void zyl_r4_fft_radix8_first_pass(float* dst, const float* src, int32_t n);
void zyl_r4_inv_fft_radix8_first_pass(float* dst, const float* src, int32_t n);
// Radix-4 stage of span 256 over 4096 values, four groups with constant twiddles.
void zyl_r4_fft_pass_4096(float* buf);
void zyl_r4_inv_fft_pass_4096(float* buf);
// Radix-4 stage of span 64 over n values; n a power of two, 256 <= n <= 4096.
void zyl_r4_fft_block_pass(float* buf, int32_t n);
void zyl_r4_inv_fft_block_pass(float* buf, int32_t n);
// Radix-4 stage of span 16 over n values; n a power of two, 64 <= n <= 4096.
void zyl_r4_fft_span16_pass(float* buf, int32_t n);
void zyl_r4_inv_fft_span16_pass(float* buf, int32_t n);
// Final radix-4 stage of span 1 from split-quad in to interleaved out in
// natural order; n a multiple of 16 up to 4096, nothing when n < 1.
void zyl_r4_fft_final_pass(float* out, const float* in, int32_t n);
void zyl_r4_inv_fft_final_pass(float* out, const float* in, int32_t n);
}

namespace vek::r4 {

using simd::split_cf32x4;
using simd::f32x4;

enum class Direction { forward, inverse };

// One complex value, for the straight-line kernels.
struct cf32 {
  float re;
  float im;
};

// Lane arithmetic shared by cf32 and split_cf32x4 code.
inline float add(float a, float b) { return a + b; }
inline float sub(float a, float b) { return a - b; }
inline float mul(float a, float b) { return a * b; }
using simd::add;
using simd::mul;
using simd::sub;

template <class C>
inline C cadd(C a, C b) { return {add(a.re, b.re), add(a.im, b.im)}; }
template <class C>
inline C csub(C a, C b) { return {sub(a.re, b.re), sub(a.im, b.im)}; }
template <class C, class V>
inline C cscale(C a, V s) { return {mul(a.re, s), mul(a.im, s)}; }

// W4 is -i in forward stages and +i in inverse ones: a + W4 b and a - W4 b,
// written out so that no negation is needed.
template <Direction D, class C>
inline C add_w4(C a, C b) {
  if constexpr (D == Direction::forward) return {add(a.re, b.im), sub(a.im, b.re)};
  else return {sub(a.re, b.im), add(a.im, b.re)};
}
template <Direction D, class C>
inline C sub_w4(C a, C b) { return add_w4<D == Direction::forward ? Direction::inverse : Direction::forward>(a, b); }

// a times the stored twiddle (c, s) = (cos, -sin), or its conjugate.
template <Direction D>
inline split_cf32x4 rotate(split_cf32x4 a, f32x4 c, f32x4 s) {
  if constexpr (D == Direction::forward) return simd::twiddle(a, c, s);
  else return simd::twiddle_conj(a, c, s);
}

// Radix-4 butterfly from the input sums and differences s02 = a0 + a2,
// d02 = a0 - a2, s13 = a1 + a3, d13 = a1 - a3; outputs in natural order.
template <Direction D, class C>
inline void radix4_combine(C s02, C d02, C s13, C d13, C& x0, C& x1, C& x2, C& x3) {
  x0 = cadd(s02, s13);
  x2 = csub(s02, s13);
  x1 = add_w4<D>(d02, d13);
  x3 = sub_w4<D>(d02, d13);
}
template <Direction D, class C>
inline void radix4(C a0, C a1, C a2, C a3, C& x0, C& x1, C& x2, C& x3) {
  radix4_combine<D>(cadd(a0, a2), csub(a0, a2), cadd(a1, a3), csub(a1, a3), x0, x1, x2, x3);
}

// Split-quad chunks: four values at float offset 2p, p a multiple of 4.
inline split_cf32x4 load_quad(const float* p) { return {simd::load(p), simd::load(p + 4)}; }
inline void store_quad(float* p, split_cf32x4 v) {
  simd::store(p, v.re);
  simd::store(p + 4, v.im);
}
inline split_cf32x4 load_interleaved(const float* p) {
  split_cf32x4 v;
  simd::load_deinterleave(p, v.re, v.im);
  return v;
}

// Radix-4 first stage of span n/4, interleaved src to split-quad dst (dst may
// be src). Scaled stages multiply every input by 1/n as they load it.
template <Direction D, bool Scaled>
inline void radix4_first_stage(float* dst, const float* src, int n) {
  const int span = n / 4;
  const f32x4 scale = simd::splat(1.0f / static_cast<float>(n));
  for (int j = 0; j < span; j += 4) {
    split_cf32x4 a[4];
    for (int m = 0; m < 4; ++m) {
      a[m] = load_interleaved(src + 2 * (m * span + j));
      if constexpr (Scaled) a[m] = cscale(a[m], scale);
    }
    split_cf32x4 x0, x1, x2, x3;
    radix4<D>(a[0], a[1], a[2], a[3], x0, x1, x2, x3);
    store_quad(dst + 2 * j, x0);
    store_quad(dst + 2 * (span + j), x2);
    store_quad(dst + 2 * (2 * span + j), x1);
    store_quad(dst + 2 * (3 * span + j), x3);
  }
}

// Radix-8 first stage of span n/8, the same way. The products by W8 and W8^3
// scale both components by sqrt(1/2) first and then add and subtract them.
template <Direction D, bool Scaled>
inline void radix8_first_stage(float* dst, const float* src, int n) {
  constexpr bool fwd = D == Direction::forward;
  const int span = n / 8;
  const f32x4 scale = simd::splat(1.0f / static_cast<float>(n));
  const f32x4 c = simd::splat(kSqrtHalf);
  for (int j = 0; j < span; j += 4) {
    split_cf32x4 a[8];
    for (int m = 0; m < 8; ++m) {
      a[m] = load_interleaved(src + 2 * (m * span + j));
      if constexpr (Scaled) a[m] = cscale(a[m], scale);
    }
    split_cf32x4 s[4], d[4];
    for (int p = 0; p < 4; ++p) {
      s[p] = cadd(a[p], a[p + 4]);
      d[p] = csub(a[p], a[p + 4]);
    }
    split_cf32x4 x[8];
    radix4_combine<D>(cadd(s[0], s[2]), csub(s[0], s[2]), cadd(s[1], s[3]), csub(s[1], s[3]), x[0], x[2],
                      x[4], x[6]);
    const split_cf32x4 e0 = add_w4<D>(d[0], d[2]), e1 = sub_w4<D>(d[0], d[2]);
    const split_cf32x4 u = cscale(add_w4<D>(d[1], d[3]), c), v = cscale(sub_w4<D>(d[1], d[3]), c);
    // f0 = W8 u; f1 = W8^3 v = (fwd ? (p, -q) : (-q, p)) with p, q below.
    const split_cf32x4 f0 =
        fwd ? split_cf32x4{add(u.re, u.im), sub(u.im, u.re)} : split_cf32x4{sub(u.re, u.im), add(u.re, u.im)};
    const f32x4 p = fwd ? sub(v.im, v.re) : sub(v.re, v.im);
    const f32x4 q = add(v.re, v.im);
    x[1] = cadd(e0, f0);
    x[5] = csub(e0, f0);
    if constexpr (fwd) {
      x[3] = {add(e1.re, p), sub(e1.im, q)};
      x[7] = {sub(e1.re, p), add(e1.im, q)};
    } else {
      x[3] = {sub(e1.re, q), add(e1.im, p)};
      x[7] = {add(e1.re, q), sub(e1.im, p)};
    }
    // Sub-block k receives output rev_3(k).
    constexpr int kOutput[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int k = 0; k < 8; ++k) store_quad(dst + 2 * (k * span + j), x[kOutput[k]]);
  }
}

// A table of group twiddles in bit-reversed group order: six rows of `row`
// values, cos and -sin of theta(g), 2 theta(g) and 3 theta(g).
struct BitrevTwiddles {
  const float* values;
  int row;
};
inline constexpr BitrevTwiddles kR4Twiddles{zyl_r4_bitrev_twiddle_table, 1024};

// The three group twiddles w, w^2, w^3, broadcast to all lanes.
struct GroupTwiddles {
  f32x4 c1, s1, c2, s2, c3, s3;
};
inline GroupTwiddles table_twiddles(int g, const BitrevTwiddles& table) {
  const float* t = table.values + g;
  const int r = table.row;
  return {simd::splat(t[0]),     simd::splat(t[r]),     simd::splat(t[2 * r]),
          simd::splat(t[3 * r]), simd::splat(t[4 * r]), simd::splat(t[5 * r])};
}

// How the inputs of a group are rotated: not at all (group 0), by three
// twiddles, or by three twiddles of which the second is W4 (a swap).
enum class Rotation { none, general, second_is_w4 };

// The radix-4 butterfly of one group on four quads, rotated as R says, in
// place: a0..a3 receive the outputs in stored order X0, X2, X1, X3.
template <Direction D, Rotation R>
inline void radix4_rotated(split_cf32x4& a0, split_cf32x4& a1, split_cf32x4& a2, split_cf32x4& a3,
                           const GroupTwiddles& w) {
  split_cf32x4 s02, d02;
  if constexpr (R != Rotation::none) {
    a1 = rotate<D>(a1, w.c1, w.s1);
    a3 = rotate<D>(a3, w.c3, w.s3);
  }
  if constexpr (R == Rotation::second_is_w4) {
    s02 = add_w4<D>(a0, a2);
    d02 = sub_w4<D>(a0, a2);
  } else {
    if constexpr (R == Rotation::general) a2 = rotate<D>(a2, w.c2, w.s2);
    s02 = cadd(a0, a2);
    d02 = csub(a0, a2);
  }
  split_cf32x4 x0, x1, x2, x3;
  radix4_combine<D>(s02, d02, cadd(a1, a3), csub(a1, a3), x0, x1, x2, x3);
  a0 = x0;
  a1 = x2;
  a2 = x1;
  a3 = x3;
}

// One radix-4 group of the given span at base, in place.
template <Direction D, Rotation R>
inline void radix4_group(float* base, int span, const GroupTwiddles& w) {
  for (int j = 0; j < span; j += 4) {
    float* p0 = base + 2 * j;
    float* p1 = p0 + 2 * span;
    float* p2 = p1 + 2 * span;
    float* p3 = p2 + 2 * span;
    split_cf32x4 a0 = load_quad(p0), a1 = load_quad(p1), a2 = load_quad(p2), a3 = load_quad(p3);
    radix4_rotated<D, R>(a0, a1, a2, a3, w);
    store_quad(p0, a0);
    store_quad(p1, a1);
    store_quad(p2, a2);
    store_quad(p3, a3);
  }
}

// Radix-4 stage of the given span over n values, twiddles from the table.
template <Direction D>
inline void radix4_stage(float* buf, int n, int span, const BitrevTwiddles& table) {
  const int groups = n / (4 * span);
  const GroupTwiddles unused{};
  radix4_group<D, Rotation::none>(buf, span, unused);
  for (int g = 1; g < groups; ++g)
    radix4_group<D, Rotation::general>(buf + 8 * span * g, span, table_twiddles(g, table));
}

// The twiddles of groups 1..3 of a four-group stage, held as constants equal
// to the tables' entries 1..3 (theta = pi/4, pi/8, 3 pi/8). Group 1's second
// twiddle is W4, applied as a swap (Rotation::second_is_w4).
struct FourGroupTwiddles {
  GroupTwiddles g1, g2, g3;
};
inline FourGroupTwiddles four_group_twiddles() {
  const float c = kSqrtHalf, cos8 = kCosPi8, sin8 = kSinPi8;
  const auto s = [](float x) { return simd::splat(x); };
  return {{s(c), s(-c), s(0.0f), s(-1.0f), s(-c), s(-c)},
          {s(cos8), s(-sin8), s(c), s(-c), s(sin8), s(-cos8)},
          {s(sin8), s(-cos8), s(-c), s(-c), s(-cos8), s(sin8)}};
}

// Radix-4 stage of four groups with the constant twiddles.
template <Direction D>
inline void radix4_stage_four_groups(float* buf, int span) {
  const FourGroupTwiddles w = four_group_twiddles();
  const int stride = 8 * span;
  radix4_group<D, Rotation::none>(buf, span, w.g1);
  radix4_group<D, Rotation::second_is_w4>(buf + stride, span, w.g1);
  radix4_group<D, Rotation::general>(buf + 2 * stride, span, w.g2);
  radix4_group<D, Rotation::general>(buf + 3 * stride, span, w.g3);
}

// Final radix-4 stage of span 1 fused with the bit-reversed scatter. Block b
// (positions 16b..16b+15, groups 4b..4b+3) is transposed so that lane l holds
// group 4b + l; output t of group 4b + l goes to out[rev(16b) + t n/4 + rev_2(l) n/16].
template <Direction D>
inline void final_stage(float* out, const float* in, int n, const BitrevTwiddles& table) {
  const float* t = table.values;
  const int r = table.row;
  const int quarter = n / 4, sixteenth = n / 16;
  int base = 0;  // rev(16b), counted in bit-reversed order
  for (int b = 0; b < sixteenth; ++b) {
    const float* p = in + 32 * b;
    split_cf32x4 a0 = load_quad(p), a1 = load_quad(p + 8), a2 = load_quad(p + 16), a3 = load_quad(p + 24);
    simd::transpose(a0.re, a1.re, a2.re, a3.re);
    simd::transpose(a0.im, a1.im, a2.im, a3.im);
    const float* w = t + 4 * b;
    a1 = rotate<D>(a1, simd::load(w), simd::load(w + r));
    a2 = rotate<D>(a2, simd::load(w + 2 * r), simd::load(w + 3 * r));
    a3 = rotate<D>(a3, simd::load(w + 4 * r), simd::load(w + 5 * r));
    split_cf32x4 x[4];
    radix4<D>(a0, a1, a2, a3, x[0], x[1], x[2], x[3]);
    for (int k = 0; k < 4; ++k) {
      f32x4 lo, hi;
      simd::interleave(x[k].re, x[k].im, lo, hi);
      float* q = out + 2 * (base + k * quarter);
      simd::store_low_half(q, lo);                    // lane 0
      simd::store_high_half(q + 4 * sixteenth, lo);   // lane 1
      simd::store_low_half(q + 2 * sixteenth, hi);    // lane 2
      simd::store_high_half(q + 6 * sixteenth, hi);   // lane 3
    }
    int bit = sixteenth >> 1;
    while (base & bit) {
      base ^= bit;
      bit >>= 1;
    }
    base |= bit;
  }
}

// The shared passes by direction, for the kernel templates.
template <Direction D>
struct Passes;
template <>
struct Passes<Direction::forward> {
  static constexpr auto radix8_first_pass = zyl_r4_fft_radix8_first_pass;
  static constexpr auto pass_4096 = zyl_r4_fft_pass_4096;
  static constexpr auto block_pass = zyl_r4_fft_block_pass;
  static constexpr auto span16_pass = zyl_r4_fft_span16_pass;
  static constexpr auto final_pass = zyl_r4_fft_final_pass;
};
template <>
struct Passes<Direction::inverse> {
  static constexpr auto radix8_first_pass = zyl_r4_inv_fft_radix8_first_pass;
  static constexpr auto pass_4096 = zyl_r4_inv_fft_pass_4096;
  static constexpr auto block_pass = zyl_r4_inv_fft_block_pass;
  static constexpr auto span16_pass = zyl_r4_inv_fft_span16_pass;
  static constexpr auto final_pass = zyl_r4_inv_fft_final_pass;
};

}  // namespace vek::r4
