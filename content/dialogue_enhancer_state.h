// The dialogue enhancer's state and its stages: detection (power smoothing,
// spectral flux, noise floor, speech levels, hysteresis detectors, hiss), the
// compressor in its legacy and current forms, the ducking of the other
// channels and the stereo cross-fade. One layout serves every rate: every
// history has room for its 48 kHz length. Internal to the content modules and
// their tests.
#pragma once

#include <cstdint>

#include "vek/averaging_filters.h"
#include "vek/dialogue_enhancer.h"

namespace vek::content::de {

constexpr uint32_t kRow = 20;            // partition values per row
constexpr uint32_t kLevelChannels = 3;   // channels of levels kept
constexpr uint32_t kDetectChannels = 2;  // channels of detection and compression
// The longest windows (48 kHz), in blocks.
constexpr uint32_t kLevelWindowMax = 50, kDeviationWindowMax = 4, kFluxWindowMax = 18;
// Bytes of a moving sum or delay of kFluxWindowMax rows in 32-byte aligned
// memory: the rows, then the tags at the next boundary after 80 L + 31.
constexpr uint32_t kFluxRowsMemory = (kRow * 4 * kFluxWindowMax + 31 + 31) / 32 * 32 + 4 * kFluxWindowMax;

// Values of the power-rate index.
enum { VEK_CPDP_PVT_DE_POW_RATE_32K = 0, VEK_CPDP_PVT_DE_POW_RATE_44K = 1, VEK_CPDP_PVT_DE_POW_RATE_48K = 2 };
constexpr uint32_t VEK_CPDP_PVT_DE_MCRA_WIN_DEPTH02 = 4;  // sub-windows V

// Index of the enhancer's own per-rate tables: 48 kHz 0, 44.1 kHz 1, 32 kHz 2
// (every rate but 32000 and 44100 counts as 48 kHz).
uint32_t rate_index(uint32_t sample_rate);
// Used partitions at a band-table rate: 19 at 32 kHz, else 20.
uint32_t partitions_of(uint32_t sample_rate);
// Index of the minimum-tracking constants and the compressor tables.
uint32_t pow_rate_index(uint32_t sample_rate);

}  // namespace vek::content::de

