/* Simple downmixer and channel pair shuffle.
 * Internal interface of the library, usable from C. */
#ifndef VEK_DOWNMIX_H
#define VEK_DOWNMIX_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* a' = g(a + b), b' = g(a - b) on channels 0 and 1, g = 0.707000732. */
void VEK_CPDP_PVT_shuffle_process_inplace(clvec_buffer* buffer);

/* Converts the buffer in place to target_channels channels of which
 * target_heights are heights and stores the new channel count. */
clvec_buffer* VEK_CPDP_PVT_simple_downmixer_process(clvec_buffer* buffer, uint32_t target_channels, uint32_t mode,
                                                    uint32_t source_heights, uint32_t target_heights, void* scratch,
                                                    float centre_mix, float surround_mix, float cross_mix,
                                                    float lfe_mix);

/* a' = m00 a + m01 b, b' = m10 a + m11 b over count values, in place; returns a. */
zyl_cplx* VEK_CPDP_PVT_ZYLcand_CLCLmixCLCLSSSSU_inplace(zyl_cplx* a, zyl_cplx* b, uint32_t count, float m00,
                                                        float m01, float m10, float m11);

/* Scratch bytes of the downmixer for a band count, for any alignment of the scratch. */
uint64_t VEK_CPDP_PVT_simple_downmixer_query_scratch(uint32_t bands);

/* Folds the four heights (front pair, rear pair) into L, R, Ls, Rs over count
 * values; mode 2 is the matrix-compatible variant. */
void simple_downmixer_X14toX1(zyl_cplx* left, zyl_cplx* right, zyl_cplx* left_surround, zyl_cplx* right_surround,
                              const zyl_cplx* front_left_height, const zyl_cplx* front_right_height,
                              const zyl_cplx* rear_left_height, const zyl_cplx* rear_right_height, int32_t mode,
                              uint32_t count);

/* Copies the surround pair into the back pair, then zeroes the surround pair. */
void simple_downmixer_51to71(zyl_cplx* surround_left, zyl_cplx* surround_right, zyl_cplx* back_left,
                             zyl_cplx* back_right, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif /* VEK_DOWNMIX_H */
