// Shared pieces of the two bass processes: slot copies and scaling over band
// buffers and the channel ranges their clears and attenuations walk.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vek/bass.h"
#include "vek/zyl_dsp.h"

namespace bass_detail {

constexpr uint32_t kSlotValues = 80;  // complex values a delay-line slot carries
constexpr uint32_t kBlockSlots = 4;

// Copies up to 80 values of a band slot; the strict copy when both are aligned.
inline void copy_slot(zyl_cplx* dst, const zyl_cplx* src, uint32_t n) {
  const bool aligned = ((reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src)) & 31u) == 0;
  if (aligned && n % 4 == 0) {
    ZYL_CLcopyCLU_strict(dst, src, n);
  } else {
    zyl_CLcopyCLU_flex(dst, src, n);
  }
}

inline void scale_values(zyl_cplx* v, uint32_t n, float gain) {
  for (uint32_t k = 0; k < n; ++k) {
    v[k].re *= gain;
    v[k].im *= gain;
  }
}

// True for a band buffer the delay can run on: 4 slots and usable tables.
inline bool usable(const clvec_buffer* b) {
  return b != nullptr && b->slots == kBlockSlots && (b->channels == 0 || b->channel_table != nullptr);
}

inline uint32_t slot_values(const clvec_buffer* b) { return std::min(b->vector_length, kSlotValues); }

// fn(c) for the channels from .. last (inclusive) that lie below held: the
// callers' ranges go no further than the delay lines the state holds.
template <class Fn>
inline void each_held_channel(uint32_t from, uint32_t last, uint32_t held, Fn fn) {
  if (held == 0) return;
  last = std::min(last, held - 1);
  for (uint32_t c = from; c <= last; ++c) fn(c);
}

}  // namespace bass_detail
