/* Dialogue enhancer: the interface the processing core drives.
 * Internal interface of the library, usable from C. */
#ifndef VEK_DIALOGUE_ENHANCER_H
#define VEK_DIALOGUE_ENHANCER_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vek_cpdp_de_state vek_cpdp_de_state;

/* 20799 bytes, 31 of them alignment slack. */
uint64_t VEK_CPDP_PVT_de_query_memory(void);
/* State at the first 32-byte boundary of memory, for the band-table rate. */
vek_cpdp_de_state* VEK_CPDP_PVT_de_init(uint32_t sample_rate, void* memory);
/* Running values back to their initial values; the rate set-up stays. */
void VEK_CPDP_PVT_de_clear(vek_cpdp_de_state* state);
void VEK_CPDP_PVT_de_process(vek_cpdp_de_state* state, int32_t amount, const float* speech_confidence,
                             const float* second_confidence, vek_cpdp_partition_levels* levels,
                             vek_cpdp_partition_levels* gains, float* dialogue_gains_out, int32_t* gain_report,
                             float ducking, float level_offset);

#ifdef __cplusplus
}
#endif

#endif /* VEK_DIALOGUE_ENHANCER_H */
