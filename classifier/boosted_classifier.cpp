// Placeholder boosted classifier: it reports its size, lays out its state
// with the settings it is given, and scores nothing.
#include "boosted_classifier.h"

#include <cstring>

#include "placement.h"

using vek::classifier::align_up;

struct classifier_state {
  const void* models[7];
  uint32_t run_counter;
  uint32_t decimation;
  uint32_t clip_length;
  uint32_t model_enable[5];
  uint32_t binaural_model_enable, extra_scratch_enable, refine_enable;
  float gate_threshold;
  uint32_t legacy_enable, binaural_enable;
  int32_t refine_count;
  float refine_state;
  unsigned char reserved[4560 - 120];
};

static_assert(sizeof(classifier_state) == 4560, "the classifier state is 4560 bytes");

extern "C" {

uint64_t VEK_CPDP_PVT_classifier_query_memory(void) { return sizeof(classifier_state) + 7; }

uint64_t VEK_CPDP_PVT_classifier_query_scratch(const classifier_init_params* p) {
  return p->extra_scratch_enable != 0 ? 2694 : 0;
}

classifier_state* VEK_CPDP_PVT_classifier_init(void* memory, const classifier_init_params* p) {
  auto* s = align_up<classifier_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  s->decimation = p->decimation;
  s->clip_length = p->clip_length;
  std::memcpy(s->model_enable, p->model_enable, sizeof s->model_enable);
  s->binaural_model_enable = p->binaural_model_enable;
  s->extra_scratch_enable = p->extra_scratch_enable;
  s->refine_enable = p->refine_enable;
  s->gate_threshold = p->gate_level * 0.03125f;
  VEK_CPDP_PVT_classifier_reset(s);
  return s;
}

void VEK_CPDP_PVT_classifier_reset(classifier_state* s) {
  if (s == nullptr) return;
  s->run_counter = 0;
  s->refine_count = 0;
  s->refine_state = 0.5f;
}

void VEK_CPDP_PVT_classifier_set_legacy_enable(classifier_state* s, uint32_t enable) {
  if (s != nullptr) s->legacy_enable = enable;
}

void VEK_CPDP_PVT_classifier_set_binaural_enable(classifier_state* s, uint32_t enable) {
  if (s != nullptr) s->binaural_enable = enable;
}

void VEK_CPDP_PVT_classifier_close(classifier_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

void VEK_CPDP_PVT_classifier_process(classifier_state*, clip_fea_vec*, classifier_result*) {}

}  // extern "C"
