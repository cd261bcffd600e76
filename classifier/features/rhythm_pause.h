// Onset, rhythm and pause descriptors of energy trajectories, for the
// sub-band energy feature's clip step.
//   onset:  rectified slopes of two trajectories relative to their mean level;
//   rhythm: strength and density of the onset peaks, height of the main
//           autocorrelation peaks and their contrast to its valleys;
//   pause:  two 256-frame histories and, from each, ten values about its
//           low-energy stretches, their gaps, the level range per segment,
//           the energy peaks and the evenness of the level.
#pragma once

#include <cstdint>

extern "C" {

// Writes the onset sequence O (then the slopes D1, D2) into work[0 .. 3n):
// n values each, n from 1 to 256.
void VEK_CPDP_PVT_sben_onset_calc(const float* a, const float* b, int32_t n, float* work);
// Reduces the onset sequence in work[0 .. n) to four values (peak strength,
// peak density, autocorrelation peak mean, its contrast to the valleys);
// uses work[n .. 4n) for the autocorrelation and its peak and valley lists.
void VEK_CPDP_PVT_sben_onset_to_rhythm(float* work, int32_t n, float* out);
// Both of the above on the scratch's first 8-byte boundary.
void VEK_CPDP_PVT_sben_rhythm_calc(const float* a, const float* b, int32_t n, float* out, void* scratch);
uint64_t VEK_CPDP_PVT_sben_rhythm_query_scratch(void);

constexpr uint32_t kSbenRapHistory = 256;

// Bounds of the eight 32-frame segments of a history.
extern const uint32_t sben_rap_segment_tab[9];

struct sben_rap_state {
  const uint32_t* segments;  // sben_rap_segment_tab
  float last_a;              // the newest value that has left history A
  float context_a[2];        // smoothed values of the two positions before history A
  float last_b;
  float context_b[2];
  float history_a[kSbenRapHistory];  // oldest first
  float history_b[kSbenRapHistory];
};

uint64_t VEK_CPDP_PVT_sben_rap_query_memory(void);
uint64_t VEK_CPDP_PVT_sben_rap_query_scratch(void);
sben_rap_state* VEK_CPDP_PVT_sben_rap_init(void* memory);
void VEK_CPDP_PVT_sben_rap_reset(sben_rap_state* state);
void VEK_CPDP_PVT_sben_rap_close(sben_rap_state* state);
// Appends count (1 to 255) new values to each history and writes out[4 .. 27]:
// pause values of A at 4, the rhythm of both histories at 14, pause values of
// B at 18; then moves both windows on by count. Other counts do nothing.
void VEK_CPDP_PVT_sben_rap_process(sben_rap_state* state, const float* a, const float* b, uint32_t count, float* out,
                                   void* scratch);

}  // extern "C"

namespace vek::classifier {

// Outputs 2 and 3 of the rhythm from the normalised autocorrelation ac of
// `lags` values: the mean of the one or two highest peaks and its contrast to
// the one or two lowest valleys. peaks and valleys take the sorted lists.
void autocorrelation_peaks(const float* ac, uint32_t lags, float* peaks, float* valleys, float* out);

}  // namespace vek::classifier
