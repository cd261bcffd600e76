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

#ifdef __cplusplus
}
#endif

#endif /* VEK_DOWNMIX_H */
