// Single-block operations: one scalar applied to one block of 32 samples.
//
// Every member reads its whole input block before it writes the first output,
// so the output may overlap the input in any way.
#include <cstdint>

#include "block_step.h"
#include "exp2_field.h"
#include "vek/simd.h"
#include "vek/zyl_dsp.h"

namespace {

namespace simd = vek::simd;
using vek::dsp::block_map;
using vek::dsp::block_step;
using vek::dsp::max_num;

// s * 2^e, a negative exponent cast to unsigned included.
inline float scale_factor(float s, uint32_t e) { return s * vek::dsp::exp2_field(e); }

// maxNum per sample: a NaN element gives the floor, a NaN floor leaves the element.
void max_flex(float* out, const float* in, float floor) {
  block_map(out, [floor](float x) { return max_num(x, floor); }, in);
}

// Eight four-lane steps: NaN-propagating maximum against the broadcast floor.
void max_strict(float* out, const float* in, float floor) {
  const simd::f32x4 f = simd::splat(floor);
  block_step(out, [f](simd::f32x4 x) { return simd::max(x, f); }, in);
}

void mpy(float* out, const float* in, float s) {
  const simd::f32x4 f = simd::splat(s);
  block_step(out, [f](simd::f32x4 x) { return simd::mul(x, f); }, in);
}

void sadd(float* out, const float* in, float c) {
  const simd::f32x4 k = simd::splat(c);
  block_step(out, [k](simd::f32x4 x) { return simd::add(k, x); }, in);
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
