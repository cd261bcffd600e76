// The spectral shape features of the 8 sub-bands: bin-to-bin variation (sbpp)
// and spectral contrast (sbsc), per frame and as clip statistics.
#pragma once

#include <cstdint>

#include "feature_framework.h"
#include "features/clip_ring.h"
#include "input_buffer.h"

extern "C" {

// The guard shift of the contrast sums.
extern const uint32_t VEK_CPDP_PVT_spec_subband_max_inv_hcqmf;

struct sbpp_state {
  float ring[48][8];
  const uint32_t* subband_edges;      // 9 band edges
  const float* subband_reciprocals;   // 8 reciprocal widths
  vek::classifier::clip_ring_clock clock;  // feature_word: the sub-band count, 8
};
static_assert(sizeof(sbpp_state) == 1600);

struct sbsc_state {
  float ring[48][8];
  const uint32_t* subband_edges;
  vek::classifier::clip_ring_clock clock;  // feature_word: the guard shift
};
static_assert(sizeof(sbsc_state) == 1592);

uint64_t VEK_CPDP_PVT_sbpp_query_memory(void);
uint64_t VEK_CPDP_PVT_sbpp_query_scratch(void);
uint64_t VEK_CPDP_PVT_sbpp_query_clip_mem(void);
sbpp_state* VEK_CPDP_PVT_sbpp_init(void* memory, const feature_setup_record* setup);
void VEK_CPDP_PVT_sbpp_reset(sbpp_state* state, uint32_t first_clip_frame);
void VEK_CPDP_PVT_sbpp_close(sbpp_state* state);
void VEK_CPDP_PVT_sbpp_frame_process(sbpp_state* state, const mi_spectrum_frame* frame);
void VEK_CPDP_PVT_sbpp_clip_process(sbpp_state* state, float* out, void* scratch);

uint64_t VEK_CPDP_PVT_sbsc_query_memory(void);
uint64_t VEK_CPDP_PVT_sbsc_query_scratch(void);
uint64_t VEK_CPDP_PVT_sbsc_query_clip_mem(void);
sbsc_state* VEK_CPDP_PVT_sbsc_init(void* memory, const feature_setup_record* setup);
void VEK_CPDP_PVT_sbsc_reset(sbsc_state* state, uint32_t first_clip_frame);
void VEK_CPDP_PVT_sbsc_close(sbsc_state* state);
void VEK_CPDP_PVT_sbsc_frame_process(sbsc_state* state, const mi_spectrum_frame* frame);
void VEK_CPDP_PVT_sbsc_clip_process(sbsc_state* state, float* out, void* scratch);

}  // extern "C"
