/* Running-window filters of the dialogue enhancer's detection on rows of 20
 * partition values or on single values: an exact moving average, a moving
 * sum, a frame delay with a tag word per frame and a scalar moving average.
 * Each keeps its history in caller memory; windows are L >= 1 blocks long.
 * Internal interface of the library, usable from C. */
#ifndef VEK_AVERAGING_FILTERS_H
#define VEK_AVERAGING_FILTERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEK_ZYL_ROW 20

/* Moving average of the last L rows in double precision, with the running sum
 * replaced by a freshly accumulated one at the end of every pass of L blocks,
 * so that rounding cannot build up. history: L rows of caller memory. */
typedef struct zyl_ex_avg_filter {
  double accumulator[VEK_ZYL_ROW];
  double sum[VEK_ZYL_ROW];
  uint32_t length;
  uint32_t position;
  float output[VEK_ZYL_ROW];
  float* history;
  float inverse_length;
} zyl_ex_avg_filter;

/* Moving sum of the last L rows (not the mean). */
typedef struct zyl_shift_ex_avg_filter {
  float work[2 * VEK_ZYL_ROW];
  uint32_t length;
  uint32_t position;
  uint32_t spare;
  float* history;
  uint32_t* tags;
  double inverse_length;
} zyl_shift_ex_avg_filter;

/* Rows delayed by L blocks, each with a tag word. */
typedef struct zyl_ex_delay {
  uint32_t length;
  uint32_t position;
  float* rows;
  uint32_t* tags;
} zyl_ex_delay;

/* Moving average of single values; history: L floats of caller memory. */
typedef struct zyl_scalar_avg_filter {
  uint32_t length;
  uint32_t position;
  float inverse_length;
  float accumulator;
  float sum;
  float* history;
} zyl_scalar_avg_filter;

/* Bytes of the memory of a moving sum or a delay of L rows: the rows at the
 * first 32-byte boundary, the tags at the boundary after memory + 80 L + 31. */
#define VEK_ZYL_EX_ROWS_MEMORY(length) (84u * (length) + 62u)

void VEK_CPDP_PVT_zyl_ex_avg_filter_init(zyl_ex_avg_filter* filter, uint32_t length, float* history);
void VEK_CPDP_PVT_zyl_ex_avg_filter_clear(zyl_ex_avg_filter* filter);
/* Takes one row; returns the average of the last L rows (the cleared history
 * counting as zeros at first). */
const float* VEK_CPDP_PVT_zyl_ex_avg_filter_run(zyl_ex_avg_filter* filter, const float in[VEK_ZYL_ROW]);

void VEK_CPDP_PVT_zyl_shift_ex_avg_filter_init(zyl_shift_ex_avg_filter* filter, uint32_t length, void* memory);
void VEK_CPDP_PVT_zyl_shift_ex_avg_filter_clear(zyl_shift_ex_avg_filter* filter);
/* out = the sum of the last L rows, in row order in single precision; 0. */
int32_t VEK_CPDP_PVT_zyl_shift_ex_avg_filter_run(zyl_shift_ex_avg_filter* filter, float out[VEK_ZYL_ROW],
                                                 const float in[VEK_ZYL_ROW]);

void VEK_CPDP_PVT_zyl_ex_delay_init(zyl_ex_delay* delay, uint32_t length, void* memory);
/* Rows and tags to zero; the position stays. */
void VEK_CPDP_PVT_zyl_ex_delay_clear(zyl_ex_delay* delay);
/* out = the row of L calls earlier (zeros at first); returns its tag. */
uint32_t VEK_CPDP_PVT_zyl_ex_delay_run(zyl_ex_delay* delay, float out[VEK_ZYL_ROW], const float in[VEK_ZYL_ROW],
                                       uint32_t tag);

void VEK_CPDP_PVT_zyl_scalar_avg_filter_init(zyl_scalar_avg_filter* filter, uint32_t length, float* history);
void VEK_CPDP_PVT_zyl_scalar_avg_filter_clear(zyl_scalar_avg_filter* filter);
/* Takes one value; returns the average of the last L. */
float VEK_CPDP_PVT_zyl_scalar_avg_filter_run(zyl_scalar_avg_filter* filter, float x);

#ifdef __cplusplus
}
#endif

#endif /* VEK_AVERAGING_FILTERS_H */
