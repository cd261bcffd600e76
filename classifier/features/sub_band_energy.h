// The sub-band energy feature: per frame the band energies, modulation and
// rhythm inputs of 8 sub-bands; per clip their statistics, long-term rhythm
// and pause features.
#pragma once

#include <cstdint>

#include "feature_framework.h"
#include "input_buffer.h"

extern "C" {

struct sben_state;

uint64_t VEK_CPDP_PVT_sben_query_memory(void);
uint64_t VEK_CPDP_PVT_sben_query_scratch(void);
uint64_t VEK_CPDP_PVT_sben_query_clip_mem(void);
sben_state* VEK_CPDP_PVT_sben_init(void* memory, const feature_setup_record* setup);
void VEK_CPDP_PVT_sben_reset(sben_state* state, uint32_t first_clip_frame);
void VEK_CPDP_PVT_sben_close(sben_state* state);
void VEK_CPDP_PVT_sben_frame_process(sben_state* state, const mi_spectrum_frame* frame);
void VEK_CPDP_PVT_sben_clip_process(sben_state* state, float* statistics, float* rhythm, void* scratch);
// The clip-average energy, 2^-32 for an empty clip.
float VEK_CPDP_PVT_sben_get_norm_en(const sben_state* state);

// The modulation spectrum of one trajectory of frame_count values: bins 1 to
// bin_count of its DFT (zero-padded to 32 or 64 points) over 32 times its mean.
struct sben_modulation_state {
  uint32_t frame_count;
  uint32_t bin_count;
};

uint64_t VEK_CPDP_PVT_sben_modulation_query_memory(void);
uint64_t VEK_CPDP_PVT_sben_modulation_query_scratch(void);
sben_modulation_state* VEK_CPDP_PVT_sben_modulation_init(void* memory, uint32_t frame_count, uint32_t bin_count);
void VEK_CPDP_PVT_sben_modulation_close(sben_modulation_state* state);
void VEK_CPDP_PVT_sben_modulation_process(const sben_modulation_state* state, const float* trajectory, float* out,
                                          void* scratch);

}  // extern "C"
