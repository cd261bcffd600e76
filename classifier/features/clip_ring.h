// The ring of per-frame values that the classifier's ring features keep for a
// clip: the write index, the clip window that moves on by the update
// interval, the half-filled start that mirrors the newer half into the older
// one once, trajectories read oldest first and their weighted statistics.
// The operations work on any state with the fields write_index, clip_start,
// clip_frames, half_filled, update_interval, hamming_weights, step_weights,
// hamming_inv_sum and step_inv_sum; clip_ring_clock is that set as a record
// for the states that keep it in one piece.
#pragma once

#include <cmath>
#include <cstdint>

#include "feature_framework.h"
#include "vec_math.h"

namespace vek::classifier {

// Rings hold at most this many frames; a longer clip length is cut to it.
constexpr uint32_t kMaxClipFrames = 48;

// Laid out as the features' states hold it, after their rings.
struct clip_ring_clock {
  uint32_t write_index;      // slot of the next frame
  uint32_t update_interval;  // frames between two clips
  uint32_t clip_start;       // slot of the oldest frame of the clip window
  uint32_t clip_frames;      // N, at most 48
  uint32_t half_filled;      // 1 when the first clip comes after at most N/2 frames
  uint32_t feature_word;     // sbpp: sub-band count; sbsc: guard shift; otherwise unused
  const float* hamming_weights;  // N weights, or null for plain statistics
  const float* step_weights;
  float hamming_inv_sum;
  float step_inv_sum;
};
static_assert(sizeof(clip_ring_clock) == 48);

// Takes the clip length, update interval and weight tables of the setup.
template <class Ring>
void setup_ring(Ring* s, const feature_setup_record* r) {
  s->update_interval = r->update_interval;
  s->clip_frames = r->clip_length < kMaxClipFrames ? r->clip_length : kMaxClipFrames;
  s->hamming_weights = r->hamming_weights;
  s->step_weights = r->step_weights;
  s->hamming_inv_sum = r->hamming_inv_sum;
  s->step_inv_sum = r->step_inv_sum;
}

inline uint32_t next_slot(uint32_t slot, uint32_t n) { return slot + 1 >= n ? 0 : slot + 1; }

// The write index stays inside the ring whatever count the caller passes.
template <class Ring>
void restart_ring(Ring* s, uint32_t first_clip_frame) {
  s->write_index = s->clip_frames == 0 ? 0 : first_clip_frame % s->clip_frames;
  s->clip_start = 0;
  s->half_filled = first_clip_frame <= s->clip_frames / 2 ? 1u : 0u;
}

// Stores the next frame's slot in the write index.
template <class Ring>
void advance_write_index(Ring* s) {
  s->write_index = next_slot(s->write_index, s->clip_frames);
}

// The clip start moves on by the update interval, modulo N.
template <class Ring>
void advance_clip_start(Ring* s) {
  if (s->clip_frames != 0) s->clip_start = (s->clip_start + s->update_interval) % s->clip_frames;
}

// The first clip after a short start sees the newest half of the ring
// mirrored into the slots behind the first update interval: slot N - I - 1
// into slot I, N - I - 2 into I + 1, down to slot N/2. Clears the flag.
template <class Ring, class CopySlot>
void mirror_half_once(Ring* s, CopySlot copy_slot) {
  if (s->half_filled == 0) return;
  s->half_filled = 0;
  const uint32_t n = s->clip_frames, interval = s->update_interval;
  if (interval >= n) return;
  for (int32_t from = static_cast<int32_t>(n - interval) - 1; from >= static_cast<int32_t>(n / 2); --from) {
    const auto slot = static_cast<uint32_t>(from);
    copy_slot(slot, interval + (n - interval - 1 - slot));
  }
}

// Gathers value(slot) over the clip window in time order: N slots from the
// clip start on, that is F .. N - 1 and then 0 .. W - 1, since F = W at every
// clip.
template <class Ring, class Value>
void gather(const Ring* s, float* trajectory, Value value) {
  uint32_t slot = s->clip_start;
  for (uint32_t t = 0; t < s->clip_frames; ++t) {
    trajectory[t] = value(slot);
    slot = next_slot(slot, s->clip_frames);
  }
}

// Hamming-weighted mean and deviation and step-weighted deviation of one
// trajectory (the plain statistics without weight tables).
struct ClipStatistics {
  float mean, deviation, step_deviation;
};

template <class Ring>
ClipStatistics clip_statistics(const Ring* s, const float* trajectory) {
  ClipStatistics c{};
  VEK_CPDP_PVT_mi_vec_weighted_mean_std(trajectory, s->clip_frames, s->hamming_weights, &c.mean, &c.deviation,
                                        s->hamming_inv_sum);
  float unused = 0.0f;
  VEK_CPDP_PVT_mi_vec_weighted_mean_std(trajectory, s->clip_frames, s->step_weights, &unused, &c.step_deviation,
                                        s->step_inv_sum);
  return c;
}

// 2^k for any k: exact while representable, 0 or +inf beyond.
inline float scale2(int64_t k) {
  const int64_t clamped = k < -400 ? -400 : (k > 400 ? 400 : k);
  return std::ldexp(1.0f, static_cast<int>(clamped));
}

}  // namespace vek::classifier
