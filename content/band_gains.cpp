// Band gain application: limits the partition gains against the reference
// record, converts them to amplitude factors by the fast 2^x and scales the
// hybrid bands of each mapped buffer channel, every value limited to [-1, 1].
#include "vek/band_gains.h"

#include <algorithm>

#include "vek/level_math.h"
#include "vek/simd.h"

namespace {

namespace simd = vek::simd;

constexpr uint32_t kMaxPartitions = 20;  // a partition row's room
constexpr uint32_t kMaxBands = 80;       // a hybrid slot's room
constexpr uint32_t kSlots = 4;

float clamp_unit(float x) { return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x); }

// Each partition's factor on the real and imaginary part of each of its
// bands, so that a slot is scaled in one run; returns the run's length in
// floats (the bands up to the last partition's end).
uint32_t expand_factors(const float* linear, uint32_t m, const uint32_t* partition_ends,
                        float factors[2 * kMaxBands]) {
  uint32_t top = 0;
  for (uint32_t b = 0; b < m; ++b) {
    const uint32_t begin = b == 0 ? 0 : std::min(partition_ends[b - 1], kMaxBands);
    const uint32_t end = std::min(partition_ends[b], kMaxBands);
    for (uint32_t k = begin; k < end; ++k) factors[2 * k] = factors[2 * k + 1] = linear[b];
    top = std::max(top, end);
  }
  return 2 * top;
}

// v[i] times factors[i], each limited to [-1, 1]; four at a time, then the rest.
void scale_limited(float* v, const float* factors, uint32_t n) {
  const simd::f32x4 lo = simd::splat(-1.0f), hi = simd::splat(1.0f);
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4)
    simd::store(v + i, simd::limit(simd::mul(simd::load(v + i), simd::load(factors + i)), lo, hi));
  for (; i < n; ++i) v[i] = clamp_unit(v[i] * factors[i]);
}

void scale_slots(zyl_cplx* const slots[kSlots], const float* factors, uint32_t n) {
  for (uint32_t s = 0; s < kSlots; ++s) scale_limited(reinterpret_cast<float*>(slots[s]), factors, n);
}

}  // namespace

extern "C" {

void VEK_CPDP_PVT_legq_clip_gains(float* const* reference, float* const* gains, uint32_t n, uint32_t m,
                                  float threshold, float offset) {
  if (n == 0) return;
  // On halved values: 2 ((h - M/2) + G/2) is G lowered by the excess M - threshold.
  const float h = 0.5f * threshold;
  for (uint32_t b = 0; b < m; ++b) {
    float top = reference[0][b];
    for (uint32_t c = 1; c < n; ++c)
      if (reference[c][b] > top) top = reference[c][b];
    if (0.5f * top > h)
      for (uint32_t c = 0; c < n; ++c) gains[c][b] = clamp_unit(2.0f * ((h - 0.5f * top) + 0.5f * gains[c][b]));
    for (uint32_t c = 0; c < n; ++c) gains[c][b] += offset;
  }
}

int32_t VEK_CPDP_PVT_legq_get_linear_gain(uint32_t count, const float* gains, float* out) {
  VEK_CPDP_PVT_hdr_vec_P2powPLPU(out, gains, count, VEK_LEGQ_LOG2_PER_NORM_LOG);
  return 0;
}

void VEK_CPDP_PVT_legq_apply_hcqmf_scale_gain_inplace_4(zyl_cplx* const slots[4], const float* linear, uint32_t m,
                                                        const uint32_t* partition_ends, int32_t /*form*/) {
  float factors[2 * kMaxBands];
  scale_slots(slots, factors, expand_factors(linear, m, partition_ends, factors));
}

void VEK_CPDP_PVT_legq_process(const vek_cpdp_partition_levels* reference, vek_cpdp_partition_levels* gains,
                               const uint32_t* channel_map, const uint32_t* partition_ends, clvec_buffer* buffer,
                               float offset, float threshold) {
  const uint32_t n = reference->channels;
  const uint32_t m = std::min(reference->partitions, kMaxPartitions);
  VEK_CPDP_PVT_legq_clip_gains(reference->rows, gains->rows, n, m, threshold, offset);
  if (n == 0 || m == 0) return;
  float linear[kMaxPartitions], factors[2 * kMaxBands];
  for (uint32_t c = 0; c < n; ++c) {
    VEK_CPDP_PVT_legq_get_linear_gain(m, gains->rows[c], linear);
    const uint32_t length = expand_factors(linear, m, partition_ends, factors);
    for (uint32_t k = 0; k < buffer->channels; ++k)
      if (channel_map[k] == c) scale_slots(buffer->channel_table[k], factors, length);
  }
}

}  // extern "C"
