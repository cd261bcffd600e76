/* Audio regulator: per-band limiting of the speaker output against adaptive
 * thresholds, with its excitation follower, sibilance detector and
 * speaker-distortion masking. Every level is norm_log (1.0 = 130 dB); the
 * thresholds, excitations and gains inside are held halved.
 * Internal interface of the library, usable from C. */
#ifndef VEK_ARLE_H
#define VEK_ARLE_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ARLE_MAX_BANDS 20u
#define ARLE_MAX_GROUPS 4u

/* Per-rate regulator tuning, referenced from the core's rate record. The
 * distortion set is read as t[0..12]: distortion[0..4], the hold count, the
 * tail t[6..11] and the weights. */
typedef struct arle_tuning {
  uint64_t sample_rate;
  uint32_t band_count;
  float threshold[6];   /* fast pair, slow pair, recovery pole pair */
  float excitation[10]; /* fast follower 5, slow follower 5 */
  float compressor[5];  /* release pole pair, attack pole pair, 0 */
  float distortion[5];
  uint32_t distortion_hold; /* blocks */
  float distortion_tail[6];
  const float* distortion_weights; /* [band_count] */
  float sibilance[6];
  float gain_smoothing[2];
  const void* distortion_set;
  const void* sibilance_set;
  const int32_t* band_frequencies; /* [band_count] Hz */
} arle_tuning;

/* The fast and slow excitation followers. */
typedef struct arle_excitation_state {
  const arle_tuning* tuning;
  uint32_t n;
  float fast[ARLE_MAX_BANDS];
  float slow[ARLE_MAX_BANDS];
} arle_excitation_state;

typedef struct arle_distortion_state {
  const arle_tuning* set;
  uint32_t n;
  uint32_t hold_a, hold_b;
  uint32_t rising[ARLE_MAX_BANDS];
  float follower[ARLE_MAX_BANDS];
  float low, high; /* followers of the low and the high band sum */
  float centroid;  /* smoothed */
  float masking;   /* M */
  float factors[ARLE_MAX_BANDS];
} arle_distortion_state;

typedef struct arle_sibilance_state {
  const float* set; /* six coefficients */
  uint32_t n;
  float high;       /* smoothed high level P */
  uint32_t onset;   /* 1: no sibilance shape */
  float current[ARLE_MAX_BANDS];
  float previous[ARLE_MAX_BANDS];
  float threshold_a, threshold_b;
  uint32_t tilt_state;
  float tilt_minimum;
  float tilt; /* smoothed */
  float value;
} arle_sibilance_state;

/* One group's limiter. The group stages read the tuning through the
 * regulator's own pointer, which keeps four groups inside 1639 bytes. */
typedef struct arle_group_state {
  float threshold;               /* adaptive threshold T */
  float broadband;               /* broadband gain G, halved */
  float smoothed[ARLE_MAX_BANDS]; /* time-smoothed gains, halved */
  float gains[ARLE_MAX_BANDS];    /* the block's band gains */
} arle_group_state;

typedef struct arle_state {
  uint32_t mode; /* 1: tuned mode with the options */
  uint32_t channels;
  uint32_t groups;
  const arle_tuning* tuning;
  float inv_n;
  float ratio_3200, ratio_500; /* 3200 and 500 Hz over half the rate */
  float band_ratios[ARLE_MAX_BANDS];
  arle_excitation_state excitation;
  uint32_t last_tuned;
  arle_distortion_state distortion;
  uint32_t last_sibilance;
  arle_sibilance_state sibilance;
  arle_group_state group[ARLE_MAX_GROUPS];
} arle_state;

/* The five regulator inputs: timbre preservation (0..1), threshold offset
 * subtracted everywhere, excitation offset of the compressor, threshold offset
 * added per band, excitation offset of the follower. */
enum { ARLE_TIMBRE = 0, ARLE_THRESHOLD_DOWN = 1, ARLE_COMPRESSOR_OFFSET = 2, ARLE_THRESHOLD_UP = 3,
       ARLE_FOLLOWER_OFFSET = 4 };

/* 1639 bytes, alignment slack included. */
uint64_t VEK_CPDP_PVT_arle_query_memory(void);
/* At the first 8-byte boundary of memory: mode 0, no channels, one group, the
 * tuning and the frequency ratios; the stages are cleared by the first block. */
arle_state* VEK_CPDP_PVT_arle_init(const arle_tuning* tuning, const int32_t* band_frequencies, void* memory);
void VEK_CPDP_PVT_arle_clear_state(arle_state* state);
/* A changed mode resets every group's compressor and the distortion stage. */
void VEK_CPDP_PVT_arle_set_mode(arle_state* state, uint32_t mode);

