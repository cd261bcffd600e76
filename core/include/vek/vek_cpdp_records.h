/* Parameter records of the processing core that its modules read.
 *
 * Settings follow the requested/effective pattern: setters write requested
 * values under the core mutex, the parameter commit copies them into the
 * effective slots and derives what the modules read. In a "pair" array, [0]
 * is the requested and [1] the effective value. Internal interface of the
 * library, usable from C. */
#ifndef VEK_CPDP_RECORDS_H
#define VEK_CPDP_RECORDS_H

#include <stdint.h>

#include "vek/volume_and_ieq.h" /* vek_cpdp_custom_drc_params */

#ifdef __cplusplus
extern "C" {
#endif

enum { VEK_REQ = 0, VEK_EFF = 1 };

/* Band interpolation: maps up to 20 user bands onto the partition grid. */
typedef struct vek_interp {
  float weight[20];       /* weight of the lower band, 0.0 .. 0.5 */
  uint32_t index[20];     /* lower band k; the upper band is k + 1 */
  uint32_t target_count;  /* grid points the weights were computed for */
  uint32_t band_count;    /* user bands of the layout; 0 = not configured */
  uint32_t band_frequency[20];
} vek_interp;

/* Virtualizer settings (55 words). */
typedef struct vek_cpdp_virtualizer_params {
  uint32_t front_angle[2];
  uint32_t surround_angle[2];
  uint32_t rear_surround_angle[2];
  uint32_t height_angle[2];
  uint32_t rear_height_angle[2];
  uint32_t start_band[2]; /* requested: partition; effective: its first hybrid band */
  uint32_t start_bin[2];
  uint32_t source_distance[2];
  uint32_t hp_config[8][2];
  uint32_t hp_mode[2];
  uint32_t sv_mode[2];
  uint32_t sv_config[8][2];
  uint32_t sv_config_changed;
  uint32_t hp_config_changed;
  uint32_t dirty;
} vek_cpdp_virtualizer_params;

/* System gains in norm_log (17 words). */
typedef struct vek_cpdp_sysgains_params {
  uint32_t dirty;
  float pregain[2];
  float postgain[2];
  float system_gain[2];
  float calibration_boost[2];
  float volmax_boost[2];
  float vm_calibration[2];
  float leveler_out_target[2];
  float leveler_in_target[2];
} vek_cpdp_sysgains_params;

/* Volume leveler and intelligent equalizer settings. */
typedef struct vek_cpdp_qz_params {
  uint32_t volume_modeler_enable[2];
  uint32_t leveler_amount[2];
  uint32_t leveler_enable[2];
  uint32_t leveler_compressor_enable[2];
  uint32_t ieq_enable[2];
  float ieq_amount[2];
  uint32_t ieq_bands_dirty;
  uint32_t ieq_curve_changed;
  int32_t ieq_targets[20]; /* 1/16 dB per partition */
  vek_interp interp;
} vek_cpdp_qz_params;

/* The leveler record with the pipeline words that follow it in the state; the
 * leveler wrapper receives it whole. */
typedef struct vek_cpdp_leveler_settings {
  vek_cpdp_qz_params qz;
  uint32_t channel_config;  /* 2 or 3: configuration the leveler was set up for */
  uint32_t reset_request;   /* raised when the leveler state is re-created */
  uint32_t mode_last_run;   /* 0 inactive, 1 pipeline, 2 post-virtualizer chain */
  uint32_t silence_reached;
  uint32_t custom_drc_present;
  vek_cpdp_custom_drc_params custom_drc;
  float smoothed_input_target;
  uint32_t reserved[3];
} vek_cpdp_leveler_settings;

/* Classifier steering switches: requested as given, effective 0 or 1. */
typedef struct vek_cpdp_mi_params {
  uint32_t ieq[2];
  uint32_t leveler[2];
  uint32_t dialogue_enhancer[2];
  uint32_t surround_compressor[2];
  uint32_t adaptive_virtualizer[2];
  uint32_t binaural[2];
} vek_cpdp_mi_params;

typedef struct vek_cpdp_hearing_protection_settings {
  uint32_t enable;
  uint32_t window;   /* seconds, 1..30 */
  float target;      /* norm_log, -1280/2080..0 */
  uint32_t attack;   /* ms, 200..6000 */
  uint32_t release;  /* ms, 200..6000 */
} vek_cpdp_hearing_protection_settings;

typedef struct vek_cpdp_hearing_protection_params {
  vek_cpdp_hearing_protection_settings requested;
  uint32_t dirty;
  vek_cpdp_hearing_protection_settings effective;
} vek_cpdp_hearing_protection_params;

/* Audio optimizer, in caller memory (processing variant 0 only). */
typedef struct vek_cpdp_audio_optimizer_params {
  uint32_t enable;
  const uint32_t* grid;
  uint32_t point_count;
  uint32_t channel_count;
  float* gains[12];      /* norm_log per partition */
  uint32_t requested_enable;
  int32_t* gains_q[12];  /* 1/16 dB per partition, -480..480 */
  uint32_t dirty;
  vek_interp interp;
} vek_cpdp_audio_optimizer_params;

/* Process optimizer, fields of the core state. */
typedef struct vek_cpdp_process_optimizer_params {
  vek_interp interp;
  uint32_t common_shift;
  float* band_gains[12]; /* M + 16 linear gains per channel */
  int32_t channel_shift[12];
  float partition_gains[12][20];
  int32_t partition_gains_q[12][20];
  uint32_t dirty;
  uint32_t requested_enable;
  uint32_t enable;
} vek_cpdp_process_optimizer_params;

typedef struct vek_cpdp_bass_enhancer_params {
  uint32_t requested_enable;
  uint32_t enable;
  int32_t requested_boost, boost;
  int32_t requested_cutoff, cutoff;
  int32_t requested_width, width;
  const uint32_t* grid;
  uint32_t point_count;
  float computed_gains[20];
  float gains[20];
  uint32_t dirty;
} vek_cpdp_bass_enhancer_params;

typedef struct vek_cpdp_regulator_curves {
  int32_t level2[20];
  int32_t level1[20];
  uint32_t flags[20];
} vek_cpdp_regulator_curves;

typedef struct vek_cpdp_regulator_curves_f {
  float level2[20];
  float level1[20];
  uint32_t flags[20];
} vek_cpdp_regulator_curves_f;

typedef struct vek_cpdp_regulator_params {
  const uint32_t* grid;
  uint32_t point_count;
  uint32_t dirty;
  float timbre_preservation;
  int32_t timbre_preservation_eff, timbre_preservation_req;
  float overdrive;
  int32_t overdrive_eff, overdrive_req;
  float distortion_slope;
  int32_t distortion_slope_eff, distortion_slope_req;
  float stress[4];
  int32_t stress_eff[4];
  int32_t stress_req[4];
  uint32_t sibilance_enable_eff, sibilance_enable_req;
  float sibilance[4][6];
  int32_t sibilance_req[4][6];
  uint32_t speaker_distortion_eff, speaker_distortion_req;
  uint32_t regulator_enable_eff, regulator_enable_req;
  uint32_t stress_count_eff, stress_count_req;
  uint32_t sibilance_count_eff, sibilance_count_req;
  vek_interp interp;
  vek_cpdp_regulator_curves main;
  vek_cpdp_regulator_curves_f main_f;
  vek_cpdp_regulator_curves woofer;
  vek_cpdp_regulator_curves_f woofer_f;
} vek_cpdp_regulator_params;

typedef struct vek_cpdp_regulator_tuning_info {
  int32_t main[4][20];
  int32_t* main_arrays[4];
  int32_t main_extra[20];
  uint32_t main_count;
  int32_t woofer[20];
  int32_t* woofer_array;
  int32_t woofer_extra[20];
} vek_cpdp_regulator_tuning_info;

typedef struct vek_cpdp_graphic_equalizer_params {
  uint32_t enable;
  const uint32_t* grid;
  uint32_t point_count;
  float gains[20];
  uint32_t requested_enable;
  int32_t gains_q[20];
  uint32_t dirty;
  vek_interp interp;
} vek_cpdp_graphic_equalizer_params;

/* Complex equalizer, in caller memory; per channel n arrays laid out after it. */
typedef struct vek_cpdp_complex_equalizer_params {
  uint32_t requested_enable;
  uint32_t enable;
  uint32_t* shift;
  uint32_t* effective_shift;
  int32_t** block;
  float** coefficients;
  int32_t** stored_blocks; /* n blocks of 154 words */
  float** float_blocks;    /* n blocks of 154 floats */
  float** levels;
  float** level_arrays;    /* n arrays of 20 */
  uint32_t dirty;
} vek_cpdp_complex_equalizer_params;

typedef struct vek_cpdp_bass_extraction_params {
  uint32_t requested_enable;
  uint32_t enable;
  int32_t cutoff;       /* Hz, 45..500 */
  uint32_t cutoff_band;
  float weights[16];
  uint32_t dirty;
} vek_cpdp_bass_extraction_params;

typedef struct vek_cpdp_bass_mbdrc_band_tuning {
  int32_t v[10];
} vek_cpdp_bass_mbdrc_band_tuning;

typedef struct vek_cpdp_bass_mbdrc_band_params {
  uint32_t enable;
  float levels_and_gain[4];
  float more_levels_and_gain[2];
  float attack;
  float release;
  float gain3;
} vek_cpdp_bass_mbdrc_band_params;

typedef struct vek_cpdp_bass_mbdrc_params {
  uint32_t enable;
  vek_cpdp_bass_mbdrc_band_params bands[8];
  uint32_t requested_enable;
  vek_cpdp_bass_mbdrc_band_tuning tunings[8];
  uint32_t dirty;
} vek_cpdp_bass_mbdrc_params;

typedef struct vek_cpdp_data_bass_params {
  uint32_t mode_req;
  uint32_t dirty;
  uint32_t channels_seen;
  int32_t blend[2];
  int32_t hybrid_gains_req[6];
  int32_t hybrid_gains_eff[6];
  int32_t rolloff[2];
  int32_t harmonic_gains_req[4];
  int32_t harmonic_gains_eff[4];
  uint32_t mix_high[2];
  uint32_t mix_low[2];
  uint32_t band_width;
  int32_t compressor_req[7];
  int32_t compressor_eff[7];
  /* Derived part, handed to the data bass module. */
  uint32_t mode_eff;
  float matrix[6][4];
  uint32_t shift;
  float rolloff_gains[16];
  uint32_t mix_low_band;
  uint32_t mix_high_band;
  uint32_t harmonic_count;
  uint32_t compressor_enable;
  float compressor_gain;
  float compressor_threshold;
  float compressor_ratio;
  float compressor_knee;
  float attack_coef;
  float release_coef;
  float coef_2ms;
} vek_cpdp_data_bass_params;

/* {Hz, band} entry of the virtual bass mix tables. */
typedef struct vek_cpdp_mix_freq_entry {
  uint32_t hz;
  uint32_t band;
} vek_cpdp_mix_freq_entry;

/* One slope gain curve of the virtual bass: gains of count bands from band start. */
typedef struct slope_gain_tab_info {
  uint32_t start;
  uint32_t count;
  const float* gains;
} slope_gain_tab_info;

/* [rate group: 32 kHz and other, 44.1 kHz, 48 kHz][slope -1, -2, -3][order 2, 3, 4]. */
extern const slope_gain_tab_info VEK_CPDP_PVT_AAA_VEK_CPDP_SLOPE_GAIN_TAB_INFO[3][3][3];

typedef struct vek_cpdp_virtual_bass_params {
  uint32_t mode_req;
  uint32_t dirty;
  uint32_t channels_seen;
  uint32_t source_low_req, source_high_req;
  uint32_t source_low_eff, source_high_eff;
  float frequency_factor;
  int32_t overall_gain[2];
  int32_t slope_gain[2];
  int32_t sub_gains_req[3];
  int32_t sub_gains_eff[3];
  uint32_t mix_high[2];
  uint32_t mix_low[2];
  const vek_cpdp_mix_freq_entry* mix_high_table; /* 6 entries */
  const vek_cpdp_mix_freq_entry* mix_low_table;  /* 5 entries */
  /* Derived part, handed to the virtual bass module. */
  uint32_t mode_eff;
  float source_low_norm, source_high_norm;
  float sub_gains_linear[3];
  const slope_gain_tab_info* slope_curves; /* orders 2, 3, 4; none for slope 0 */
  uint32_t mix_low_band;
  uint32_t mix_high_band;
} vek_cpdp_virtual_bass_params;

#ifdef __cplusplus
}
#endif

#endif /* VEK_CPDP_RECORDS_H */
