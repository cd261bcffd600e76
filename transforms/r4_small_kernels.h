// Straight-line complex FFT kernels of 2, 4 and 8 points (internal to the
// transforms), shared by the radix-4 kernels and the generic FFT object's
// kernels. Each reads all its input before it writes any output, so out may
// equal in, and none writes in.
#pragma once

#include "r4_passes.h"

namespace vek::r4 {

// The 8-point scaled kernels fold 1/8 into the W8 products.
inline constexpr float kSqrtHalfEighth = 0.088388346f;
static_assert(kSqrtHalfEighth == 0.125f * kSqrtHalf);
// 1/8 on E_1, E_3 and on the even outputs; multiplying by 1 is exact.
alignas(16) inline constexpr float kEighthOdd[4] = {1.0f, 0.125f, 1.0f, 0.125f};
alignas(16) inline constexpr float kEighthEven[4] = {0.125f, 1.0f, 0.125f, 1.0f};

inline cf32 load_value(const float* p, int k) { return {p[2 * k], p[2 * k + 1]}; }
inline void store_value(float* p, int k, cf32 v) {
  p[2 * k] = v.re;
  p[2 * k + 1] = v.im;
}

template <Direction D, bool Scaled>
void fft2(float* out, const float* in) {
  const cf32 x0 = load_value(in, 0), x1 = load_value(in, 1);
  cf32 y0 = cadd(x0, x1), y1 = csub(x0, x1);
  if constexpr (Scaled) {
    y0 = cscale(y0, 0.5f);
    y1 = cscale(y1, 0.5f);
  }
  store_value(out, 0, y0);
  store_value(out, 1, y1);
}

// One radix-4 butterfly on two vectors of interleaved values: after the first
// sums and differences, a = (s02, d02) and b = (s13, d13 with its parts
// swapped), so that a + b and a - b hold every output part.
template <Direction D, bool Scaled>
void fft4(float* out, const float* in) {
  using namespace vek::simd;
  const f32x4 v0 = load(in), v1 = load(in + 4);  // (x0, x1), (x2, x3)
  const f32x4 s = add(v0, v1), d = sub(v0, v1);  // (s02, s13), (d02, d13)
  const f32x4 a = low_halves(s, d), b = high_halves(s, swap_pairs(d));
  const f32x4 plus = add(a, b), minus = sub(a, b);
  // X0 = plus[0, 1], X2 = minus[0, 1]; X1 and X3 take lanes 2, 3 from both.
  constexpr int lane = D == Direction::forward ? 0b1000 : 0b0100;
  f32x4 lo = blend<lane>(plus, minus), hi = blend<lane>(minus, plus);
  if constexpr (Scaled) {
    lo = mul(lo, splat(0.25f));
    hi = mul(hi, splat(0.25f));
  }
  store(out, lo);
  store(out + 4, hi);
}

// X_k = E_k + W8^k O_k, X_(k+4) = E_k - W8^k O_k from the 4-point transforms of
// the even and odd inputs. The W8 and W8^3 products form the sum and difference
// of the components first and multiply them once.
//
// Vector w_q holds (x_2q.re, x_2q+1.re, x_2q.im, x_2q+1.im), so that one
// butterfly over w_0..w_3 gives E_k in lanes 0, 2 and O_k in lanes 1, 3; a
// transpose turns them into split quads over k, where the four rotations are
// lane selections. Every value is formed by the same operations as in the
// formulas above, so the result is that of plain scalar code.
template <Direction D, bool Scaled>
void fft8(float* out, const float* in) {
  using namespace vek::simd;
  constexpr bool fwd = D == Direction::forward;
  constexpr int lanes_23 = 0b1100, lane_2 = 0b0100, lane_3 = 0b1000, lanes_13 = 0b1010;
  f32x4 re_lo, im_lo, re_hi, im_hi;
  load_deinterleave(in, re_lo, im_lo);
  load_deinterleave(in + 8, re_hi, im_hi);
  const f32x4 w0 = low_halves(re_lo, im_lo), w1 = high_halves(re_lo, im_lo);
  const f32x4 w2 = low_halves(re_hi, im_hi), w3 = high_halves(re_hi, im_hi);
  // Radix-4 butterfly; swapping the halves of d13 pairs its imaginary parts
  // with the real lanes of d02 and its real parts with the imaginary lanes.
  const f32x4 s02 = add(w0, w2), d02 = sub(w0, w2), s13 = add(w1, w3), d13 = swap_halves(sub(w1, w3));
  const f32x4 d_plus = add(d02, d13), d_minus = sub(d02, d13);
  f32x4 y0 = add(s02, s13), y2 = sub(s02, s13);
  f32x4 y1 = fwd ? blend<lanes_23>(d_plus, d_minus) : blend<lanes_23>(d_minus, d_plus);
  f32x4 y3 = fwd ? blend<lanes_23>(d_minus, d_plus) : blend<lanes_23>(d_plus, d_minus);
  transpose(y0, y1, y2, y3);
  split_cf32x4 e{y0, y2};
  const split_cf32x4 o{y1, y3};
  if constexpr (Scaled) e = cscale(e, load(kEighthOdd));
  const f32x4 c = splat(Scaled ? kSqrtHalfEighth : kSqrtHalf);
  const f32x4 c_sum = mul(c, add(o.re, o.im));
  const f32x4 c_diff = mul(c, fwd ? sub(o.im, o.re) : sub(o.re, o.im));
  // W8^k O_k by lanes: O_0; W8 O_1 from c_sum, c_diff; W4 O_2 swaps the parts;
  // W8^3 O_3 likewise. Lanes 2 and 3 of one part enter with the opposite sign.
  const f32x4 first = fwd ? c_sum : c_diff, second = fwd ? c_diff : c_sum;
  const f32x4 r_re = blend<lanes_13>(blend<lane_2>(o.re, o.im), blend<lane_3>(first, second));
  const f32x4 r_im = blend<lanes_13>(blend<lane_2>(o.im, o.re), blend<lane_3>(second, first));
  const f32x4 re_plus = add(e.re, r_re), re_minus = sub(e.re, r_re);
  const f32x4 im_plus = add(e.im, r_im), im_minus = sub(e.im, r_im);
  split_cf32x4 lo, hi;  // X_0..X_3 and X_4..X_7
  if constexpr (fwd) {
    lo = {re_plus, blend<lanes_23>(im_plus, im_minus)};
    hi = {re_minus, blend<lanes_23>(im_minus, im_plus)};
  } else {
    lo = {blend<lanes_23>(re_plus, re_minus), im_plus};
    hi = {blend<lanes_23>(re_minus, re_plus), im_minus};
  }
  if constexpr (Scaled) {
    lo = cscale(lo, load(kEighthEven));
    hi = cscale(hi, load(kEighthEven));
  }
  store_interleave(out, lo.re, lo.im);
  store_interleave(out + 8, hi.re, hi.im);
}

}  // namespace vek::r4
