// The boosted classifier: seven models of soft decision stumps score a ready
// clip feature vector and its binaural cue values into the library's result
// words, with a gate for quiet clips, a second stage and a slow music
// refinement.
#include "boosted_classifier.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "placement.h"
#include "vec_math.h"

using vek::classifier::align_up;
using vek::classifier::pow2;

namespace {

constexpr uint32_t kQmfDomain = 2;
constexpr uint32_t kBinauralValueCount = 200;

// The result words each model writes: confidence, then score sum.
constexpr int kSpeechWord = 3, kMusicWord = 5, kNoiseWord = 7, kEventWord = 9, kBinauralWord = 13,
              kSecondStageWord = 18;
constexpr int kFirstStageWords[4] = {kSpeechWord, kMusicWord, kEventWord, kNoiseWord};  // models 0 to 3

// Clip entries the second stage reads the first-stage confidences from.
constexpr int kSecondStageInput = 420;

struct model_score {
  float confidence;
  float sum;
};

// 1/(1 + e^(16 * u)) through the classifier's exponential, formed without
// overflow from its mantissa and exponent.
float logistic(float u) {
  const mi_vec_exp_result r = VEK_CPDP_PVT_mi_vec_exp(5, u);
  if (r.exponent >= 0) {
    const float half_inverse = 0.5f * pow2(-r.exponent);
    return half_inverse / (0.5f * r.mantissa + half_inverse);
  }
  return 0.5f / (0.5f * pow2(r.exponent) * r.mantissa + 0.5f);
}

// One learner's output: its ramp clamped as maxNum then minNum (so a NaN
// feature gives the lower bound; the bounds are never zero, so the signs of
// zeros need no care) and scaled back by 2^(11 - k).
inline float learner_output(const adaboost_weak_learner& l, const float* x) {
  const int32_t k = l.k;
  const float bound = pow2(k - 17);
  const float ramp = (x[l.index] - l.threshold) * l.slope;
  const float at_least = ramp >= -bound ? ramp : -bound;
  const float clamped = at_least > bound ? bound : at_least;
  return l.weight * (clamped * pow2(11 - k));
}

// The score sums of n models on one vector, each summed in its record order;
// the models are interleaved so that their sums do not wait on one another.
template <int n>
void score_sums(const adaboost_hcqmf_model* const (&models)[n], const float* x, float (&sums)[n]) {
  uint32_t counts[n];
  uint32_t common = adaboost_learner_count;
  for (int m = 0; m < n; ++m) {
    counts[m] = std::min(models[m]->count, adaboost_learner_count);
    common = std::min(common, counts[m]);
    sums[m] = 0.0f;
  }
  for (uint32_t i = 0; i < common; ++i)
    for (int m = 0; m < n; ++m) sums[m] = sums[m] + learner_output(models[m]->learners[i], x);
  for (int m = 0; m < n; ++m)
    for (uint32_t i = common; i < counts[m]; ++i) sums[m] = sums[m] + learner_output(models[m]->learners[i], x);
}

// A score sum's confidence; the offset 0.54312 (one variant's) counts twice.
float confidence(const adaboost_hcqmf_model& model, float sum) {
  const float sigma = model.offset == 0.54312f ? 0x1p-9f : 0x1p-10f;
  const float z = 2.0f * model.scale * sum + model.offset * sigma;
  const float u = z < -0.125f ? -1.0f : (z > 0.125f ? 1.0f : 8.0f * z);
  return logistic(u);
}

model_score score(const adaboost_hcqmf_model& model, const float* x) {
  float sum[1];
  score_sums<1>({&model}, x, sum);
  return {confidence(model, sum[0]), sum[0]};
}

void store(classifier_result* r, int word, model_score m) {
  r->w[word] = m.confidence;
  r->w[word + 1] = m.sum;
}

// Model 4 weighs speech against music on the first-stage confidences; it
// stands aside (0.5) when the event or noise model is at least as confident.
void second_stage(const classifier_state* s, float* x, classifier_result* r) {
  float* c = r->w;
  if (std::fmax(c[kEventWord], c[kNoiseWord]) >= std::fmax(c[kSpeechWord], c[kMusicWord])) {
    c[kSecondStageWord] = 0.5f;
    return;
  }
  x[kSecondStageInput] = 0.5f * c[kSpeechWord];
  x[kSecondStageInput + 1] = 0.5f * c[kMusicWord];
  x[kSecondStageInput + 2] = 0.5f * c[kEventWord];
  x[kSecondStageInput + 3] = 0.5f * c[kNoiseWord];
  store(r, kSecondStageWord, score(*s->models[4], x));
}

// Model 6 pulls a clearly winning music confidence further up, by a share
// that ramps in over 256 runs and follows a slow mean p of the result.
void refine_music(classifier_state* s, const float* x, classifier_result* r) {
  float* c = r->w;
  const float c0 = c[kSpeechWord];
  const float c1 = c[kMusicWord];
  const float a = std::fmax(c0, c1);
  const float b = std::fmax(c[kEventWord], c[kNoiseWord]);
  constexpr float kKeep = 0.99f, kTake = 0.0099999905f;  // the second is the float of 1 - 0.99
  if (b - 0.125f >= a) {
    s->refine_state = kKeep * s->refine_state + kTake * c1;
    s->refine_count = std::max(s->refine_count - 1, 0);
    return;
  }
  float r6, v, omega;
  if (c1 >= 0.95f || c1 - c0 >= 0.4125f) {
    r6 = 0.5f;
    v = c1 + (1.0f - c1) * 0.5f;
    omega = v - c1 >= 0.5f ? 1.0f : 2.0f * (v - c1);
  } else {
    r6 = score(*s->models[6], x).confidence;
    if (c1 - c0 > 0.2875f) {
      const float lambda = 8.0f * (c1 - c0 - 0.2875f);
      r6 = r6 - lambda * r6 + 0.5f * lambda;
    }
    v = c1 + (1.0f - c1) * r6;
    omega = r6 >= 0.9f ? 1.0f : (v - c1 >= 0.5f ? 1.0f : 2.0f * (v - c1));
  }
  s->refine_state = kKeep * s->refine_state + kTake * (omega * v + (1.0f - omega) * c1);
  // q ~ 1/(1 + e^(-9.2 (p - 0.5))), with no clamp on the argument.
  const float q = logistic((s->refine_state - 0.5f) * -0.575f);
  s->refine_count = s->refine_count > 254 ? 256 : s->refine_count + 1;
  const float rho = static_cast<float>(s->refine_count) * 0x1p-8f;
  const float tau = omega * ((1.0f - q) * r6 * rho + q) + (1.0f - omega) * q;
  const float refined = tau * v + (1.0f - tau) * c1;
  if (a >= b) {
    c[kMusicWord] = refined;
  } else {
    const float kappa = 8.0f * (b - a);
    c[kMusicWord] = kappa * c1 + (1.0f - kappa) * refined;
  }
}

void classify_clip(classifier_state* s, float* x, classifier_result* r) {
  // Quiet clips lower every clip confidence; x[0] is the clip's mean log
  // energy. A NaN factor gates nothing, and no factor drops below 0.
  const float gate = x[0] >= s->gate_threshold ? 1.0f : 320.0f * x[0];
  const bool all_first_stage = s->model_enable[0] != 0 && s->model_enable[1] != 0 && s->model_enable[2] != 0 &&
                               s->model_enable[3] != 0;
  if (all_first_stage) {
    for (int i = 0; i < 420; ++i) x[i] *= 0.5f;
    for (int i = 456; i < 484; ++i) x[i] *= 0.5f;
  }
  float sums[4];
  score_sums<4>({s->models[0], s->models[1], s->models[2], s->models[3]}, x, sums);
  for (int m = 0; m < 4; ++m)
    if (s->model_enable[m] != 0) store(r, kFirstStageWords[m], {confidence(*s->models[m], sums[m]), sums[m]});
  if (all_first_stage && s->model_enable[4] != 0) second_stage(s, x, r);
  if (all_first_stage && s->refine_enable != 0) refine_music(s, x, r);
  if (gate < 1.0f) {
    const float g = std::fmax(gate, 0.0f);
    for (int word : {kSpeechWord, kMusicWord, kNoiseWord, kEventWord, kSecondStageWord}) r->w[word] *= g;
  }
}

void classify_binaural(const classifier_state* s, float* y, classifier_result* r) {
  for (uint32_t i = 0; i < kBinauralValueCount; ++i) y[i] *= 0.015625f;
  if (s->binaural_model_enable != 0) store(r, kBinauralWord, score(*s->models[5], y));
}

}  // namespace

