// The internal chain: per-channel band gains and the height filter curves.
#include "internal_chain.h"

#include <algorithm>

#include "fast_math.h"
#include "layout_converters.h"
#include "vek/simd.h"
#include "vek/zyl_dsp.h"

namespace {

// Band k of v times gain[k], four complex values per step.
void apply_gains(zyl_cplx* v, const float* gain, uint32_t bands) {
  using namespace vek::simd;
  float* x = reinterpret_cast<float*>(v);
  uint32_t k = 0;
  for (; k + 4 <= bands; k += 4) {
    f32x4 lo, hi;
    const f32x4 g = load(gain + k);
    interleave(g, g, lo, hi);  // (g0 g0 g1 g1) (g2 g2 g3 g3)
    store(x + 2 * k, mul(load(x + 2 * k), lo));
    store(x + 2 * k + 4, mul(load(x + 2 * k + 4), hi));
  }
  for (; k < bands; ++k) {
    v[k].re *= gain[k];
    v[k].im *= gain[k];
  }
}

// Band k of v times curve[k] * gain[k], the product formed first.
void apply_curve_and_gains(zyl_cplx* v, const float* curve, const float* gain, uint32_t bands) {
  using namespace vek::simd;
  float* x = reinterpret_cast<float*>(v);
  uint32_t k = 0;
  for (; k + 4 <= bands; k += 4) {
    f32x4 lo, hi;
    const f32x4 g = mul(load(curve + k), load(gain + k));
    interleave(g, g, lo, hi);
    store(x + 2 * k, mul(load(x + 2 * k), lo));
    store(x + 2 * k + 4, mul(load(x + 2 * k + 4), hi));
  }
  for (; k < bands; ++k) {
    const float g = curve[k] * gain[k];
    v[k].re *= g;
    v[k].im *= g;
  }
}

// The upper-band slot vector (2 Bu floats) times g.
void scale_upper(zyl_cplx* v, float g, uint32_t bands) {
  float* x = reinterpret_cast<float*>(v);
  if ((bands & 1u) == 0 && (reinterpret_cast<uintptr_t>(x) & 31u) == 0) {
    ZYL_vec_LmpyLSU_inplace_strict(x, g, 2 * bands);
  } else {
    zyl_vec_LmpyLSU_inplace_flex(x, g, 2 * bands);
  }
}

// One channel's gains: a curve, band gains, both or neither.
void treat_channel(const vek_cpdp_end_chain_input* block, uint32_t c, const float* curve, const float* gains) {
  const clvec_buffer& main = block->main;
  const uint32_t bands = main.bands;
  if (curve == nullptr && gains == nullptr) return;
  for (uint32_t s = 0; s < main.slots; ++s) {
    zyl_cplx* v = main.channel_table[c][s];
    if (curve != nullptr && gains != nullptr) {
      apply_curve_and_gains(v, curve, gains, bands);
    } else {
      apply_gains(v, curve != nullptr ? curve : gains, bands);
    }
  }
  const clvec_buffer* upper = block->upper;
  if (upper == nullptr || c >= upper->channels) return;
  // The upper bands continue the highest hybrid band.
  const uint32_t top = bands - 1;
  const float g = curve != nullptr && gains != nullptr ? curve[top] * gains[top]
                  : curve != nullptr                   ? curve[top]
                                                       : gains[top];
  for (uint32_t s = 0; s < upper->slots; ++s) scale_upper(upper->channel_table[c][s], g, upper->bands);
}

}  // namespace

extern "C" {

float VEK_CPDP_PVT_vek_cpdp_internal_chain_process(const vek_cpdp_end_chain_input* block, const float* front_curve,
                                                   const float* rear_curve, const void*, float* const* band_gains,
                                                   int32_t shift) {
  const uint32_t n = block->main.channels;
  // A format word that claims more heights than the buffer has channels
  // treats every channel as a height rather than reaching below channel 0.
  const uint32_t heights = std::min(vek::core::format_heights(block->format), n);
  const uint32_t first_height = n - heights;
  for (uint32_t c = 0; c < n; ++c) {
    if ((block->silent_mask >> c) & 1u) continue;
    const float* gains = band_gains != nullptr ? band_gains[c] : nullptr;
    const float* curve = nullptr;
    if (c >= first_height) curve = c < first_height + 2 ? front_curve : rear_curve;
    treat_channel(block, c, curve, gains);
  }
  return band_gains != nullptr ? static_cast<float>(shift) * vek::core::kNormLogPerLog2 : 0.0f;
}

}  // extern "C"
