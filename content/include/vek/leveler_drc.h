/* Volume leveler DRC: per-partition gains from the programme's loudness
 * toward a target, through a DRC profile, a noise gate, level- and
 * direction-dependent smoothing over time and a smoothing across
 * partitions. Internal interface of the library, usable from C.
 *
 * Entries: with c >= 2 channels entries 0..c-1 are the channels and entry c
 * their combination; a single channel is its own combination (entry 0). At
 * most four entries and 20 partitions. */
#ifndef VEK_LEVELER_DRC_H
#define VEK_LEVELER_DRC_H

#include <stdint.h>

#include "vek/drc_profile.h"
#include "vek/intelligent_eq.h"
#include "vek/loudness_model.h"
#include "vek/loudness_statistics.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEK_LEVELER_ENTRIES 4u
#define VEK_LEVELER_ROW 20u
/* Partition gains, then the wide-band gain at 20 (three spare words). */
#define VEK_LEVELER_DRC_ROW 24u

typedef struct leveler_state {
  float band_gain[VEK_LEVELER_ENTRIES][VEK_LEVELER_ROW];  /* Gs, 0 after reset */
  float wide_gain[VEK_LEVELER_ENTRIES];                   /* Gw, 0 after reset */
  float band_level[VEK_LEVELER_ENTRIES][VEK_LEVELER_ROW]; /* Ls, -0.9999999 after reset */
  float wide_level[VEK_LEVELER_ENTRIES];                  /* Lw, -0.9999999 after reset */
  uint32_t release;                                       /* 1 after init; reset leaves it */
  uint32_t hold_counter;                                  /* 0 after init; reset leaves it */
} leveler_state;

/* Pole coefficients C (new = C old + (0.9999999 - C) input): 0 small rise,
 * 1 large rise, 2 fall, 3 release, 4 fall and 5 release under release
 * acceleration; the hold coefficient's exponent numerator; the noise gate's
 * hold length in blocks. */
typedef struct leveler_tuning {
  const band_smoother* smoother;
  float coefficients[6];
  float hold_time;
  uint32_t hold_blocks;
} leveler_tuning;

extern const leveler_tuning VEK_CPDP_PVT_LEVELER_TUNING_48K, VEK_CPDP_PVT_LEVELER_TUNING_44K,
    VEK_CPDP_PVT_LEVELER_TUNING_32K;

/* The per-block smoothing record. */
typedef struct lvl_smoothing_params {
  float fall;        /* F0 */
  float release;     /* F1 */
  float hold;        /* K */
  uint32_t release_flag;
  uint32_t gate_hold_reached;
  uint32_t hold_condition;
} lvl_smoothing_params;

/* 687 bytes: the state at the memory rounded up to 8. */
uint32_t VEK_CPDP_PVT_leveler_query_memory(void);
leveler_state* VEK_CPDP_PVT_leveler_init(uint32_t channels, uint32_t partitions, void* memory);
/* Levels to -0.9999999 and gains to 0 for every entry of the channel count. */
void VEK_CPDP_PVT_leveler_reset(leveler_state* state, uint32_t channels, uint32_t partitions);

/* One block: adds a quarter of the smoothed gains to loudness->gains[e] and,
 * with two or more channels, writes 20 coupling weights per channel.
 * coefficients replaces the tuning's C when not null. */
void VEK_CPDP_PVT_leveler_process(leveler_state* state, const leveler_tuning* tuning, const agc_entry* main_estimate,
                                  const agc_entry* secondary_estimate, int32_t update, uint32_t partitions,
                                  uint32_t channels, const vek_cpdp_drc_profile* profile, const float* coefficients,
                                  uint32_t reset, float* weights, sone_buffer* loudness, float event_weight,
                                  float coefficient_weight, float offset, float reference, float gain_floor,
                                  float gain_cut);

/* The DRC gains D (VEK_LEVELER_DRC_ROW floats per entry) of one block: scale,
 * constrain, minimum, noise gate and the final clamp to [-0.9999999, 0.08591061]. */
void VEK_CPDP_PVT_lvl_drc_process(const vek_cpdp_drc_profile* profile, const agc_entry* secondary_estimate,
                                  const sone_buffer* loudness, const float* wide_level, uint32_t partitions,
                                  uint32_t channels, float* drc, float offset, float reference);

/* Clamps v[0..19] into [lo, hi]. */
void lvl_ZYL_vec_LclipLLL(float* v, float lo, float hi);
/* The noise gate's factor on boosts at a combined loudness. */
float VEK_CPDP_PVT_lvl_calc_ng_scale(uint32_t enable, float level);
/* Counts blocks below the gate level up to hold; 1 when the count reached it. */
uint32_t VEK_CPDP_PVT_lvl_noisegate_process(uint32_t* counter, uint32_t hold, float level);
/* One smoothing step of a (level, gain) state pair toward (level, gain). */
void VEK_CPDP_PVT_lvl_calc_single_ts_loudness(const float* coefficients, const lvl_smoothing_params* params,
                                              float* level_state, float* gain_state, float level, float gain,
                                              float acceleration);

#ifdef __cplusplus
}
#endif

#endif /* VEK_LEVELER_DRC_H */
