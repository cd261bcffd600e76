// Intelligent equalizer: the target curve from the band targets, the band
// smoother, and the per-block gain toward the curve.
#include "vek/intelligent_eq.h"

#include <algorithm>
#include <cmath>

#include "align.h"
#include "tables/ieq_tables.h"
#include "vek/level_math.h"

namespace {

using vek::content::align_up;
using vek::content::clamp_low_nan;

constexpr uint32_t kRow = 20;
constexpr uint32_t kSmootherPad = 8;  // the most taps the padded smoother takes
// Played loudness is taken linear between these quarter-step levels; the top
// is 1.0. 93.12005 is four times the reciprocal of a loudness doubling.
constexpr float kLevelOffset = 0.09417835f, kLevelLow = -0.34364244f, kLevelTop = 0.16617185f;
constexpr float kLinearScale = 93.12005f;
constexpr float kGainOffset = 0.0015492858f;
// A quarter-step loudness gain in 1/16 dB, 10 dB per doubling:
// 640 / 0.0429553 = 14899.2.
constexpr float kReportScale = 0.909375f;
constexpr float kReportLimit = 1.0e9f;

constexpr float kTaps[5] = {1.0f, 0.7558391f, 0.3252421f, 0.0788359f, 0.0105692f};

// Each record ends before the vector its layout places 26 bytes past the
// memory's start.
static_assert(sizeof(ieq_state) <= 26 - 3 - 7 && sizeof(ieq_preset) <= 26 - 3 - 7);

float* vector_at(void* memory, uint64_t offset) {
  return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(memory) + offset) & ~uintptr_t{3});
}

// v and its total for a non-negative spectrum y of n values.
float shape(const float* y, uint32_t n, float* v) {
  const float* w = VEK_CPDP_PVT_A_IEQ_WEIGHTS;
  float s3 = 0.0f, s2 = 0.0f;
  for (uint32_t b = 0; b < n; ++b) {
    s3 += y[b] * y[b] * y[b];
    s2 += w[b] * y[b] * y[b];
  }
  const float r = s2 > 0.0f && s3 > 0.0f ? s3 / s2 : 0.0f;
  float total = 0.0f;
  for (uint32_t b = 0; b < n; ++b) {
    v[b] = std::max(r * w[b] * 0.125f, 0.25f * y[b]);
    total += 0.0625f * v[b];
  }
  return total;
}

// 2^(93.12005 (level - top)) of each clamped level, four at a time.
void linear(const float* level, uint32_t n, float* out) {
  float shifted[kRow];
  for (uint32_t b = 0; b < n; ++b) shifted[b] = clamp_low_nan(level[b] - kLevelOffset, kLevelLow, kLevelTop) - kLevelTop;
  VEK_CPDP_PVT_hdr_vec_P2powPLPU(out, shifted, n, kLinearScale);
}

}  // namespace

