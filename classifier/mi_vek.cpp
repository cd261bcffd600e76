// Classifier steering layer: its configuration, sizes, set-up and settings.
// The classifier library behind it is a placeholder that needs no memory of
// its own, and the block processing writes the neutral steering weights.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "vek/mi_vek.h"

struct zyl_milib_handle {
  zyl_milib_init_configuration config;
  uint32_t legacy_enable;
  uint32_t binaural_enable;
};

namespace {

uint32_t rate_index(uint64_t sample_rate) {
  return sample_rate == 48000 ? 1u : (sample_rate == 44100 ? 2u : (sample_rate == 32000 ? 3u : 0u));
}

template <class T>
T* align_up(void* p, uintptr_t a) {
  return reinterpret_cast<T*>((reinterpret_cast<uintptr_t>(p) + (a - 1)) & ~(a - 1));
}

}  // namespace

extern "C" {

void VEK_CPDP_PVT_zyl_milib_get_default_init(uint32_t mode, uint64_t sample_rate, uint32_t binaural,
                                             zyl_milib_init_configuration* c) {
  std::memset(c, 0, sizeof *c);
  c->sample_rate_index = rate_index(sample_rate);
  c->mode = mode;
  if (mode != 3) return;
  c->block_size = 1024;
  c->clip_length = 32;
  c->input_domain = 2;
  c->downmix_mode = 1;
  c->band_count = 77;
  c->first_clip_frame = 30;
  c->sben_enable = c->sbpp_enable = c->sbsc_enable = c->mfcc_enable = c->resi_enable = 1;
  c->spec_flux_enable = 1;
  c->reserved_word = 1;
  c->long_rhythm_enable = 1;
  c->clip_weights_enable = 1;
  c->icsc_enable = binaural;
  c->rap_enable = 1;
  c->update_interval = 2;
  c->model0_enable = c->model1_enable = c->model2_enable = c->model3_enable = c->model4_enable = 1;
  c->binaural_enable = binaural;
  c->music_refine_enable = 1;
  c->gate_level = 0.1f;
}

// Placeholder check: accepts a configuration with a known rate and mode.
uint32_t mi_check_init_configuration(const zyl_milib_init_configuration* c) {
  if (c == nullptr) return 17;
  if (c->sample_rate_index < 1 || c->sample_rate_index > 3) return 1;
  if (c->mode < 1 || c->mode > 3) return 2;
  return 0;
}

// Placeholder library: it keeps nothing beyond its handle.
uint64_t VEK_CPDP_PVT_mi_internal_query_memory(const zyl_milib_init_configuration*) { return 0; }
uint64_t VEK_CPDP_PVT_mi_internal_query_scratch(const zyl_milib_init_configuration*) { return 0; }

void VEK_CPDP_PVT_zyl_milib_reset(zyl_milib_handle*, uint32_t, uint32_t) {}

void VEK_CPDP_PVT_zyl_milib_close(zyl_milib_handle* h) {
  if (h != nullptr) std::memset(h, 0, sizeof *h);
}

uint64_t VEK_CPDP_PVT_mi_vek_query_memory(uint32_t binaural) {
  zyl_milib_init_configuration c;
  VEK_CPDP_PVT_zyl_milib_get_default_init(3, 48000, binaural, &c);
  if (mi_check_init_configuration(&c) != 0) return VEK_MI_VEK_RECORD_BYTES;
  return VEK_CPDP_PVT_mi_internal_query_memory(&c) + VEK_MI_VEK_RECORD_BYTES + VEK_MI_LIBRARY_HANDLE_BYTES;
}

uint64_t VEK_CPDP_PVT_mi_vek_query_scratch(uint32_t binaural) {
  zyl_milib_init_configuration c;
  VEK_CPDP_PVT_zyl_milib_get_default_init(3, 48000, binaural, &c);
  if (mi_check_init_configuration(&c) != 0) return 7838;
  return VEK_CPDP_PVT_mi_internal_query_scratch(&c) + 8355;
}

void VEK_CPDP_PVT_mi_vek_mapping_init(uint64_t rate, mi_vek_mapping* m) {
  const double fs = rate == 48000 ? 48000.0 : (rate == 44100 ? 44100.0 : 32000.0);
  const double t = 256.0 / fs;
  std::memset(m, 0, sizeof *m);
  m->smoothing = static_cast<float>(std::pow(0.5, t));
  m->leveler_hold_slope = static_cast<float>(-0.375 * fs / 32768.0);
  m->leveler_hold_intercept = static_cast<float>(0.375 * fs / 32768.0);
  m->binaural_hold_slope = static_cast<float>(-0.1875 * fs / 32768.0);
  m->binaural_hold_intercept = static_cast<float>(0.1875 * fs / 32768.0);
  m->binaural_coef = static_cast<float>(std::pow(0.25, t));
  m->eq_fall = m->profile_fall = static_cast<float>(std::pow(0.4, t));
  m->eq_rise = m->profile_rise = static_cast<float>(std::pow(0.6, t));
  m->event_coef = static_cast<float>(std::pow(0.1, t));
  m->virtualizer_coef = static_cast<float>(std::pow(0.5, t / 1.85));
  m->leveler_hold_counter = -1;
  m->binaural_hold_counter = -1;
  m->virtualizer_state = 0.41f;
  m->de_amount = 4;
  m->startup_length = rate == 48000 ? 960u : (rate == 44100 ? 882u : 640u);
  m->ramp_step = rate == 48000 ? 0.00052083f : (rate == 44100 ? 0.00056689f : 0.00078125f);
  m->startup_ramp = 1.0f;
}

mi_vek_state* VEK_CPDP_PVT_mi_vek_init(const mi_vek_init_params* params, void* memory) {
  auto* s = align_up<mi_vek_state>(memory, 32);
  std::memset(s, 0, sizeof *s);
  s->gain = params->initial_gain;
  s->input_shift = static_cast<uint16_t>(params->input_shift & 0xFFFFu);
  zyl_milib_init_configuration c;
  VEK_CPDP_PVT_zyl_milib_get_default_init(3, params->sample_rate, params->binaural != 0 ? 1u : 0u, &c);
  if (mi_check_init_configuration(&c) == 0) {
    auto* h = align_up<zyl_milib_handle>(static_cast<std::byte*>(memory) + VEK_MI_VEK_RECORD_BYTES, 8);
    std::memset(h, 0, sizeof *h);
    h->config = c;
    h->legacy_enable = 1;
    h->binaural_enable = c.icsc_enable & c.binaural_enable;
    s->handle = h;
  }
  VEK_CPDP_PVT_mi_vek_mapping_init(params->sample_rate, &s->mapping);
  return s;
}

void VEK_CPDP_PVT_mi_vek_set_enable(mi_vek_state* s, uint32_t classifier, uint32_t binaural) {
  if (s->classifier_enable == classifier && s->binaural_enable == binaural) return;
  s->classifier_enable = classifier;
  s->binaural_enable = binaural;
  if (s->handle != nullptr) {
    s->handle->legacy_enable = classifier;
    s->handle->binaural_enable = binaural;
  }
}

void VEK_CPDP_PVT_mi_vek_set_pregain(mi_vek_state* s, float pregain) {
  if (pregain == s->pregain) return;
  float gain = 1.0f;
  if (pregain < 0.0f) {
    const float y = pregain * -21.592773f;
    const float n = std::floor(y);
    const float f = y - n;
    gain = std::ldexp(1.0f + 0.6862793f * f + 0.25482178f * (f * f) + 0.058898926f * (f * f * f),
                      static_cast<int>(n));
  }
  s->gain = gain;
  s->pregain = pregain;
  s->input_shift = 1;
}

void VEK_CPDP_PVT_mi_vek_set_de_amount(mi_vek_state* s, uint32_t amount) { s->mapping.de_amount = amount; }

// Placeholder: the neutral weights, as written while the classifier is off.
uint32_t VEK_CPDP_PVT_mi_vek_process(mi_vek_state*, const clvec_buffer*, mi_vek_steering_weights* out, void*) {
  const float neutral[7] = {1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.408849f, 1.0f};
  std::memcpy(out->w, neutral, sizeof neutral);
  return 0;
}

}  // extern "C"

static_assert(sizeof(mi_vek_state) <= 208, "steering record fits its 208 bytes");
static_assert(sizeof(zyl_milib_handle) + 7 <= VEK_MI_LIBRARY_HANDLE_BYTES, "handle fits its reserve");
