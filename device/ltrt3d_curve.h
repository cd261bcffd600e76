// The shape shared by the Lt/Rt 3D decoder's share curves: a cubic in four
// pieces on 0..1 that join at 0.15, 0.2 and 0.4.
#pragma once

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

}  // namespace vek::device
