// The spectral flux and residual features, per frame and as clip statistics.
#pragma once

#include <cstdint>

#include "feature_framework.h"
#include "input_buffer.h"

extern "C" {

struct spec_flux_state;

uint64_t VEK_CPDP_PVT_spec_flux_query_memory(void);
uint64_t VEK_CPDP_PVT_spec_flux_query_scratch(void);
uint64_t VEK_CPDP_PVT_spec_flux_query_clip_mem(void);
spec_flux_state* VEK_CPDP_PVT_spec_flux_init(void* memory, const feature_setup_record* setup);
void VEK_CPDP_PVT_spec_flux_reset(spec_flux_state* state, uint32_t first_clip_frame);
void VEK_CPDP_PVT_spec_flux_close(spec_flux_state* state);
void VEK_CPDP_PVT_spec_flux_frame_process(spec_flux_state* state, const mi_spectrum_frame* frame);
void VEK_CPDP_PVT_spec_flux_clip_process(spec_flux_state* state, float* out, void* scratch);

struct resi_state;

uint64_t VEK_CPDP_PVT_resi_query_memory(void);
uint64_t VEK_CPDP_PVT_resi_query_scratch(void);
uint64_t VEK_CPDP_PVT_resi_query_clip_mem(void);
resi_state* VEK_CPDP_PVT_resi_init(void* memory, const feature_setup_record* setup);
void VEK_CPDP_PVT_resi_reset(resi_state* state, uint32_t first_clip_frame);
void VEK_CPDP_PVT_resi_close(resi_state* state);
void VEK_CPDP_PVT_resi_frame_process(resi_state* state, const mi_spectrum_frame* frame, void* scratch);
void VEK_CPDP_PVT_resi_clip_process(resi_state* state, float* out, void* scratch, float energy_floor);

}  // extern "C"
