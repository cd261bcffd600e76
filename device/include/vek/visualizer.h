/* Visualizer. Internal interface of the library, usable from C. */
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
void VEK_CPDP_PVT_visualizer_custom_bands_compute(visualizer_state* state, int32_t* out_excitations,
                                                  int32_t* out_gains);

#ifdef __cplusplus
}
#endif

#endif /* VEK_VISUALIZER_H */
