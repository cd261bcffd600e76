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
/* Smooths the weighted partition levels (gated != 0: into out_levels, plus
 * level_offset) and the group's power sum; returns the group level plus level_offset. */
float VEK_CPDP_PVT_surround_compressor_smooth_power_approximation(surround_compressor_state* state, uint32_t gated,
                                                                  uint32_t partition_count, const float* levels,
                                                                  float* out_levels, float level_offset);
/* The boost of the group level, per partition through the noise gates
 * (gated != 0) or the gain weighting; 20 entries, 0 from partition_count on. */
void VEK_CPDP_PVT_surround_compressor_compute_gain(const surround_compressor_state* state, int32_t gated,
                                                   uint32_t partition_count, const float* smoothed_levels,
                                                   float* gains, float boost, float group_level);
void VEK_CPDP_PVT_surround_compressor_process(surround_compressor_state* state, uint32_t gated,
                                              vek_cpdp_partition_levels* levels, vek_cpdp_partition_levels* gains,
                                              int32_t* gain_acc, float level_offset, float boost);

extern const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_TF_DB_TAB_48K[20];
extern const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_TF_DB_TAB_44K[20];
extern const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_TF_DB_TAB_32K[19];
extern const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MIN_TAB_48K[20];
extern const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MIN_TAB_44K[20];
extern const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MIN_TAB_32K[19];
extern const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MAX_TAB_48K[20];
extern const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MAX_TAB_44K[20];
extern const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_NOISE_GATE_MAX_TAB_32K[19];
extern const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_GAIN_WEIGHTING_TAB_48K[20];
extern const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_GAIN_WEIGHTING_TAB_44K[20];
extern const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_GAIN_WEIGHTING_TAB_32K[19];
/* Rows 48, 44.1, 32 kHz: {rise step, fall step, rise coefficient, fall coefficient}. */
extern const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_SMOOTH_COEF_TAB[3][4];
extern const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_COMP_ATTACK_ALPHA_TAB[3];
extern const float VEK_CPDP_PVT_A_SURROUND_COMPRESSOR_COMP_RELEASE_ALPHA_TAB[3];
extern const float VEK_CPDP_PVT_SURROUND_COMPRESSOR_T_MIN_DB;
extern const float VEK_CPDP_PVT_SURROUND_COMPRESSOR_T_MAX_DB;
extern const float VEK_CPDP_PVT_SURROUND_COMPRESSOR_RECIP_DIFF_T_MIN_MAX_DB;
extern const float VEK_CPDP_PVT_SURROUND_COMPRESSOR_NOISE_GATE_RECIPROCAL_DIFF;
extern const float VEK_CPDP_PVT_SURROUND_COMPRESSOR_GAIN_MAX_DB;

#ifdef __cplusplus
}
#endif

#endif /* VEK_SURROUND_COMPRESSOR_H */