extern "C" {

const float VEK_CPDP_PVT_A_IEQ_WEIGHTS[20] = {0.1316373f, 0.2725297f, 0.337337f,  0.3770181f, 0.4102767f,
                                              0.4318003f, 0.4313488f, 0.4467669f, 0.454581f,  0.4824069f,
                                              0.5306479f, 0.5706919f, 0.554082f,  0.5171122f, 0.4607706f,
                                              0.409135f,  0.3551503f, 0.2983434f, 0.2338281f, 0.121959f};

const ieq_tuning VEK_CPDP_PVT_IEQ_TUNING_48K = {VEK_CPDP_PVT_A_IEQ_W0_48K, VEK_CPDP_PVT_A_IEQ_RISE_48K, 0.9926337f};
const ieq_tuning VEK_CPDP_PVT_IEQ_TUNING_44K = {VEK_CPDP_PVT_A_IEQ_W0_44K, VEK_CPDP_PVT_A_IEQ_RISE_44K, 0.9919848f};
const ieq_tuning VEK_CPDP_PVT_IEQ_TUNING_32K = {VEK_CPDP_PVT_A_IEQ_W0_32K, VEK_CPDP_PVT_A_IEQ_RISE_32K, 0.9889709f};

const band_smoother VEK_CPDP_PVT_BAND_SMOOTHER_20 = {kTaps, VEK_CPDP_PVT_A_BAND_SMOOTHER_SCALE_20, 5u};
const band_smoother VEK_CPDP_PVT_BAND_SMOOTHER_19 = {kTaps, VEK_CPDP_PVT_A_BAND_SMOOTHER_SCALE_19, 5u};

uint64_t VEK_CPDP_PVT_intelligent_eq_query_memory(uint32_t partitions) { return 8ull * partitions + 29; }

ieq_state* VEK_CPDP_PVT_intelligent_eq_init(uint32_t partitions, void* memory) {
  auto* s = align_up<ieq_state>(memory, 8);
  s->spectrum = vector_at(memory, 26);
  s->gain = vector_at(memory, 4ull * partitions + 29);
  VEK_CPDP_PVT_ieq_reset(s, partitions);
  return s;
}

void VEK_CPDP_PVT_ieq_reset(ieq_state* state, uint32_t partitions) {
  std::fill(state->spectrum, state->spectrum + partitions, 0.0f);
  std::fill(state->gain, state->gain + partitions, 0.0f);
}

void VEK_CPDP_PVT_band_smoother_process(const band_smoother* smoother, const float* in, uint32_t n, float* out) {
  const float* c = smoother->taps;
  const float* s = smoother->scale;
  const uint32_t taps = smoother->tap_count;
  if (n <= kRow && taps <= kSmootherPad) {
    // Over a zero-padded copy the missing neighbours at both ends add
    // nothing, so every partition takes the same sums, tap by tap, in lanes.
    float padded[kRow + 2 * kSmootherPad] = {};
    std::copy(in, in + n, padded + kSmootherPad);
    const float* x = padded + kSmootherPad;
    float sum[kRow];
    for (uint32_t b = 0; b < kRow; ++b) sum[b] = c[0] * x[b];
    for (uint32_t j = 1; j < taps; ++j)
      for (uint32_t b = 0; b < kRow; ++b) {
        sum[b] += c[j] * x[b + j];
        sum[b] += c[j] * x[static_cast<int32_t>(b) - static_cast<int32_t>(j)];
      }
    for (uint32_t b = 0; b < n; ++b) out[b] = std::max(s[b] * sum[b], -1.0f);
    return;
  }
  for (uint32_t b = 0; b < n; ++b) {
    float sum = c[0] * in[b];
    for (uint32_t j = 1; j < taps; ++j) {
      if (b + j < n) sum += c[j] * in[b + j];
      if (b >= j) sum += c[j] * in[b - j];
    }
    out[b] = std::max(s[b] * sum, -1.0f);
  }
}

void VEK_CPDP_PVT_ieq_calc_loudness(float* out, float* total, const float* in, uint32_t n) {
  *total = shape(in, std::min(n, kRow), out);
}

void VEK_CPDP_PVT_intelligent_eq_process(ieq_state* state, const ieq_tuning* tuning, const band_smoother* smoother,
                                         const ieq_preset* preset, const agc_entry* combined_estimate,
                                         uint32_t partitions, uint32_t channels, uint32_t apply, uint32_t reset,
                                         uint32_t direct, sone_buffer* loudness, int32_t* report, float o, float a,
                                         float beta, float w, float d) {
  const uint32_t n = std::min(partitions, kRow);
  const uint32_t entries = VEK_CPDP_PVT_agc_entries(channels);
  if (entries == 0) return;
  const uint32_t c = entries - 1;  // the combination; one channel is its own
  float* spectrum = state->spectrum;
  float* gain = state->gain;
  if (reset != 0) {
    VEK_CPDP_PVT_ieq_reset(state, n);
    direct = 1;
  }

  // The played loudness with the gains collected so far, and the floor from
  // the AGC's long-term estimate, both linear.
  float level[kRow], played[kRow], floor[kRow];
  const float* x = loudness->entries[c].specific;
  const float* g = loudness->gains[c];
  for (uint32_t b = 0; b < n; ++b) level[b] = 0.25f * x[b] + g[b];
  linear(level, n, played);
  for (uint32_t b = 0; b < n; ++b) level[b] = 0.25f * (o + combined_estimate->specific[b]);
  linear(level, n, floor);

  bool rising[kRow];
  for (uint32_t b = 0; b < n; ++b) {
    rising[b] = spectrum[b] <= played[b];
    if (rising[b]) {
      spectrum[b] = (1.0f - tuning->rise[b]) * played[b] + tuning->rise[b] * spectrum[b];
    } else if (floor[b] > spectrum[b]) {
      spectrum[b] = floor[b];
    } else {
      spectrum[b] = std::max((1.0f - tuning->fall) * played[b] + tuning->fall * spectrum[b], floor[b]);
    }
  }

  float v[kRow];
  const float total = shape(spectrum, n, v);
  if (!(total > 0.0f) || !(preset->total > 0.0f)) return;
  for (uint32_t b = 0; b < n; ++b) {
    const float target =
        0.25f * d * 0.042955305f * VEK_CPDP_PVT_hdr_Plog2P(preset->curve[b] * total / v[b]);
    if (direct != 0) {
      gain[b] = target;
      continue;
    }
    // A gain above its target drops at once while its band grows louder; a
    // gain below it rises more slowly on events.
    float alpha = beta;
    if (gain[b] > target && rising[b]) {
      alpha = 0.0f;
    } else if (gain[b] < target && !rising[b]) {
      alpha = (1.0f - w + w * tuning->weight[b]) * beta;
    }
    gain[b] = (1.0f - alpha) * target + alpha * gain[b];
  }
  if (apply == 0) return;

  float u[kRow];
  VEK_CPDP_PVT_band_smoother_process(smoother, gain, n, u);
  for (uint32_t b = 0; b < n; ++b) u[b] = (u[b] + kGainOffset) * a;
  for (uint32_t e = 0; e < entries; ++e)
    for (uint32_t b = 0; b < n; ++b) loudness->gains[e][b] += u[b];
  if (report == nullptr) return;
  for (uint32_t b = 0; b < n; ++b)
    report[b] += static_cast<int32_t>(std::floor(clamp_low_nan(u[b] * kReportScale * 16384.0f, -kReportLimit, kReportLimit)));
}

uint64_t VEK_CPDP_PVT_volume_and_ieq_preset_query_memory(uint32_t partitions) { return 4ull * partitions + 26; }

ieq_preset* VEK_CPDP_PVT_volume_and_ieq_preset_init_generate(const float* targets, uint32_t partitions,
                                                             void* memory) {
  auto* p = align_up<ieq_preset>(memory, 8);
  p->curve = vector_at(memory, 26);
  p->total = 0.0f;
  p->reserved = 0;
  const uint32_t n = std::min(partitions, kRow);
  if (n == 0) return p;
  float y[kRow], v[kRow];
  for (uint32_t b = 0; b < n; ++b) y[b] = VEK_CPDP_PVT_hdr_P2powP(13.0f * targets[b]) * 0.125f;
  const float total = shape(y, n, v);
  p->total = total;
  for (uint32_t b = 0; b < n; ++b) p->curve[b] = total > 0.0f ? v[b] / total : 0.0f;
  return p;
}

ieq_preset* VEK_CPDP_PVT_volume_and_ieq_preset_init_copy(const ieq_preset* source, uint32_t partitions,
                                                         void* memory) {
  auto* p = align_up<ieq_preset>(memory, 8);
  p->curve = vector_at(memory, 26);
  std::copy(source->curve, source->curve + std::min(partitions, kRow), p->curve);
  p->total = source->total;
  p->reserved = source->reserved;
  return p;
}

}  // extern "C"
