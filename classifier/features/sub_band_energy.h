// The sub-band energy feature: per frame the band energies, modulation and
// rhythm inputs of 8 sub-bands; per clip their statistics, long-term rhythm
// and pause features.
#pragma once

#include <cstdint>

#include "feature_framework.h"
#include "features/clip_ring.h"
#include "features/rhythm_pause.h"
#include "input_buffer.h"

extern "C" {

struct sben_modulation_state;

// The feature's state: the ring of frame records, its clock and weight
// tables, and the two long histories of the last L frames (oldest first).
struct sben_state {
  float frames[vek::classifier::kMaxClipFrames][20];  // the twenty values of a frame per slot
  const uint32_t* subband_edges;                      // 9 hybrid-band edges
  uint32_t bass_band_count;
  uint32_t guard_shift;
  uint32_t write_index;
  uint32_t update_interval;
  uint32_t clip_start;
  uint32_t clip_frames;
  uint32_t half_filled;
  sben_modulation_state* modulation;
  const float* hamming_weights;
  float hamming_inv_sum;
  uint32_t long_rhythm_enable;
  uint32_t long_history_length;  // L: 256 for band input
  const float* step_weights;
  float step_inv_sum;
  float long_bass[256];      // bass magnitude per frame
  float long_subband6[256];  // magnitude of sub-band 6 per frame
  uint32_t rap_enable;
  sben_rap_state* rap;
};
static_assert(sizeof(sben_state) == 5984);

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
