// The classifier's boosted models: they score a ready clip feature vector
// (and its binaural cue values) into the library's result words.
#pragma once

#include <cstdint>

#include "adaboost_model.h"
#include "feature_framework.h"
#include "vek/milib.h"

extern "C" {

// What the library's internal init hands the classifier.
struct classifier_init_params {
  int32_t variant;  // 0 = 48 kHz, 1 = 44.1 kHz, 2 = 32 kHz; -1 unknown
  uint32_t input_domain;
  uint32_t decimation;
  uint32_t reserved;
  uint32_t model_enable[5];  // models 0 to 3, then the second stage
  uint32_t refine_enable;
  uint32_t binaural_model_enable;
  uint32_t extra_scratch_enable;
  uint32_t clip_length;
  uint32_t classifier_flag;
  float gate_level;
};

// The classifier's state, at the first 8-byte boundary of its memory.
struct classifier_state {
  const adaboost_hcqmf_model* models[adaboost_model_count];  // the selected variant of each model
  uint32_t run_counter;
  uint32_t decimation;   // the models run on every (D + 1)-th call that finds a ready clip
  uint32_t clip_length;  // stored, not used
  uint32_t model_enable[5];
  uint32_t binaural_model_enable, extra_scratch_enable, refine_enable;
  float gate_threshold;  // clips whose mean log energy lies below it are gated
  uint32_t legacy_enable, binaural_enable;
  int32_t refine_count;  // n, 0 to 256: ramps the music refinement in
  float refine_state;    // p, a slow mean of the refined music confidence
  unsigned char reserved[4440];
};

static_assert(sizeof(classifier_state) == 4560, "the classifier state is 4560 bytes");

uint64_t VEK_CPDP_PVT_classifier_query_memory(void);
uint64_t VEK_CPDP_PVT_classifier_query_scratch(const classifier_init_params* params);
classifier_state* VEK_CPDP_PVT_classifier_init(void* memory, const classifier_init_params* params);
void VEK_CPDP_PVT_classifier_reset(classifier_state* state);
void VEK_CPDP_PVT_classifier_set_legacy_enable(classifier_state* state, uint32_t enable);
void VEK_CPDP_PVT_classifier_set_binaural_enable(classifier_state* state, uint32_t enable);
void VEK_CPDP_PVT_classifier_close(classifier_state* state);
// Once per slot, after the feature framework; most calls find no ready clip.
void VEK_CPDP_PVT_classifier_process(classifier_state* state, clip_fea_vec* clip, classifier_result* result);

}  // extern "C"
