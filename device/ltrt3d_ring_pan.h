// Ring panning of the Lt/Rt 3D decoder on four directions at a time.
#pragma once

#include "vek/simd.h"

namespace vek::device {

// VEK_CPDP_PVT_ltrt3d_calc_ring_pan on each lane of direction[0 .. 2] (x, y,
// z): rings[0 .. 8] the nine-point ring, rings[9 .. 13] the upper and
// rings[14 .. 18] the lower five-point ring.
void ring_pan_lanes(const simd::f32x4* direction, simd::f32x4* rings);

}  // namespace vek::device
