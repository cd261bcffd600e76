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

/* The coefficient records of those layouts. */
extern const ltrt3d_upmix_coefs VEK_CPDP_PVT_A_LTRT3D_UPMIX_COEFS_512;
extern const ltrt3d_upmix_coefs VEK_CPDP_PVT_A_LTRT3D_UPMIX_COEFS_514;
extern const ltrt3d_upmix_coefs VEK_CPDP_PVT_A_LTRT3D_UPMIX_COEFS_712;
extern const ltrt3d_upmix_coefs VEK_CPDP_PVT_A_LTRT3D_UPMIX_COEFS_714;

/* Per-partition smoothing coefficients of the pair statistics (20 each) for
 * the 32 kHz, 44.1 kHz and 48 kHz band-table rates; the steering upmixer's
 * rate records use them too. */
extern const float VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR32KHZ_BR256[20];
extern const float VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR44KHZ1_BR256[20];
extern const float VEK_CPDP_PVT_A_LTRT3D_STATS_ALPHA_SR48KHZ_BR256[20];

/* Direction statistics of one block, per partition: the normalised
 * direction {nc, nd, ns}, its magnitude m (at most 1), the horizontal share
 * q (at most 1) and the height values hs and hn. */
typedef struct ltrt3d_direction_stats {
  float direction[20][3];
  float m[20];
  float q[20];
  float hs[20];
  float hn[20];
} ltrt3d_direction_stats;

/* Complex gains per output (up to 12) and partition, for each input side. */
typedef struct ltrt3d_gain_records {
  zyl_cplx left[12][20];
  zyl_cplx right[12][20];
} ltrt3d_gain_records;

/* The upmixer's smoothed statistics, per partition: the input power T (left
 * plus right), the difference D (left minus right), the correlation C
 * (2 Re l r*), the quadrature Q (2 Im l r*) and the power Po of the summed
 * outputs; then the direction values derived from them every block. */
typedef struct ltrt3d_stats {
  float power[20];
  float difference[20];
  float correlation[20];
  float quadrature[20];
  float output_power[20];
  ltrt3d_direction_stats derived;
} ltrt3d_stats;

/* Pans the unit direction {x front, y left, z up} over the nine-point
 * ear-level ring (position i at 40 degrees times i towards the left) and the
 * five-point rings above and below (72 degrees times i). */
void VEK_CPDP_PVT_ltrt3d_calc_ring_pan(const float* direction, float* ring9, float* upper_ring, float* lower_ring);

/* Per partition, the complex extraction filter of each input side times the
 * real pan gain of every output, for out_count outputs (8 or 12: the last 2
 * or 4 are heights) through the 19-row pan matrix. */
void VEK_CPDP_PVT_ltrt3d_calc_steering_gains(uint32_t out_count, const float* pan_matrix,
                                             const ltrt3d_direction_stats* statistics,
                                             ltrt3d_gain_records* steering_records);

/* The steps of one upmixer block, in the order the block runs them; the
 * partitions follow partition_ends (20 ends) and each step uses at most 4
 * slots of the buffer.
 * stats_run: adds the pair statistics of channels input_left and input_right
 * into stats with the smoothing coefficients alpha (20) and derives the
 * direction values. */
void VEK_CPDP_PVT_ltrt3d_stats_run(ltrt3d_stats* stats, const float* alpha, const clvec_buffer* buffer,
                                   uint32_t input_left, uint32_t input_right, const uint32_t* partition_ends);
/* The diffuse gains of out_count outputs from the passive gains (4 per
 * output). */
void VEK_CPDP_PVT_ltrt3d_calc_diffuse_gains(uint32_t out_count, const float* passive_gains,
                                            const ltrt3d_direction_stats* statistics,
                                            ltrt3d_gain_records* diffuse_records);
/* Keeps the plan's input pair in the state's history and writes every output
 * but channel 3 from the current and the two earlier blocks; the bands past
 * the last partition become 0. scratch: apply_gains_query_scratch bytes. */
void VEK_CPDP_PVT_ltrt3d_apply_gains(ltrt3d_cqmf_state* state, clvec_buffer* buffer, const ltrt3d_upmix_plan* plan,
                                     const uint32_t* partition_ends, uint32_t out_count,
                                     const ltrt3d_gain_records* steering, const ltrt3d_gain_records* diffuse,
                                     void* scratch);
/* Smooths the power of the summed outputs but channel 3 into stats. */
void VEK_CPDP_PVT_ltrt3d_stats_post_run4(ltrt3d_stats* stats, const float* alpha, const clvec_buffer* buffer,
                                         const uint32_t* partition_ends, uint32_t out_count);
/* Scales every output but channel 3, per partition, towards 2.0486 times the
 * input power. */
void VEK_CPDP_PVT_ltrt3d_apply_deq_gain(const ltrt3d_stats* stats, clvec_buffer* buffer,
                                        const uint32_t* partition_ends, uint32_t out_count);

/* {a, b1, b2} per partition (20 each) for the three band-table rates: the
 * weights of the current and the two delayed blocks in the diffuse path. */
extern const float VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR32KHZ[60];
extern const float VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR44KHZ1[60];
extern const float VEK_CPDP_PVT_A_LTRT3D_DELAYATTEN_SR48KHZ[60];

/* The static version record: first word 1, the rest 0. */
typedef struct ltrt3d_version {
  uint32_t words[4];
} ltrt3d_version;
const ltrt3d_version* VEK_CPDP_PVT_ltrt3d_get_version(void);

/* Shares of the per-block scratch: the gain application's 12134 bytes, each
 * gain-record set's 4166 and the input statistics' 444. */
uint64_t VEK_CPDP_PVT_ltrt3d_apply_gains_query_scratch(void);
uint64_t VEK_CPDP_PVT_ltrt3d_diffuse_gains_query_scratch(void);
uint64_t VEK_CPDP_PVT_ltrt3d_stats_query_scratch(void);
uint64_t VEK_CPDP_PVT_ltrt3d_steering_gains_query_scratch(void);

/* Fills plan for 7.1.4 (12 outputs) when layout_714 is non-zero, else for
 * 5.1.2 (8 outputs), from the given input pair {left, right} and map. */
void VEK_CPDP_PVT_ltrt3d_cqmf_set_upmix_plan(uint32_t layout_714, const uint32_t* input_pair,
                                             const uint32_t* channel_map, ltrt3d_upmix_plan* plan);

/* Zero the smoothed statistics alone. */
void VEK_CPDP_PVT_ltrt3d_stats_init(ltrt3d_cqmf_state* state);
void VEK_CPDP_PVT_ltrt3d_stats_reset(ltrt3d_cqmf_state* state);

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
