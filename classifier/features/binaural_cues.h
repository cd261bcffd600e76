// The binaural cue feature: per frame the inter-channel cues of the capture
// history; every update interval the 200 binaural clip values.
#pragma once

#include <cstdint>

#include "feature_framework.h"
#include "input_buffer.h"

extern "C" {

struct icsc_state;

uint64_t VEK_CPDP_PVT_icsc_query_memory(void);
uint64_t VEK_CPDP_PVT_icsc_query_scratch(void);
uint64_t VEK_CPDP_PVT_icsc_query_clip_mem(void);
icsc_state* VEK_CPDP_PVT_icsc_init(void* memory, const feature_setup_record* setup);
void VEK_CPDP_PVT_icsc_reset(icsc_state* state, uint32_t first_clip_frame);
void VEK_CPDP_PVT_icsc_close(icsc_state* state);
void VEK_CPDP_PVT_icsc_frame_process(icsc_state* state, const mi_spectrum_frame* frame, void* scratch);
void VEK_CPDP_PVT_icsc_clip_process(icsc_state* state, float* out, void* scratch);

}  // extern "C"
