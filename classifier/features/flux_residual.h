// The spectral flux and residual features, per frame and as clip statistics.
#pragma once

#include <cstdint>

#include "feature_framework.h"
#include "features/clip_ring.h"
#include "input_buffer.h"

extern "C" {

// Flux: the L1 change of the band magnitudes since the previous frame over
// their total, per frame in [0, 1].
struct spec_flux_state {
  float ring[48];
  float previous_magnitudes[512];  // the first band-count values used
  float previous_sum;
  int32_t previous_exponent;
  vek::classifier::clip_ring_clock clock;
};
static_assert(sizeof(spec_flux_state) == 2296);

uint64_t VEK_CPDP_PVT_spec_flux_query_memory(void);
uint64_t VEK_CPDP_PVT_spec_flux_query_scratch(void);
uint64_t VEK_CPDP_PVT_spec_flux_query_clip_mem(void);
spec_flux_state* VEK_CPDP_PVT_spec_flux_init(void* memory, const feature_setup_record* setup);
void VEK_CPDP_PVT_spec_flux_reset(spec_flux_state* state, uint32_t first_clip_frame);
void VEK_CPDP_PVT_spec_flux_close(spec_flux_state* state);
void VEK_CPDP_PVT_spec_flux_frame_process(spec_flux_state* state, const mi_spectrum_frame* frame);
void VEK_CPDP_PVT_spec_flux_clip_process(spec_flux_state* state, float* out, void* scratch);

// Residual: per frame the magnitude outside the strongest peak region,
// outside the two strongest, and the second region's magnitude.
struct resi_state {
  float ring[48][3];
  vek::classifier::clip_ring_clock clock;
};
static_assert(sizeof(resi_state) == 624);

uint64_t VEK_CPDP_PVT_resi_query_memory(void);
uint64_t VEK_CPDP_PVT_resi_query_scratch(void);
uint64_t VEK_CPDP_PVT_resi_query_clip_mem(void);
resi_state* VEK_CPDP_PVT_resi_init(void* memory, const feature_setup_record* setup);
void VEK_CPDP_PVT_resi_reset(resi_state* state, uint32_t first_clip_frame);
void VEK_CPDP_PVT_resi_close(resi_state* state);
void VEK_CPDP_PVT_resi_frame_process(resi_state* state, const mi_spectrum_frame* frame, void* scratch);
void VEK_CPDP_PVT_resi_clip_process(resi_state* state, float* out, void* scratch, float energy_floor);
// Mean of the k largest of x[0..n-1] (the level, times scale and 2 or 4) and
// its ratio to the mean of the others (the contrast); work holds n floats.
void VEK_CPDP_PVT_resi_calc_saliency_contrast(const float* x, uint32_t n, uint32_t top_count, float* level,
                                              float* contrast, float* work, float scale);

}  // extern "C"
