// The look-ahead peak limiter.
//
// Per window of W samples: the detector takes the peak of the window ahead, the
// required gain holds for n windows, the fast gain G attacks at once and
// releases with 5 ms smoothing, the slow gain S lowers the threshold's
// reference while limiting persists. The window that leaves (the previous one,
// from the delay line) is faded from the previous gain to the new one along the
// ramp table; both gains are at most T over a peak that covers that window, so
// no sample leaves above T * B * 256.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "band_vectors.h"
#include "carve.h"
#include "vek/qzlim.h"
#include "vek/simd.h"
#include "vek/zyl_dsp.h"

namespace {

namespace simd = vek::simd;
using vek::core::align_ptr;
using vek::core::aligned32;

constexpr uint32_t kNoRate = 0xFFFFFFFFu;
constexpr uint32_t kMaxWindow = 256;
constexpr uint64_t kFixedBytes = 159;          // the record with its alignment slack
constexpr float kUnitBoost = 0.00390625f;      // 1/256: the output is scaled by B * 256
constexpr float kSlowGainKnee = 0.8414001f;    // -1.5 dB: below it the slow gain moves down
constexpr float kSlowGainPull = 1.1884952f;    // 1 / kSlowGainKnee

const uint32_t kRates[9] = {192000, 176400, 96000, 88200, 64000, 48000, 44100, 32000, 24000};

// History length n per window length; 0 marks an unsupported window.
uint32_t history_length(uint32_t w) {
  switch (w) {
    case 32: return 3;
    case 40: return 2;
    case 64: case 128: case 256: return 1;
    default: return 0;
  }
}

const float* ramp_table(uint32_t w) {
  switch (w) {
    case 32: return VEK_CPDP_PVT_a_qzlim_win_32;
    case 40: return VEK_CPDP_PVT_a_qzlim_win_40;
    case 64: return VEK_CPDP_PVT_a_qzlim_win_64;
    case 128: return VEK_CPDP_PVT_a_qzlim_win_128;
    case 256: return VEK_CPDP_PVT_a_qzlim_win_256;
    default: return nullptr;
  }
}

const float* const* coefficient_table(uint32_t w) {
  switch (w) {
    case 32: return VEK_CPDP_PVT_ap_qzlim_coefs_32;
    case 40: return VEK_CPDP_PVT_ap_qzlim_coefs_40;
    case 64: return VEK_CPDP_PVT_ap_qzlim_coefs_64;
    case 128: return VEK_CPDP_PVT_ap_qzlim_coefs_128;
    case 256: return VEK_CPDP_PVT_ap_qzlim_coefs_256;
    default: return nullptr;
  }
}

void zero_delay(qzlim_state* s) {
  std::memset(s->delay, 0, sizeof(float) * s->max_channels * s->window_length);
}

// Largest magnitude of one window of contiguous samples. A NaN sample must not
// blind the detector for good (a NaN peak would freeze the gains), so a window
// the strict pass reports as NaN is measured again ignoring NaN samples.
float window_peak(const float* x, uint32_t w) {
  float p = ((w & 3u) == 0 && aligned32(x)) ? ZYL_vec_Labs_maxLU_strict(x, w) : zyl_vec_Labs_maxLU_flex(x, w);
  if (p != p) p = zyl_vec_Labs_maxLU_flex(x, w);
  return p;
}

// One window out of the delay line: out = D * (gp * w[W-1-i] + g * w[i]) * 256,
// then D = in. Each group of in is loaded before out is stored, so out may be in.
void apply_window(float* out, const float* in, float* d, const float* w, uint32_t n, float gp, float g) {
  const simd::f32x4 from = simd::splat(gp), to = simd::splat(g), unit = simd::splat(256.0f);
  for (uint32_t i = 0; i < n; i += 4) {
    const simd::f32x4 x = simd::load(in + i);
    const simd::f32x4 rising = simd::load(w + i);
    const simd::f32x4 falling = simd::reverse(simd::load(w + (n - 4 - i)));
    const simd::f32x4 gain = simd::add(simd::mul(from, falling), simd::mul(to, rising));
    simd::store(out + i, simd::mul(simd::mul(simd::load(d + i), gain), unit));
    simd::store(d + i, x);
  }
}

// Scalar forms of the block clamp: NaN propagates, -0 orders below +0.
float min_lane(float a, float b) {
  if (a != a || b != b) return a + b;
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
float max_lane(float a, float b) {
  if (a != a || b != b) return a + b;
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

void hard_clip(qzlim_state* s, float* const* out, const float* const* in, uint32_t in_stride,
               uint32_t out_stride) {
  const float t = s->peak, b = s->boost;
  const uint32_t size = s->block_size;
  if (in_stride == 1 && out_stride == 1 && s->window_length != 40) {
    const simd::f32x4 top = simd::splat(t);
    for (uint32_t c = 0; c < s->channels; ++c) {
      for (uint32_t p = 0; p < size; p += 32) {
        alignas(32) float below[32];
        alignas(32) float clamped[32];
        for (uint32_t i = 0; i < 32; i += 4) simd::store(below + i, simd::min(simd::load(in[c] + p + i), top));
        ZYL_BLmaxBLL_strict(clamped, below, -t);
        float* o = out[c] + p;
        if (aligned32(o))
          ZYL_BLmpy_scaleBLSU_strict(o, clamped, b, 8);
        else
          zyl_BLmpy_scaleBLSU_flex(o, clamped, b, 8);
      }
    }
    return;
  }
  const float f = b * 256.0f;
  for (uint32_t c = 0; c < s->channels; ++c)
    for (uint32_t i = 0; i < size; ++i)
      out[c][static_cast<size_t>(i) * out_stride] =
          max_lane(min_lane(in[c][static_cast<size_t>(i) * in_stride], t), -t) * f;
}

// One window's gains from its detector peak: the held requirement, the fast
// gain G (attack at once, smoothed release) and the slow gain S.
void update_gains(qzlim_state* s, float peak) {
  const float* k = s->coefficients;  // a, 1 - a, b, 1 - b, c
  const float pm = peak > s->previous_peak ? peak : s->previous_peak;
  s->previous_peak = peak;
  s->previous_gain = s->gain;
  const float sg = s->slow_gain;
  const float g = s->peak >= sg * pm ? 1.0f : s->peak * (1.0f / (sg * pm));

  float gmin = g;
  for (uint32_t j = 0; j < s->history_length; ++j)
    if (s->gain_history[j] < gmin) gmin = s->gain_history[j];
  s->gain_history[s->history_index] = g;
  s->history_index = s->history_index + 1 == s->history_length ? 0 : s->history_index + 1;

  const float target = g * sg;
  if (target < s->gain) {
    s->smoothed_gain = g;
    s->gain = target;
    s->history_index = 0;
  } else {
    s->smoothed_gain = k[4] * s->smoothed_gain + (gmin - gmin * k[4]);
    const float rise = sg * s->smoothed_gain;
    if (rise > s->gain) s->gain = target < rise ? target : rise;
  }
  const float f = s->smoothed_gain;
  s->slow_gain = f >= kSlowGainKnee ? k[2] * sg + k[3] : k[0] * sg + k[1] * kSlowGainPull * sg * f;
}

}  // namespace

extern "C" {

const qzlim_version VEK_CPDP_PVT_qzlim_version = {1, 8, 2, {0, 0, 0}};
const float VEK_CPDP_PVT_QZLIM_ONE_OVER_256_L = kUnitBoost;
const float VEK_CPDP_PVT_QZLIM_ONE_OVER_256_S = kUnitBoost;

const qzlim_version* VEK_CPDP_PVT_qzlim_get_version(void) { return &VEK_CPDP_PVT_qzlim_version; }

uint64_t VEK_CPDP_PVT_qzlim_query_memory(uint32_t max_channels, uint64_t* fixed_bytes, uint64_t* delay_bytes,
                                         uint32_t window) {
  const uint64_t n = history_length(window);
  const uint64_t fixed = n == 0 ? kFixedBytes : kFixedBytes + 4 * n + 31;
  const uint64_t delay = 4ull * max_channels * window + 31;
  if (fixed_bytes != nullptr && delay_bytes != nullptr) {
    *fixed_bytes = fixed;
    *delay_bytes = delay;
  }
  return fixed + delay;
}

qzlim_state* VEK_CPDP_PVT_qzlim_init(uint32_t max_channels, uint32_t window, void* memory, void* delay_memory) {
  static_assert(sizeof(qzlim_state) + 31 <= kFixedBytes, "the record must fit its reserve");
  std::byte* base = static_cast<std::byte*>(memory);
  qzlim_state* s = align_ptr<qzlim_state>(memory, 32);
  const uint32_t n = history_length(window);
  s->enable = 0;
  s->peak = 1.0f;
  s->boost = kUnitBoost;
  s->hard_clip = 0;
  s->channels = 0;
  s->max_channels = max_channels;
  s->sample_rate = kNoRate;
  s->block_size = window;
  s->gain_history = nullptr;
  s->coefficients = nullptr;
  s->window = ramp_table(window);
  s->window_length = window;
  s->previous_peak = 0.0f;
  s->previous_gain = 1.0f;
  s->history_index = 0;
  s->history_length = n;
  s->slow_gain = 1.0f;
  s->gain = 1.0f;
  s->smoothed_gain = 1.0f;
  s->delay = nullptr;
  s->windows_per_block = 1;
  s->previous_boost = kUnitBoost;
  if (n == 0) {
    s->window = nullptr;
    s->history_length = 0;
    return nullptr;
  }
  s->gain_history = align_ptr<float>(base + kFixedBytes, 32);
  for (uint32_t j = 0; j < n; ++j) s->gain_history[j] = 1.0f;
  s->delay = align_ptr<float>(delay_memory != nullptr ? delay_memory : base + kFixedBytes + 4 * n + 31, 32);
  zero_delay(s);
  return s;
}

void VEK_CPDP_PVT_qzlim_set_enable(qzlim_state* s, uint32_t enable) {
  if (enable != 0 && s->enable == 0 && s->hard_clip == 0) zero_delay(s);
  s->enable = enable;
}
uint32_t VEK_CPDP_PVT_qzlim_get_enable(const qzlim_state* s) { return s->enable; }

void VEK_CPDP_PVT_qzlim_set_peak(qzlim_state* s, float peak) { s->peak = peak; }
float VEK_CPDP_PVT_qzlim_get_peak(const qzlim_state* s) { return s->peak; }

void VEK_CPDP_PVT_qzlim_set_boost(qzlim_state* s, float previous, float boost) {
  s->previous_boost = previous;
  s->boost = boost;
}
float VEK_CPDP_PVT_qzlim_get_boost(const qzlim_state* s) { return s->boost; }

float VEK_CPDP_PVT_qzlim_get_limiter_gain(const qzlim_state* s) { return s->gain; }

void VEK_CPDP_PVT_qzlim_set_hard_clip(qzlim_state* s, uint32_t hard_clip) {
  if (hard_clip == 0 && s->hard_clip != 0 && s->enable != 0) zero_delay(s);
  s->hard_clip = hard_clip;
}
uint32_t VEK_CPDP_PVT_qzlim_get_hard_clip(const qzlim_state* s) { return s->hard_clip; }

int32_t VEK_CPDP_PVT_qzlim_set_sample_rate(qzlim_state* s, int32_t rate) {
  if (static_cast<uint32_t>(rate) == s->sample_rate) return 0;
  const float* const* table = coefficient_table(s->window_length);
  if (table == nullptr) return -1;
  for (uint32_t i = 0; i < 9; ++i) {
    if (static_cast<uint32_t>(rate) != kRates[i]) continue;
    if (table[i] == nullptr) return -1;
    s->sample_rate = kRates[i];
    s->coefficients = table[i];
    s->slow_gain = 1.0f;
    s->smoothed_gain = 1.0f;
    return 0;
  }
  return -1;
}
uint32_t VEK_CPDP_PVT_qzlim_get_sample_rate(const qzlim_state* s) { return s->sample_rate; }

int32_t VEK_CPDP_PVT_qzlim_set_block_size(qzlim_state* s, uint32_t size) {
  if (size % s->window_length != 0) return -1;
  s->block_size = size;
  s->windows_per_block = size / s->window_length;
  return 0;
}
uint32_t VEK_CPDP_PVT_qzlim_get_block_size(const qzlim_state* s) { return s->block_size; }

int32_t VEK_CPDP_PVT_qzlim_set_num_channels(qzlim_state* s, uint32_t channels) {
  if (channels > s->max_channels) return -1;
  s->channels = channels;
  return 0;
}
uint32_t VEK_CPDP_PVT_qzlim_get_num_channels(const qzlim_state* s) { return s->channels; }

uint32_t VEK_CPDP_PVT_qzlim_get_latency(const qzlim_state* s) {
  return (s->enable != 0 && s->hard_clip == 0) ? s->window_length : 0;
}

void VEK_CPDP_PVT_qzlim_reset_state(qzlim_state* s) {
  s->previous_peak = 0.0f;
  s->previous_gain = 1.0f;
  s->history_index = 0;
  s->slow_gain = 1.0f;
  s->gain = 1.0f;
  s->smoothed_gain = 1.0f;
  zero_delay(s);
}

void VEK_CPDP_PVT_qzlim_process_indirect(qzlim_state* s, float* const* out, const float* const* key,
                                         const float* const* in, uint32_t in_stride, uint32_t out_stride,
                                         uint32_t key_channels) {
  if (s->enable == 0) return;
  if (s->hard_clip != 0) {
    hard_clip(s, out, in, in_stride, out_stride);
    return;
  }
  if (s->coefficients == nullptr) return;  // no sample rate set: nothing to limit with
  const uint32_t w = s->window_length;
  const bool unit = in_stride == 1 && out_stride == 1;
  alignas(32) float gathered[kMaxWindow];
  for (uint32_t k = 0; k < s->windows_per_block; ++k) {
    const size_t at_in = static_cast<size_t>(k) * w * in_stride;
    const size_t at_out = static_cast<size_t>(k) * w * out_stride;

    float peak = 0.0f;
    for (uint32_t c = 0; c < key_channels; ++c) {
      if (key[c] == nullptr) continue;
      const float* x = key[c] + at_in;
      if (in_stride != 1) {
        for (uint32_t i = 0; i < w; ++i) gathered[i] = x[static_cast<size_t>(i) * in_stride];
        x = gathered;
      }
      const float p = window_peak(x, w);
      if (p > peak) peak = p;
    }
    update_gains(s, peak);

    const float from = s->previous_gain * s->previous_boost, to = s->gain * s->boost;
    for (uint32_t c = 0; c < s->channels; ++c) {
      if (in[c] == nullptr) continue;
      float* d = s->delay + static_cast<size_t>(c) * w;
      if (unit) {
        apply_window(out[c] + at_out, in[c] + at_in, d, s->window, w, from, to);
        continue;
      }
      for (uint32_t i = 0; i < w; ++i) gathered[i] = in[c][at_in + static_cast<size_t>(i) * in_stride];
      apply_window(gathered, gathered, d, s->window, w, from, to);
      for (uint32_t i = 0; i < w; ++i) out[c][at_out + static_cast<size_t>(i) * out_stride] = gathered[i];
    }
    s->previous_boost = s->boost;
  }
}

void VEK_CPDP_PVT_qzlim_process(qzlim_state* s, float* const* out, const float* const* in, uint32_t in_stride,
                                uint32_t out_stride) {
  VEK_CPDP_PVT_qzlim_process_indirect(s, out, in, in, in_stride, out_stride, s->channels);
}

}  // extern "C"