extern "C" {

typedef float vek_de_row[vek::content::de::kRow];

struct de_pow_smooth_state {
  uint32_t rate_index;
  float smoothed[vek::content::de::kLevelChannels][vek::content::de::kRow];
  float latest[vek::content::de::kLevelChannels][vek::content::de::kRow];
};

// The minimum statistics of one channel (classifier method).
struct de_min_stats {
  float current_minimum[vek::content::de::kRow];
  float sub_minima[vek::content::de::kRow][4];
  int32_t frame_counter;  // 0..U-1
  int32_t sub_window;     // 0..V-1
  int32_t frames_seen;    // saturates at U V
};
struct de_min_params {
  float alpha0;
  uint32_t sub_length;  // U
  uint32_t sub_count;   // V
};

struct de_powmin_filters {
  zyl_ex_avg_filter level;
  float level_history[vek::content::de::kLevelWindowMax * vek::content::de::kRow];
  zyl_ex_avg_filter deviation;
  float deviation_history[vek::content::de::kDeviationWindowMax * vek::content::de::kRow];
};

struct de_powmin_state {
  de_powmin_filters filters[vek::content::de::kDetectChannels];
  float c0;
  float noise[vek::content::de::kDetectChannels][vek::content::de::kRow];
  float deviation_scale;
  float c1;
  de_min_stats stats[vek::content::de::kDetectChannels];
  de_min_params params;
  const float* previous_confidence;  // only null or not matters
};

struct de_flux_channel {
  zyl_shift_ex_avg_filter window_sum;
  alignas(32) unsigned char window_sum_memory[vek::content::de::kFluxRowsMemory];
  zyl_ex_delay delay;
  alignas(32) unsigned char delay_memory[vek::content::de::kFluxRowsMemory];
  zyl_scalar_avg_filter average;
  float average_history[4 * vek::content::de::kFluxWindowMax];
  float flux;
};
struct de_flux_state {
  de_flux_channel channel[vek::content::de::kDetectChannels];
};

// Target D and side level Y of one ducked channel.
struct de_duck_group {
  float target[vek::content::de::kRow];
  float side[vek::content::de::kRow];
};
struct de_duck_state {
  float step_base;  // the ramp step is step_base 2^-13
  int64_t counter[2][vek::content::de::kRow];  // per ducked channel, -32768..0
  float amount;                                // s, 0..1
  de_duck_group second;                        // channel 2
  de_duck_group first;                         // channel 1
  float confidence[2];                         // q0, q1
  float depth;
  float a2, a3;
  const float* thresholds;
};

struct de_compr_channel {
  float gain[vek::content::de::kRow];
  int32_t counter[vek::content::de::kRow];
  float history[vek::content::de::kRow];
  float cap;
};
struct de_compr_state {
  float release_step1, release_step2;  // r1, r2
  float amount_cap;
  const float* offsets;
  const float* slopes;
  uint32_t pow_rate;  // 32 kHz 0, 44.1 kHz 1, 48 kHz 2
  int32_t amount;
  int32_t counter_limit;
  float alpha_g, beta_g;
  de_compr_channel channel[vek::content::de::kDetectChannels];
};

struct de_stereo_state {
  float step;
  float mix;
};

struct de_hiss_state {
  float slope;
  float top;
};

struct de_hysteresis {
  uint32_t on;
  float tracker;
};
struct de_speech_state {
  float level[vek::content::de::kDetectChannels][vek::content::de::kRow];
  float attack, release;
  de_hysteresis a, b;
};

}  // extern "C"

struct vek_cpdp_de_state {
  de_pow_smooth_state pow;  // begins with the rate index
  de_powmin_state powmin;
  de_flux_state flux;
  de_duck_state duck;
  de_compr_state compr;
  de_stereo_state stereo;
  de_hiss_state hiss;
  de_speech_state speech;
  float dialogue_coefficient;  // a_d
  float dialogue_level[vek::content::de::kRow];
};