extern "C" {

uint64_t VEK_CPDP_PVT_classifier_query_memory(void) { return sizeof(classifier_state) + 7; }

uint64_t VEK_CPDP_PVT_classifier_query_scratch(const classifier_init_params* p) {
  return p != nullptr && p->extra_scratch_enable != 0 ? 2694 : 0;
}

classifier_state* VEK_CPDP_PVT_classifier_init(void* memory, const classifier_init_params* p) {
  if (memory == nullptr || p == nullptr) return nullptr;
  auto* s = align_up<classifier_state>(memory, 8);
  std::memset(s, 0, sizeof *s);
  s->decimation = p->decimation;
  s->clip_length = p->clip_length;
  std::memcpy(s->model_enable, p->model_enable, sizeof s->model_enable);
  s->binaural_model_enable = p->binaural_model_enable;
  s->extra_scratch_enable = p->extra_scratch_enable;
  s->refine_enable = p->refine_enable;
  s->gate_threshold = p->gate_level * 0.03125f;
  // Only band-domain input is classified; any other domain or an unknown
  // rate selects no models, and then nothing is scored.
  if (p->input_domain == kQmfDomain && p->variant >= 0 && p->variant < static_cast<int32_t>(adaboost_variant_count))
    for (uint32_t m = 0; m < adaboost_model_count; ++m)
      s->models[m] = VEK_CPDP_PVT_p_adaboost_hcqmf_model_tab[m] + p->variant;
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

void VEK_CPDP_PVT_classifier_process(classifier_state* s, clip_fea_vec* clip, classifier_result* r) {
  const bool models_selected = s->models[0] != nullptr;
  if (s->legacy_enable != 0 && clip->ready != 0 && models_selected) {
    if (s->run_counter != s->decimation) {
      ++s->run_counter;
    } else {
      classify_clip(s, clip->values, r);
      clip->ready = 0;
      s->run_counter = 0;
    }
  }
  if (s->binaural_enable != 0 && clip->binaural_ready != 0 && models_selected) {
    classify_binaural(s, clip->binaural_values, r);
    clip->binaural_ready = 0;
  }
}

}  // extern "C"
