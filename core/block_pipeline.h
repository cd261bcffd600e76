// Entry of the band-domain block pipeline, called once per block of four
// slots by the per-call driver.
#pragma once

#include <cstdint>

#include "core_state.h"

extern "C" {
// Runs one block: main holds the block's 77 hybrid bands per slot for the
// input channels (at 32 to 48 kHz M + 13 = 77 bands), upper the filter-bank
// bands 64 to M - 1 above 48 kHz (else NULL; 12 channel entries whose slot
// pointers lie 77 values into slots of M + 13). The block's PCM is
// synthesized into planar (12 channels of samples-per-block floats) and
// written to output, whose channel pointers point at the block's first
// frame. legacy selects the legacy synthesis; scratch is the block scratch.
void cqmf_process_channels(vek_cpdp_process_output* result, vek_cpdp_state* state, vek_cpdp_planar_buffer* planar,
                           clvec_buffer* main, clvec_buffer* upper, uint32_t input_format,
                           const vek_cpdp_pcm_buffer* output, uint32_t legacy, void* scratch);
}
