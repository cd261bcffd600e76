/* Gain calculation: the leveler's and equalizer's loudness gains (quarter
 * norm_log_sone steps per partition) turned into level gains (norm_log) on
 * the smoothed excitation of each channel, with the channels' overshoot of
 * the combined target, a masking correction and a common offset. Internal
 * interface of the library, usable from C. */
#ifndef VEK_GAIN_CALC_H
#define VEK_GAIN_CALC_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The smoothed excitation per channel (-1.0 after init), each vector 32-byte
 * aligned in the caller's memory. */
typedef struct gain_calc_state {
  float** excitations;
} gain_calc_state;

/* channels (4 partitions + 39) + 22 bytes. */
uint64_t VEK_CPDP_PVT_gain_calc_query_memory(uint32_t channels, uint32_t partitions);
gain_calc_state* VEK_CPDP_PVT_gain_calc_init(uint32_t channels, uint32_t partitions, void* memory);

/* One block. The channel and partition counts are gain set B's; loudness_gains
 * holds one vector per channel and the combination's after them; weights are
 * the leveler's coupling weights, 20 per channel, read with two or more
 * channels. The level gain is added to A and B and, in 1/16 dB, to
 * channel0_report when it is not null. */
void VEK_CPDP_PVT_gain_calc_process(gain_calc_state* state, const float* smoothing_table,
                                    const vek_cpdp_partition_levels* excitation, float* const* loudness_gains,
                                    const float* weights, uint32_t copy, vek_cpdp_partition_levels* gains_a,
                                    vek_cpdp_partition_levels* gains_b, int32_t* channel0_report,
                                    float target_offset, float gain_offset, float loudness_offset, float masking);

/* Smooths state toward input per partition with six coefficients a
 * partition (the first six for all when shared), the fast ones where the
 * input rises above the state by more than rise_threshold; copy takes the
 * input as it is. */
void VEK_CPDP_PVT_ldn_smoothing_process(const float* input, uint32_t partitions, int32_t copy, int32_t shared,
                                        const float* fast_table, const float* table, float* state,
                                        float rise_threshold);
/* The excitation whose specific loudness is that of excitation moved by
 * 4 G + loudness_offset, lowered by what falls below the floor, plus
 * target_offset. */
void gain_calc_compute_target_excitations(const float* excitation, const float* loudness_gain, uint32_t partitions,
                                          float* target, float loudness_offset, float target_offset);
/* The masking correction of the partitions from 12 on for an amount <= 0. */
void VEK_CPDP_PVT_gain_calc_masking_correction(uint32_t partitions, float* out, float masking);
/* Multiplies every band of every slot of every channel by gain. */
void VEK_CPDP_PVT_gain_clvec_process_inplace(clvec_buffer* buffer, float gain);

#ifdef __cplusplus
}
#endif

#endif /* VEK_GAIN_CALC_H */