extern "C" {

// Detection.
extern const uint32_t VEK_CPDP_PVT_A_DE_MCRA_WIN_DEPTH01[3];
extern const float VEK_CPDP_PVT_A_DE_MCRA_ALPHA0[3];
void VEK_CPDP_PVT_de_pow_smooth_init(de_pow_smooth_state* s, uint32_t sample_rate);
void VEK_CPDP_PVT_de_pow_smooth_clear(de_pow_smooth_state* s);
void VEK_CPDP_PVT_de_pow_smooth_process(const float* const* levels, de_pow_smooth_state* s, uint32_t channels,
                                        float offset);
void VEK_CPDP_PVT_de_flux_state_init(de_flux_state* s, uint32_t sample_rate);
void VEK_CPDP_PVT_de_flux_state_clear(de_flux_state* s);
void VEK_CPDP_PVT_de_flux_process(de_flux_state* s, uint32_t channels, const vek_de_row* power, const uint32_t* tags,
                                  float* flux);
void VEK_CPDP_PVT_de_powmin_state_init(de_powmin_state* s, uint32_t sample_rate);
void VEK_CPDP_PVT_de_powmin_state_clear(de_powmin_state* s);
const vek_de_row* VEK_CPDP_PVT_de_powmin_process(de_powmin_state* s, uint32_t channels, uint32_t partitions,
                                                 const float* confidence, const vek_de_row* latest);
void VEK_CPDP_PVT_de_powmin_get_new_pow_min_mi_mcra(de_min_stats* stats, const de_min_params* params,
                                                    uint32_t partitions, const float* latest, float* noise,
                                                    float confidence);
void VEK_CPDP_PVT_de_powmin_get_current_rms_err(float* deviation_out, const float* mean,
                                                const zyl_ex_avg_filter* filter, float scale, uint32_t reserved,
                                                uint32_t partitions, uint32_t history_length);
void VEK_CPDP_PVT_de_speech_init(de_speech_state* s, uint32_t sample_rate, uint32_t partitions);
void VEK_CPDP_PVT_de_speech_clear(de_speech_state* s, uint32_t partitions);
const vek_de_row* VEK_CPDP_PVT_de_speech_process(de_speech_state* s, vek_de_row* thresholds_out,
                                                 const vek_de_row* smoothed, const float* weight,
                                                 const vek_de_row* noise, uint32_t partitions, uint32_t channels);
void VEK_CPDP_PVT_de_hysteresis_detect(de_speech_state* s, const float* confidence_a, const float* confidence_b,
                                       uint32_t* on_a, uint32_t* on_b);
void VEK_CPDP_PVT_de_hiss_init(de_hiss_state* s);
float VEK_CPDP_PVT_de_hiss_process(de_hiss_state* s, uint32_t partitions, const float* noise);

// Compressor.
extern const float VEK_CPDP_PVT_A_DE_COMPR_DIV_COEFS[9];
void VEK_CPDP_PVT_de_compr_state_init(de_compr_state* s, uint32_t sample_rate, uint32_t partitions);
void VEK_CPDP_PVT_de_compr_state_clear(de_compr_state* s, uint32_t partitions);
void VEK_CPDP_PVT_de_compr_set_amount(de_compr_state* s, int32_t amount);
void VEK_CPDP_PVT_de_compr_process_legacy(de_compr_state* s, uint32_t channels, uint32_t partitions,
                                          const vek_de_row* P, const vek_de_row* N, const vek_de_row* T,
                                          const float* c, vek_de_row* out, float hiss);
void VEK_CPDP_PVT_de_compr_process(de_compr_state* s, uint32_t channels, uint32_t partitions, const vek_de_row* A,
                                   const vek_de_row* P, const vek_de_row* B, const vek_de_row* N,
                                   const vek_de_row* T, const float* c, vek_de_row* out, float hiss);
void VEK_CPDP_PVT_de_compr_gain_post_process(de_compr_state* s, float* gains, uint32_t partitions, uint32_t speech_on,
                                             uint32_t second_on, uint32_t steering, uint32_t amount_changed);

// Ducking and the stereo cross-fade.
extern const float VEK_CPDP_PVT_A_DUCK_THRESHOLDS_48K[vek::content::de::kRow],
    VEK_CPDP_PVT_A_DUCK_THRESHOLDS_44K[vek::content::de::kRow], VEK_CPDP_PVT_A_DUCK_THRESHOLDS_32K[vek::content::de::kRow];
void VEK_CPDP_PVT_de_duck_state_init(de_duck_state* s, uint32_t sample_rate, uint32_t partitions);
void VEK_CPDP_PVT_de_duck_state_clear(de_duck_state* s, uint32_t partitions);
void VEK_CPDP_PVT_de_duck_set_amount(de_duck_state* s, float amount);
void VEK_CPDP_PVT_de_duck_process(de_duck_state* s, uint32_t channels, uint32_t partitions, const float* X0,
                                  const float* X1, const float* X2, const float* T0, const float* L, float* out1,
                                  float* out2, float phi0, float phi1);
void VEK_CPDP_PVT_de_stereo_init(de_stereo_state* s, uint32_t sample_rate);
void VEK_CPDP_PVT_de_stereo_clear(de_stereo_state* s);
void VEK_CPDP_PVT_de_stereo_process(de_stereo_state* s, const float* a, const float* b, int32_t exponent_a,
                                    uint32_t exponent_b, uint32_t partitions, const float* dry, float* wet);

}  // extern "C"
