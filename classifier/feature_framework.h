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

// What the framework hands every feature's init.
struct feature_setup_record {
  uint32_t rate_row;
  uint32_t input_domain;
  uint32_t first_clip_frame;
  uint32_t update_interval;
  uint32_t clip_length;
  uint32_t guard_shift;
  uint32_t bass_band_count;
  const uint32_t* subband_edges;       // 9 hybrid-band edges
  const float* subband_reciprocals;    // 8 reciprocal widths
  const float* hamming_weights;        // 32, oldest frame first; null without clip weights
  const float* step_weights;           // 32; null without clip weights
  uint32_t long_rhythm_enable;
  uint32_t clip_weights_enable;
  uint32_t rap_enable;
  float hamming_inv_sum;  // 1/24, or 1.0 without clip weights
  float step_inv_sum;     // 1/8, or -1.0 without clip weights
};

// Where each clip step writes: the fifteen output ranges of the clip vector,
// then the classifier's view of it.
struct feature_clip_record {
  float* slot[15];
  clip_fea_vec clip;
};

struct sben_state;
struct sbpp_state;
struct sbsc_state;
struct mfcc_state;
struct mfcc_flux_state;
struct spec_flux_state;
struct resi_state;
struct chroma_state;
struct zcr_state;
struct acorr_state;
struct hfra_state;
struct lfra_state;
struct icsc_state;

struct feature_state {
  sben_state* sben;
  sbpp_state* sbpp;
  sbsc_state* sbsc;
  mfcc_state* mfcc;
  mfcc_flux_state* mfcc_flux;
  spec_flux_state* spec_flux;
  resi_state* resi;
  chroma_state* chroma;
  zcr_state* zcr;
  acorr_state* acorr;
  hfra_state* hfra;
  lfra_state* lfra;
  icsc_state* icsc;
  feature_clip_record* clip;
  uint32_t skip_counter;
  uint32_t frame_skip;
  uint32_t frame_counter;  // runs up to the clip length, where a clip is written
  uint32_t clip_length;
  uint32_t frame_counter_restart;  // clip length - update interval
  uint32_t sben_enable, sbpp_enable, sbsc_enable, mfcc_enable, spec_flux_enable, resi_enable, zcr_enable,
      acorr_enable, chroma_enable, hfra_enable, lfra_enable, icsc_enable;
  uint32_t binaural_counter;  // runs up to 48, where a binaural clip is written
  uint32_t binaural_counter_restart;
  uint32_t binaural_enable;
  uint32_t legacy_enable;
};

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
// Once per slot, after the spectrum stage: the frame steps when a frame is
// ready (one of every frame_skip + 1), the clip steps when the frame counter
// reaches the clip length, the binaural clip step when its counter reaches 48.
void VEK_CPDP_PVT_feature_process(feature_state* state, mi_input_buffer* input, void* scratch);
void VEK_CPDP_PVT_feature_close(feature_state* state);

}  // extern "C"
