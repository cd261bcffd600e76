/* rs band processor. Internal interface of the library, usable from C. */
#ifndef VEK_RS_H
#define VEK_RS_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Per band-table rate configuration, referenced from the core's rate record. */
typedef struct rs_config {
  const float* numerators;          /* 6 x {b0, b1, b2} */
  const float* denominators;        /* 6 x {a1, a2} */
  const uint32_t* partition_filters;/* one 0..5 per partition */
  const float* detector;            /* T0..T4 */
} rs_config;

typedef struct rs_state {
  float hold_decay;
  float gate_low;
  float rate_coef;
  float amount; /* 0..1, written by the core's parameter commit */
  float amount_smoothed;
  float tracked_level[20];
  float x1[20];
  float x2[20];
  float y1[20];
  float y2[20];
  const float* numerator[20];
  const float* denominator[20];
  float held_gate[20];
  float raw_gain[24];
  float smooth_gain[20];
  float taps[5];
  const float* detector;
} rs_state;

/* 1119 bytes, alignment slack included. */
uint64_t VEK_CPDP_PVT_rs_query_memory(void);
rs_state* VEK_CPDP_PVT_rs_init(const rs_config* config, uint64_t band_rate, void* memory);
rs_state* VEK_CPDP_PVT_rs_clear_state(rs_state* state, uint64_t band_rate);
/* amount 0..16 into 0..1, 16 giving exactly 1.0. */
rs_state* VEK_CPDP_PVT_rs_set_amount(rs_state* state, int32_t amount);
void VEK_CPDP_PVT_rs_process(rs_state* state, vek_cpdp_partition_levels* levels, vek_cpdp_partition_levels* gains);

#ifdef __cplusplus
}
#endif

#endif /* VEK_RS_H */
