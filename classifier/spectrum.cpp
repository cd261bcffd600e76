// Placeholder spectrum stage: it reports the stage's sizes and lays out its
// record; it accumulates nothing and makes no frame.
#include "spectrum.h"

#include <cstring>

#include "placement.h"

using vek::classifier::align_up;

extern "C" {

uint64_t VEK_CPDP_PVT_mi_pre_query_memory(const mi_pre_params* p) { return p->input_domain == 1 ? 984 : 950; }

uint64_t VEK_CPDP_PVT_mi_pre_query_scratch(const mi_pre_params* p) {
  return VEK_CPDP_PVT_spec_calc_query_scratch(p->input_domain);
}

mi_pre_state* VEK_CPDP_PVT_mi_pre_init(void* memory, const mi_pre_params* p) {
  auto* s = align_up<mi_pre_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  s->band_count = p->band_count;
  s->fixed_three = 3;
  s->sample_rate_index = p->sample_rate_index;
  s->input_domain = p->input_domain;
  return s;
}

void VEK_CPDP_PVT_mi_pre_reset(mi_pre_state*) {}
void VEK_CPDP_PVT_mi_pre_set_binaural_enable(mi_pre_state*, uint32_t) {}
void VEK_CPDP_PVT_mi_pre_process(mi_pre_state*, const clvec_buffer*, mi_input_buffer*) {}

void VEK_CPDP_PVT_mi_pre_close(mi_pre_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

uint64_t VEK_CPDP_PVT_spec_calc_query_memory(void) { return 903; }

uint64_t VEK_CPDP_PVT_spec_calc_query_scratch(uint32_t input_domain) {
  const uint64_t bins = input_domain == 2 ? 77 : 1024;
  return ((16 * bins + 48) | 62) + 4 * bins + 31;
}

spec_calc_state* VEK_CPDP_PVT_spec_calc_init(void*, const spec_calc_params*) { return nullptr; }
void VEK_CPDP_PVT_spec_calc_reset(spec_calc_state*) {}
void VEK_CPDP_PVT_spec_calc_set_binaural_enable(spec_calc_state*, uint32_t) {}
void VEK_CPDP_PVT_spec_calc_process(spec_calc_state*, const clvec_buffer*, mi_input_buffer*) {}
void VEK_CPDP_PVT_spec_calc_close(spec_calc_state*) {}

uint64_t VEK_CPDP_PVT_resample_query_memory(void) { return 23; }
void* VEK_CPDP_PVT_resample_init(void*, uint32_t, uint32_t) { return nullptr; }
void VEK_CPDP_PVT_resample_close(void*) {}
uint64_t VEK_CPDP_PVT_down_mix_query_memory(void) { return 11; }
uint64_t VEK_CPDP_PVT_down_mix_query_scratch(void) { return 0; }
void* VEK_CPDP_PVT_down_mix_init(void*, uint32_t) { return nullptr; }
void VEK_CPDP_PVT_down_mix_close(void*) {}

}  // extern "C"
