/* Band gain application: per-channel partition gains (norm_log), limited
 * against a reference record and offset, applied to the hybrid bands of a
 * band buffer in place. Internal interface of the library, usable from C. */
#ifndef VEK_BAND_GAINS_H
#define VEK_BAND_GAINS_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* norm_log gain to the log2 of an amplitude factor, as the band gains round it
 * (the float 0x41ACBE00). */
#define VEK_LEGQ_LOG2_PER_NORM_LOG 21.5927734375f

/* The whole step. The reference record's channel count n and partition count m
 * govern: the first n gain vectors are limited and offset in place
 * (VEK_CPDP_PVT_legq_clip_gains); then buffer channel k, when map[k] < n,
 * gets gain channel map[k]'s factors in partition b's bands, from
 * partition_ends[b - 1] (0 for b = 0) up to partition_ends[b]. Bands from
 * partition_ends[m - 1] on keep their values. The buffer has four slots. */
void VEK_CPDP_PVT_legq_process(const vek_cpdp_partition_levels* reference, vek_cpdp_partition_levels* gains,
                               const uint32_t* channel_map, const uint32_t* partition_ends, clvec_buffer* buffer,
                               float offset, float threshold);

/* In each partition b < m, when the largest reference value over the n
 * channels exceeds the threshold, every channel's gain is lowered by the excess
 * and limited to [-1, 1]; then offset is added to every gain (not limited). */
void VEK_CPDP_PVT_legq_clip_gains(float* const* reference, float* const* gains, uint32_t n, uint32_t m,
                                  float threshold, float offset);

/* out[i] = 2^(21.5927734375 gains[i]) by the fast 2^x; returns 0. */
int32_t VEK_CPDP_PVT_legq_get_linear_gain(uint32_t count, const float* gains, float* out);

/* One buffer channel's four slots: each value of partition b's bands times
 * linear[b], real and imaginary parts limited to [-1, 1] apart. form selects
 * between two loop forms of the same result; both are one loop here. */
void VEK_CPDP_PVT_legq_apply_hcqmf_scale_gain_inplace_4(zyl_cplx* const slots[4], const float* linear, uint32_t m,
                                                        const uint32_t* partition_ends, int32_t form);

#ifdef __cplusplus
}
#endif

#endif /* VEK_BAND_GAINS_H */
