// The classifier's spectrum stage: per slot it mixes up to three channels
// into one and accumulates band powers; every 16 slots it writes a normalised
// spectrum frame into the input buffer.
#pragma once

#include <cstdint>

#include "input_buffer.h"
#include "vek/vek_cpdp_types.h"
#include "vek/zyl_fft.h"

extern "C" {

// What the library's internal init hands the stage.
struct mi_pre_params {
  uint32_t band_count;
  uint32_t fixed_three;  // 3
  uint32_t downmix_mode;
  uint32_t sample_rate_index;
  uint32_t pcm_channels;
  uint32_t input_domain;
  uint32_t block_size;
};

// What the spectrum state's own init takes.
struct spec_calc_params {
  uint32_t band_count;
  uint32_t fixed_three;  // 3
  uint32_t downmix_mode;
  uint32_t input_domain;
  uint32_t binaural;
};

constexpr uint32_t MI_SPECTRUM_MAX_BANDS = 77;

struct spec_calc_state {
  uint32_t band_count;
  uint32_t fixed_three;  // 3
  uint32_t slot;         // 0 .. 15 within the frame
  uint32_t downmix_mode;
  uint32_t input_domain;
  uint32_t binaural;
  float power[MI_SPECTRUM_MAX_BANDS];  // band powers of the mixed channel, summed over the frame's slots
  uint32_t reserve_word;               // zeroed by reset, read by nothing
  float reserve[128];
  const zyl_fft_pair* fft;  // PCM input only, read by nothing
};

static_assert(sizeof(spec_calc_state) <= 896);

// PCM set-up records; they have no processing.
struct mi_resample_state {
  uint32_t half_block;
  uint32_t factor;
};
struct mi_down_mix_state {
  uint32_t mode;
};

struct mi_pre_state {
  spec_calc_state* spectrum;
  void* resampler;  // PCM input only
  void* downmix;    // PCM input only
  uint32_t band_count;
  uint32_t fixed_three;
  uint32_t sample_rate_index;
  uint32_t input_domain;
};

uint64_t VEK_CPDP_PVT_mi_pre_query_memory(const mi_pre_params* params);
uint64_t VEK_CPDP_PVT_mi_pre_query_scratch(const mi_pre_params* params);
mi_pre_state* VEK_CPDP_PVT_mi_pre_init(void* memory, const mi_pre_params* params);
void VEK_CPDP_PVT_mi_pre_reset(mi_pre_state* state);
void VEK_CPDP_PVT_mi_pre_set_binaural_enable(mi_pre_state* state, uint32_t enable);
// One slot of the library's one-slot view (at most 3 channels): mixes the
// channels, accumulates the band powers and, on every 16th slot, writes the
// normalised frame and raises the frame-ready flag.
void VEK_CPDP_PVT_mi_pre_process(mi_pre_state* state, const clvec_buffer* view, mi_input_buffer* input);
void VEK_CPDP_PVT_mi_pre_close(mi_pre_state* state);

uint64_t VEK_CPDP_PVT_spec_calc_query_memory(void);
uint64_t VEK_CPDP_PVT_spec_calc_query_scratch(uint32_t input_domain);
spec_calc_state* VEK_CPDP_PVT_spec_calc_init(void* memory, const spec_calc_params* params);
void VEK_CPDP_PVT_spec_calc_reset(spec_calc_state* state);
void VEK_CPDP_PVT_spec_calc_set_binaural_enable(spec_calc_state* state, uint32_t enable);
void VEK_CPDP_PVT_spec_calc_process(spec_calc_state* state, const clvec_buffer* view, mi_input_buffer* input);
void VEK_CPDP_PVT_spec_calc_close(spec_calc_state* state);

// Set-up only: PCM input has no resampling or down-mix processing.
uint64_t VEK_CPDP_PVT_resample_query_memory(void);
void* VEK_CPDP_PVT_resample_init(void* memory, uint32_t half_block, uint32_t factor);
void VEK_CPDP_PVT_resample_close(void* state);
uint64_t VEK_CPDP_PVT_down_mix_query_memory(void);
uint64_t VEK_CPDP_PVT_down_mix_query_scratch(void);
void* VEK_CPDP_PVT_down_mix_init(void* memory, uint32_t mode);
void VEK_CPDP_PVT_down_mix_close(void* state);

}  // extern "C"
