// The frame-ring bookkeeping that the ring features share: the write index,
// the clip window that moves by the update interval, the half-filled start,
// the trajectory of one value in time order and its clip statistics.
#pragma once

#include <cmath>
#include <cstdint>

#include "feature_framework.h"
#include "vec_math.h"

namespace vek::classifier {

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

inline void clock_setup(clip_ring_clock& c, const feature_setup_record* setup) {
  c.update_interval = setup->update_interval;
  c.clip_frames = setup->clip_length;
  c.hamming_weights = setup->hamming_weights;
  c.step_weights = setup->step_weights;
  c.hamming_inv_sum = setup->hamming_inv_sum;
  c.step_inv_sum = setup->step_inv_sum;
}

inline void clock_reset(clip_ring_clock& c, uint32_t first_clip_frame) {
  c.clip_start = 0;
  c.write_index = first_clip_frame;
  c.half_filled = first_clip_frame <= c.clip_frames / 2 ? 1u : 0u;
}

inline void clock_advance_write(clip_ring_clock& c) {
  c.write_index = c.write_index + 1 >= c.clip_frames ? 0u : c.write_index + 1;
}

inline void clock_advance_clip(clip_ring_clock& c) {
  const uint32_t f = c.clip_start + c.update_interval;
  c.clip_start = f >= c.clip_frames ? f - c.clip_frames : f;
}

// The first clip after a short start: fills the slots behind the first I
// frames with copies of the newer half, mirrored, then clears the flag.
inline void half_filled_start(clip_ring_clock& c, float* ring, uint32_t width) {
  if (c.half_filled == 0) return;
  const int64_t n = c.clip_frames, interval = c.update_interval;
  for (int64_t s = n - interval - 1; s >= n / 2; --s) {
    const int64_t to = interval + (n - interval - 1 - s);
    for (uint32_t k = 0; k < width; ++k) ring[to * width + k] = ring[s * width + k];
  }
  c.half_filled = 0;
}

// Value `value` of every slot, oldest first from the clip start, times scale.
inline void trajectory(const clip_ring_clock& c, const float* ring, uint32_t width, uint32_t value, float scale,
                       float* x) {
  for (uint32_t j = 0; j < c.clip_frames; ++j) {
    uint32_t slot = c.clip_start + j;
    if (slot >= c.clip_frames) slot -= c.clip_frames;
    x[j] = ring[slot * width + value] * scale;
  }
}

struct clip_stats {
  float hamming_mean, hamming_deviation, step_deviation;
};

// Hamming- and step-weighted statistics of a trajectory; plain ones for both
// without tables.
inline clip_stats trajectory_stats(const clip_ring_clock& c, const float* x) {
  clip_stats r{};
  float step_mean = 0.0f;
  VEK_CPDP_PVT_mi_vec_weighted_mean_std(x, c.clip_frames, c.hamming_weights, &r.hamming_mean, &r.hamming_deviation,
                                        c.hamming_inv_sum);
  VEK_CPDP_PVT_mi_vec_weighted_mean_std(x, c.clip_frames, c.step_weights, &step_mean, &r.step_deviation,
                                        c.step_inv_sum);
  return r;
}

// 2^k for any k: exact while representable, 0 or +inf beyond.
inline float scale2(int64_t k) {
  const int64_t clamped = k < -400 ? -400 : (k > 400 ? 400 : k);
  return std::ldexp(1.0f, static_cast<int>(clamped));
}

}  // namespace vek::classifier
