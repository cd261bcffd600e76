/* Leveler and equalizer module: the volume leveler, the intelligent
 * equalizer and the volume modeler in one memory block, one scratch block and
 * one per-block driver that ends in the gain calculation. At most three
 * channels and 20 partitions. Internal interface of the library, usable
 * from C. */
#ifndef VEK_VOLUME_AND_IEQ_MODULE_H
#define VEK_VOLUME_AND_IEQ_MODULE_H

#include <stdint.h>

#include "vek/drc_profile.h"
#include "vek/gain_calc.h"
#include "vek/intelligent_eq.h"
#include "vek/leveler_drc.h"
#include "vek/loudness_model.h"
#include "vek/loudness_statistics.h"
#include "vek/scene_analysis.h"
#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Per-rate-family tuning, referenced from the core's rate record. */
typedef struct volume_and_ieq_tuning {
  const float* downmix_offsets; /* per partition, norm_log */
  const asa_reset_params* reset;
  const asa_event_params* events;
  const ldn_smoothing_params* loudness;
  const ieq_tuning* equalizer;
  const band_smoother* smoother;
  const float* gain_smoothing; /* six per partition */
  const agc_params* agc;
  const leveler_tuning* leveler;
} volume_and_ieq_tuning;

extern const volume_and_ieq_tuning VEK_CPDP_PVT_VOLUME_AND_IEQ_TUNING_48K, VEK_CPDP_PVT_VOLUME_AND_IEQ_TUNING_44K,
    VEK_CPDP_PVT_VOLUME_AND_IEQ_TUNING_32K;

/* The module's sub-states, in the caller's memory. */
typedef struct vek_cpdp_volume_and_ieq_state {
  gain_calc_state* gain_calc;
  asa_event_state* events;
  asa_reset_state* reset;
  loudness_state* loudness;
  leveler_state* leveler;
  agc_state* agc;
  ieq_state* equalizer;
  asa_noise_state* noise;
} vek_cpdp_volume_and_ieq_state;

/* Bytes the core reserves for the state and the scratch, and for the
 * equalizer preset. */
#define VEK_VOLUME_AND_IEQ_STATE_BYTES 5412u
#define VEK_VOLUME_AND_IEQ_SCRATCH_BYTES 1609u
#define VEK_IEQ_PRESET_BYTES 106u

uint32_t VEK_CPDP_PVT_volume_and_ieq_query_memory(void);
uint32_t VEK_CPDP_PVT_volume_and_ieq_query_scratch(void);
/* Every sub-state in its start condition; partitions sizes only the
 * leveler's reset. reserved is not read. */
vek_cpdp_volume_and_ieq_state* VEK_CPDP_PVT_volume_and_ieq_init(const volume_and_ieq_tuning* tuning,
                                                                uint32_t reserved, uint32_t partitions,
                                                                void* memory);
/* Empties the equalizer's two vectors and raises *flag. */
void VEK_CPDP_PVT_ieq_clear(vek_cpdp_volume_and_ieq_state* state, uint32_t* flag);

/* One block: partition gains added to gains and levels (and channel 0's, in
 * 1/16 dB, to gain_report); returns the wide-band gain for the core. */
float VEK_CPDP_PVT_volume_and_ieq_process(
    vek_cpdp_volume_and_ieq_state* state, const volume_and_ieq_tuning* tuning, const vek_cpdp_drc_profile* agc_profile,
    const vek_cpdp_drc_profile* leveler_profile, const vek_cpdp_drc_time_coefficients* times,
    const ieq_preset* preset, vek_cpdp_partition_levels* levels, vek_cpdp_partition_levels* gains,
    int32_t* gain_report, void* scratch, uint32_t equalizer_on, uint32_t modeler_on, uint32_t force_reset,
    uint32_t* silence_report, uint32_t targets_changed, float* noise_scale, float noise_weight,
    uint32_t noise_handling, uint32_t amount, float headroom, float offset, float modeler_level, float input_target,
    float output_target, float equalizer_amount, float equalizer_weight, float leveler_weight, float gain_floor);

/* The per-channel excitations (rows[c] = levels + offset + offsets[b], floored)
 * and, from two channels on, their combination as the last row. */
void VEK_CPDP_PVT_trans_downmix_process(const float* offsets, const vek_cpdp_partition_levels* in,
                                        vek_cpdp_partition_levels* out, float level_offset);
/* The volume modeler's curve. */
float VEK_CPDP_PVT_modeler_vlm_process(float x);
/* Rewrites the cut side of a profile: threshold a, ratio b, knee width c. */
void VEK_CPDP_PVT_volume_and_ieq_update_drc_cut_params(vek_cpdp_drc_profile* profile, float a, float b, float c);

#ifdef __cplusplus
}
#endif

#endif /* VEK_VOLUME_AND_IEQ_MODULE_H */
