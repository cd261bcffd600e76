// The binaural cue feature: per frame the inter-channel level difference,
// envelope coherence and phase difference of every hybrid band of the
// two-channel capture, condensed into 100 histogram and coherence values;
// every update interval the mean and deviation of each over the last 48
// frames, the 200 binaural clip values.
#pragma once

#include <cstdint>

#include "feature_framework.h"
#include "input_buffer.h"

extern "C" {

constexpr uint32_t ICSC_BANDS = 77;
constexpr uint32_t ICSC_RING_FRAMES = 48;
constexpr uint32_t ICSC_FRAME_VALUES = 100;

struct icsc_state {
  float ring[ICSC_RING_FRAMES][ICSC_FRAME_VALUES];
  uint32_t write_index;      // W, slot of the next frame
  uint32_t ring_length;      // 48
  uint32_t clip_start;       // F, slot of the oldest frame of the clip window
  uint32_t update_interval;  // I
  uint32_t rate_row;         // row of the band period table
  uint32_t level_flags[ICSC_BANDS];      // 1: the band's level difference counts
  uint32_t coherence_flags[ICSC_BANDS];  // 1: its coherence counts
  uint32_t phase_flags[ICSC_BANDS];      // 1: its phase difference counts
  uint32_t reserved[4];
};
static_assert(sizeof(icsc_state) == 20160);

// Four band groups on the ERB scale, bands [start, stop), and which cue each
// group's histograms take.
extern const uint32_t VEK_CPDP_PVT_ERBBandStart[4];
extern const uint32_t VEK_CPDP_PVT_ERBBandStop[4];
extern const uint32_t VEK_CPDP_PVT_mask_ICLD_subbandIdx[4];
extern const uint32_t VEK_CPDP_PVT_mask_ICC_subbandIdx[4];
extern const uint32_t VEK_CPDP_PVT_mask_ICPD_subbandIdx[4];
// Edges of the three band ranges of the relative coherence values.
extern const uint32_t VEK_CPDP_PVT_sub_band_idx_tbl[4];
// Period in seconds of each band's centre frequency, by rate row.
extern const float VEK_CPDP_PVT_icsc_band_period_tab[3][77];

uint64_t VEK_CPDP_PVT_icsc_query_memory(void);
uint64_t VEK_CPDP_PVT_icsc_query_scratch(void);
uint64_t VEK_CPDP_PVT_icsc_query_clip_mem(void);
icsc_state* VEK_CPDP_PVT_icsc_init(void* memory, const feature_setup_record* setup);
void VEK_CPDP_PVT_icsc_reset(icsc_state* state, uint32_t first_clip_frame);
void VEK_CPDP_PVT_icsc_close(icsc_state* state);
void VEK_CPDP_PVT_icsc_frame_process(icsc_state* state, const mi_spectrum_frame* frame, void* scratch);
void VEK_CPDP_PVT_icsc_clip_process(icsc_state* state, float* out, void* scratch);

}  // extern "C"

namespace vek::classifier {

// The per-band values of one frame, as the frame step forms them in its
// scratch before it condenses them: cues of the bands whose flag is set,
// 0 elsewhere.
struct icsc_band_cues {
  float power[ICSC_BANDS];         // P[k] = v[k]^2
  float activity[ICSC_BANDS];      // activity weight w[k] in [0, 1]
  float level[ICSC_BANDS];         // ICLD, ~ log10 of the channels' power ratio
  float coherence[ICSC_BANDS];     // ICC, the largest normalised envelope correlation over lags -2 .. 2
  float phase[ICSC_BANDS];         // ICPD in turns, (-0.5, 0.5]
};

void icsc_band_cues_of(const icsc_state* state, const mi_spectrum_frame* frame, icsc_band_cues* cues);

// ~ log10(r) for a positive ratio r: decades counted off by repeated
// multiplication by 0.1 (at most 39, enough for any finite r), the rest by the
// classifier's logarithm; +inf when r is still above 1 after them.
float icsc_level_difference(float r);

}  // namespace vek::classifier
