/* Steering upmixer (ngcs): the interface the processing core drives.
 * Internal interface of the library, usable from C. */
#ifndef VEK_NGCS_H
#define VEK_NGCS_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEK_NGCS_PARTITIONS 20u
#define VEK_NGCS_DECORR_ENTRIES 791u
#define VEK_NGCS_DECORR_MIRROR 30u

/* Per-rate tuning, referenced from the core's rate record. */
typedef struct ngcs_tuning {
  const float* alpha;      /* [20] per-partition smoothing coefficients */
  const float* gain_table; /* [17] G[i] = 10^((i - 16) / 160), rising to 1.0 */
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

/* Centre spreading of a stage: part of output `centre` moves into outputs
 * targets[0] and targets[1] with target_gains[0] and [1]. */
typedef struct ngcs_centre_spread {
  uint32_t centre;
  uint32_t target_count;
  uint32_t targets[4];
  float target_gains[4];
} ngcs_centre_spread;

/* Configuration of one pairwise stage. Segment i covers steering angles below
 * segment_bounds[i] (from the previous bound) and pans the dominant component
 * between outputs segment_pairs[2i], [2i+1] with the 2x2 matrix
 * segment_gains[4i..4i+3]. The mix matrices are out_count rows; their columns
 * weight the residual of input a, of input b and the decorrelator outputs
 * d0, d1, d2 (the plain set has the two residual columns only). */
typedef struct ngcs_upmixer_config {
  uint32_t out_count;
  const ngcs_centre_spread* centre_spread; /* null: no centre spreading */
  const float* segment_gains;
  const uint32_t* segment_pairs;
  const uint32_t* segment_bounds; /* 1024ths of a turn; the last is 1024 */
  uint32_t segment_count;
  const int32_t* phase_turns; /* per output -1, 0, +1 quarter periods */
  uint32_t decorr_column_count; /* 4 or 5 */
  const float* mix_steady_decorr;
  const float* mix_steady_plain;
  float rho_decorr;
  float rho_plain;
  const float* mix_transient_decorr;
  const float* mix_transient_plain;
} ngcs_upmixer_config;

/* The eleven stage configurations. */
extern const ngcs_upmixer_config A_NGCS_CONFIG_0, A_NGCS_CONFIG_1, A_NGCS_CONFIG_2, A_NGCS_CONFIG_3, A_NGCS_CONFIG_4,
    A_NGCS_CONFIG_5, A_NGCS_CONFIG_6, A_NGCS_CONFIG_7, A_NGCS_CONFIG_8, A_NGCS_CONFIG_9, A_NGCS_CONFIG_10;

/* Per-partition statistics of a stage's input pair. */
typedef struct ngcs_stats {
  float power[VEK_NGCS_PARTITIONS];       /* smoothed total power P */
  float difference[VEK_NGCS_PARTITIONS];  /* smoothed power difference a - b */
  float correlation[VEK_NGCS_PARTITIONS]; /* smoothed real cross term */
  float slow_power[VEK_NGCS_PARTITIONS];  /* slowly smoothed total power */
  float transient[VEK_NGCS_PARTITIONS];   /* transient hold 0..1 */
} ngcs_stats;

/* Decorrelator: a ring of per-band segments holding the two residuals of past
 * slots as {a.re, b.re, a.im, b.im}, with a copy of its first entries past
 * its end so that every read is a straight offset. */
typedef struct ngcs_decorr_state {
  float ring[VEK_NGCS_DECORR_ENTRIES + VEK_NGCS_DECORR_MIRROR][4];
  uint32_t position; /* where the current slot's reads start */
} ngcs_decorr_state;

/* One stage's state (13540 bytes); a zeroed state is the initial state. */
typedef struct ngcs_upmixer_state {
  ngcs_stats stats;
  ngcs_decorr_state decorr;
} ngcs_upmixer_state;

#define VEK_NGCS_UPMIXER_STATE_BYTES 13540u

/* Band segment lengths and delays of the decorrelator, per band. */
extern const uint32_t ngcs_decorr_segment_length[77];
extern const uint32_t ngcs_decorr_delay_1[77];
extern const uint32_t ngcs_decorr_delay_2[77];
extern const uint32_t ngcs_decorr_delay_3[77];

/* The separation terms of a stage per partition: the weights of input a and
 * of input b for the steering pair's two outputs, the residual matrix
 * {e0, e1, e2} and the pair's output positions. */
typedef struct ngcs_separation_terms {
  float gain_a[VEK_NGCS_PARTITIONS][2];
  float gain_b[VEK_NGCS_PARTITIONS][2];
  float residual[VEK_NGCS_PARTITIONS][3];
  uint32_t pair[VEK_NGCS_PARTITIONS][2];
} ngcs_separation_terms;

/* The gains of one stage for one block. mix_gains is out_count rows x 20
 * partitions x column_count (output, partition, column) when per_partition
 * is 1, else out_count x column_count used in every band. */
typedef struct ngcs_stage_gains {
  uint32_t per_partition;
  uint32_t column_count;
  const float* mix_gains;
  ngcs_separation_terms separation;
} ngcs_stage_gains;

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

/* Persistent bytes (alignment slack included) and scratch bytes per block. */
uint64_t VEK_CPDP_PVT_ngcs_query_memory(const ngcs_memory_info* info);
uint64_t VEK_CPDP_PVT_ngcs_query_scratch(const ngcs_memory_info* info);
/* Lays the handle and info->stages zeroed stage states out in memory. */
ngcs_handle* VEK_CPDP_PVT_ngcs_init(uint32_t ignored, const ngcs_memory_info* info, void* memory);
/* Zeroes every stage state. */
void VEK_CPDP_PVT_ngcs_reset(ngcs_handle* handle, const ngcs_memory_info* info);

/* Runs the plan's stages in place and sets the buffer's channel count to the
 * plan's output count. When decorr_switch differs from the value of the last
 * call it is stored and the stage states are zeroed first. spread_low and
 * spread_all switch centre spreading in the lowest partitions and in all;
 * gain_table_switch scales the mix gains by the tuning's gain table. */
void VEK_CPDP_PVT_ngcs_process(ngcs_handle* handle, clvec_buffer* buffer, const ngcs_upmix_plan* plan,
                               const uint32_t* partition_ends, const ngcs_tuning* tuning,
                               const ngcs_memory_info* info, uint32_t spread_low, uint32_t spread_all,
                               uint32_t decorr_switch, uint32_t gain_table_switch, void* scratch);

/* One stage. */
uint64_t VEK_CPDP_PVT_ngcs_upmixer_query_memory(void);
ngcs_upmixer_state* VEK_CPDP_PVT_ngcs_upmixer_init(void* memory);
void VEK_CPDP_PVT_ngcs_upmixer_reset(ngcs_upmixer_state* state);
uint64_t VEK_CPDP_PVT_ngcs_upmixer_query_configure_results_memory(uint32_t outputs);
uint64_t VEK_CPDP_PVT_ngcs_upmixer_query_process_scratch(void);
void VEK_CPDP_PVT_ngcs_stats_init(ngcs_stats* stats);
void VEK_CPDP_PVT_ngcs_stats_reset(ngcs_stats* stats);

/* Updates the statistics from the block's four slots of inputs a and b and
 * builds the stage's gains in scratch (configure-results bytes). With
 * compute_switch 0 the steady matrix of the chosen set applies everywhere. */
ngcs_stage_gains* VEK_CPDP_PVT_ngcs_upmixer_configure(ngcs_upmixer_state* state, const ngcs_tuning* tuning,
                                                      const uint32_t* partition_ends,
                                                      const ngcs_upmixer_config* config, uint32_t decorr_switch,
                                                      uint32_t compute_switch, uint32_t gain_table_switch,
                                                      zyl_cplx* const* input_a_slots, zyl_cplx* const* input_b_slots,
                                                      uint32_t slot_count, void* scratch);
void VEK_CPDP_PVT_ngcs_stats_run(ngcs_upmixer_state* state, zyl_cplx* const* input_a_slots,
                                 zyl_cplx* const* input_b_slots, const uint32_t* partition_ends, const float* alpha,
                                 float beta);
/* Steering angle per partition in 1024ths of a turn, 0..1023. */
void VEK_CPDP_PVT_ngcs_steering_run(const float* difference, const float* correlation, uint32_t* angles);
/* The segment of partition k, or of an angle (0xFFFFFFFF without segments). */
uint32_t VEK_CPDP_PVT_ngcs_steering_get_segment(const ngcs_upmixer_config* config, uint32_t k,
                                                const uint32_t* angles);
uint32_t VEK_CPDP_PVT_ngcs_steering_table_get_segment_from_idx(const ngcs_upmixer_config* config, uint32_t angle);
void VEK_CPDP_PVT_ngcs_separate_run(ngcs_separation_terms* terms, const ngcs_upmixer_config* segments,
                                    const float* power, const float* difference, const float* correlation,
                                    const uint32_t* angles);

/* The per-slot signal steps. work is five 32-byte-aligned slots of 80 samples:
 * residual a, residual b, d0, d1, d2. */
void VEK_CPDP_PVT_ngcs_separate_apply_gains(zyl_cplx* const* outputs, zyl_cplx* work, const zyl_cplx* copy_a,
                                            const zyl_cplx* copy_b, const float (*gain_a)[2],
                                            const float (*gain_b)[2], const float (*residual)[3],
                                            const uint32_t (*pair)[2], uint32_t out_count, uint32_t partition_count,
                                            const uint32_t* partition_ends);
void VEK_CPDP_PVT_ngcs_centre_spread_run(const ngcs_centre_spread* spread, zyl_cplx* const* outputs,
                                         const uint32_t* partition_ends, uint32_t spread_low, uint32_t spread_all);
void VEK_CPDP_PVT_ngcs_phase_shifter_run(zyl_cplx* const* outputs, uint32_t out_count, const int32_t* phase_turns);
/* Adds the residual and decorrelated columns to every output; partition_ends
 * null: mix_gains is one row per output for every band. */
void VEK_CPDP_PVT_ngcs_diffuse_run(ngcs_decorr_state* decorr, zyl_cplx* const* outputs, zyl_cplx* work,
                                   const float* mix_gains, uint32_t column_count, uint32_t out_count,
                                   const uint32_t* partition_ends);
void VEK_CPDP_PVT_calc_hcqmf_3ch_decorr(ngcs_decorr_state* decorr, zyl_cplx* work);
void VEK_CPDP_PVT_ngcs_diffuse_init(ngcs_decorr_state* decorr);
void VEK_CPDP_PVT_ngcs_diffuse_reset(ngcs_decorr_state* decorr);
void VEK_CPDP_PVT_init_hcqmf_3ch_decorr(ngcs_decorr_state* decorr);
/* Separation, centre spreading, phase turns and diffuse mixing of one stage
 * and slot (scratch: process-scratch bytes). */
void VEK_CPDP_PVT_ngcs_upmixer_process(ngcs_upmixer_state* state, const uint32_t* partition_ends,
                                       const ngcs_upmixer_config* config, const ngcs_stage_gains* gains,
                                       uint32_t spread_low, uint32_t spread_all, const zyl_cplx* copy_a,
                                       const zyl_cplx* copy_b, zyl_cplx* const* outputs, void* scratch);

#ifdef __cplusplus
}
#endif

#endif /* VEK_NGCS_H */