/* One block. thresholds_a and _b (norm_log, per band) and band_flags apply in
 * mode 1 only; the level record's channels (up to four groups) get the gains
 * added to levels and gains. detectors: the levels the sibilance and
 * distortion detectors read (mode 1; may be NULL). stress: stress_count
 * amounts or NULL; sibilance_amounts: sibilance_count sets of six (bands 11 to
 * 16) or NULL. The read-outs may be NULL: out_excitations (the last group's,
 * x 4160), out_gains (per group, x 2080), out_group_count. */
void VEK_CPDP_PVT_arle_process(arle_state* state, const float* thresholds_a, const float* thresholds_b,
                               const uint32_t* band_flags, const float* inputs, vek_cpdp_partition_levels* levels,
                               vek_cpdp_partition_levels* gains, const vek_cpdp_partition_levels* detectors,
                               float limiter_feedback, float distortion_slope, uint32_t stress_count,
                               const float* stress, uint32_t instant, uint32_t sibilance_enable,
                               uint32_t sibilance_count, const float* const* sibilance_amounts,
                               int32_t* out_excitations, int32_t* const* out_gains, uint32_t* out_group_count);

/* The regulator's stages, each on its own. */
void VEK_CPDP_PVT_arle_smoothed_excitations_init(arle_excitation_state* state, const arle_tuning* tuning, uint32_t n);
/* rising[b] = 1 where the fast follower was below the band's excitation. */
void VEK_CPDP_PVT_arle_smoothed_excitations_calculation(arle_excitation_state* state,
                                                        const vek_cpdp_partition_levels* levels, float offset,
                                                        uint32_t* rising);
void VEK_CPDP_PVT_arle_threshold_init(arle_group_state* group);
/* T after one block with the limiter's gain reduction feedback. */
void VEK_CPDP_PVT_arle_compressor_threshold_calculation(arle_group_state* group, const arle_tuning* tuning,
                                                        float feedback);
/* The timbre constraint with amount tau over the unflagged bands. */
void VEK_CPDP_PVT_arle_constrain_compressor_threshold(float* upper, float* lower, const float* slow,
                                                      const uint32_t* flags, uint32_t n, float tau);
void VEK_CPDP_PVT_arle_compressor_init(arle_group_state* group);
/* Band gains of the knee from the excitations x (halved, G included), the
 * broadband gain's update and its addition to every band gain. */
void VEK_CPDP_PVT_arle_compressor_gains_update(arle_group_state* group, const arle_tuning* tuning, const float* x,
                                               const float* upper, const float* lower, const uint32_t* flags,
                                               uint32_t n, float amount, float* gains);
void VEK_CPDP_PVT_arle_gain_smooth_init(arle_group_state* group);
void VEK_CPDP_PVT_arle_smooth_gains_across_time(arle_group_state* group, const arle_tuning* tuning,
                                                const float* gains, const uint32_t* rising, uint32_t n);
/* group->gains = twice the frequency-smoothed gains. */
void VEK_CPDP_PVT_arle_smooth_gains_across_frequency(arle_group_state* group, const uint32_t* flags, uint32_t n);

/* The knee: 0 up to lower, the quadratic between, upper - x beyond
 * 2 upper - lower (halved units). */
float VEK_CPDP_PVT_arle_knee_gain(float x, float upper, float lower);

/* Sibilance detector: value in [0, 1] from the detector levels. */
void VEK_CPDP_PVT_arle_sibilance_init(arle_sibilance_state* state, const float* set, uint32_t n);
void VEK_CPDP_PVT_arle_sibilance_calculation(arle_sibilance_state* state, const vek_cpdp_partition_levels* levels,
                                             float* out_value);

/* Speaker-distortion masking: one factor per band in [0, 1]. gains: the
 * groups' band gains of the previous block. */
void VEK_CPDP_PVT_arle_distortion_init(arle_distortion_state* state, const arle_tuning* set, uint32_t n);
void VEK_CPDP_PVT_arle_distortion_masking_calculation(float slope, float inv_n, float r3200, float r500,
                                                      arle_distortion_state* state, uint32_t instant,
                                                      const float* band_ratios,
                                                      const vek_cpdp_partition_levels* levels,
                                                      const float* const* gains, uint32_t groups);
const float* VEK_CPDP_PVT_arle_distortion_get_band_masking_factor(const arle_distortion_state* state);

#ifdef __cplusplus
}
#endif

#endif /* VEK_ARLE_H */
