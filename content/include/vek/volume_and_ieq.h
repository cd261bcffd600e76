/* Volume leveler and intelligent equalizer: the interface the processing core
 * drives. Internal interface of the library, usable from C. */
#ifndef VEK_VOLUME_AND_IEQ_H
#define VEK_VOLUME_AND_IEQ_H

#include <stdint.h>

#include "vek/band_gains.h" /* VEK_CPDP_PVT_legq_process, applied after the leveler */
#include "vek/intelligent_eq.h" /* ieq_preset and its generation from the band targets */
#include "vek/vek_cpdp_types.h"
#include "vek/volume_and_ieq_module.h" /* the module the entry drives */

#ifdef __cplusplus
extern "C" {
#endif

/* A caller's custom DRC profile, 17 signed words: reference level (dB),
 * boost segment count, two boost thresholds with their gains, the null
 * band's edges, cut segment count, two cut thresholds with their gains,
 * attack, release, fast attack and fast release times (ms). */
typedef struct vek_cpdp_custom_drc_params {
  int32_t words[17];
} vek_cpdp_custom_drc_params;

struct vek_cpdp_sysgains_params;
struct vek_cpdp_leveler_settings;

/* The AGC's and the leveler's built-in profiles, one per leveler amount. */
extern const vek_cpdp_drc_profile VEK_CPDP_PVT_A_VEK_CPDP_AGC_COMP[11], VEK_CPDP_PVT_A_VEK_CPDP_LVL_DRC_COMP[11];

/* 1 when the counts are not negative and the used thresholds are ordered,
 * P4 < P2 < P6 <= P7 < P9 < P11; else 0 (the profile is refused). */
uint32_t VEK_CPDP_PVT_vek_cpdp_check_drc_params(const vek_cpdp_custom_drc_params* params);
/* A checked custom profile as a DRC profile, its six smoothing coefficients
 * (time_base: -(blocks per second) 10.24 / ln 2) and its reference level. */
void VEK_CPDP_PVT_vek_cpdp_convert_drc_params(const vek_cpdp_custom_drc_params* params, vek_cpdp_drc_profile* out,
                                              vek_cpdp_drc_time_coefficients* times, float* reference,
                                              float time_base);
/* Moves the settings' smoothed input target toward target by at most step,
 * or to it at once on reset. */
void VEK_CPDP_PVT_vek_cpdp_input_target_level_smoother(struct vek_cpdp_leveler_settings* settings, uint32_t reset,
                                                       float target, float step);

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
