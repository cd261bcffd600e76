// The band tables and clip weights the feature framework hands every feature,
// by rate row (0 = 48 kHz, 1 = 44.1 kHz, 2 = 32 kHz; rows 3 and 4 unused).
#pragma once

#include <cstdint>

extern "C" {

extern const uint32_t VEK_CPDP_PVT_spec_bassband_bins_hcqmf_tab[5];
extern const uint32_t VEK_CPDP_PVT_spec_subband_bins_hcqmf_tab[5][9];       // hybrid-band edges of 8 sub-bands
extern const float VEK_CPDP_PVT_spec_subband_reciprocal_hcqmf_tab[5][8];    // 1 / sub-band width
extern const float VEK_CPDP_PVT_hamming_weight_frm32_tab[32];               // oldest frame first, sum 24
extern const float VEK_CPDP_PVT_step_weight_frm32_tab[32];                  // the newest 8 frames, sum 8

constexpr float VEK_CPDP_PVT_hamming_weight_frm32_inv_sum = 1.0f / 24.0f;
constexpr float VEK_CPDP_PVT_step_weight_frm32_inv_sum = 1.0f / 8.0f;

}  // extern "C"
