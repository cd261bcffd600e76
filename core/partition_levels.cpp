// Partition levels of one block and the linear gains of the bands above the
// partition grid.
//
// Each level channel adds up the band powers of the buffer channels mapped to
// it, straight from their slot vectors: no list of gathered vectors is kept, so
// any number of channels may share a level channel.
#include <algorithm>
#include <cstring>

#include "fast_math.h"
#include "vek/simd.h"
#include "vek/vek_cpdp_band.h"

namespace {

namespace simd = vek::simd;

constexpr uint32_t kPartitions = 20;
constexpr uint32_t kSlotValues = 80;
constexpr float kPowerFloor = 1e-19f;        // an empty or silent partition
constexpr float kLevelFloor = -1.3846154f;   // -180 dB
constexpr float kLevelCeiling = 0.23076923f; // +30 dB

// A power in norm_log (powers here are at least the floor, so normal floats).
float power_level(float power) { return vek::core::kPowerNormLogPerLog2 * vek::core::log2_fast(power); }

// power[b] += |v[b]|^2 for b < count (a multiple of 4).
void add_band_powers(float* power, const zyl_cplx* v, uint32_t count) {
  const float* x = reinterpret_cast<const float*>(v);
  for (uint32_t b = 0; b < count; b += 4) {
    simd::f32x4 re, im;
    simd::load_deinterleave(x + 2 * b, re, im);
    simd::store(power + b, simd::add(simd::load(power + b), simd::add(simd::mul(re, re), simd::mul(im, im))));
  }
}

}  // namespace

extern "C" {

void VEK_CPDP_PVT_q2le_process(const clvec_buffer* in, uint64_t, const uint32_t* partition_end,
                               const uint32_t* channel_map, vek_cpdp_partition_levels* levels,
                               vek_cpdp_partition_levels* gains, float offset_a, float offset_b) {
  // Only the bands some partition covers are summed, four at a time.
  uint32_t covered = 0;
  for (uint32_t p = 0; p < kPartitions; ++p) covered = std::max(covered, std::min(partition_end[p], kSlotValues));
  covered = (covered + 3) & ~3u;
  const float offset = offset_a + offset_b;

  for (uint32_t o = 0; o < levels->channels; ++o) {
    alignas(16) float power[kSlotValues] = {};
    for (uint32_t c = 0; c < in->channels; ++c) {
      if (channel_map[c] != o) continue;
      for (uint32_t s = 0; s < in->slots; ++s) add_band_powers(power, in->channel_table[c][s], covered);
    }
    float* level = levels->rows[o];
    for (uint32_t p = 0; p < kPartitions; ++p) {
      float sum = 0.0f;
      for (uint32_t b = p == 0 ? 0 : partition_end[p - 1]; b < partition_end[p]; ++b) sum += power[b];
      if (!(sum > 0.0f)) sum = kPowerFloor;
      float l = std::max(power_level(sum), kLevelFloor) - offset;
      l = std::max(l, -1.0f);
      level[p] = std::min(l, kLevelCeiling);
    }
    std::fill(gains->rows[o], gains->rows[o] + kPartitions, 0.0f);
    for (uint32_t p = levels->partitions; p < kPartitions; ++p) level[p] = -1.0f;
  }
}

void VEK_CPDP_PVT_vek_cpdp_get_lin_hf_gains(const vek_cpdp_partition_levels* levels,
                                            const vek_cpdp_partition_levels* gains, float* out, float threshold,
                                            float offset) {
  const uint32_t n = levels->channels;
  if (n == 0) return;
  const uint32_t top = levels->partitions - 1;
  float loudest = levels->rows[0][top];
  for (uint32_t c = 1; c < n; ++c) loudest = std::max(loudest, levels->rows[c][top]);
  using vek::core::kLog2PerNormLog;
  if (loudest > threshold) {
    for (uint32_t c = 0; c < n; ++c)
      out[c] = vek::core::pow2_fast(
          kLog2PerNormLog * (std::clamp(gains->rows[c][top] + (threshold - loudest), -1.0f, 1.0f) + offset));
  } else {
    for (uint32_t c = 0; c < n; ++c) out[c] = vek::core::pow2_fast(kLog2PerNormLog * (gains->rows[c][top] + offset));
  }
}

}  // extern "C"
