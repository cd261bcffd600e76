/* Visualizer: per-partition gains and excitations for a user interface.
 * Internal interface of the library, usable from C. */
#ifndef VEK_VISUALIZER_H
#define VEK_VISUALIZER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 496 bytes at the first 8-byte boundary of its memory. */
typedef struct visualizer_state {
  int32_t gains[20];
  int32_t excitations[20];
  float smoothed_level[20];
  uint32_t custom_start[20];
  uint32_t custom_end[20];
  uint32_t custom_freq[20];
  uint32_t custom_count;
  uint32_t nyquist;
  const float* coef;
} visualizer_state;

/* 503 bytes, alignment slack included. */
uint64_t VEK_CPDP_PVT_visualizer_query_memory(void);
visualizer_state* VEK_CPDP_PVT_visualizer_init(void* memory, uint32_t sample_rate);

/* One block's per-partition gains (1/16 dB) and excitation levels (norm_log),
 * stored by the audio thread without the core mutex. */
void VEK_CPDP_PVT_visualizer_bands_store(visualizer_state* state, uint32_t partition_count, const int32_t* gains,
                                         const float* excitation);

/* Adds to each of the partition_count excitation values the power sum of the
 * channel_count channels' levels of that partition (norm_log); with no
 * channels every value is lowered by 1.0. */
void VEK_CPDP_PVT_visualizer_excitations_update(float* const* levels, float* excitation, uint32_t partition_count,
                                                uint32_t channel_count);

/* The first count (at most 20) gains or excitations. */
void VEK_CPDP_PVT_visualizer_gains_get(const visualizer_state* state, uint32_t* out, uint32_t count);
void VEK_CPDP_PVT_visualizer_excitations_get(const visualizer_state* state, uint32_t* out, uint32_t count);

/* (Re)builds the partition ranges of count (at most 20) custom bands with
 * centre frequencies freq against the band_count partition frequencies
 * band_freq; nothing when they equal the last request. */
void VEK_CPDP_PVT_visualizer_custom_bands_update(visualizer_state* state, const uint32_t* band_freq,
                                                 uint32_t band_count, uint32_t count, const uint32_t* freq);

/* One gain and one excitation per custom band; after an update. */
void VEK_CPDP_PVT_visualizer_custom_bands_compute(visualizer_state* state, int32_t* out_excitations,
                                                  int32_t* out_gains);

#ifdef __cplusplus
}
#endif

#endif /* VEK_VISUALIZER_H */
