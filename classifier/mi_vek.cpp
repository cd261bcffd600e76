// The classifier's steering layer: it opens the library with the core's fixed
// configuration, runs it on every block, smooths the class confidences and
// maps them through slow smoothers, two hold machines and piecewise-linear
// curves to the seven steering weights.
#include "vek/mi_vek.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "placement.h"

using vek::classifier::advance;
using vek::classifier::align_up;

namespace {

constexpr float kDefaultWeights[7] = {1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.408849f, 1.0f};
constexpr uint64_t kQueryRate = 48000;  // the sizes do not depend on the rate

// Per block of 256 samples at the band-domain rate fs, with T = 256 / fs:
// 0.5^T, -/+0.375 fs/32768, -/+0.1875 fs/32768, 0.25^T, 0.4^T, 0.6^T, 0.1^T,
// 0.5^(T/1.85), each evaluated in double and rounded to float; the start-up
// length (5.12 s) in blocks and its ramp step.
struct RateConstants {
  float r[10];
  uint32_t startup_length;
  float ramp_step;
};

constexpr RateConstants kRateConstants[3] = {
    {{0x1.fd2b32p-1f, -0x1.77p-2f, 0x1.77p-2f, -0x1.77p-3f, 0x1.77p-3f, 0x1.fa5a66p-1f, 0x1.fc42b6p-1f,
      0x1.fde974p-1f, 0x1.f6a7aap-1f, 0x1.fe77b6p-1f},
     640, 0.00078125f},  // 32 kHz
    {{0x1.fdf1aap-1f, -0x1.0266p-1f, 0x1.0266p-1f, -0x1.0266p-2f, 0x1.0266p-2f, 0x1.fbe57p-1f, 0x1.fd48acp-1f,
      0x1.fe7be8p-1f, 0x1.f933bp-1f, 0x1.fee33cp-1f},
     882, 0.00056689f},  // 44.1 kHz
    {{0x1.fe1c5ap-1f, -0x1.194p-1f, 0x1.194p-1f, -0x1.194p-2f, 0x1.194p-2f, 0x1.fc3a7cp-1f, 0x1.fd8108p-1f,
      0x1.fe9b64p-1f, 0x1.f9c038p-1f, 0x1.fefa58p-1f},
     960, 0.00052083f},  // 48 kHz
};

// IEEE maxNum: a NaN operand is ignored.
float max_num(float a, float b) { return (a >= b || b != b) ? a : b; }

// state := c state + (1 - c) x, as x - c x and one fused multiply-add.
float smooth(float c, float state, float x) { return std::fma(c, state, x - c * x); }

// A rise is taken at once, a fall is smoothed.
void follow_peak(float a, float& m, float x) { m = m >= x ? smooth(a, m, x) : x; }

// min(floor(32768 (|0.5 - x| slope + intercept)), 32767), a NaN giving the bound.
int32_t hold_length(float x, float slope, float intercept) {
  const float v = 32768.0f * (std::fabs(0.5f - x) * slope + intercept);
  if (!(v < 32767.0f)) return 32767;
  return v > 0.0f ? static_cast<int32_t>(v) : 0;  // truncation is floor for v > 0
}

// 2^n for an exponent n in -126..127, built in the exponent field.
float pow2(int32_t n) {
  const uint32_t bits = static_cast<uint32_t>(n + 127) << 23;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void write_defaults(mi_vek_steering_weights* out) { std::memcpy(out->w, kDefaultWeights, sizeof kDefaultWeights); }

zyl_milib_init_configuration core_configuration(uint64_t rate, uint32_t binaural) {
  zyl_milib_init_configuration c;
  VEK_CPDP_PVT_zyl_milib_get_default_init(3, rate, binaural != 0 ? 1u : 0u, &c);
  return c;
}

// The binaural path's input: at most three channels, every value times the
// gain and then times 2^shift, laid out at the start of the scratch. Returns
// the scratch behind it.
void* scaled_copy(const clvec_buffer* in, float gain, uint16_t shift, void* scratch, clvec_buffer* copy) {
  const uint32_t channels = in->channels < 3 ? in->channels : 3u;
  const uint32_t slot_values = ((8 * in->bands + 31) & ~31u) / 8;  // whole 32-byte lines per slot
  const float scale = pow2(shift < 127 ? shift : 127);
  auto* channel_table = align_up<zyl_cplx**>(scratch, 8);
  auto* slot_table = align_up<zyl_cplx*>(channel_table + channels, 8);
  auto* data = align_up<zyl_cplx>(slot_table + channels * in->slots, 32);
  for (uint32_t k = 0; k < channels; ++k) {
    channel_table[k] = slot_table + k * in->slots;
    for (uint32_t t = 0; t < in->slots; ++t) {
      zyl_cplx* dst = data + (k * in->slots + t) * slot_values;
      const zyl_cplx* src = in->channel_table[k][t];
      for (uint32_t b = 0; b < in->bands; ++b) dst[b] = {src[b].re * gain * scale, src[b].im * gain * scale};
      channel_table[k][t] = dst;
    }
  }
  *copy = {channels, in->slots, in->bands, channel_table, channels, in->slots, slot_values};
  return data + channels * in->slots * slot_values;
}

}  // namespace

static_assert(sizeof(mi_vek_mapping) == 36 * 4, "the mapping record is 36 words");
static_assert(sizeof(mi_vek_state) <= 208, "the steering record fits its 208 bytes");

extern "C" {

uint64_t VEK_CPDP_PVT_mi_vek_query_memory(uint32_t binaural) {
  const zyl_milib_init_configuration c = core_configuration(kQueryRate, binaural);
  if (mi_check_init_configuration(&c) != 0) return VEK_MI_VEK_RECORD_BYTES;
  return VEK_CPDP_PVT_mi_internal_query_memory(&c) + VEK_MI_VEK_RECORD_BYTES + VEK_MILIB_HANDLE_BYTES;
}

uint64_t VEK_CPDP_PVT_mi_vek_query_scratch(uint32_t binaural) {
  const zyl_milib_init_configuration c = core_configuration(kQueryRate, binaural);
  if (mi_check_init_configuration(&c) != 0) return VEK_MI_VEK_COPY_BYTES;
  return VEK_CPDP_PVT_mi_internal_query_scratch(&c) + VEK_MI_VEK_COPY_BYTES + VEK_MILIB_VIEW_SCRATCH_BYTES;
}

void VEK_CPDP_PVT_mi_vek_mapping_init(uint64_t rate, mi_vek_mapping* m) {
  const RateConstants& k = kRateConstants[rate == 48000 ? 2 : (rate == 44100 ? 1 : 0)];
  std::memset(m, 0, sizeof *m);
  m->smoothing = k.r[0];
  m->leveler_hold_slope = k.r[1];
  m->leveler_hold_intercept = k.r[2];
  m->binaural_hold_slope = k.r[3];
  m->binaural_hold_intercept = k.r[4];
  m->binaural_coef = k.r[5];
  m->eq_fall = m->profile_fall = k.r[6];
  m->eq_rise = m->profile_rise = k.r[7];
  m->event_coef = k.r[8];
  m->virtualizer_coef = k.r[9];
  m->startup_length = k.startup_length;
  m->ramp_step = k.ramp_step;
  VEK_CPDP_PVT_mi_vek_mapping_reset(m, 1, 1);
}

void VEK_CPDP_PVT_mi_vek_mapping_reset(mi_vek_mapping* m, uint32_t reset_classifier, uint32_t reset_binaural) {
  if (reset_classifier != 0) {
    for (int k : {0, 1, 2, 3, 4, 6, 7}) m->m[k] = 0.0f;
    m->event_level = 0.0f;
    m->eq_state = m->profile_state = m->event_state = 0.0f;
    m->leveler_hold_counter = -1;
    m->leveler_event = 0;
    m->virtualizer_state = 0.41f;
    m->de_amount = 4;
    m->startup_count = 0;
    m->startup_ramp = 1.0f;
  }
  if (reset_binaural != 0) {
    m->m[5] = 0.0f;
    m->binaural_state = 0.0f;
    m->binaural_machine = 0;
    m->binaural_hold_counter = -1;
    m->binaural_flag = 0;
  }
}

mi_vek_state* VEK_CPDP_PVT_mi_vek_init(const mi_vek_init_params* params, void* memory) {
  auto* s = align_up<mi_vek_state>(memory, 32);
  std::memset(s, 0, sizeof *s);
  s->gain = params->initial_gain;
  s->input_shift = static_cast<uint16_t>(params->input_shift & 0xFFFFu);
  s->handle = nullptr;  // stays NULL when the open fails
  const zyl_milib_init_configuration c = core_configuration(params->sample_rate, params->binaural);
  VEK_CPDP_PVT_zyl_milib_open(&c, advance(memory, VEK_MI_VEK_RECORD_BYTES), &s->handle);
  VEK_CPDP_PVT_mi_vek_mapping_init(params->sample_rate, &s->mapping);
  return s;
}

void VEK_CPDP_PVT_mi_vek_set_enable(mi_vek_state* s, uint32_t classifier, uint32_t binaural) {
  if (s->classifier_enable == classifier && s->binaural_enable == binaural) return;
  s->classifier_enable = classifier;
  s->binaural_enable = binaural;
  if (s->handle == nullptr) return;
  VEK_CPDP_PVT_zyl_milib_set_legacy_enable(s->handle, classifier);
  VEK_CPDP_PVT_zyl_milib_set_binaural_enable(s->handle, binaural);
}

void VEK_CPDP_PVT_mi_vek_set_pregain(mi_vek_state* s, float pregain) {
  if (pregain == s->pregain) return;
  float gain = 1.0f;
  if (pregain < 0.0f) {
    // 2^(-21.592773 p) ~ 10^(-130 p / 20), through a cubic for the fraction.
    // Beyond 2^126 the exponent field has no room (no core pregain gets there).
    float y = pregain * -21.592773f;
    if (!(y < 126.0f)) y = 126.0f;
    const int32_t n = static_cast<int32_t>(y);  // floor, as y >= 0
    const float f = y - static_cast<float>(n);
    gain = (1.0f + 0.6862793f * f + 0.25482178f * (f * f) + 0.058898926f * (f * f * f)) * pow2(n);
  }
  s->gain = gain;
  s->pregain = pregain;
  s->input_shift = 1;
}

void VEK_CPDP_PVT_mi_vek_set_de_amount(mi_vek_state* s, uint32_t amount) { s->mapping.de_amount = amount; }

void VEK_CPDP_PVT_mi_vek_close(mi_vek_state* s) {
  if (s->handle != nullptr) VEK_CPDP_PVT_zyl_milib_close(s->handle);
}

void VEK_CPDP_PVT_mi_vek_smooth_confidence(mi_vek_mapping* m, const zyl_milib_confidences* conf) {
  const float* c = conf->c;
  // Music gets a boost that fades over the start-up; a strong dialogue
  // enhancer wants none.
  float b = c[1];
  if (m->startup_count < m->startup_length) {
    ++m->startup_count;
    m->startup_ramp -= m->ramp_step;
    const int32_t amount = static_cast<int32_t>(m->de_amount);
    const float w = amount > 8 ? 0.0f : (amount < 5 ? 1.0f : static_cast<float>(9 - amount) * 0.2f);
    b = c[1] + (1.0f - c[1]) * (m->startup_ramp * w);
  }
  m->m[7] = b;
  m->m[6] = c[0];
  const float a = m->smoothing;
  follow_peak(a, m->m[0], b);
  follow_peak(a, m->m[1], c[0]);
  follow_peak(a, m->m[2], c[2]);
  follow_peak(a, m->m[3], c[3]);
  follow_peak(a, m->m[5], c[5]);
  if (max_num(b, c[0]) < max_num(c[2], c[3])) m->m[4] = smooth(a, m->m[4], c[4]);
}

float VEK_CPDP_PVT_get_deq_event_weight(mi_vek_mapping* m) {
  const float x = m->m[0] * (1.0f - m->m[1] * m->m[1]);
  const float c = m->eq_state >= x ? m->eq_fall : m->eq_rise;
  m->eq_state = smooth(c, m->eq_state, x);
  return m->eq_state;
}

float VEK_CPDP_PVT_get_qz_event_weight(mi_vek_mapping* m) {
  float& e = m->event_level;
  e = std::fma(0.9975f, e, 0.0024999976f * m->m[4]);
  int32_t& k = m->leveler_hold_counter;
  uint32_t& f = m->leveler_event;
  // An event flips the flag once the level has stayed on its side for the
  // hold time; a level back across the inner bound cancels the count.
  if (k >= 1) {
    k = (f == 0 ? e < 0.45f : e > 0.55f) ? -1 : k - 1;
  } else if (k == 0) {
    f = 1 - f;
    k = -1;
  } else if (f == 0 ? e > 0.6f : e < 0.25f) {
    k = hold_length(e, m->leveler_hold_slope, m->leveler_hold_intercept) >> 3;
  }
  m->event_state = smooth(m->event_coef, m->event_state, static_cast<float>(f));
  const float s = m->event_state;
  return s * (1.0f - max_num(m->m[2], m->m[3])) + (1.0f - s) * (1.0f - m->m[2] * (1.0f - m->m[1]));
}

float VEK_CPDP_PVT_get_qz_noise_weight(const mi_vek_mapping* mm) {
  const float* m = mm->m;
  const float speech_or_music = max_num(m[0], m[1]);
  const float p = max_num(speech_or_music, 0.0f);
  const float q = max_num(speech_or_music, m[3]);
  const float v = 1.0f - m[2] * (1.0f - speech_or_music);
  float r;
  if (p >= m[2] || q >= m[2])
    r = (m[2] < 0.2f || p > 0.65f) ? 1.0f : v;
  else
    r = (q >= 0.6f || m[2] <= 0.9f) ? v : 0.0f;  // noise above all others
  return r < 0.0f ? 0.0f : (r > 1.0f ? 1.0f : r);
}

float VEK_CPDP_PVT_get_adaptive_profile_weight(mi_vek_mapping* m) {
  const float d = max_num(m->m[1], m->m[3]);
  const float x = m->m[0] * (1.0f - d * d);
  const float c = m->profile_state >= x ? m->profile_fall : m->profile_rise;
  m->profile_state = smooth(c, m->profile_state, x);
  const float y = m->profile_state;
  if (y <= 0.3f) return 0.4f * y;
  if (y < 0.7f) return 0.12f + (y - 0.3f) * 0.95f * 2.0f;
  return 0.88f + (y - 0.7f) * 0.4f;
}

float VEK_CPDP_PVT_get_adaptive_virtualizer_amount_event_weight(mi_vek_mapping* m) {
  const float d = max_num(max_num(m->m[1], m->m[2]), m->m[3]);
  const float x = m->m[0] * (1.0f - d * d);
  m->virtualizer_state = smooth(m->virtualizer_coef, m->virtualizer_state, x);
  const float v = m->virtualizer_state;
  float g;
  if (v <= 0.225f)
    g = 0.4444444f * v;
  else if (v < 0.525f)
    g = (0.6666667f * v - 0.125f) * 4.0f;
  else if (v < 0.749f)
    g = 0.4444444f * v + 0.6666667f;
  else
    g = 1.0f;
  return 1.0f - g;
}

float VEK_CPDP_PVT_get_binaural_event_weight(mi_vek_mapping* m) {
  const float b = m->m[5];
  int32_t& k = m->binaural_hold_counter;
  uint32_t& f = m->binaural_flag;
  auto hold = [&] { return (hold_length(b, m->binaural_hold_slope, m->binaural_hold_intercept) >> 1) & ~3; };
  // States: 0 waits for a rise, 1 holds it (counting by 4), 2 waits for a
  // fall, 3 holds that (counting by 1); the flag flips at the end of a hold.
  switch (m->binaural_machine) {
    case 0:
      if (b > 0.6f) {
        k = hold();
        m->binaural_machine = 1;
      }
      break;
    case 1:
      if (b < 0.5f && k == 0) {
        f = 1 - f;
        k = -1;
        m->binaural_machine = 2;
      } else if (b > 0.45f) {
        k = k - 4 > 0 ? k - 4 : 0;
      }
      break;
    case 2:
      if (b < 0.25f) {
        k = hold();
        m->binaural_machine = 3;
      }
      break;
    case 3:
      if (b < 0.5f && k == 0) {
        f = 1 - f;
        k = -1;
        m->binaural_machine = 0;
      } else if (b > 0.55f) {
        k = -1;
        m->binaural_machine = 2;
      } else {
        k = k - 1 > 0 ? k - 1 : 0;
      }
      break;
    default:
      break;
  }
  m->binaural_state = smooth(m->binaural_coef, m->binaural_state, static_cast<float>(f));
  return m->binaural_state;
}

float VEK_CPDP_PVT_get_ge_speech_confidence(const mi_vek_mapping* m) { return m->m[6]; }
float VEK_CPDP_PVT_get_ge_music_confidence(const mi_vek_mapping* m) { return m->m[7]; }
float VEK_CPDP_PVT_get_scle_music_confidence(const mi_vek_mapping* m) { return m->m[0]; }

float VEK_CPDP_PVT_mi_vek_get_binaural_virtualizer_amount(mi_vek_mapping* m) {
  return 1.0f - VEK_CPDP_PVT_get_binaural_event_weight(m);
}

uint32_t VEK_CPDP_PVT_mi_vek_process(mi_vek_state* s, const clvec_buffer* input, mi_vek_steering_weights* out,
                                     void* scratch) {
  const bool classifier = s->classifier_enable != 0;
  const bool binaural = s->binaural_enable != 0;
  if (!classifier && !binaural) {
    write_defaults(out);
    return 0;
  }
  // The binaural path sees the input with the pregain undone; the classifier
  // alone reads the core's buffer itself.
  const clvec_buffer* library_input = input;
  void* library_scratch = scratch;
  clvec_buffer copy;
  if (binaural && input != nullptr) {
    library_scratch = scaled_copy(input, s->gain, s->input_shift, scratch, &copy);
    library_input = &copy;
  }
  zyl_milib_confidences confidences = {};
  const uint32_t result =
      VEK_CPDP_PVT_zyl_milib_process(s->handle, nullptr, library_input, &confidences, library_scratch);
  if (result != 0) {
    write_defaults(out);
    return result;
  }
  mi_vek_mapping* m = &s->mapping;
  VEK_CPDP_PVT_mi_vek_smooth_confidence(m, &confidences);
  if (!classifier) {
    write_defaults(out);
    out->w[5] = VEK_CPDP_PVT_mi_vek_get_binaural_virtualizer_amount(m);
    return 0;
  }
  float* w = out->w;
  w[1] = VEK_CPDP_PVT_get_deq_event_weight(m);
  w[0] = VEK_CPDP_PVT_get_qz_event_weight(m);
  w[6] = VEK_CPDP_PVT_get_qz_noise_weight(m);
  w[2] = VEK_CPDP_PVT_get_ge_speech_confidence(m);
  w[3] = VEK_CPDP_PVT_get_ge_music_confidence(m);
  w[4] = VEK_CPDP_PVT_get_adaptive_profile_weight(m);
  w[5] = VEK_CPDP_PVT_get_adaptive_virtualizer_amount_event_weight(m);
  if (binaural) w[5] *= std::sqrt(1.0f - VEK_CPDP_PVT_get_binaural_event_weight(m));
  return 0;
}

}  // extern "C"
