// Auditory scene analysis: event, reset and noise detection for the volume
// leveler, and the smoothing and sone operations they share.
#include "vek/scene_analysis.h"

#include <algorithm>
#include <cmath>

#include "align.h"
#include "vek/level_math.h"

namespace {

using vek::content::align_up;
using vek::content::clamp_low_nan;
using vek::content::fill;

constexpr uint32_t kRow = 20;
constexpr float kMaxSl = VEK_CPDP_PVT_ASA_EVENT_MAXSL;
// norm_log difference to a base-2 power exponent, 130 / (10 log10 2).
constexpr float kPowerExponent = 43.185547f;
constexpr float kSkewLow = 0.044444446f, kSkewHigh = 0.15f;

// Each record ends before the first vector its layout places after it.
static_assert(sizeof(asa_event_state) <= 70 - 31 - 7 && sizeof(asa_reset_state) <= 70 - 31 - 7);
static_assert(sizeof(asa_noise_state) <= 286 - 31 - 7);

float* vector_at(void* memory, uint64_t offset) {
  return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(memory) + offset) & ~uintptr_t{31});
}

void smooth(const float* x, int32_t reset, const asa_smoothing_params* params, float* s, uint32_t n) {
  for (uint32_t b = 0; b < n; ++b) s[b] = reset != 0 ? x[b] : VEK_CPDP_PVT_ldn_smooth_step(params, s[b], x[b]);
}

// Smooths the first n values of the excitation into the state's vector and
// writes their specific loudness into a 20-value row (the transform covers at
// least partitions 0..6; the row's rest reads as silence).
void smoothed_specific_loudness(const float* excitation, int32_t reset, const asa_smoothing_params* params,
                                float* smoothed, uint32_t n, float specific[kRow]) {
  smooth(excitation, reset, params, smoothed, n);
  float row[kRow];
  std::fill(row, row + kRow, -1.0f);
  std::copy(smoothed, smoothed + n, row);
  VEK_CPDP_PVT_ldn_specific_loudness_transform(n, row, specific);
}

// e^y and ln(2 E) by the fast 2^x and log2.
float exp_fast(float y) { return VEK_CPDP_PVT_hdr_P2powP(1.442695f * y); }
float ln_twice(float e) { return 0.6931472f * (VEK_CPDP_PVT_hdr_Plog2P_poly3(e) + 1.0f); }

// 0.025 times the sum of e^v over n values.
float energy(const float* v, uint32_t n) {
  float e = 0.0f;
  for (uint32_t b = 0; b < n; ++b) e += 0.025f * exp_fast(v[b]);
  return e;
}

// The noise floor follows the loudness in quiet blocks: at once after
// silence, downward at once, slowly toward the loudness in silence, and
// slowly upward, bounded by the starting table, in steady quiet.
void follow_noise_floor(asa_noise_state* st, const float* l, uint32_t n, float s, float e_a, float f) {
  float* floor = st->noise_floor;
  const float* ceiling = VEK_CPDP_PVT_A_ASA_NOISE_FLOOR;
  if (s > 0.0f && st->silence != 0) {
    std::copy(l, l + n, floor);
    st->silence = 0;
    st->floor_counter = 0;
  } else if (s > 0.0f) {
    for (uint32_t b = 0; b < n; ++b) floor[b] = std::min(floor[b], l[b]);
    st->floor_counter += 1;
  } else {
    for (uint32_t b = 0; b < n; ++b) floor[b] = 0.1f * std::min(l[b], floor[b]) + 0.9f * floor[b];
  }
  if (e_a <= 0.0f && f < 0.5f) {
    const int32_t k = st->slow_follow_counter;
    st->slow_follow_counter = k + 1;
    if (k >= 10) {
      const float rate = k < 20 ? 0.001f : 0.01f, keep = k < 20 ? 0.999f : 0.99f;
      for (uint32_t b = 0; b < n; ++b)
        floor[b] = std::min(rate * std::min(l[b], ceiling[b]) + keep * floor[b], ceiling[b]);
      if (k >= 20) st->slow_follow_counter = k - 2;
    }
  } else {
    st->slow_follow_counter = 0;
  }
  if (st->floor_counter >= 601) st->floor_counter = 100;
}

