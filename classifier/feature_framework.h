// The classifier's feature framework: it sizes and lays out the features,
// runs their frame steps once per spectrum frame and their clip steps every
// update interval, and writes the clip feature vector the classifier scores.
#pragma once

#include <cstdint>

#include "input_buffer.h"

extern "C" {

// What the library's internal init hands the framework (24 words).
struct feature_init_params {
  int32_t rate_row;  // 0 = 48 kHz, 1 = 44.1 kHz, 2 = 32 kHz; -1 unknown
  uint32_t frame_skip, clip_length, update_interval, first_clip_frame, input_domain, pcm_channels,
      reserved_enable;
  uint32_t sben_enable, sbpp_enable, sbsc_enable, mfcc_enable, spec_flux_enable, resi_enable, zcr_enable,
      acorr_enable, chroma_enable;
  uint32_t reserved_word, long_rhythm_enable, clip_weights_enable, lfra_enable, hfra_enable, icsc_enable,
      rap_enable;
};

// The clip input the classifier reads; it clears each flag when it has
// consumed the values.
struct clip_fea_vec {
  uint32_t ready;
  uint32_t count;
  float* values;  // 688 values
  uint32_t binaural_ready;
  uint32_t binaural_count;
  float* binaural_values;  // values + 484
};

struct feature_state;

uint64_t VEK_CPDP_PVT_feature_query_memory(const feature_init_params* params);
uint64_t VEK_CPDP_PVT_feature_query_scratch(const feature_init_params* params);
uint64_t VEK_CPDP_PVT_feature_query_clip_mem(void);
uint64_t VEK_CPDP_PVT_feature_query_clip_fea_mem(void);
feature_state* VEK_CPDP_PVT_feature_init(void* memory, const feature_init_params* params);
void VEK_CPDP_PVT_feature_reset(feature_state* state, uint32_t first_clip_frame, uint32_t legacy,
                                uint32_t binaural);
void VEK_CPDP_PVT_feature_set_legacy_enable(feature_state* state, uint32_t enable);
void VEK_CPDP_PVT_feature_set_binaural_enable(feature_state* state, uint32_t enable);
clip_fea_vec* VEK_CPDP_PVT_feature_get_clip_fea_vec(feature_state* state);
// Once per slot, after the spectrum stage.
void VEK_CPDP_PVT_feature_process(feature_state* state, mi_input_buffer* input, void* scratch);
void VEK_CPDP_PVT_feature_close(feature_state* state);

}  // extern "C"
