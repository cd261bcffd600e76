// The vector forms of the fast 2^x: four values a step with the scalar
// kernel's operations in the same order, so that every lane has the bits of
// VEK_CPDP_PVT_hdr_P2powP.
#include "vek/level_math.h"

#include "vek/simd.h"

namespace {

namespace simd = vek::simd;

simd::f32x4 pow2_lanes(simd::f32x4 x) {
  const simd::f32x4 n = simd::floor(x);
  const simd::f32x4 f = simd::sub(x, n);
  const simd::f32x4 f2 = simd::mul(f, f);
  const simd::f32x4 f3 = simd::mul(f2, f);
  simd::f32x4 p = simd::fmadd(f, simd::splat(0.686279296875f), simd::splat(1.0f));
  p = simd::fmadd(f2, simd::splat(0.25482177734375f), p);
  p = simd::fmadd(f3, simd::splat(0.05889892578125f), p);
  const simd::f32x4 k = simd::max(simd::min(n, simd::splat(128.0f)), simd::splat(-127.0f));
  return simd::mul(p, simd::exp2_int(k));
}

}  // namespace

extern "C" {

float* VEK_CPDP_PVT_hdr_vec_P2powPLPU(float* out, const float* in, uint32_t count, float scale) {
  const simd::f32x4 s = simd::splat(scale);
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) simd::store(out + i, pow2_lanes(simd::mul(simd::load(in + i), s)));
  for (; i < count; ++i) out[i] = VEK_CPDP_PVT_hdr_P2powP(in[i] * scale);
  return out + count;
}

float* hdr_vec4_P2powPLPU(float* out, const float* in, uint32_t count) {
  for (uint32_t i = 0; i + 4 <= count; i += 4) simd::store(out + i, pow2_lanes(simd::load(in + i)));
  return out + count;
}

}  // extern "C"
