// The virtual bass state, in field order, for the module and its tests.
#pragma once

#include <cstdint>

#include "bass_common.h"
#include "vek/bass.h"

// Plain data with no functions: array sizes, two ring start positions, and one flat record that
// keeps delay slots, a ring and its positions beside pointers to const tables.
constexpr uint32_t kVirtualBassChannels = 12;
constexpr uint32_t kVirtualBassRows = 20;
constexpr uint32_t kRingLength = 264;
constexpr uint32_t kRingReadStart = 262;
// Modulo kRingLength, the write start lies 66 entries after the read start: 64 + 264 - 262.
constexpr uint32_t kRingWriteStart = 64;

struct virtual_bass_state {
  zyl_cplx delayline_buf[kVirtualBassChannels * kVirtualBassRows][bass_detail::kSlotValues];
  uint32_t delay_pos;
  zyl_cplx low_band_ring[kRingLength + 64];
  uint32_t ring_read_pos;
  uint32_t ring_write_pos;
  float harmonics_qmf0[32];
  float harmonics_qmf1[32];
  const zyl_fft_pair* fft_fwd_256;
  const zyl_fft_pair* fft_inv_32;
  const zyl_fft_pair* fft_inv_8;
  const zyl_fft_pair* fft_inv_4;
  const virtual_bass_coefs* vb_coefs;
};
