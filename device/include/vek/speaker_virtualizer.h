/* Speaker virtualizer: coefficient sets, the crosstalk stage and the per-group
 * driver. Internal interface of the library, usable from C. */
#ifndef VEK_SPEAKER_VIRTUALIZER_H
#define VEK_SPEAKER_VIRTUALIZER_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One symmetric coefficient set of the speaker virtualizer filter. */
typedef struct sv_coefs {
  zyl_cplx* coef_xx;
  zyl_cplx* coef_xy;
  zyl_cplx* coef_yx;
  zyl_cplx* coef_yy;
  float* partition_smooth_coef;
  uint32_t cutoff_band;
  uint32_t cutoff_partition;
} sv_coefs;

/* Per channel pair: smoothed mid and side power per partition. */
typedef struct sv_state {
  float* mid_level;
  float* side_level;
} sv_state;

/* Crosstalk-cancelling stage of the front pair. */
typedef struct asv_state {
  uint32_t angle;
  uint32_t sample_rate;
  uint32_t group_count;
  const float* crosstalk_matrix;
  const float* speaker_matrix;
  const float* front_eq;
  float centre_split;
  float level_smoothing;
  float rate_constant;
  float* input_power;
  float* crosstalk_power;
  float* ear_power;
} asv_state;

/* The per-group driver's record (five in the core state). set_memory[i] and
 * interpolated_memory each hold VEK_CPDP_PVT_sv_coefs_query_memory(77, 20, 1)
 * bytes; the driver builds its sets there. */
typedef struct sv_channel_group_state {
  uint64_t handle; /* the group's sv_state */
  int32_t speaker_angle;
  int32_t virtual_angle;
  void* set_memory[13];
  void* interpolated_memory;
  sv_coefs* sets[13];
  sv_coefs* interpolated;
  uint32_t mode_flag; /* the band exponent table was given */
  float angle_grid[13];
} sv_channel_group_state;

uint64_t VEK_CPDP_PVT_sv_coefs_query_memory(uint32_t band_count, uint32_t partition_count, int32_t symmetric);
sv_coefs* VEK_CPDP_PVT_sv_coefs_init(uint32_t band_count, uint32_t partition_count, void* memory);
sv_coefs* VEK_CPDP_PVT_sv_coefs_gen(uint32_t band_count, uint32_t partition_count, const float* band_norm_freq,
                                    const uint32_t* band_freq_hz, const uint32_t* partition_end,
                                    uint32_t sample_rate, const int32_t angles[2], uint64_t reserved,
                                    const float* band_exponent, void* memory);
/* The cutoff band (bands from it up are not filtered) and the 1-based
 * partition holding the band below it, for any band and partition count. */
void VEK_CPDP_PVT_sv_get_cutoff_bins(const uint32_t* band_freq_hz, uint32_t band_count, const uint32_t* partition_end,
                                     uint32_t partition_count, int32_t speaker_angle, uint32_t* cutoff_band,
                                     uint32_t* cutoff_partition);

int64_t VEK_CPDP_PVT_sv_query_memory(uint32_t partition_count);
uint64_t VEK_CPDP_PVT_sv_query_scratch(uint32_t band_count, uint32_t partition_count);
sv_state* VEK_CPDP_PVT_sv_init(uint32_t partition_count, void* memory);
sv_state* VEK_CPDP_PVT_sv_clear_center_state(sv_state* state, uint32_t partition_count);
/* Filters slot_count slots of a channel pair in place with a set, keeping the
 * centre component out of the filter; reserved is ignored. Scratch holds
 * VEK_CPDP_PVT_sv_query_scratch(77, 20) bytes. */
void VEK_CPDP_PVT_sv_process(sv_state* state, zyl_cplx** x_slots, zyl_cplx** y_slots, const sv_coefs* coefs,
                             const uint32_t* partition_end, uint32_t start_band, uint32_t slot_count,
                             uint64_t reserved, void* scratch);

uint64_t VEK_CPDP_PVT_asv_query_memory(uint32_t groups);
uint64_t VEK_CPDP_PVT_asv_query_scratch(void);
asv_state* VEK_CPDP_PVT_asv_init(uint32_t groups, uint32_t sample_rate, uint32_t angle, void* memory);
void VEK_CPDP_PVT_asv_reset(asv_state* state, uint32_t groups);
void VEK_CPDP_PVT_asv_update(asv_state* state, uint32_t sample_rate, uint32_t angle);
void VEK_CPDP_PVT_asv_direction_eq(asv_state* state, clvec_buffer* main, clvec_buffer* side);
void VEK_CPDP_PVT_asv_process(asv_state* state, clvec_buffer* main, const clvec_buffer* side, uint32_t start_band,
                              const uint32_t* partition_ends);

void vek_speaker_virtualizer_process_channel(sv_channel_group_state* group, zyl_cplx** in, zyl_cplx** out,
                                             uint32_t count, const uint32_t* band_freq_hz,
                                             const uint32_t* partition_ends, uint32_t band_rate,
                                             int32_t virtual_angle, int32_t speaker_angle, uint32_t pass_value,
                                             const float* band_exponent, void* pass_pointer, float amount);

#ifdef __cplusplus
}
#endif

#endif /* VEK_SPEAKER_VIRTUALIZER_H */
