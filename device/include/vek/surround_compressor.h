/* Surround compressor. Internal interface of the library, usable from C. */
#ifndef VEK_SURROUND_COMPRESSOR_H
#define VEK_SURROUND_COMPRESSOR_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 136 bytes at the first 8-byte boundary of its memory. */
typedef struct surround_compressor_state {
  float level;
  float attack_alpha;
  float release_alpha;
  const float* smooth_coef;
  float partition_level[20];
  const float* tf_db;
  const float* noise_gate_min;
  const float* noise_gate_max;
  const float* gain_weighting;
} surround_compressor_state;

/* 143 bytes, alignment slack included. */
uint64_t VEK_CPDP_PVT_surround_compressor_query_memory(void);
surround_compressor_state* VEK_CPDP_PVT_surround_compressor_init(uint32_t sample_rate, void* memory);
/* Level and partition levels back to -1.0. */
surround_compressor_state* VEK_CPDP_PVT_surround_compressor_reset(surround_compressor_state* state,
                                                                  uint32_t sample_rate);
void VEK_CPDP_PVT_surround_compressor_process(surround_compressor_state* state, uint32_t gated,
                                              vek_cpdp_partition_levels* levels, vek_cpdp_partition_levels* gains,
                                              int32_t* gain_acc, float level_offset, float boost);

#ifdef __cplusplus
}
#endif

#endif /* VEK_SURROUND_COMPRESSOR_H */
