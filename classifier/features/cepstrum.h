// The cepstral features: per frame a row of 8 cepstral coefficients with its
// deltas, and the flux between successive rows; per clip their statistics.
#pragma once

#include <cstdint>

#include "feature_framework.h"
#include "input_buffer.h"

extern "C" {

// One mel filter over the hybrid bands: its first band, its band count and
// the weights of those bands (slots past the count hold 0).
struct mfcc_filter_entry {
  uint32_t first_band;
  uint32_t band_count;
  float weights[10];
};

// Per rate row (48, 44.1, 32 kHz) the 19 triangular filters, evenly spaced on
// the mel scale up to 8 kHz; neighbouring filters sum to 1 on shared bands.
extern const mfcc_filter_entry VEK_CPDP_PVT_mfcc_filter_hcqmf_tab[3][19];
// sqrt(8/19) cos(pi i / 38): one period of the 19-point cosine transform.
extern const float VEK_CPDP_PVT_mdct_cos_tab[76];

struct mfcc_state;

uint64_t VEK_CPDP_PVT_mfcc_query_memory(void);
uint64_t VEK_CPDP_PVT_mfcc_query_scratch(void);
uint64_t VEK_CPDP_PVT_mfcc_query_clip_mem(void);
uint64_t VEK_CPDP_PVT_delta_mfcc_query_clip_mem(void);
mfcc_state* VEK_CPDP_PVT_mfcc_init(void* memory, const feature_setup_record* setup);
void VEK_CPDP_PVT_mfcc_reset(mfcc_state* state, uint32_t first_clip_frame);
void VEK_CPDP_PVT_mfcc_close(mfcc_state* state);
void VEK_CPDP_PVT_mfcc_frame_process(mfcc_state* state, const mi_spectrum_frame* frame, void* scratch);
void VEK_CPDP_PVT_mfcc_clip_process(mfcc_state* state, float* cepstral, float* delta, void* scratch);
// The coefficient row the last frame step wrote (8 values).
const float* VEK_CPDP_PVT_mfcc_get_current_mfcc(const mfcc_state* state);

struct mfcc_flux_state;

uint64_t VEK_CPDP_PVT_mfcc_flux_query_memory(void);
uint64_t VEK_CPDP_PVT_mfcc_flux_query_scratch(void);
uint64_t VEK_CPDP_PVT_mfcc_flux_query_clip_mem(void);
mfcc_flux_state* VEK_CPDP_PVT_mfcc_flux_init(void* memory, const feature_setup_record* setup);
void VEK_CPDP_PVT_mfcc_flux_reset(mfcc_flux_state* state, uint32_t first_clip_frame);
void VEK_CPDP_PVT_mfcc_flux_close(mfcc_flux_state* state);
void VEK_CPDP_PVT_mfcc_flux_frame_process(mfcc_flux_state* state, const float* coefficients, void* scratch);
void VEK_CPDP_PVT_mfcc_flux_clip_process(mfcc_flux_state* state, float* out, void* scratch);

}  // extern "C"
