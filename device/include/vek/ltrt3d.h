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

/* Coefficients of one output layout: per output the complex passive gains
 * {left re, left im, right re, right im}, the weights of the diffuse part one
 * and two blocks ago, and the 19-row ring-panning matrix. */
typedef struct ltrt3d_upmix_coefs {
  const float* passive_gains;
  const float* delay_mix_1;
  const float* delay_mix_2;
  const float* pan_matrix;
} ltrt3d_upmix_coefs;

/* A static plan: up-mixes input channels input_left and input_right to the
 * out_count channels 0 .. out_count - 1; channel_map is recorded, not read. */
typedef struct ltrt3d_upmix_plan {
  const ltrt3d_upmix_coefs* coefs;
  uint32_t input_left;
  uint32_t input_right;
  const uint32_t* channel_map;
  uint32_t out_count;
  uint32_t reserved;
} ltrt3d_upmix_plan;

/* The plans of 5.1.2, 5.1.4, 7.1.2 and 7.1.4 output (8, 10, 10, 12 channels). */
extern const ltrt3d_upmix_plan VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_512;
extern const ltrt3d_upmix_plan VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_514;
extern const ltrt3d_upmix_plan VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_712;
extern const ltrt3d_upmix_plan VEK_CPDP_PVT_A_LTRT3D_UPMIX_PLAN_714;

/* Per-partition smoothing coefficients of the pair statistics (20 each) for
 * the 32 kHz, 44.1 kHz and 48 kHz band-table rates; the steering upmixer's
 * rate records use them too. */
extern const float VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR32KHZ_BR256[20];
extern const float VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR44KHZ1_BR256[20];
extern const float VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR48KHZ_BR256[20];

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
