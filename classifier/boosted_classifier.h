// The classifier's boosted models: they score a ready clip feature vector
// (and its binaural cue values) into the library's result words.
#pragma once

#include <cstdint>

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

struct classifier_state;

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
