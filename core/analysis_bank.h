// Input side of the band domain: analysis filter bank, hybrid split and the
// delay ring that holds filter-bank bands 3 to M - 1 back by the split's delay.
//
// Per slot the per-call driver copies bands 3 to M - 1 of each channel's
// vector in ring entry ring_position into positions 16 to M + 12 of the
// channel's hybrid slot, analyses the slot into that entry's vectors, splits
// bands 0 to 2 of each vector into positions 0 to 15, and moves the position
// on by one modulo ring_length; every hybrid band thus leaves the split D
// slots after its filter-bank slot was analysed.
#pragma once

#include <cstdint>

#include "carve.h"
#include "core_state.h"

namespace vek::core {

// Legacy mode: 64 bands with flavour 0 (legacy analysis, extra-latency
// synthesis, library hybrid bank).
inline bool legacy_mode(const vek_cpdp_rate_config* rate, uint32_t flavour) {
  return rate->samples_per_block / 4 == 64 && flavour == 0;
}

// Ring entries D: the delay of the hybrid split in slots.
uint32_t ring_length(const vek_cpdp_rate_config* rate, uint32_t flavour);

// One ring entry: its table of 12 vector pointers, then the 12 vectors of M
// complex values, each 32-byte aligned (96 M + 499 bytes with the slack).
zyl_cplx** carve_ring_entry(Carver& carver, uint32_t bands);

}  // namespace vek::core

extern "C" {
// Lays out the filter bank, the split and the ring for 12 channels in the
// state's analysis memories, every history zero and the ring position 0.
void analysis_filterbank_open(vek_cpdp_state* state);
// Closes the library hybrid instances in legacy mode; frees nothing.
void analysis_filterbank_close(vek_cpdp_state* state);
// One input channel back to silence, the others untouched: its filter-bank
// history, its split history (its hybrid instance in legacy mode) and its
// vector in every ring entry.
void analysis_filterbank_reset_channel(vek_cpdp_state* state, uint32_t channel);
}
