// The boosted models' table layout. Every model holds three per-rate variants
// (48 kHz, 44.1 kHz, 32 kHz) of 500 soft decision stumps; the tables
// themselves are data written by a training tool and only include this header.
#pragma once

#include <cstdint>

extern "C" {

// One soft stump: w * clamp((x[index] - threshold) * slope, -2^(k-17), 2^(k-17))
// * 2^(11-k), a ramp through the threshold that saturates at +-weight/64.
struct adaboost_weak_learner {
  uint16_t index;  // into the vector the model scores
  uint16_t k;      // range exponent, 0 to 11
  float slope;
  float weight;
  float threshold;
};

inline constexpr uint32_t adaboost_learner_count = 500;
inline constexpr uint32_t adaboost_model_count = 7;
inline constexpr uint32_t adaboost_variant_count = 3;

// One variant of a model: the score sum S of its learners gives the
// confidence through z = 2 * scale * S + offset * sigma.
struct adaboost_hcqmf_model {
  uint32_t count;  // learners evaluated, at most 500
  float scale;
  float offset;
  adaboost_weak_learner learners[adaboost_learner_count];
};

static_assert(sizeof(adaboost_weak_learner) == 16, "a learner record is 16 bytes");
static_assert(sizeof(adaboost_hcqmf_model) == 8012, "a model variant is 8012 bytes");

// Model 0 speech, 1 music, 2 events, 3 noise, 4 second stage, 5 binaural,
// 6 music refinement; each points at its three variants in rate order.
extern const adaboost_hcqmf_model* const VEK_CPDP_PVT_p_adaboost_hcqmf_model_tab[adaboost_model_count];

}  // extern "C"
