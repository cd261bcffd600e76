// Lane helpers of the Lt/Rt 3D decoder's four-partition steps.
#pragma once

#include "vek/simd.h"

namespace vek::device {

// |v| on each lane, zeros included: -v where v < 0, and +0 for either zero
// (adding +0 turns -0 into +0 and leaves every other value as it is).
inline simd::f32x4 magnitude(simd::f32x4 v) {
  return simd::add(simd::select_gt(simd::zero(), v, simd::neg(v), v), simd::zero());
}

}  // namespace vek::device
