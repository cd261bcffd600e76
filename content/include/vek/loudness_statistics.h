/* Loudness statistics of the volume leveler: the automatic gain control
 * (agc), a slow, event-aware estimate of the programme loudness per channel
 * and for the combination of the channels, whose time constants shorten on
 * loudness events and when the estimate is improbable under a short-term
 * histogram (hist, 50 soft bins over a window of 80 segments of 50 ms).
 * Loudness values are norm_log_sone. Caller memory; nothing allocates or
 * fails. Internal interface of the library, usable from C. */
#ifndef VEK_LOUDNESS_STATISTICS_H
#define VEK_LOUDNESS_STATISTICS_H

#include <stdint.h>

#include "vek/loudness_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Loudness at or below it is not counted and does not move the combined
 * estimate. */
#define VEK_CPDP_PVT_AGC_MIN 0.6686316f

#define VEK_HIST_BINS 50u
#define VEK_HIST_WINDOW 80u

typedef struct hist_state {
  float bin[VEK_HIST_BINS + 1]; /* the last one a guard bin */
  float total;                  /* the entry weights in the window */
  uint32_t count;               /* entries in the window, at most 80 */
  uint32_t entry_bin[VEK_HIST_WINDOW];
  float entry_lower[VEK_HIST_WINDOW];
  float entry_upper[VEK_HIST_WINDOW];
  float entry_weight[VEK_HIST_WINDOW];
  uint32_t position;
  float segment_time;
  uint32_t new_segment;
  float candidate_value, candidate_weight; /* the segment's heaviest value */
} hist_state;

/* An estimate entry: one value per partition (32-byte aligned) and a
 * wide-band value, laid out as the loudness model's entries. */
typedef sone_entry agc_entry;

typedef struct agc_state {
  float hold;            /* h */
  uint32_t hold_counter;
  float confidence;      /* q */
  agc_entry* main;       /* S */
  agc_entry* secondary;  /* Q */
  hist_state histogram;
} agc_state;

typedef struct agc_params {
  float histogram_step;   /* segment time per block; a segment is 0.5 */
  float slow_exponent;    /* P1 */
  float fast_exponent;    /* P2 */
  uint32_t hold_length;   /* blocks */
  float hold_decay;
  float confidence_pole;
} agc_params;

extern const agc_params VEK_CPDP_PVT_AGC_PARAMS_48K, VEK_CPDP_PVT_AGC_PARAMS_44K, VEK_CPDP_PVT_AGC_PARAMS_32K;

void VEK_CPDP_PVT_hist_init(hist_state* h);
void VEK_CPDP_PVT_hist_reset(hist_state* h);
/* The bin of a value and its shares of that bin and the next
 * (lower^2 + upper^2 = 1). */
uint32_t VEK_CPDP_PVT_hist_value_to_bin(float* upper_share, float* lower_share, float value);
/* Takes the value as the segment's candidate; a closing segment enters the
 * window with its heaviest value, replacing the oldest one. */
void VEK_CPDP_PVT_hist_add_element(hist_state* h, const float* step, float value, float weight);
void VEK_CPDP_PVT_hist_update_value(hist_state* h, uint32_t bin, float lower, float upper, float weight);
/* The share of the window's weight at the value, 0 for an empty window. */
float VEK_CPDP_PVT_hist_get_probability(const hist_state* h, float value);
uint32_t VEK_CPDP_PVT_hist_get_num_vals_in_hist(const hist_state* h);

/* Entries: channels + 1 from two channels on (the last is the combination);
 * one channel is its own combination. */
uint32_t VEK_CPDP_PVT_agc_entries(uint32_t channels);
/* E (4 partitions + 47) 2 + 1565 bytes. */
uint64_t VEK_CPDP_PVT_agc_query_memory(uint32_t channels, uint32_t partitions);
agc_state* VEK_CPDP_PVT_agc_init(uint32_t channels, uint32_t partitions, void* memory);
/* Starts the secondary estimates, the hold, the confidence and the histogram
 * again; the main estimates keep their values. */
void VEK_CPDP_PVT_agc_reset(agc_state* s, uint32_t entries, uint32_t partitions);
/* One block on the loudness model's output (entries as the AGC's), with the
 * event weights of the scene analysis and its hold value. */
void VEK_CPDP_PVT_agc_calc_loudness(agc_state* s, const agc_params* params, uint32_t channels, uint32_t partitions,
                                    const sone_buffer* loudness, float w_rise, float w_fall, float q_scale);
/* Resets first when reset is non-zero, then one block; returns the entries. */
void VEK_CPDP_PVT_agc_process(agc_state* s, const agc_params* params, uint32_t channels, uint32_t partitions,
                              const sone_buffer* loudness, int32_t reset, const agc_entry** main_out,
                              const agc_entry** secondary_out, float w_rise, float w_fall, float q_scale);

/* The block's three pole coefficients for the event weight w, the confidence
 * q and p' = min(p / 0.075, 1) of the combined estimate's probability; all
 * 0.9999999 (hold) for w < 0.1. */
void VEK_CPDP_PVT_agc_calc_alpha_mid(uint32_t rising, const agc_params* params, float* a_slow, float* a_fast,
                                     float* a_evt, float w, float q, float p_scaled);
/* S and Q of one value follow x with the pole a (Q's pole times q_scale). */
void VEK_CPDP_PVT_agc_filter_loudness(float* main_value, float* secondary_value, float a, float q_scale, float x);
/* The pole of a value v with input x: fast toward a rise while the
 * combination falls, slow toward a fall while it rises, else the event pole. */
float VEK_CPDP_PVT_agc_update_alpha(uint32_t rising, float a_evt, float a_slow, float a_fast, float x, float v);

#ifdef __cplusplus
}
#endif

#endif /* VEK_LOUDNESS_STATISTICS_H */
