/* Intelligent equalizer: steers the spectral balance of the programme toward
 * a target curve (the preset, made from the user's band targets). Per block
 * it smooths the played linear loudness spectrum, compares its shape with the
 * curve, and adds a smoothed loudness gain (quarter norm_log_sone steps) to
 * every entry's gain vector. The band smoother, a normalised window across
 * partitions, serves the leveler too. Caller memory; nothing allocates or
 * fails. Internal interface of the library, usable from C. */
#ifndef VEK_INTELLIGENT_EQ_H
#define VEK_INTELLIGENT_EQ_H

#include <stdint.h>

#include "vek/loudness_model.h"
#include "vek/loudness_statistics.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ieq_state {
  float* spectrum; /* A, the smoothed linear loudness spectrum */
  float* gain;     /* B, the smoothed gain */
} ieq_state;

typedef struct ieq_tuning {
  const float* weight; /* w0 per partition: how far event weight slows a rising gain */
  const float* rise;   /* c_b per partition: the spectrum's pole while it grows */
  float fall;          /* k: the spectrum's pole while it shrinks */
} ieq_tuning;

typedef struct band_smoother {
  const float* taps;  /* c[0..T-1], c[0] the centre */
  const float* scale; /* s per partition */
  uint32_t tap_count; /* T */
} band_smoother;

/* The target curve: partition values summing to 16, their shape measure's
 * total and a zero word. */
typedef struct ieq_preset {
  float* curve;
  float total;
  uint32_t reserved;
} ieq_preset;

/* The shape measure's weight per partition. */
extern const float VEK_CPDP_PVT_A_IEQ_WEIGHTS[20];
extern const ieq_tuning VEK_CPDP_PVT_IEQ_TUNING_48K, VEK_CPDP_PVT_IEQ_TUNING_44K, VEK_CPDP_PVT_IEQ_TUNING_32K;
/* The nine-point window, normalised at every partition of 20 and of 19. */
extern const band_smoother VEK_CPDP_PVT_BAND_SMOOTHER_20, VEK_CPDP_PVT_BAND_SMOOTHER_19;

/* partitions 8 + 29 bytes. */
uint64_t VEK_CPDP_PVT_intelligent_eq_query_memory(uint32_t partitions);
ieq_state* VEK_CPDP_PVT_intelligent_eq_init(uint32_t partitions, void* memory);
void VEK_CPDP_PVT_ieq_reset(ieq_state* state, uint32_t partitions);
/* One block on the combined entry; apply = 0 updates the smoothed gain only.
 * reset restarts the spectrum and takes the gain at its target, as direct
 * does alone. o: the level offset of the AGC estimate, a: the amount,
 * beta: the gain's pole, w: the event weight, d: the depth. report (or
 * null) accumulates the added gain in 1/16 dB. */
void VEK_CPDP_PVT_intelligent_eq_process(ieq_state* state, const ieq_tuning* tuning, const band_smoother* smoother,
                                         const ieq_preset* preset, const agc_entry* combined_estimate,
                                         uint32_t partitions, uint32_t channels, uint32_t apply, uint32_t reset,
                                         uint32_t direct, sone_buffer* loudness, int32_t* report, float o, float a,
                                         float beta, float w, float d);
/* A symmetric window over n partitions, truncated at the ends, scaled per
 * partition and floored at -1. */
void VEK_CPDP_PVT_band_smoother_process(const band_smoother* smoother, const float* in, uint32_t n, float* out);
/* The shape measure of a non-negative spectrum: the weighted spectrum with a
 * floor from the spectrum's energy-weighted level, and its total / 16. */
void VEK_CPDP_PVT_ieq_calc_loudness(float* out, float* total, const float* in, uint32_t n);

/* partitions 4 + 26 bytes. */
uint64_t VEK_CPDP_PVT_volume_and_ieq_preset_query_memory(uint32_t partitions);
/* The curve of the band targets (norm_log, one per partition). */
ieq_preset* VEK_CPDP_PVT_volume_and_ieq_preset_init_generate(const float* targets, uint32_t partitions,
                                                             void* memory);
ieq_preset* VEK_CPDP_PVT_volume_and_ieq_preset_init_copy(const ieq_preset* source, uint32_t partitions,
                                                         void* memory);

#ifdef __cplusplus
}
#endif

#endif /* VEK_INTELLIGENT_EQ_H */
