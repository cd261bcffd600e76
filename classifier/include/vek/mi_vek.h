/* The content classifier's steering layer: it runs the classifier library
 * on every block and maps its smoothed confidences to the seven steering
 * weights of the core. Internal interface, usable from C. */
#ifndef VEK_MI_VEK_H
#define VEK_MI_VEK_H

#include <stdint.h>

#include "vek/milib.h"
#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parameters of the steering layer's init. */
typedef struct mi_vek_init_params {
  uint64_t sample_rate; /* band-table rate */
  uint32_t reserved;    /* 12 */
  float initial_gain;   /* 1.0 */
  uint32_t input_shift; /* 1 */
  uint32_t binaural;
} mi_vek_init_params;

/* The seven steering weights handed to the core each block. */
typedef struct mi_vek_steering_weights {
  float w[7];
} mi_vek_steering_weights;

/* Confidence smoothing and weight mapping record (36 words). */
typedef struct mi_vek_mapping {
  float m[8];
  float smoothing;
  float eq_fall, eq_rise, eq_state;
  float profile_fall, profile_rise, profile_state;
  float leveler_hold_slope, leveler_hold_intercept;
  float event_level;
  float event_coef, event_state;
  int32_t leveler_hold_counter;
  uint32_t leveler_event;
  float binaural_hold_slope, binaural_hold_intercept;
  int32_t binaural_hold_counter;
  uint32_t binaural_flag;
  uint32_t binaural_machine;
  float binaural_coef, binaural_state;
  float virtualizer_coef, virtualizer_state;
  uint32_t de_amount;
  uint32_t startup_count, startup_length;
  float startup_ramp, ramp_step;
} mi_vek_mapping;

/* The steering layer's record, at the first 32-byte boundary of its memory;
 * the library's memory begins 239 bytes into that memory. */
typedef struct mi_vek_state {
  uint32_t classifier_enable;
  uint32_t binaural_enable;
  float gain;
  uint16_t input_shift;
  float pregain;
  zyl_milib_handle* handle;
  uint32_t reserved[7];
  mi_vek_mapping mapping;
} mi_vek_state;

#define VEK_MI_VEK_RECORD_BYTES 239u /* record and its alignment slack */
#define VEK_MI_VEK_COPY_BYTES 7838u  /* the scaled input copy of 3 channels x 4 slots x 77 bands */

uint64_t VEK_CPDP_PVT_mi_vek_query_memory(uint32_t binaural);
uint64_t VEK_CPDP_PVT_mi_vek_query_scratch(uint32_t binaural);
/* Lays the record out and opens the library behind it; the library's switches
 * reach it with the first mi_vek_set_enable that changes them. */
mi_vek_state* VEK_CPDP_PVT_mi_vek_init(const mi_vek_init_params* params, void* memory);
void VEK_CPDP_PVT_mi_vek_set_enable(mi_vek_state* state, uint32_t classifier, uint32_t binaural);
/* pregain in norm_log units; an attenuating pregain is undone on the binaural input copy. */
void VEK_CPDP_PVT_mi_vek_set_pregain(mi_vek_state* state, float pregain);
void VEK_CPDP_PVT_mi_vek_set_de_amount(mi_vek_state* state, uint32_t amount);
void VEK_CPDP_PVT_mi_vek_close(mi_vek_state* state);
/* Per-rate constants and initial values of the mapping record. */
void VEK_CPDP_PVT_mi_vek_mapping_init(uint64_t rate, mi_vek_mapping* mapping);
/* Back to the initial values: the classifier part, the binaural part or both. */
void VEK_CPDP_PVT_mi_vek_mapping_reset(mi_vek_mapping* mapping, uint32_t reset_classifier, uint32_t reset_binaural);
void VEK_CPDP_PVT_mi_vek_smooth_confidence(mi_vek_mapping* mapping, const zyl_milib_confidences* confidences);

/* The weights, each one step of its smoother or machine. */
float VEK_CPDP_PVT_get_deq_event_weight(mi_vek_mapping* mapping);
float VEK_CPDP_PVT_get_qz_event_weight(mi_vek_mapping* mapping);
float VEK_CPDP_PVT_get_qz_noise_weight(const mi_vek_mapping* mapping);
float VEK_CPDP_PVT_get_adaptive_profile_weight(mi_vek_mapping* mapping);
float VEK_CPDP_PVT_get_adaptive_virtualizer_amount_event_weight(mi_vek_mapping* mapping);
float VEK_CPDP_PVT_get_binaural_event_weight(mi_vek_mapping* mapping);
float VEK_CPDP_PVT_get_ge_speech_confidence(const mi_vek_mapping* mapping);
float VEK_CPDP_PVT_get_ge_music_confidence(const mi_vek_mapping* mapping);
float VEK_CPDP_PVT_get_scle_music_confidence(const mi_vek_mapping* mapping);
float VEK_CPDP_PVT_mi_vek_get_binaural_virtualizer_amount(mi_vek_mapping* mapping);

/* One block of 4 slots: the defaults when both switches are off, else the
 * weights from the library's confidences; returns the library's result. */
uint32_t VEK_CPDP_PVT_mi_vek_process(mi_vek_state* state, const clvec_buffer* input, mi_vek_steering_weights* out,
                                     void* scratch);

#ifdef __cplusplus
}
#endif

#endif /* VEK_MI_VEK_H */
