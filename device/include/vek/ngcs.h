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

/* Configuration of one pairwise stage: its outputs, steering segments and mix
 * matrices (laid out with the steering upmixer). */
typedef struct ngcs_upmixer_config ngcs_upmixer_config;

/* One stage of a plan: its configuration, the positions in channel_map of its
 * two inputs, and the buffer channel of each of its outputs (the inputs are
 * outputs too, written in place). */
typedef struct ngcs_upmix_stage {
  const ngcs_upmixer_config* config;
  uint32_t input_a;
  uint32_t input_b;
  const uint32_t* channel_map;
} ngcs_upmix_stage;

/* A static upmix plan: the stages run in order on a buffer whose first
 * in_channels channels hold signal; afterwards it has out_channels channels
 * and every channel holding signal is scaled by output_gain. No plan writes
 * channel 3 (LFE). */
typedef struct ngcs_upmix_plan {
  uint32_t in_channels;
  uint32_t out_channels;
  float output_gain;
  uint32_t stage_count;
  const ngcs_upmix_stage* stages;
} ngcs_upmix_plan;

/* The 18 plans, A_NGCS_UPMIX_PLAN_<name> for each name of the list. */
#define VEK_NGCS_UPMIX_PLANS(X)                                                                          \
  X(STEREO_TO_5CH1) X(STEREO_TO_7CH1) X(STEREO_TO_5D1D2) X(STEREO_TO_7D1D2) X(5CH1_TO_5CH1)               \
  X(5CH1_TO_5CH1_CC) X(5CH1_TO_7CH1) X(5CH1_TO_7CH1_CC) X(5CH1_TO_5D1D2) X(5CH1_TO_5D1D2_CC)              \
  X(5CH1_TO_7D1D2) X(5CH1_TO_7D1D2_CC) X(7CH1_TO_7CH1) X(7CH1_TO_7CH1_CC) X(7CH1_TO_5D1D2)                \
  X(7CH1_TO_5D1D2_CC) X(7CH1_TO_7D1D2) X(7CH1_TO_7D1D2_CC)
#define VEK_NGCS_DECLARE_PLAN(name) extern const ngcs_upmix_plan A_NGCS_UPMIX_PLAN_##name;
VEK_NGCS_UPMIX_PLANS(VEK_NGCS_DECLARE_PLAN)
#undef VEK_NGCS_DECLARE_PLAN

/* The record of the stage states: a table of stage-state pointers and the
 * decorrelated-set switch of the previous call. */
typedef struct ngcs_handle {
  ngcs_upmixer_state** stages;
  uint32_t last_decorr_switch;
} ngcs_handle;

uint64_t VEK_CPDP_PVT_ngcs_query_memory(const ngcs_memory_info* info);
uint64_t VEK_CPDP_PVT_ngcs_query_scratch(const ngcs_memory_info* info);

/* Runs the plan's stages in place and sets the buffer's channel count to the
 * plan's output count. When decorr_switch differs from the value of the last
 * call it is stored and the stage states are zeroed first. */
void* VEK_CPDP_PVT_ngcs_process(ngcs_handle* handle, clvec_buffer* buffer, const ngcs_upmix_plan* plan,
                                const uint32_t* partition_ends, const ngcs_tuning* tuning,
                                const ngcs_memory_info* info, uint32_t spread_low, uint32_t spread_all,
                                uint32_t decorr_switch, uint32_t gain_table_switch, void* scratch);

#ifdef __cplusplus
}
#endif

#endif /* VEK_NGCS_H */
