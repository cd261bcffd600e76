/* Auditory scene analysis of the volume leveler: the event detector (when the
 * audio changes in a way a listener hears as a new event), the reset detector
 * (when the leveler's statistics should start again) and the noise detector
 * (how much of the programme is steady background noise), with the loudness
 * smoothing, linear-sone and mean-sone operations they share. Levels are
 * norm_log excitations, specific loudness norm_log_sone. Every state lives in
 * caller memory; nothing allocates or fails. Internal interface of the
 * library, usable from C.
 *
 * A process call's partition count is at most the count its state was laid
 * out for, and at most 20; partition rows are 20 floats long. */
#ifndef VEK_SCENE_ANALYSIS_H
#define VEK_SCENE_ANALYSIS_H

#include <stdint.h>

#include "vek/loudness_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The specific loudness to which the loudest partition is referred. */
#define VEK_CPDP_PVT_ASA_EVENT_MAXSL 0.5688925f

/* The smoothing of the scene analysis has the loudness model's six words:
 * peak decay, input offset, rise pole {old, new}, fall pole {old, new}. */
typedef ldn_smoothing_set asa_smoothing_params;

/* ---- Event detector ---- */

typedef struct asa_event_params {
  const asa_smoothing_params* smoothing;
  float skewness_pole;
  float event_decay;
  float event_floor;      /* flux at or below it: no event */
  float event_ceiling;    /* flux above it: a full event */
  float slope_mantissa;   /* slope = mantissa 2^exponent = 1 / (ceiling - floor) */
  uint32_t slope_exponent;
} asa_event_params;

typedef struct asa_event_state {
  float weight_a, weight_b;
  float* smoothed_loudness; /* partitions values, starts at -1.0 */
  float* previous_sone;     /* partitions values, starts at 0 */
  float scaled_skewness;    /* the skewness factor times the event scale */
  float smoothed_skewness;
} asa_event_state;

typedef struct asa_event_out {
  uint32_t b_rising;
  float weight_a;
  float weight_b;
  uint32_t a_rising;
  float skewness_factor; /* 0 for a peaky spectrum .. 1 for a flat one */
  float strength_a;      /* e_A, the event strength of this block */
} asa_event_out;

/* 8 partitions + 101 bytes. */
uint64_t VEK_CPDP_PVT_asa_event_query_memory(uint32_t partitions);
asa_event_state* VEK_CPDP_PVT_asa_event_init(uint32_t partitions, void* memory);
/* One block on the combined channel's excitation. */
void VEK_CPDP_PVT_asa_event_process(asa_event_state* state, const asa_event_params* params, const float* excitation,
                                    uint32_t partitions, int32_t reset, asa_event_out* out, float event_scale,
                                    float hold);

/* s follows x over 20 values: the larger of a decaying peak and a rise or
 * fall blend; on reset s = x. */
void asa_ldn_smoothing_process(const float x[20], int32_t reset, const asa_smoothing_params* params, float s[20]);
/* Skewness of n values divided by 18, within [-1, 1]; the mean is over 20
 * and the third moment over 19 whatever n is. 0.15 for n = 0 or equal values. */
float VEK_CPDP_PVT_asa_calculate_skewness(uint32_t n, const float* p);
/* A norm_log_sone value in linear sone, 0..1. */
float VEK_CPDP_PVT_asa_normlogsone_2sone(float v);
/* 0.05 times the sum of the linear sone of min(v, 0.5688925) over n values. */
float VEK_CPDP_PVT_asa_calculate_sldn_sone(const float* v, uint32_t n);

/* ---- Reset detector ---- */

typedef struct asa_reset_params {
  uint32_t reserved;       /* 6; not read */
  float drop_threshold;    /* summed level fall over two blocks that resets */
  float hold_pole;
  uint32_t silence_length; /* blocks */
} asa_reset_params;

typedef struct asa_reset_state {
  float* previous_levels; /* starts at -1.0 */
  float* older_levels;    /* the levels before those, starts at -1.0 */
  int32_t silence_counter;
  int32_t drop_counter;
  float hold;
} asa_reset_state;

typedef struct asa_reset_out {
  uint32_t reset;
  uint32_t silence_reached;
  uint32_t signal_after_silence;
  float hold;
} asa_reset_out;

/* 8 partitions + 101 bytes. */
uint64_t VEK_CPDP_PVT_asa_reset_query_memory(uint32_t partitions);
asa_reset_state* VEK_CPDP_PVT_asa_reset_init(const asa_reset_params* params, uint32_t partitions, void* memory);
/* One block on the combined channel's excitation; force resets at once;
 * reference is the level the silence threshold (54 dB below) refers to. */
void VEK_CPDP_PVT_asa_reset_process(asa_reset_state* state, const asa_reset_params* params, const float* levels,
                                    uint32_t partitions, int32_t force, asa_reset_out* out, float reference);

/* ---- Noise detector ---- */

typedef struct asa_noise_state {
  float* smoothed_loudness; /* partitions values, starts at -1.0 */
  float* spare;             /* partitions values, 0, not read */
  uint32_t mode;            /* 0..3 */
  int32_t mode_counter;
  int32_t quiet_counter;
  float gain;        /* g */
  float probability; /* p */
  float level_sigmoid, tilt_sigmoid;
  float low_energy, mid_energy; /* smoothed log energies of two bands */
  float smoothed_input[20];
  float noise_floor[20];
  uint32_t silence;
  float tilt;
  int32_t floor_counter;
  int32_t slow_follow_counter;
  uint32_t first_input;
  int32_t loud_counter;
  int32_t soft_counter;
  float share; /* h, the smoothed share of loud blocks */
} asa_noise_state;

typedef struct asa_noise_out {
  float weight_a; /* the event detector's weight A */
  float gain;     /* G, 1 for no noise */
  float probability;
} asa_noise_out;

/* The noise floor's start and its ceiling (specific loudness). */
extern const float VEK_CPDP_PVT_A_ASA_NOISE_FLOOR[20];

/* 8 partitions + 317 bytes. */
uint64_t VEK_CPDP_PVT_asa_noise_query_memory(uint32_t partitions);
asa_noise_state* VEK_CPDP_PVT_asa_noise_init(uint32_t partitions, void* memory);
/* One block, after the event detector of the same block. */
void VEK_CPDP_PVT_asa_noise_detect_process(const asa_event_out* events, const float* excitation, int32_t reset,
                                           uint32_t partitions, const asa_smoothing_params* smoothing,
                                           asa_noise_state* state, asa_noise_out* out);
/* The probability step: p_prev lifted toward 1 above 0.25, toward half the
 * ramp t between 0.15 and 0.25, 0 below; within [0, 1]. */
float VEK_CPDP_PVT_asa_noise_calc_attenuation_factor(float p_prev, float s, float g);
/* The noise output merged with the classifier's noise weight, in [0, 1]. */
float VEK_CPDP_PVT_calc_noise_weight_gain(const asa_noise_out* noise, float classifier_noise_weight);

/* ---- Records per rate family ---- */

extern const asa_event_params VEK_CPDP_PVT_ASA_EVENT_PARAMS_48K, VEK_CPDP_PVT_ASA_EVENT_PARAMS_44K,
    VEK_CPDP_PVT_ASA_EVENT_PARAMS_32K;
extern const asa_reset_params VEK_CPDP_PVT_ASA_RESET_PARAMS_48K, VEK_CPDP_PVT_ASA_RESET_PARAMS_44K,
    VEK_CPDP_PVT_ASA_RESET_PARAMS_32K;

#ifdef __cplusplus
}
#endif

#endif /* VEK_SCENE_ANALYSIS_H */
