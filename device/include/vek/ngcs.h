/* Steering upmixer (ngcs): the interface the processing core drives.
 * Internal interface of the library, usable from C. */
#ifndef VEK_NGCS_H
#define VEK_NGCS_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of one stage state; a zeroed state is the initial state. */
#define VEK_NGCS_UPMIXER_STATE_BYTES 13540u

/* Per-rate tuning, referenced from the core's rate record. */
typedef struct ngcs_tuning {
  const float* alpha;      /* [20] per-partition smoothing coefficients */
  const float* gain_table; /* [17] rising to 1.0 */
  float beta;              /* slow smoothing coefficient */
  uint32_t reserved;       /* 0 */
} ngcs_tuning;

/* Memory-information record {stages, outputs per stage, channels, temporary slot buffers}. */
typedef struct ngcs_memory_info {
  uint32_t stages;
  uint32_t outputs;
  uint32_t channels;
  uint32_t temp_buffers;
} ngcs_memory_info;
extern const ngcs_memory_info VEK_CPDP_PVT_VEK_CPDP_NGCS_MEMORY_INFO;

typedef struct ngcs_upmixer_state ngcs_upmixer_state;
typedef struct ngcs_upmix_plan ngcs_upmix_plan;

/* The record of the stage states: a table of stage-state pointers and the
 * decorrelated-set switch of the previous call. */
typedef struct ngcs_handle {
  ngcs_upmixer_state** stages;
  uint32_t last_decorr_switch;
} ngcs_handle;

uint64_t VEK_CPDP_PVT_ngcs_query_memory(const ngcs_memory_info* info);
uint64_t VEK_CPDP_PVT_ngcs_query_scratch(const ngcs_memory_info* info);

/* Runs the plan's stages in place and sets the buffer's channel count to the
 * plan's output count. */
void* VEK_CPDP_PVT_ngcs_process(ngcs_handle* handle, clvec_buffer* buffer, const ngcs_upmix_plan* plan,
                                const uint32_t* partition_ends, const ngcs_tuning* tuning,
                                const ngcs_memory_info* info, uint32_t spread_low, uint32_t spread_all,
                                uint32_t decorr_switch, uint32_t gain_table_switch, void* scratch);

#ifdef __cplusplus
}
#endif

#endif /* VEK_NGCS_H */
