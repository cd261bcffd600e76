/* Content classifier: its steering layer and the library calls the processing
 * core makes. Internal interface of the library, usable from C. */
#ifndef VEK_MI_VEK_H
#define VEK_MI_VEK_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The classifier library's configuration: 39 words, the last a float. */
typedef struct zyl_milib_init_configuration {
  uint32_t sample_rate_index, block_size, clip_length, mode, input_domain, downmix_mode, pcm_channels,
      band_count, frame_skip, first_clip_frame, sben_enable, sbpp_enable, sbsc_enable, mfcc_enable, resi_enable,
      zcr_enable, acorr_enable, chroma_enable, spec_flux_enable, reserved_enable, reserved_word,
      long_rhythm_enable, lfra_enable, hfra_enable, clip_weights_enable, icsc_enable, rap_enable,
      update_interval, classifier_decimation, model0_enable, model1_enable, model2_enable, model3_enable,
      model4_enable, binaural_enable, music_refine_enable, extra_scratch_enable, classifier_flag;
  float gate_level;
} zyl_milib_init_configuration;

typedef struct zyl_milib_handle zyl_milib_handle;

/* 0 when the configuration is acceptable, else an error code. */
uint32_t mi_check_init_configuration(const zyl_milib_init_configuration* config);
uint64_t VEK_CPDP_PVT_mi_internal_query_memory(const zyl_milib_init_configuration* config);
uint64_t VEK_CPDP_PVT_mi_internal_query_scratch(const zyl_milib_init_configuration* config);
/* Fills the defaults of a mode; mode 3 is the steering layer's configuration. */
void VEK_CPDP_PVT_zyl_milib_get_default_init(uint32_t mode, uint64_t sample_rate, uint32_t binaural,
                                             zyl_milib_init_configuration* config);
/* Resets the library's running state (features, spectrum, classifier). */
void VEK_CPDP_PVT_zyl_milib_reset(zyl_milib_handle* handle, uint32_t legacy, uint32_t binaural);
/* Zeroes the library's sub-states and its handle; frees nothing. */
void VEK_CPDP_PVT_zyl_milib_close(zyl_milib_handle* handle);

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

#define VEK_MI_VEK_RECORD_BYTES 239u  /* record and its alignment slack */
#define VEK_MI_LIBRARY_HANDLE_BYTES 191u

uint64_t VEK_CPDP_PVT_mi_vek_query_memory(uint32_t binaural);
uint64_t VEK_CPDP_PVT_mi_vek_query_scratch(uint32_t binaural);
mi_vek_state* VEK_CPDP_PVT_mi_vek_init(const mi_vek_init_params* params, void* memory);
void VEK_CPDP_PVT_mi_vek_set_enable(mi_vek_state* state, uint32_t classifier, uint32_t binaural);
void VEK_CPDP_PVT_mi_vek_set_pregain(mi_vek_state* state, float pregain);
void VEK_CPDP_PVT_mi_vek_set_de_amount(mi_vek_state* state, uint32_t amount);
/* Per-rate constants and initial values of the mapping record. */
void VEK_CPDP_PVT_mi_vek_mapping_init(uint64_t rate, mi_vek_mapping* mapping);
uint32_t VEK_CPDP_PVT_mi_vek_process(mi_vek_state* state, const clvec_buffer* input, mi_vek_steering_weights* out,
                                     void* scratch);

#ifdef __cplusplus
}
#endif

#endif /* VEK_MI_VEK_H */
