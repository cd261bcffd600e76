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
