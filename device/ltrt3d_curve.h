// The shape shared by the Lt/Rt 3D decoder's share curves: a cubic in four
// pieces on 0..1 that join at 0.15, 0.2 and 0.4.
#pragma once

#include "vek/simd.h"

namespace vek::device {

// Per piece, from x >= 0.4 down to x < 0.15: c0 + c1 v + w v^2 (c2 + c3 v)
// with v = x - 0.75, 8 (x - 0.3), 8 (x - 0.15), 8 (x - 0.1) and w = 1,
// 1/64, 1/8, 1/8.
struct FourPieceCubic {
  float c[4][4];
};

inline float evaluate(const FourPieceCubic& f, float x) {
  int i;
  float v, w;
  if (x >= 0.4f) {
    i = 0, v = x - 0.75f, w = 1.0f;
  } else if (x >= 0.2f) {
    i = 1, v = 8.0f * (x - 0.3f), w = 0.015625f;
  } else if (x >= 0.15f) {
    i = 2, v = 8.0f * (x - 0.15f), w = 0.125f;
  } else {
    i = 3, v = 8.0f * (x - 0.1f), w = 0.125f;
  }
  const float* c = f.c[i];
  return c[0] + c[1] * v + w * v * v * (c[2] + c[3] * v);
}

// The same on each of four lanes, with the same operations per lane: each
// lane's piece, v and w are picked first.
inline simd::f32x4 evaluate(const FourPieceCubic& f, simd::f32x4 x) {
  namespace s = simd;
  auto pick = [&](float a0, float a1, float a2, float a3) {
    return s::select_ge(x, s::splat(0.4f), s::splat(a0),
                        s::select_ge(x, s::splat(0.2f), s::splat(a1), s::select_ge(x, s::splat(0.15f), s::splat(a2), s::splat(a3))));
  };
  const s::f32x4 v =
      s::select_ge(x, s::splat(0.4f), s::sub(x, s::splat(0.75f)),
                   s::mul(s::splat(8.0f), s::sub(x, pick(0.0f, 0.3f, 0.15f, 0.1f))));
  const s::f32x4 w = pick(1.0f, 0.015625f, 0.125f, 0.125f);
  s::f32x4 c[4];
  for (int j = 0; j < 4; ++j) c[j] = pick(f.c[0][j], f.c[1][j], f.c[2][j], f.c[3][j]);
  return s::add(s::add(c[0], s::mul(c[1], v)), s::mul(s::mul(s::mul(w, v), v), s::add(c[2], s::mul(c[3], v))));
}

}  // namespace vek::device
