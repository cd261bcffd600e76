// Band-domain spectrum frames and the set-up record of the core's
// configuration, for the tests of the ring features.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "feature_framework.h"
#include "feature_tables.h"
#include "input_buffer.h"

namespace vek::test {

constexpr uint32_t kFrameBands = 77;

// Block-floating magnitudes with the sum and exponents that the input stage
// attaches (a = b = 7) and magnitude exponent c.
struct BandFrame {
  std::vector<float> v = std::vector<float>(kFrameBands, 0.0f);
  float* row = nullptr;
  mi_spectrum_frame record{};
  explicit BandFrame(int32_t c = 7) { record.magnitude_exponent = c; }
  const mi_spectrum_frame* get() {
    row = v.data();
    float sum = 0.0f;
    for (float x : v) sum += x * 0x1p-7f;
    record.band_count = kFrameBands;
    record.magnitude_sum = sum;
    record.sum_exponent = 7;
    record.level_exponent = 7;
    record.magnitudes = &row;
    return &record;
  }
  // Magnitude of band j on the absolute scale.
  double absolute(uint32_t j) const { return std::ldexp(double(v[j]), 7 - record.magnitude_exponent); }
};

// 48 kHz, 32-frame clips every 2 frames, with or without the clip weights.
inline feature_setup_record ring_setup(bool weights, uint32_t first_clip_frame = 30) {
  feature_setup_record r{};
  r.first_clip_frame = first_clip_frame;
  r.update_interval = 2;
  r.clip_length = 32;
  r.guard_shift = 3;
  r.subband_edges = VEK_CPDP_PVT_spec_subband_bins_hcqmf_tab[0];
  r.subband_reciprocals = VEK_CPDP_PVT_spec_subband_reciprocal_hcqmf_tab[0];
  r.hamming_weights = weights ? VEK_CPDP_PVT_hamming_weight_frm32_tab : nullptr;
  r.step_weights = weights ? VEK_CPDP_PVT_step_weight_frm32_tab : nullptr;
  r.hamming_inv_sum = weights ? 1.0f / 24.0f : 1.0f;
  r.step_inv_sum = weights ? 1.0f / 8.0f : -1.0f;
  return r;
}

}  // namespace vek::test