// The smoothed input's spectral tilt: the log energy of partitions 1 and 2
// less that of 7 and 8.
void follow_tilt(asa_noise_state* st, const float* x, uint32_t n) {
  float* xs = st->smoothed_input;
  for (uint32_t b = 0; b < n; ++b) xs[b] = st->first_input != 0 ? x[b] : 0.02f * x[b] + 0.98f * xs[b];
  st->first_input = 0;
  const float low = ln_twice(0.25f * (exp_fast(xs[1]) + exp_fast(xs[2])));
  const float mid = ln_twice(0.25f * (exp_fast(xs[7]) + exp_fast(xs[8])));
  st->low_energy = 0.9f * st->low_energy + 0.1f * low;
  st->mid_energy = 0.9f * st->mid_energy + 0.1f * mid;
  st->tilt = st->low_energy - st->mid_energy;
}

// The gain slope of a steady block from the flatness f; a flat spectrum also
// lifts g a little.
float steady_slope(float f, float* g) {
  if (f > 0.999f) {
    *g = 0.98f * *g + 0.02f;
    return 0.5f;
  }
  return 0.022f * f + 0.4812f;
}

// The noise gain's state machine over the modes 0..3: steady quiet blocks
// without events lower g step by step, events and loud blocks raise it.
float update_noise_gain(asa_noise_state* st, const asa_event_out* ev, float s) {
  const float a = ev->weight_a, e_a = ev->strength_a, f = ev->skewness_factor;
  float g = st->gain;
  if (ev->a_rising == 0) {
    if (a < 0.3f || st->mode != 0) {
      if (e_a < 1e-5f) {
        st->quiet_counter += 1;
        if (st->quiet_counter >= 3) {
          if (s <= 1e-6f || s >= 0.25f) {
            st->mode_counter = 0;
          } else {
            float k = steady_slope(f, &g);
            if (st->mode_counter > 400 && st->mode == 3) k = 0.5f * k + 0.25f;
            if (a < 0.3f) st->mode = std::min(st->mode + 1, 3u);
            g = std::min(2.0f * k * g, 1.0f);
            st->mode_counter += 1;
          }
        }
      } else {
        st->mode_counter = 0;
        if (st->mode == 0) {
          st->quiet_counter = 0;
          g = clamp_low_nan(2.0f * g * (0.02f * f + 0.482f), 0.0f, 1.0f);
        } else {
          float e = e_a;
          if (f <= 0.99f || g >= 1.0f) {
            e = 0.25f * e_a;
          } else {
            g = std::min(g + 0.1f, 1.0f);
          }
          g = g + e * (1.0f - g);
        }
      }
    } else {
      st->quiet_counter = 0;
      st->mode = 0;
      st->mode_counter = 0;
      const float k = steady_slope(f, &g);
      const float t = clamp_low_nan(2.0f * k * g, 0.0f, 1.0f);
      g = t + e_a * (1.0f - t);
    }
  } else {
    if (e_a >= 1.0f || s >= 0.3f) {
      const bool low = s < 0.15f || (0.15f < s && s < 0.25f && f < 1.0f && 4 * st->loud_counter < st->soft_counter);
      g = low ? 0.8f * g + 0.2f : 1.0f;
    } else if (st->mode == 0) {
      g = 1.0f;
    } else {
      if (f > 0.99f) {
        g = 0.9f * g + 0.1f;
      } else if (f > 0.9f) {
        g = 2.0f * (0.02f * f + 0.482f) * (0.95f * g + 0.05f);
      }
      const float m = std::min(g, 1.0f);
      g = m + (1.0f - m) * e_a * 0.25f;
    }
    st->mode_counter = 0;
    st->mode = std::max(st->mode, 1u) - 1;
  }
  return clamp_low_nan(g, 0.0f, 1.0f);
}

