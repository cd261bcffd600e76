/* Volume leveler and intelligent equalizer: the interface the processing core
 * drives. Internal interface of the library, usable from C. */
#ifndef VEK_VOLUME_AND_IEQ_H
#define VEK_VOLUME_AND_IEQ_H

#include <stdint.h>

#include "vek/band_gains.h" /* VEK_CPDP_PVT_legq_process, applied after the leveler */
#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Per-rate tuning of the leveler and equalizer, referenced from the core's
 * rate record: nine pointers to the tables of the band-table rate. */
typedef struct volume_and_ieq_tuning {
  const void* tables[9];
} volume_and_ieq_tuning;

/* A caller's custom DRC profile, 17 signed words. */
typedef struct vek_cpdp_custom_drc_params {
  int32_t words[17];
} vek_cpdp_custom_drc_params;

/* Leveler and equalizer state; it begins with the two 20-value band memories
 * that the core's clear zeroes. */
typedef struct vek_cpdp_volume_and_ieq_state {
  float band_memory[2][20];
  uint32_t partitions;
} vek_cpdp_volume_and_ieq_state;
typedef struct ieq_preset ieq_preset;
struct vek_cpdp_sysgains_params;
struct vek_cpdp_leveler_settings;

/* Bytes the core reserves for the state, and for the equalizer preset. */
#define VEK_VOLUME_AND_IEQ_STATE_BYTES 5412u
#define VEK_IEQ_PRESET_BYTES 106u

vek_cpdp_volume_and_ieq_state* VEK_CPDP_PVT_volume_and_ieq_init(const volume_and_ieq_tuning* tuning,
                                                                uint32_t reserved, uint32_t partitions,
                                                                void* memory);
/* Preset record built 8-byte aligned in memory from count targets (norm_log). */
ieq_preset* VEK_CPDP_PVT_volume_and_ieq_preset_init_generate(const float* targets, uint32_t partitions,
                                                             void* memory);
void vek_cpdp_volume_and_ieq_process(const struct vek_cpdp_sysgains_params* gains,
                                     struct vek_cpdp_leveler_settings* settings,
                                     vek_cpdp_volume_and_ieq_state* state, const volume_and_ieq_tuning* tuning,
                                     const ieq_preset* preset, const float* steering_weights,
                                     const uint32_t* steering_switches, float* wide_band_gain,
                                     vek_cpdp_partition_levels* levels, int32_t* gain_report, float* volume_offset,
                                     float* attenuation, void* scratch, uint32_t noise_handling,
                                     float* noise_scale, float time_base, float target_step, float extra_boost,
                                     float gain_floor);

#ifdef __cplusplus
}
#endif

#endif /* VEK_VOLUME_AND_IEQ_H */
