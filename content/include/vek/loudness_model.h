/* Loudness model: per-partition excitations (norm_log, a vek_cpdp_partition_levels
 * record) to specific loudness per partition and one wide-band loudness per
 * channel (norm_log_sone), with attack and release smoothing of the
 * excitation over time, and back. Internal interface of the library, usable
 * from C. Every vector holds at least 7 values (the transforms always cover
 * partitions 0..6) and at most 20 are used. */
#ifndef VEK_LOUDNESS_MODEL_H
#define VEK_LOUDNESS_MODEL_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One smoothing set: the new excitation is the largest of -1.0, the previous
 * one plus previous_step (the fastest fall), the new one plus input_step, and
 * the blend of the two with the rise or the fall weights. */
typedef struct ldn_smoothing_set {
  float previous_step;
  float input_step;
  float rise_previous, rise_input;
  float fall_previous, fall_input;
} ldn_smoothing_set;

/* The fast set serves rises of more than 10 dB, the normal set the rest. */
typedef struct ldn_smoothing_params {
  const ldn_smoothing_set* fast;
  const ldn_smoothing_set* normal;
} ldn_smoothing_params;

/* The sets of the 48, 44.1 and 32 kHz rate families. */
extern const ldn_smoothing_set VEK_CPDP_PVT_A_LDN_SMOOTHING_FAST_48K, VEK_CPDP_PVT_A_LDN_SMOOTHING_NORMAL_48K;
extern const ldn_smoothing_set VEK_CPDP_PVT_A_LDN_SMOOTHING_FAST_44K, VEK_CPDP_PVT_A_LDN_SMOOTHING_NORMAL_44K;
extern const ldn_smoothing_set VEK_CPDP_PVT_A_LDN_SMOOTHING_FAST_32K, VEK_CPDP_PVT_A_LDN_SMOOTHING_NORMAL_32K;
extern const ldn_smoothing_params VEK_CPDP_PVT_LDN_SMOOTHING_48K, VEK_CPDP_PVT_LDN_SMOOTHING_44K,
    VEK_CPDP_PVT_LDN_SMOOTHING_32K;

/* Threshold in quiet per table (norm_log), the tables' point counts for the
 * inverse transform, the specific loudness tables (norm_log_sone at excitation
 * steps of 0.05 above the threshold, the last value repeated), their inverse
 * differences 0.05 / (T[i + 1] - T[i]) and the average excitation profile. */
extern const float VEK_CPDP_PVT_A_LDN_THRESHOLD_IN_QUIET[8];
extern const uint32_t VEK_CPDP_PVT_A_LDN_NUM_SL_TABLE_VALS[8];
extern const float* const VEK_CPDP_PVT_AP_LDN_SL_TABLE_PTRS[8];
extern const float* const VEK_CPDP_PVT_AP_LDN_SL_INV_DIFFS[8];
extern const float VEK_CPDP_PVT_A_LDN_PF_AVG_EX_DB[20];

/* Excitation state: one vector per channel, each 32-byte aligned; the vector
 * pointers follow the record. Starts at -1.0. */
typedef struct loudness_state {
  uint32_t channels;
  uint32_t partitions;
} loudness_state;

/* Per channel: the specific loudness vector and the wide-band loudness. */
typedef struct sone_entry {
  float* specific;
  float wide_band;
} sone_entry;

/* The model's output: per channel a 20-value gain vector, cleared at every
 * block for the leveler to add its partition gains into, and an entry. */
typedef struct sone_buffer {
  float** gains;
  sone_entry* entries;
} sone_buffer;

/* (4 partitions + 31) channels + 8 channels + 22 bytes. */
uint64_t VEK_CPDP_PVT_loudness_query_memory(uint32_t channels, uint32_t partitions);
/* State at the first 8-byte boundary of memory, every vector at -1.0. */
loudness_state* VEK_CPDP_PVT_loudness_init(uint32_t channels, uint32_t partitions, void* memory);

/* 8 partitions + 16 channels + (8 partitions + 62) channels + 14 bytes, for
 * 19 or 20 partitions. */
uint64_t VEK_CPDP_PVT_sone_buffer_query_memory(uint32_t channels, uint32_t partitions);
/* Lays out the record's arrays and vectors (20 values each, 32-byte aligned)
 * in memory. */
void VEK_CPDP_PVT_sone_buffer_init(sone_buffer* record, uint32_t channels, uint32_t partitions, void* memory);
/* A single-channel sone buffer: one vector of partitions floats, 4 partitions
 * + 31 bytes; init points the entry's vector at memory rounded up to 32. */
uint64_t VEK_CPDP_PVT_sone_buffer_channel_query_memory(uint32_t partitions);
void VEK_CPDP_PVT_sone_buffer_channel_init(sone_entry* entry, void* memory);

/* One block: per channel the state follows the excitation (or becomes it
 * when reset is set), then the channel's specific and wide-band loudness are
 * written from the state and its gain vector is cleared. */
void VEK_CPDP_PVT_loudness_process(loudness_state* state, const ldn_smoothing_params* parameters, uint32_t reset,
                                   const vek_cpdp_partition_levels* excitation, sone_buffer* output);

/* Raises partition 0 to -0.25, 1 to -0.3, 2 and 3 to -0.35 and the rest up to
 * the count to -0.4 (partitions 0..6 always). */
void VEK_CPDP_PVT_ldn_set_min_ex_c(uint32_t partitions, float* excitation);
/* Specific loudness of each partition (0..6 always, table 7 from 7 on). */
void VEK_CPDP_PVT_ldn_specific_loudness_transform(uint32_t partitions, const float* excitation, float* specific);
/* Specific loudness of one excitation by table k in 0..7: -0.9999999 at or
 * below the table's threshold, the table's last value from 1.0 up. */
float VEK_CPDP_PVT_ldn_calc_specific_loudness(uint32_t k, float excitation);
/* Wide-band loudness of at most 20 partitions, after a spectral spreading of
 * the excitation; specific holds the partitions' own specific loudness. */
float VEK_CPDP_PVT_ldn_wb_loudness_transform(uint32_t partitions, const float* excitation, const float* specific);
/* The inverse of the specific loudness transform, limited to +-0.9999999. */
void VEK_CPDP_PVT_ldn_excitation_transform(uint32_t partitions, const float* specific, float* excitation);

#ifdef __cplusplus
}
#endif

#endif /* VEK_LOUDNESS_MODEL_H */
