// rs band processor: from channel 0's partition levels, a tracked level per
// partition, band-passed across blocks, opens a held gate whose gain, smoothed
// across partitions, is added in log form to every channel's levels and gains.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "align.h"
#include "vek/level_math.h"
#include "vek/rs.h"

namespace {

constexpr float kNeutralGain = 0.595662117f;  // -4.5 dB, adds nothing

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_rs_query_memory(void) { return 1119; }

rs_state* VEK_CPDP_PVT_rs_clear_state(rs_state* s, uint64_t band_rate) {
  const uint32_t n = band_rate == 32000 ? 19 : 20;
  s->amount_smoothed = 0.0f;
  for (uint32_t p = 0; p < n; ++p) {
    s->tracked_level[p] = -1.0f;
    s->x1[p] = s->x2[p] = s->y1[p] = s->y2[p] = 0.0f;
    s->held_gate[p] = kNeutralGain;
    s->smooth_gain[p] = kNeutralGain;
  }
  for (uint32_t p = 0; p < n + 4; ++p) s->raw_gain[p] = kNeutralGain;
  return s;
}

rs_state* VEK_CPDP_PVT_rs_init(const rs_config* config, uint64_t band_rate, void* memory) {
  auto* s = vek::device::align_up<rs_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  s->hold_decay = 0.354813397f;
  s->gate_low = 0.158489317f;
  s->rate_coef = band_rate == 48000 ? 0.898825228f : (band_rate == 44100 ? 0.890386403f : 0.852143764f);
  s->amount = 0.0f;
  const float taps[5] = {0.0967741907f, 0.241935477f, 0.322580636f, 0.241935477f, 0.0967741907f};
  std::memcpy(s->taps, taps, sizeof taps);
  s->detector = config->detector;
  const uint32_t n = band_rate == 32000 ? 19 : 20;
  for (uint32_t p = 0; p < n; ++p) {
    s->numerator[p] = config->numerators + 3 * config->partition_filters[p];
    s->denominator[p] = config->denominators + 2 * config->partition_filters[p];
  }
  return VEK_CPDP_PVT_rs_clear_state(s, band_rate);
}

rs_state* VEK_CPDP_PVT_rs_set_amount(rs_state* s, int32_t amount) {
  s->amount = amount == 16 ? 1.0f : static_cast<float>(amount) * 0.0625f;
  return s;
}

namespace {

constexpr float kLevelOffset = 0.6923077f;    // 90 dB in norm_log
constexpr float kLog2ToNormLog = 0.046312306f;  // 20 log10(2) / 130
constexpr float kNeutralOffset = 0.034615386f;  // 4.5 dB / 130

// One partition's step of the tracked level towards the level x.
float track(float tracked, float x, const float* t) {
  const float d = 0.5f * x - 0.5f * tracked;
  float step;
  if (!(d >= 0.0f)) {
    step = std::max(t[0], t[1] * d);
  } else if (d > t[3]) {
    step = d + t[4];
  } else {
    step = (4.0f * d) * (4.0f * d) * t[2];
  }
  return 2.0f * (0.5f * tracked + step);
}

// The raw gain that moves the previous smooth gain f towards the held gate.
float raw_gain(float held, float f) {
  const float d = held - f;
  const float r = d - std::sqrt(std::fabs(d)) * d;
  const float q = 1.0f - (f - 0.0001f);
  const float num = held * q - r;
  if (!(num > 0.0f)) return 0.0f;
  const float den = q - r;
  return den <= num ? 1.0f : num / den;
}

// (20 log10 v + 4.5 dB) / 130 before the amount: v is scaled by 2^k into the
// range the cubic log2 covers well, and k taken off again.
float log_gain(float v) {
  int k = 60;
  if (v != 0.0f) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    const uint32_t e = (bits >> 23) & 0xFFu;
    k = e > 125 ? 0 : (e < 67 ? 60 : 126 - static_cast<int>(e));
  }
  const float l = VEK_CPDP_PVT_hdr_Plog2P_poly3(std::ldexp(v, k));
  return (l * kLog2ToNormLog - static_cast<float>(k) * kLog2ToNormLog) + kNeutralOffset;
}

}  // namespace

void VEK_CPDP_PVT_rs_process(rs_state* s, vek_cpdp_partition_levels* levels, vek_cpdp_partition_levels* gains) {
  const uint32_t parts = levels->partitions;
  const float c = s->rate_coef;
  const float* level = levels->rows[0];
  for (uint32_t p = 0; p < parts; ++p) {
    const float f = s->smooth_gain[p];
    s->tracked_level[p] = track(s->tracked_level[p], level[p], s->detector);
    const float u = s->tracked_level[p] + kLevelOffset;
    const float* b = s->numerator[p];
    const float* a = s->denominator[p];
    const float y = b[0] * u + b[2] * s->x2[p] - (a[0] * s->y1[p] + a[1] * s->y2[p]);
    s->x2[p] = s->x1[p];
    s->x1[p] = u;
    s->y2[p] = s->y1[p];
    s->y1[p] = y;
    const float gate = (u > 0.0f && y > 0.0f) ? 1.0f : s->gate_low;
    const float held = s->held_gate[p];
    s->held_gate[p] = c * held + (1.0f - c) * std::max(s->hold_decay * held, gate);
    s->raw_gain[p + 2] = raw_gain(s->held_gate[p], f);
  }
  if (parts > 0) {
    s->raw_gain[0] = s->raw_gain[1] = s->raw_gain[2];
    s->raw_gain[parts + 2] = s->raw_gain[parts + 3] = s->raw_gain[parts + 1];
  }
  for (uint32_t p = 0; p < parts; ++p) {
    float sum = 0.0f;
    for (uint32_t k = 0; k < 5; ++k) sum += s->taps[k] * s->raw_gain[p + k];
    s->smooth_gain[p] = sum;
  }
  s->amount_smoothed = c * s->amount_smoothed + (1.0f - c) * s->amount;
  for (uint32_t p = 0; p < parts; ++p) {
    const float g = s->amount_smoothed * log_gain(s->smooth_gain[p]);
    for (uint32_t ch = 0; ch < levels->channels; ++ch) {
      levels->rows[ch][p] += g;
      gains->rows[ch][p] += g;
    }
  }
}

}  // extern "C"

static_assert(sizeof(rs_state) + 7 <= 1119, "rs state fits its memory");
