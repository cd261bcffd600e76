// The spectral shape features of the 8 sub-bands: peak positions (sbpp) and
// spectral contrast (sbsc), per frame and as clip statistics.
#pragma once

#include <cstdint>

#include "feature_framework.h"
#include "input_buffer.h"

extern "C" {

struct sbpp_state;

uint64_t VEK_CPDP_PVT_sbpp_query_memory(void);
uint64_t VEK_CPDP_PVT_sbpp_query_scratch(void);
uint64_t VEK_CPDP_PVT_sbpp_query_clip_mem(void);
sbpp_state* VEK_CPDP_PVT_sbpp_init(void* memory, const feature_setup_record* setup);
void VEK_CPDP_PVT_sbpp_reset(sbpp_state* state, uint32_t first_clip_frame);
void VEK_CPDP_PVT_sbpp_close(sbpp_state* state);
void VEK_CPDP_PVT_sbpp_frame_process(sbpp_state* state, const mi_spectrum_frame* frame);
void VEK_CPDP_PVT_sbpp_clip_process(sbpp_state* state, float* out, void* scratch);

struct sbsc_state;

uint64_t VEK_CPDP_PVT_sbsc_query_memory(void);
uint64_t VEK_CPDP_PVT_sbsc_query_scratch(void);
uint64_t VEK_CPDP_PVT_sbsc_query_clip_mem(void);
sbsc_state* VEK_CPDP_PVT_sbsc_init(void* memory, const feature_setup_record* setup);
void VEK_CPDP_PVT_sbsc_reset(sbsc_state* state, uint32_t first_clip_frame);
void VEK_CPDP_PVT_sbsc_close(sbsc_state* state);
void VEK_CPDP_PVT_sbsc_frame_process(sbsc_state* state, const mi_spectrum_frame* frame);
void VEK_CPDP_PVT_sbsc_clip_process(sbsc_state* state, float* out, void* scratch);

}  // extern "C"
