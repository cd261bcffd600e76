/* Lt/Rt 3D upmixer: the interface the processing core drives.
 * Internal interface of the library, usable from C. */
#ifndef VEK_LTRT3D_H
#define VEK_LTRT3D_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ltrt3d_cqmf_state ltrt3d_cqmf_state;
typedef struct ltrt3d_upmix_plan ltrt3d_upmix_plan;

/* 17025 bytes, alignment slack included. */
uint64_t VEK_CPDP_PVT_ltrt3d_cqmf_query_memory(void);
/* 20466 bytes. */
uint64_t VEK_CPDP_PVT_ltrt3d_cqmf_query_scratch(void);
/* State at the first 32-byte boundary of memory, for the band-table rate. */
ltrt3d_cqmf_state* VEK_CPDP_PVT_ltrt3d_cqmf_init(uint64_t sample_rate, void* memory);
/* Clears the statistics and the slot histories. */
void VEK_CPDP_PVT_ltrt3d_cqmf_reset(ltrt3d_cqmf_state* state);
/* Up-mixes channels 0 and 1 in place and sets the buffer's channel count. */
void VEK_CPDP_PVT_ltrt3d_cqmf_process(ltrt3d_cqmf_state* state, clvec_buffer* buffer, const ltrt3d_upmix_plan* plan,
                                      const uint32_t* partition_ends, uint32_t out_channels, void* scratch);

#ifdef __cplusplus
}
#endif

#endif /* VEK_LTRT3D_H */
