// Bass extraction: the low hybrid bands of the full-range channels move into
// the LFE channel, weighted by a fourth-order Butterworth low-pass magnitude
// squared, c^8 / (c^8 + f^8). Its two setters and its commit step.
#include <algorithm>

#include "setter.h"
#include "vek/vek_cpdp_band.h"

namespace {

// The hybrid split turns filter-bank bands 0, 1 and 2 into the 16 lowest bands.
constexpr uint32_t kLowBands = 16;
constexpr uint32_t kCutoffMin = 45, kCutoffMax = 500;

// x^8 by squaring three times.
float eighth_power(float x) {
  const float x2 = x * x, x4 = x2 * x2;
  return x4 * x4;
}

}  // namespace

extern "C" {

clvec_buffer* VEK_CPDP_PVT_bass_extraction_process(clvec_buffer* buffer, const float* weights, uint32_t source_mask,
                                                   uint32_t destination) {
  if (buffer->channels == 0) return buffer;
  for (uint32_t s = 0; s < buffer->slots; ++s) {
    zyl_cplx* lfe = buffer->channel_table[destination][s];
    for (uint32_t c = 0; c < buffer->channels; ++c) {
      if ((source_mask >> (c % 32) & 1u) == 0) continue;
      zyl_cplx* x = buffer->channel_table[c][s];
      for (uint32_t k = 0; k < kLowBands; ++k) {
        const zyl_cplx e = {weights[k] * x[k].re, weights[k] * x[k].im};
        lfe[k].re += e.re;
        lfe[k].im += e.im;
        x[k].re -= e.re;
        x[k].im -= e.im;
      }
    }
  }
  return buffer;
}

float* VEK_CPDP_PVT_bass_extraction_coefs_gen(float out[16], int32_t cutoff, const uint32_t band_freqs[16]) {
  const float c8 = eighth_power(static_cast<float>(cutoff));
  for (uint32_t k = 0; k < kLowBands; ++k) {
    const float f8 = eighth_power(static_cast<float>(band_freqs[k]));
    out[k] = (1.0f / (c8 + f8)) * c8;
  }
  return out;
}

void vek_cpdp_pvt_bass_extraction_update_control(vek_cpdp_bass_extraction_params* r, const uint32_t* band_freqs,
                                                 uint32_t band_rate) {
  if (r->dirty == 0) return;
  r->dirty = 0;
  r->enable = r->requested_enable;
  if (r->enable != 0) VEK_CPDP_PVT_bass_extraction_coefs_gen(r->weights, r->cutoff, band_freqs);
  // The first hybrid band whose centre lies above the cutoff; none leaves the
  // band as it was (the cutoff domain always finds one).
  const float x = static_cast<float>(1.0 / static_cast<double>(band_rate)) * static_cast<float>(r->cutoff);
  for (uint32_t k = 0; k < VEK_CPDP_HYBRID_BANDS; ++k) {
    if (x < VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES[k]) {
      r->cutoff_band = k;
      break;
    }
  }
}

int32_t vek_cpdp_bass_extraction_enable_set(vek_cpdp_state* s, int32_t enable) {
  const uint32_t value = enable != 0 ? 1u : 0u;
  vek_cpdp_bass_extraction_params& r = s->bass_extraction;
  return vek::core::under_core_mutex(s, [&] { vek::core::store_requested(s, r.requested_enable, value, &r.dirty); });
}

// The frequency is read as unsigned, so a negative one lands at the top.
int32_t vek_cpdp_bass_extraction_cutoff_frequency_set(vek_cpdp_state* s, int32_t hz) {
  const int32_t value = static_cast<int32_t>(std::clamp(static_cast<uint32_t>(hz), kCutoffMin, kCutoffMax));
  vek_cpdp_bass_extraction_params& r = s->bass_extraction;
  return vek::core::under_core_mutex(s, [&] { vek::core::store_requested(s, r.cutoff, value, &r.dirty); });
}

}  // extern "C"
