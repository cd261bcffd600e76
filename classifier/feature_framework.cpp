// Placeholder feature framework: it reports the framework's and its enabled
// features' sizes and lays out a zeroed clip feature vector; it runs no
// feature and never marks a clip ready.
#include "feature_framework.h"

#include <algorithm>
#include <cstring>

#include "placement.h"

using vek::classifier::advance;
using vek::classifier::align_up;

struct feature_state {
  clip_fea_vec clip;
  uint32_t legacy_enable;
  uint32_t binaural_enable;
};

namespace {

constexpr uint64_t kFrameworkBytes = 3140;   // record, clip record and the clip vector
constexpr uint64_t kClipValuesOffset = 374;  // the clip vector's place behind the base
constexpr uint32_t kClipValues = 688;
constexpr uint32_t kBinauralOffset = 484;

struct FeatureSize {
  uint32_t feature_init_params::*enable;
  uint64_t memory;
  uint64_t scratch;  // 0: not counted
};

// Memory and scratch of each feature, mfcc with its flux state.
constexpr FeatureSize kFeatures[] = {
    {&feature_init_params::sben_enable, 8109, 4703},   {&feature_init_params::sbpp_enable, 1607, 223},
    {&feature_init_params::sbsc_enable, 1599, 223},    {&feature_init_params::mfcc_enable, 5254, 223},
    {&feature_init_params::spec_flux_enable, 2303, 223}, {&feature_init_params::resi_enable, 631, 223},
    {&feature_init_params::zcr_enable, 203, 0},        {&feature_init_params::acorr_enable, 2063, 192},
    {&feature_init_params::chroma_enable, 2375, 223},  {&feature_init_params::lfra_enable, 16671, 7380},
    {&feature_init_params::hfra_enable, 14039, 7087},  {&feature_init_params::icsc_enable, 20167, 2127},
};

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_feature_query_memory(const feature_init_params* p) {
  uint64_t bytes = kFrameworkBytes;
  for (const FeatureSize& f : kFeatures)
    if (p->*f.enable != 0) bytes += f.memory;
  return bytes;
}

uint64_t VEK_CPDP_PVT_feature_query_scratch(const feature_init_params* p) {
  uint64_t bytes = 0;
  for (const FeatureSize& f : kFeatures)
    if (p->*f.enable != 0) bytes = std::max(bytes, f.scratch);
  return bytes;
}

uint64_t VEK_CPDP_PVT_feature_query_clip_mem(void) { return 2918; }
uint64_t VEK_CPDP_PVT_feature_query_clip_fea_mem(void) { return 4 * kClipValues; }

feature_state* VEK_CPDP_PVT_feature_init(void* memory, const feature_init_params*) {
  auto* s = align_up<feature_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  float* values = align_up<float>(advance(memory, kClipValuesOffset), 8);
  std::memset(values, 0, sizeof(float) * kClipValues);
  s->clip = {0, 684, values, 0, 200, values + kBinauralOffset};
  return s;
}

void VEK_CPDP_PVT_feature_reset(feature_state*, uint32_t, uint32_t, uint32_t) {}

void VEK_CPDP_PVT_feature_set_legacy_enable(feature_state* s, uint32_t enable) {
  if (s != nullptr) s->legacy_enable = enable;
}

void VEK_CPDP_PVT_feature_set_binaural_enable(feature_state* s, uint32_t enable) {
  if (s != nullptr) s->binaural_enable = enable;
}

clip_fea_vec* VEK_CPDP_PVT_feature_get_clip_fea_vec(feature_state* s) { return &s->clip; }

void VEK_CPDP_PVT_feature_process(feature_state*, mi_input_buffer*, void*) {}

void VEK_CPDP_PVT_feature_close(feature_state* s) {
  if (s != nullptr) std::memset(s, 0, sizeof *s);
}

}  // extern "C"

static_assert(sizeof(feature_state) <= kClipValuesOffset, "the record lies ahead of the clip vector");
static_assert(kClipValuesOffset + 7 + 4 * kClipValues <= kFrameworkBytes, "the clip vector fits the framework");
