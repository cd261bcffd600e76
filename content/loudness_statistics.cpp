// Loudness statistics: the AGC's event-aware loudness estimates and the
// soft-binned histogram of recent loudness that tells how probable the
// current estimate is.
#include "vek/loudness_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "align.h"
#include "vek/level_math.h"

namespace {

using vek::content::align_up;
using vek::content::fill;

constexpr float kOne = VEK_NORM_LOG_BELOW_CEILING;  // 0.9999999, "1" of the poles
constexpr float kOrigin = 0.5688925f;               // loudness at the start of bin 0
constexpr float kSegment = 0.5f;
constexpr float kEntryWeight = 0.00833f;
constexpr uint32_t kMinSegments = 5;  // below this the histogram is not consulted

// The layout places the entry arrays 1558 bytes past the memory's start and
// gives each entry 16 bytes.
static_assert(sizeof(hist_state) == 1512 && sizeof(agc_state) <= 1551 - 7 && sizeof(agc_entry) == 16);

// The entry that stands for all channels.
uint32_t combined_entry(uint32_t channels) { return channels >= 2 ? channels : 0; }

}  // namespace

extern "C" {

const agc_params VEK_CPDP_PVT_AGC_PARAMS_48K = {0.053333335f, -0.00082865119f, -0.0035251416f,
                                                375u,         0.999538f,       0.98532164f};
const agc_params VEK_CPDP_PVT_AGC_PARAMS_44K = {0.058049887f, -0.00090193324f, -0.0038368888f,
                                                344u,         0.99949718f,     0.984034f};
const agc_params VEK_CPDP_PVT_AGC_PARAMS_32K = {0.079999998f, -0.0012429768f, -0.0052877124f,
                                                250u,         0.9993071f,      0.97806346f};

// ---- Histogram ----

void VEK_CPDP_PVT_hist_reset(hist_state* h) {
  std::memset(h, 0, sizeof *h);
  h->new_segment = 1;
  h->candidate_value = kOrigin;
  h->candidate_weight = 0.0f;
}

void VEK_CPDP_PVT_hist_init(hist_state* h) { VEK_CPDP_PVT_hist_reset(h); }

uint32_t VEK_CPDP_PVT_hist_value_to_bin(float* upper_share, float* lower_share, float value) {
  // 140 bins per norm_log unit, about 0.93 dB a bin.
  const float x = (value - kOrigin) * 0.546875f * 256.0f;
  const float k = std::floor(x);
  if (!(k >= 0.0f)) {  // below the origin, and NaN
    *lower_share = 1.0f;
    *upper_share = 0.0f;
    return 0;
  }
  if (k >= static_cast<float>(VEK_HIST_BINS)) {
    *lower_share = 0.0f;
    *upper_share = 1.0f;
    return VEK_HIST_BINS - 1;
  }
  // Shares on a quarter circle: their squares sum to 1.
  const float angle = (x - k) * 0.3926991f * 4.0f;
  *lower_share = std::cos(angle);
  *upper_share = std::sin(angle);
  return static_cast<uint32_t>(k);
}

void VEK_CPDP_PVT_hist_update_value(hist_state* h, uint32_t bin, float lower, float upper, float weight) {
  h->bin[bin] += lower;
  h->bin[bin + 1] += upper;
  h->total += weight;
}

void VEK_CPDP_PVT_hist_add_element(hist_state* h, const float* step, float value, float weight) {
  if (h->new_segment != 0) {
    h->new_segment = 0;
    h->candidate_value = value;
    h->candidate_weight = weight;
  } else if (weight > h->candidate_weight || (weight == h->candidate_weight && value > h->candidate_value)) {
    h->candidate_value = value;
    h->candidate_weight = weight;
  }
  h->segment_time += *step;
  if (!(h->segment_time >= kSegment)) return;
  h->new_segment = 1;
  h->segment_time -= kSegment;
  const uint32_t at = h->position;
  VEK_CPDP_PVT_hist_update_value(h, h->entry_bin[at], -h->entry_lower[at], -h->entry_upper[at],
                                 -h->entry_weight[at]);
  float lower = 0.0f, upper = 0.0f;
  const uint32_t bin = VEK_CPDP_PVT_hist_value_to_bin(&upper, &lower, h->candidate_value);
  const float w = h->candidate_weight * kEntryWeight;
  h->entry_bin[at] = bin;
  h->entry_lower[at] = w * lower;
  h->entry_upper[at] = w * upper;
  h->entry_weight[at] = w;
  VEK_CPDP_PVT_hist_update_value(h, bin, h->entry_lower[at], h->entry_upper[at], w);
  h->position = at + 1 < VEK_HIST_WINDOW ? at + 1 : 0;
  h->count = std::min(h->count + 1, VEK_HIST_WINDOW);
}

float VEK_CPDP_PVT_hist_get_probability(const hist_state* h, float value) {
  if (h->total == 0.0f) return 0.0f;
  float lower = 0.0f, upper = 0.0f;
  const uint32_t k = VEK_CPDP_PVT_hist_value_to_bin(&upper, &lower, value);
  return (lower * h->bin[k] + upper * h->bin[k + 1]) / h->total;
}

uint32_t VEK_CPDP_PVT_hist_get_num_vals_in_hist(const hist_state* h) { return h->count; }

// ---- AGC ----

uint32_t VEK_CPDP_PVT_agc_entries(uint32_t channels) { return channels >= 2 ? channels + 1 : channels; }

uint64_t VEK_CPDP_PVT_agc_query_memory(uint32_t channels, uint32_t partitions) {
  return static_cast<uint64_t>(VEK_CPDP_PVT_agc_entries(channels)) * (4ull * partitions + 47) * 2 + 1565;
}

agc_state* VEK_CPDP_PVT_agc_init(uint32_t channels, uint32_t partitions, void* memory) {
  const uint32_t entries = VEK_CPDP_PVT_agc_entries(channels);
  const auto m = reinterpret_cast<uintptr_t>(memory);
  const auto down = [](uintptr_t a, uintptr_t to) { return a & ~(to - 1); };
  auto* s = align_up<agc_state>(memory, 8);
  s->main = reinterpret_cast<agc_entry*>(down(m + 1558, 8));
  s->secondary = reinterpret_cast<agc_entry*>(down(m + 16ull * entries + 1565, 8));
  for (uint32_t e = 0; e < entries; ++e) {
    const uintptr_t a = m + 32ull * entries + 1596 + e * (8ull * partitions + 62);
    s->main[e] = {reinterpret_cast<float*>(down(a, 32)), 0.8019793f};
    s->secondary[e] = {reinterpret_cast<float*>(down(a + 4ull * partitions + 31, 32)), 0.0f};
    fill(s->main[e].specific, 0.44002658f, partitions);
  }
  VEK_CPDP_PVT_hist_init(&s->histogram);
  VEK_CPDP_PVT_agc_reset(s, entries, partitions);
  return s;
}

void VEK_CPDP_PVT_agc_reset(agc_state* s, uint32_t entries, uint32_t partitions) {
  for (uint32_t e = 0; e < entries; ++e) {
    s->secondary[e].wide_band = VEK_NORM_LOG_ABOVE_FLOOR;
    fill(s->secondary[e].specific, VEK_NORM_LOG_ABOVE_FLOOR, partitions);
  }
  s->hold = kOne;
  s->hold_counter = 0;
  s->confidence = 0.0f;
  VEK_CPDP_PVT_hist_reset(&s->histogram);
}

void VEK_CPDP_PVT_agc_calc_alpha_mid(uint32_t rising, const agc_params* params, float* a_slow, float* a_fast,
                                     float* a_evt, float w, float q, float p_scaled) {
  if (w < 0.1f) {
    *a_slow = *a_fast = *a_evt = kOne;
    return;
  }
  // A low confidence shortens the time constants, up to ten times; an
  // improbable estimate shortens the event pole, up to 20 (falling) or 5
  // (rising) times.
  const float qe = q + (kOne - q) * 0.1f;
  const float r = std::min(p_scaled, kOne) - 1.0f;
  const float exponent = rising != 0 ? params->fast_exponent : params->slow_exponent;
  const float t = rising != 0 ? 2.321928f : 4.321928f;
  *a_slow = (kOne - w) + w * VEK_CPDP_PVT_hdr_P2powP(params->slow_exponent / qe);
  *a_fast = (kOne - w) + w * VEK_CPDP_PVT_hdr_P2powP(params->fast_exponent / qe);
  *a_evt = (kOne - w) + w * VEK_CPDP_PVT_hdr_P2powP(exponent / (qe * VEK_CPDP_PVT_hdr_P2powP(r * t)));
}

void VEK_CPDP_PVT_agc_filter_loudness(float* main_value, float* secondary_value, float a, float q_scale, float x) {
  *main_value = a * *main_value + (kOne - a) * x;
  const float aq = a * q_scale;
  *secondary_value = aq * *secondary_value + (kOne - aq) * x;
}

float VEK_CPDP_PVT_agc_update_alpha(uint32_t rising, float a_evt, float a_slow, float a_fast, float x, float v) {
  if (rising == 0) return x > v ? a_fast : a_evt;
  return v >= x ? a_slow : a_evt;
}

void VEK_CPDP_PVT_agc_calc_loudness(agc_state* s, const agc_params* params, uint32_t channels, uint32_t partitions,
                                    const sone_buffer* loudness, float w_rise, float w_fall, float q_scale) {
  const uint32_t entries = VEK_CPDP_PVT_agc_entries(channels);
  if (entries == 0) return;
  const uint32_t c = combined_entry(channels);
  const sone_entry* x = loudness->entries;
  agc_entry* main = s->main;
  agc_entry* secondary = s->secondary;
  const float level = x[c].wide_band;
  const uint32_t rising = main[c].wide_band >= level ? 0u : 1u;

  // Event weight: a rise counts fully only after the hold, then fades
  // toward the rise weight.
  float w;
  if (rising == 0) {
    s->hold = kOne;
    s->hold_counter = 0;
    w = w_fall;
  } else {
    if (s->hold_counter < params->hold_length) {
      s->hold_counter += 1;
    } else {
      s->hold *= params->hold_decay;
    }
    w = (kOne - s->hold) + s->hold * w_rise;
  }
  const bool counted = level > VEK_CPDP_PVT_AGC_MIN;
  if (counted && w > 0.1f) VEK_CPDP_PVT_hist_add_element(&s->histogram, &params->histogram_step, level, w);

  float q = kOne, p_scaled = 1.0f;
  if (VEK_CPDP_PVT_hist_get_num_vals_in_hist(&s->histogram) < kMinSegments) {
    s->confidence = 0.0f;
  } else {
    s->confidence = params->confidence_pole * s->confidence + (kOne - params->confidence_pole);
    q = s->confidence;
    p_scaled = std::min(VEK_CPDP_PVT_hist_get_probability(&s->histogram, main[c].wide_band), 0.075f) * 13.333333f;
  }
  float a_slow, a_fast, a_evt;
  VEK_CPDP_PVT_agc_calc_alpha_mid(rising, params, &a_slow, &a_fast, &a_evt, w, q, p_scaled);

  if (counted) {
    VEK_CPDP_PVT_agc_filter_loudness(&main[c].wide_band, &secondary[c].wide_band, a_evt, q_scale, level);
  } else {
    // Uncounted loudness leaves the combined estimate exactly as it is.
    float held = main[c].wide_band;
    VEK_CPDP_PVT_agc_filter_loudness(&held, &secondary[c].wide_band, kOne, q_scale, level);
  }
  for (uint32_t e = 0; e < entries; ++e) {
    if (e != c) {
      const float a = VEK_CPDP_PVT_agc_update_alpha(rising, a_evt, a_slow, a_fast, x[e].wide_band, main[e].wide_band);
      VEK_CPDP_PVT_agc_filter_loudness(&main[e].wide_band, &secondary[e].wide_band, a, q_scale, x[e].wide_band);
    }
    float* sv = main[e].specific;
    float* qv = secondary[e].specific;
    const float* xv = x[e].specific;
    for (uint32_t b = 0; b < partitions; ++b) {
      const float a = VEK_CPDP_PVT_agc_update_alpha(rising, a_evt, a_slow, a_fast, xv[b], sv[b]);
      VEK_CPDP_PVT_agc_filter_loudness(&sv[b], &qv[b], a, q_scale, xv[b]);
    }
  }
}

void VEK_CPDP_PVT_agc_process(agc_state* s, const agc_params* params, uint32_t channels, uint32_t partitions,
                              const sone_buffer* loudness, int32_t reset, const agc_entry** main_out,
                              const agc_entry** secondary_out, float w_rise, float w_fall, float q_scale) {
  if (reset != 0) VEK_CPDP_PVT_agc_reset(s, VEK_CPDP_PVT_agc_entries(channels), partitions);
  VEK_CPDP_PVT_agc_calc_loudness(s, params, channels, partitions, loudness, w_rise, w_fall, q_scale);
  *main_out = s->main;
  *secondary_out = s->secondary;
}

}  // extern "C"
