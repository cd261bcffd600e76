// Complex band values of the headphone renderer in groups of four bands: four
// real parts, then four imaginary parts, so that every operation is one
// four-lane vector operation.
#pragma once

#include "vek/simd.h"

namespace vek::device::groups {

using simd::f32x4;

struct Cx {
  f32x4 re, im;
};
inline Cx load_cx(const float* p) { return {simd::load(p), simd::load(p + 4)}; }
inline void store_cx(float* p, Cx a) {
  simd::store(p, a.re);
  simd::store(p + 4, a.im);
}
inline Cx cmul(Cx a, Cx b) {
  return {simd::fnmadd(a.im, b.im, simd::mul(a.re, b.re)), simd::fmadd(a.im, b.re, simd::mul(a.re, b.im))};
}
// acc + a b.
inline Cx cmul_add(Cx acc, Cx a, Cx b) {
  return {simd::fnmadd(a.im, b.im, simd::fmadd(a.re, b.re, acc.re)),
          simd::fmadd(a.im, b.re, simd::fmadd(a.re, b.im, acc.im))};
}
inline Cx cadd(Cx a, Cx b) { return {simd::add(a.re, b.re), simd::add(a.im, b.im)}; }
inline Cx scale(Cx a, f32x4 g) { return {simd::mul(a.re, g), simd::mul(a.im, g)}; }
// acc + k a, for real k.
inline Cx scale_add(Cx acc, f32x4 k, Cx a) { return {simd::fmadd(k, a.re, acc.re), simd::fmadd(k, a.im, acc.im)}; }

}  // namespace vek::device::groups
