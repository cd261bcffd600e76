// The one-band-at-a-time forms of the speaker virtualizer's band loops. The
// exported functions run four bands at a time and must give these forms'
// bits; tests compare the two and the benchmark times them side by side.
#pragma once

#include <cstdint>

#include "vek/speaker_virtualizer.h"

namespace vek::device {

sv_coefs* sv_coefs_gen_single_band(uint32_t band_count, uint32_t partition_count, const float* band_norm_freq,
                                   const uint32_t* band_freq_hz, const uint32_t* partition_end, uint32_t sample_rate,
                                   const int32_t angles[2], uint64_t reserved, const float* band_exponent,
                                   void* memory);
void sv_process_single_band(sv_state* state, zyl_cplx** x_slots, zyl_cplx** y_slots, const sv_coefs* coefs,
                            const uint32_t* partition_end, uint32_t start_band, uint32_t slot_count, void* scratch);

}  // namespace vek::device
