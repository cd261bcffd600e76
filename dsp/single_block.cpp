// Single-block operations: one scalar applied to one block of 32 samples.
//
// Every member reads its whole input block before it writes the first output,
// so the output may overlap the input in any way.
#include <cstdint>
#include <cstring>

#include "exp2_field.h"
#include "vek/simd.h"
#include "vek/zyl_dsp.h"

namespace {

namespace simd = vek::simd;

constexpr int kLanes = 4;
constexpr int kGroups = 32 / kLanes;

// s * 2^e, a negative exponent cast to unsigned included.
inline float scale_factor(float s, uint32_t e) { return s * vek::dsp::exp2_field(e); }

// IEEE maxNum with -0 below +0: a NaN element gives the floor, a NaN floor
// leaves the element.
inline float max_num(float x, float floor) {
  if (x != x) return floor;
  if (floor != floor) return x;
  if (x == floor) {
    uint32_t a, b;
    std::memcpy(&a, &x, 4);
    std::memcpy(&b, &floor, 4);
    const uint32_t both = a & b;  // +0 unless both are -0
    float r;
    std::memcpy(&r, &both, 4);
    return r;
  }
  return x > floor ? x : floor;
}

void max_flex(float* out, const float* in, float floor) {
  float r[32];
  for (int i = 0; i < 32; ++i) r[i] = max_num(in[i], floor);
  std::memcpy(out, r, sizeof r);
}

// Eight four-lane steps: NaN-propagating maximum against the broadcast floor.
void max_strict(float* out, const float* in, float floor) {
  const simd::f32x4 f = simd::splat(floor);
  simd::f32x4 v[kGroups];
  for (int g = 0; g < kGroups; ++g) v[g] = simd::load(in + kLanes * g);
  for (int g = 0; g < kGroups; ++g) simd::store(out + kLanes * g, simd::max(v[g], f));
}

void mpy(float* out, const float* in, float s) {
  const simd::f32x4 f = simd::splat(s);
  simd::f32x4 v[kGroups];
  for (int g = 0; g < kGroups; ++g) v[g] = simd::load(in + kLanes * g);
  for (int g = 0; g < kGroups; ++g) simd::store(out + kLanes * g, simd::mul(v[g], f));
}

void sadd(float* out, const float* in, float c) {
  const simd::f32x4 k = simd::splat(c);
  simd::f32x4 v[kGroups];
  for (int g = 0; g < kGroups; ++g) v[g] = simd::load(in + kLanes * g);
  for (int g = 0; g < kGroups; ++g) simd::store(out + kLanes * g, simd::add(k, v[g]));
}

}  // namespace

extern "C" {

void zyl_BLmaxBLL_flex(float* out, const float* in, float floor) { max_flex(out, in, floor); }
void ZYL_BLmaxBLL_strict(float* out, const float* in, float floor) { max_strict(out, in, floor); }
void zyl_BLmaxBLL_inplace_flex(float* x, float floor) { max_flex(x, x, floor); }
void ZYL_BLmaxBLL_inplace_strict(float* x, float floor) { max_strict(x, x, floor); }

void zyl_BLmpyBLS_inplace_flex(float* x, float s) { mpy(x, x, s); }
void ZYL_BLmpyBLS_inplace_strict(float* x, float s) { zyl_BLmpyBLS_inplace_flex(x, s); }

void zyl_BLmpy_scaleBLSU_flex(float* out, const float* in, float s, uint32_t e) {
  mpy(out, in, scale_factor(s, e));
}
void ZYL_BLmpy_scaleBLSU_strict(float* out, const float* in, float s, uint32_t e) {
  mpy(out, in, scale_factor(s, e));
}
void zyl_BLmpy_scaleBLSU_inplace_flex(float* x, float s, uint32_t e) { mpy(x, x, scale_factor(s, e)); }
void ZYL_BLmpy_scaleBLSU_inplace_strict(float* x, float s, uint32_t e) { zyl_BLmpy_scaleBLSU_inplace_flex(x, s, e); }

void zyl_BLmpy_scale_xBLSU_flex(float* out, const float* in, float s, uint32_t e) {
  mpy(out, in, scale_factor(s, e));
}
void ZYL_BLmpy_scale_xBLSU_strict(float* out, const float* in, float s, uint32_t e) {
  mpy(out, in, scale_factor(s, e));
}

void zyl_BLsaddBLL_flex(float* out, const float* in, float c) { sadd(out, in, c); }
void ZYL_BLsaddBLL_strict(float* out, const float* in, float c) { zyl_BLsaddBLL_flex(out, in, c); }

}  // extern "C"
