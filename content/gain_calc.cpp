// Gain calculation: loudness gains to level gains through the smoothed
// excitation and the inverse specific-loudness tables.
#include "vek/gain_calc.h"

#include <algorithm>
#include <cmath>

#include "align.h"
#include "vek/level_math.h"
#include "vek/loudness_model.h"

namespace {

using vek::content::clamp_low_nan;

// Also the stride of the coupling weights. Counts are capped to it before the local rows are
// filled, so partitions from 20 on get no gain.
constexpr uint32_t kRow = 20;
constexpr uint32_t kMaskingFirst = 12;
constexpr float kMaskingWeights[8] = {0.000730803f, 0.026451688f, 0.088950656f, 0.18822786f,
                                      0.32428303f,  0.49711633f,  0.70672804f,  0.95311761f};
constexpr float kMaskingScale = 0.26953775f;
// norm_log per norm_log_sone of a loudness pushed below the floor.
constexpr float kShortfallLevel = 0.25406066f;
constexpr float kTop = VEK_NORM_LOG_BELOW_CEILING;
constexpr float kBottom = VEK_NORM_LOG_ABOVE_FLOOR;

uintptr_t address(void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

extern "C" {

// Each channel takes an 8-byte pointer, its floats and 31 bytes of slack; the 22 hold the
// one-pointer state and twice 7 bytes of slack. Two channels of 20 partitions need 2 * 119 + 22 =
// 260.
uint64_t VEK_CPDP_PVT_gain_calc_query_memory(uint32_t channels, uint32_t partitions) {
  return uint64_t{channels} * (4ull * partitions + 39) + 22;
}

gain_calc_state* VEK_CPDP_PVT_gain_calc_init(uint32_t channels, uint32_t partitions, void* memory) {
  auto* s = vek::content::align_up<gain_calc_state>(memory, 8);
  s->excitations = reinterpret_cast<float**>((address(memory) + 22) & ~uintptr_t{7});
  for (uint32_t k = 0; k < channels; ++k) {
    // 53 is 22 + 31: the furthest end of the pointer table, rounded up to 32 bytes. The 31 spare
    // bytes in each stride keep neighbouring vectors from overlapping.
    const uintptr_t at = address(memory) + 8ull * channels + 53 + k * (4ull * partitions + 31);
    s->excitations[k] = reinterpret_cast<float*>(at & ~uintptr_t{31});
    vek::content::fill(s->excitations[k], -1.0f, partitions);
  }
  return s;
}

void VEK_CPDP_PVT_ldn_smoothing_process(const float* input, uint32_t partitions, int32_t copy, int32_t shared,
                                        const float* fast_table, const float* table, float* state,
                                        float rise_threshold) {
  for (uint32_t b = 0; b < partitions; ++b) {
    const float x = input[b], s = state[b];
    if (copy != 0) {
      state[b] = x;
      continue;
    }
    // Six words a partition, so partition 3 starts at word 18. The second test keeps a negative
    // threshold from choosing the fast table for a falling input.
    const float* t = (x - s > rise_threshold && s < x ? fast_table : table) + (shared != 0 ? 0 : 6 * b);
    const ldn_smoothing_set set{t[0], t[1], t[2], t[3], t[4], t[5]};
    state[b] = VEK_CPDP_PVT_ldn_smooth_step(&set, s, x);
  }
}

void gain_calc_compute_target_excitations(const float* excitation, const float* g, uint32_t partitions,
                                          float* target, float l_o, float t_o) {
  const uint32_t n = std::min(partitions, kRow);
  float specific[kRow], shortfall[kRow];
  VEK_CPDP_PVT_ldn_specific_loudness_transform(n, excitation, specific);
  for (uint32_t b = 0; b < n; ++b) {
    shortfall[b] = 0.0f;
    // Exactly -1.0 is silence and takes neither loudness gain nor offset, so a boost cannot lift
    // it.
    if (specific[b] == -1.0f) continue;
    const float v = specific[b] + 4.0f * g[b] + l_o;
    specific[b] = clamp_low_nan(v, kBottom, kTop);
    // Loudness below the floor lives on as a level cut: v = -1.2 leaves about -0.2, which lowers
    // the target by 0.051. The upper limit of 0 drops any excess above the ceiling.
    shortfall[b] = clamp_low_nan((v - specific[b]) * kShortfallLevel, kBottom, 0.0f);
  }
  VEK_CPDP_PVT_ldn_excitation_transform(n, specific, target);
  for (uint32_t b = 0; b < n; ++b) target[b] = clamp_low_nan(target[b] + shortfall[b] + t_o, kBottom, kTop);
}

void VEK_CPDP_PVT_gain_calc_masking_correction(uint32_t partitions, float* out, float mu) {
  for (uint32_t b = 0; b < partitions; ++b) {
    if (mu > 0.0f || b < kMaskingFirst) {
      out[b] = 0.0f;
    } else {
      // For mu = -0.5 partition 19 gets about -0.128. At mu <= -1 the result is the mute mark
      // -1.0. The weights end at partition 19, so the count must not exceed 20 here.
      out[b] = mu > -1.0f ? clamp_low_nan(mu * kMaskingScale * kMaskingWeights[b - kMaskingFirst], kBottom, kTop) : -1.0f;
    }
  }
}

void VEK_CPDP_PVT_gain_calc_process(gain_calc_state* state, const float* table,
                                    const vek_cpdp_partition_levels* excitation, float* const* g,
                                    const float* weights, uint32_t copy, vek_cpdp_partition_levels* a,
                                    vek_cpdp_partition_levels* b_set, int32_t* report, float t_o, float g_o,
                                    float l_o, float mu) {
  const uint32_t n = b_set->channels, m = std::min(b_set->partitions, kRow);
  float d[3][kRow];
  const uint32_t channels = std::min(n, 3u);
  // Muting through d leaves the smoothed excitations where they were, as the smoothing is skipped.
  if (l_o <= -1.0f) {
    for (uint32_t c = 0; c < channels; ++c) std::fill(d[c], d[c] + kRow, -1.0f);
  } else {
    float combined[kRow], t[kRow];
    float targets[3][kRow];
    for (uint32_t c = 0; c < channels; ++c) {
      float* e = state->excitations[c];
      VEK_CPDP_PVT_ldn_smoothing_process(excitation->rows[c], m, static_cast<int32_t>(copy), 0, table, table, e, 0.0f);
      gain_calc_compute_target_excitations(e, g[c], m, targets[c], l_o, t_o);
      for (uint32_t p = 0; p < m; ++p) {
        d[c][p] = targets[c][p] - e[p];
        combined[p] = c == 0 ? e[p] : VEK_CPDP_PVT_power_log_add(combined[p], e[p]);
      }
    }
    if (channels >= 2) {
      // Lower the channels where the sum of their targets overshoots the
      // combination's, as far as the leveler's coupling weights allow.
      gain_calc_compute_target_excitations(combined, g[channels], m, t, l_o, t_o);
      for (uint32_t p = 0; p < m; ++p) {
        float sum = targets[0][p];
        for (uint32_t c = 1; c < channels; ++c) sum = VEK_CPDP_PVT_power_log_add(sum, targets[c][p]);
        // Only ever lowers. Two targets of -0.30 sum to about -0.277; against a combined target of
        // -0.29 the overshoot is -0.013, and a weight of 0.5 takes 0.0066 off that channel.
        const float overshoot = std::min(t[p] - sum, 0.0f);
        for (uint32_t c = 0; c < channels; ++c) d[c][p] += overshoot * weights[kRow * c + p];
      }
    }
  }
  float masking[kRow];
  VEK_CPDP_PVT_gain_calc_masking_correction(m, masking, mu);
  for (uint32_t c = 0; c < channels; ++c) {
    float* ga = a->rows[c];
    float* gb = b_set->rows[c];
    for (uint32_t p = 0; p < m; ++p) {
      // Takes off the full 1.0, which is 130 dB or 2080 report steps, whatever d and masking hold.
      if (g_o <= -1.0f) {
        ga[p] -= 1.0f;
        gb[p] -= 1.0f;
        if (c == 0 && report != nullptr) report[p] -= 2080;
        continue;
      }
      float gain = -1.0f;
      // A mute mark in either term must win over a positive g_o, so both are tested before the
      // sum.
      if (masking[p] > -1.0f && d[c][p] > -1.0f) gain = clamp_low_nan(masking[p] + d[c][p] + g_o, -1.0f, 1.0f);
      ga[p] += gain;
      gb[p] += gain;
      // 0.5078125 * 4096 is 2080 steps per unit. floor rounds down, so a gain of -0.001 gives
      // -2.08 and counts as -3.
      if (c == 0 && report != nullptr) report[p] += static_cast<int32_t>(std::floor(gain * 0.5078125f * 4096.0f));
    }
  }
}

// gain is a linear factor here, not norm_log, and the products are not limited.
void VEK_CPDP_PVT_gain_clvec_process_inplace(clvec_buffer* buffer, float gain) {
  for (uint32_t c = 0; c < buffer->channels; ++c)
    for (uint32_t s = 0; s < buffer->slots; ++s) {
      zyl_cplx* v = buffer->channel_table[c][s];
      for (uint32_t k = 0; k < buffer->bands; ++k) {
        v[k].re *= gain;
        v[k].im *= gain;
      }
    }
}

}  // extern "C"