// Loud and soft block counters (saturating at 2200, cleared by silence) and
// the smoothed share of loud blocks.
void count_blocks(asa_noise_state* st, float s, float g) {
  constexpr int32_t kLimit = 2200;
  if (st->silence != 0) {
    st->loud_counter = 0;
    st->soft_counter = 0;
  } else {
    if (s > 0.09f && g > 0.9f) {
      st->loud_counter = std::min(st->loud_counter + 1, kLimit);
    } else if (s < 0.09f || g < 0.9f) {
      st->loud_counter = std::max(st->loud_counter - 1, 0);
    }
    st->soft_counter = g < 0.5f ? std::min(st->soft_counter + 1, kLimit) : std::max(st->soft_counter - 1, 0);
  }
  if (st->soft_counter < st->loud_counter) {
    st->share = 4 * st->soft_counter < st->loud_counter ? 0.99f * st->share + 0.01f : 0.98f * st->share;
  } else {
    st->share = 0.9f * st->share;
  }
}

}  // namespace

extern "C" {

// ---- Shared operations ----

void asa_ldn_smoothing_process(const float x[20], int32_t reset, const asa_smoothing_params* params, float s[20]) {
  smooth(x, reset, params, s, kRow);
}

float VEK_CPDP_PVT_asa_normlogsone_2sone(float v) {
  if (!(v >= 0.3770246f)) return 0.0f;
  const float t = v - 0.47593537f;
  return clamp_low_nan(0.22313015f + 0.90013355f * (4.0f * t) + 0.9078114f * (32.0f * t * t) +
                   0.6103698f * (256.0f * t * t * t),
               0.0f, 1.0f);
}

float VEK_CPDP_PVT_asa_calculate_sldn_sone(const float* v, uint32_t n) {
  float sum = 0.0f;
  for (uint32_t b = 0; b < n; ++b) sum += VEK_CPDP_PVT_asa_normlogsone_2sone(std::min(v[b], kMaxSl));
  return 0.05f * sum;
}

float VEK_CPDP_PVT_asa_calculate_skewness(uint32_t n, const float* p) {
  if (n == 0) return kSkewHigh;
  float sum = 0.0f;
  for (uint32_t b = 0; b < n; ++b) sum += p[b];
  const float mean = 0.05f * sum;
  float hi = p[0] - mean, lo = hi;
  for (uint32_t b = 1; b < n; ++b) {
    hi = std::max(hi, p[b] - mean);
    lo = std::min(lo, p[b] - mean);
  }
  if (hi == lo) return kSkewHigh;
  // Scaled so that the largest deviation lies in [0.5, 1): the moments stay
  // in range for any input.
  const float scale = vek_exp2_int(static_cast<float>(VEK_CPDP_PVT_newton_raphson_shift(std::max(hi, -lo))));
  float m2 = 0.0f, m3 = 0.0f;
  for (uint32_t b = 0; b < n; ++b) {
    const float d = (p[b] - mean) * scale;
    m2 += d * d;
    m3 += d * d * d;
  }
  m2 *= 0.05f;
  m3 *= 0.05263158f;
  return VEK_CPDP_PVT_newton_raphson_div(m3 * 0.055555556f, m2 * std::sqrt(m2));
}

// ---- Event detector ----

uint64_t VEK_CPDP_PVT_asa_event_query_memory(uint32_t partitions) { return 8ull * partitions + 101; }

asa_event_state* VEK_CPDP_PVT_asa_event_init(uint32_t partitions, void* memory) {
  auto* s = align_up<asa_event_state>(memory, 8);
  s->weight_a = 0.0f;
  s->weight_b = 0.0f;
  s->previous_sone = vector_at(memory, 70);
  s->smoothed_loudness = vector_at(memory, 4ull * partitions + 101);
  fill(s->smoothed_loudness, -1.0f, partitions);
  fill(s->previous_sone, 0.0f, partitions);
  s->scaled_skewness = 0.0f;
  s->smoothed_skewness = VEK_NORM_LOG_BELOW_CEILING;
  return s;
}

void VEK_CPDP_PVT_asa_event_process(asa_event_state* state, const asa_event_params* params, const float* excitation,
                                    uint32_t partitions, int32_t reset, asa_event_out* out, float event_scale,
                                    float hold) {
  const uint32_t n = std::min(partitions, kRow);
  // Power of each partition relative to the loudest one.
  float loudest = -1.0f;
  for (uint32_t b = 0; b < n; ++b) loudest = std::max(loudest, excitation[b]);
  float power[kRow];
  for (uint32_t b = 0; b < n; ++b)
    power[b] = std::min(VEK_CPDP_PVT_hdr_P2powP(kPowerExponent * (excitation[b] - loudest)), 1.0f);

  // Flatness: a smoothed skewness, faster right after a reset.
  const float a = params->skewness_pole * hold;
  const float skew = clamp_low_nan((1.0f - a) * VEK_CPDP_PVT_asa_calculate_skewness(n, power) + a * state->smoothed_skewness,
                           kSkewLow, kSkewHigh);
  state->smoothed_skewness = skew;
  const float f = (skew - kSkewLow) * 0.59210527f * 16.0f;
  out->skewness_factor = f;
  state->scaled_skewness = f * event_scale;

  // Spectral flux of the linear specific loudness, the loudest partition
  // referred to 0.5688925.
  float specific[kRow];
  smoothed_specific_loudness(excitation, reset, params->smoothing, state->smoothed_loudness, n, specific);
  float top = kMaxSl;
  for (uint32_t b = 0; b < n; ++b) top = std::max(top, specific[b]);
  const float shift = kMaxSl - top;
  float flux = 0.0f;
  for (uint32_t b = 0; b < n; ++b) {
    const float sone = VEK_CPDP_PVT_asa_normlogsone_2sone(specific[b] + shift);
    if (reset == 0) flux += 0.05f * std::fabs(sone - state->previous_sone[b]);
    state->previous_sone[b] = sone;
  }

  const float slope = params->slope_mantissa * vek_exp2_int(static_cast<float>(params->slope_exponent));
  const auto strength = [&](float x) {
    return x > params->event_ceiling ? 1.0f : std::max(x - params->event_floor, 0.0f) * slope;
  };
  const float e_a = strength(flux);
  const float e_b = strength(state->scaled_skewness * flux);
  out->strength_a = e_a;
  const auto follow = [&](float* w, float e) -> uint32_t {
    if (*w < e) {
      *w = e;
      return 1;
    }
    *w *= params->event_decay;
    return 0;
  };
  out->a_rising = follow(&state->weight_a, e_a);
  out->b_rising = follow(&state->weight_b, e_b);
  out->weight_a = state->weight_a;
  out->weight_b = state->weight_b;
}

// ---- Reset detector ----

uint64_t VEK_CPDP_PVT_asa_reset_query_memory(uint32_t partitions) { return 8ull * partitions + 101; }

asa_reset_state* VEK_CPDP_PVT_asa_reset_init(const asa_reset_params* params, uint32_t partitions, void* memory) {
  auto* s = align_up<asa_reset_state>(memory, 8);
  s->previous_levels = vector_at(memory, 70);
  s->older_levels = vector_at(memory, 4ull * partitions + 101);
  fill(s->previous_levels, -1.0f, partitions);
  fill(s->older_levels, -1.0f, partitions);
  s->silence_counter = static_cast<int32_t>(params->silence_length);
  s->drop_counter = 1;  // the first block resets
  s->hold = 0.01f;
  return s;
}

void VEK_CPDP_PVT_asa_reset_process(asa_reset_state* state, const asa_reset_params* params, const float* levels,
                                    uint32_t partitions, int32_t force, asa_reset_out* out, float reference) {
  float total = -1.0f, drop = 0.0f;
  for (uint32_t b = 0; b < partitions; ++b) {
    total = VEK_CPDP_PVT_power_log_add(total, levels[b]);
    drop += state->older_levels[b] - levels[b];
    state->older_levels[b] = state->previous_levels[b];
    state->previous_levels[b] = levels[b];
  }
  const auto length = static_cast<int32_t>(params->silence_length);
  uint32_t silence_reached = 0, after_silence = 0;
  if (total >= reference - 0.41538462f) {  // within 54 dB of the reference
    after_silence = state->silence_counter >= length ? 1u : 0u;
    state->silence_counter = 0;
    state->hold = (1.0f - params->hold_pole) + params->hold_pole * state->hold;
  } else if (state->silence_counter < length) {
    state->silence_counter += 1;
    silence_reached = state->silence_counter == length ? 1u : 0u;
  }
  if (drop > params->drop_threshold || state->drop_counter > 0) state->drop_counter += 1;
  const uint32_t reset = (silence_reached != 0 || force != 0 || state->drop_counter > 1) ? 1u : 0u;
  if (reset != 0) {
    state->hold = 0.01f;
    state->drop_counter = 0;
  }
  *out = {reset, silence_reached, after_silence, state->hold};
}

// ---- Noise detector ----

const float VEK_CPDP_PVT_A_ASA_NOISE_FLOOR[20] = {
    0.258186f, 0.36833f,  0.421715f, 0.435188f, 0.454031f, 0.451003f, 0.442377f, 0.437778f, 0.459787f, 0.458008f,
    0.467613f, 0.460866f, 0.457026f, 0.448791f, 0.441916f, 0.445847f, 0.442286f, 0.431819f, 0.434307f, 0.360185f};

uint64_t VEK_CPDP_PVT_asa_noise_query_memory(uint32_t partitions) { return 8ull * partitions + 317; }

asa_noise_state* VEK_CPDP_PVT_asa_noise_init(uint32_t partitions, void* memory) {
  auto* s = align_up<asa_noise_state>(memory, 8);
  *s = {};
  s->smoothed_loudness = vector_at(memory, 286);
  s->spare = vector_at(memory, 4ull * partitions + 317);
  fill(s->smoothed_loudness, -1.0f, partitions);
  fill(s->spare, 0.0f, partitions);
  s->gain = 1.0f;
  s->level_sigmoid = 1.0f;
  s->tilt_sigmoid = 1.0f;
  std::copy(VEK_CPDP_PVT_A_ASA_NOISE_FLOOR, VEK_CPDP_PVT_A_ASA_NOISE_FLOOR + kRow, s->noise_floor);
  s->silence = 1;
  s->first_input = 1;
  return s;
}

float VEK_CPDP_PVT_asa_noise_calc_attenuation_factor(float p_prev, float s, float g) {
  float p = 0.0f;
  if (s > 0.25f) {
    p = p_prev + (g * (s - 0.15f) + 0.01f) * (1.0f - p_prev);
  } else if (s >= 0.15f) {
    // The ramp from 0 at s = 0.15 to 1 at s = 0.25; the filter settles at
    // half of it.
    const float t = std::min((VEK_CPDP_PVT_hdr_Plog2P_poly3(s * 3.3333333f) + 1.0f) * 1.3569155f, 1.0f);
    p = 0.9f * p_prev + 0.1f * (t - p_prev);
  }
  return clamp_low_nan(p, 0.0f, 1.0f);
}

void VEK_CPDP_PVT_asa_noise_detect_process(const asa_event_out* events, const float* excitation, int32_t reset,
                                           uint32_t partitions, const asa_smoothing_params* smoothing,
                                           asa_noise_state* state, asa_noise_out* out) {
  const uint32_t n = std::min(partitions, kRow);
  float l[kRow];
  smoothed_specific_loudness(excitation, reset, smoothing, state->smoothed_loudness, n, l);
  const float s = std::min(VEK_CPDP_PVT_asa_calculate_sldn_sone(l, n), 0.6f);

  const bool quiet = events->strength_a < 0.2f && s < 0.25f;
  if (quiet) follow_noise_floor(state, l, n, s, events->strength_a, events->skewness_factor);

  const float level = ln_twice(energy(l, n));
  const float floor_level = ln_twice(std::max(energy(state->noise_floor, n), 0.0005f));
  if (s < 1e-10f && level < 0.2f) state->silence = 1;
  if (quiet) follow_tilt(state, excitation, n);

  float g = update_noise_gain(state, events, s);
  state->gain = g;
  state->probability = VEK_CPDP_PVT_asa_noise_calc_attenuation_factor(state->probability, s, g);
  const float p = state->probability;

  // Lower the gain less where the level stands well above the noise floor or
  // the spectrum tilts toward the highs.
  if (g < 1.0f && p < 1.0f) {
    constexpr float kLevelSlope = 0.78125f * 92.33248f, kTiltSlope = 0.78125f * 184.66496f;
    state->level_sigmoid =
        0.9f * state->level_sigmoid +
        0.1f / (1.0f + VEK_CPDP_PVT_hdr_P2powP(kLevelSlope * (level - floor_level - 0.09f)));
    state->tilt_sigmoid = 0.9f * state->tilt_sigmoid + 0.1f -
                          0.1f / (1.0f + VEK_CPDP_PVT_hdr_P2powP(kTiltSlope * clamp_low_nan(state->tilt, -0.1f, 0.1f)));
    g = 1.0f - state->tilt_sigmoid * state->level_sigmoid * (1.0f - g);
  }
  if (s < 0.09f) g = (s + 0.91f) * g;
  count_blocks(state, s, g);
  *out = {events->weight_a, 1.0f - (1.0f - state->share) * (1.0f - g), p};
}

float VEK_CPDP_PVT_calc_noise_weight_gain(const asa_noise_out* noise, float classifier_noise_weight) {
  const float c = classifier_noise_weight, g = noise->gain, a = noise->weight_a;
  float y;
  if (c >= 0.998f) {
    y = g * c;
  } else {
    if (g > 0.999f) return 1.0f;
    y = a > 0.2f ? std::min(a + c, 1.0f) : c;
    if (g < 1.0f) {
      y = 0.2f * y + 0.8f * g;
      if (y >= 1.0f) return 1.0f;
    }
  }
  if (y < 1.0f) y = noise->probability + (1.0f - noise->probability) * y;
  return clamp_low_nan(y, 0.0f, 1.0f);
}

// ---- Records per rate family ----

const asa_event_params VEK_CPDP_PVT_ASA_EVENT_PARAMS_48K = {
    &VEK_CPDP_PVT_A_LDN_SMOOTHING_NORMAL_48K, 0.94406086f, 0.98532164f, 0.005f, 0.02f, 0.52083331f, 7u};
const asa_event_params VEK_CPDP_PVT_ASA_EVENT_PARAMS_44K = {
    &VEK_CPDP_PVT_A_LDN_SMOOTHING_NORMAL_44K, 0.9392671f, 0.984034f, 0.005f, 0.02f, 0.52083331f, 7u};
const asa_event_params VEK_CPDP_PVT_ASA_EVENT_PARAMS_32K = {
    &VEK_CPDP_PVT_A_LDN_SMOOTHING_NORMAL_32K, 0.91727591f, 0.97806346f, 0.005f, 0.02f, 0.52083331f, 7u};

const asa_reset_params VEK_CPDP_PVT_ASA_RESET_PARAMS_48K = {6u, 3.0769231f, 0.98532164f, 47u};
const asa_reset_params VEK_CPDP_PVT_ASA_RESET_PARAMS_44K = {6u, 3.0769231f, 0.984034f, 44u};
const asa_reset_params VEK_CPDP_PVT_ASA_RESET_PARAMS_32K = {6u, 2.9230769f, 0.97806346f, 32u};

}  // extern "C"
