// The boosted classifier on synthetic models placed in its state: scoring
// against a double-precision evaluation of the stumps and the logistic, and
// the clip run's gate, halving, second stage, music refinement, decimation and
// binaural part.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "boosted_classifier.h"

namespace {

// Word positions in classifier_result::w. Each class holds its confidence at the given word and
// the unbounded score sum in the word after it. Noise comes before event here, while the models
// and the clip values run speech, music, event, noise, so the two orders must not be mixed.
constexpr int kSpeech = 3, kMusic = 5, kNoise = 7, kEvent = 9, kBinaural = 13, kSecond = 18;

// The values are positional, so a change of field order in classifier_init_params would silently
// move them. The last one, 0.1, leads to the gate threshold 0.1 / 32 = 0.003125 that the init test
// expects.
classifier_init_params default_params() {
  return {0, 2, 0, 0, {1, 1, 1, 1, 1}, 1, 1, 0, 32, 0, 0.1f};
}

// Value initialisation zeroes the learner table, so a caller fills in just the learners it counts.
// Left as it is, with offset 0, the model scores 0 and gives confidence 0.5.
adaboost_hcqmf_model empty_model(float scale = -0.5f, float offset = 0.0f) {
  adaboost_hcqmf_model m{};
  m.count = 0;
  m.scale = scale;
  m.offset = offset;
  return m;
}

// One stump with k = 11 (no range scaling): S = weight * clamp(x - threshold, +-1/64).
adaboost_hcqmf_model ramp_model(uint16_t index, float weight = 4.0f) {
  adaboost_hcqmf_model m = empty_model();
  m.count = 1;
  // With weight 4 the sum stays within 4/64 = 0.0625 of zero. At scale -0.5 that makes u = -8 *
  // sum, so the confidence can move between about 0.0003 and 0.9997.
  m.learners[0] = {index, 11, 1.0f, weight, 0.0f};
  return m;
}

// Algorithm of the models in double precision, with the exact exponential.
double reference_sum(const adaboost_hcqmf_model& m, const float* x) {
  double sum = 0.0;
  for (uint32_t i = 0; i < m.count; ++i) {
    const adaboost_weak_learner& l = m.learners[i];
    // The bound 2^(k-17) and the factor 2^(11-k) multiply to 1/64 for every k, so a learner adds
    // at most |weight| / 64. For k = 7 the ramp is cut at 2^-10 and then multiplied by 16.
    const double bound = std::ldexp(1.0, l.k - 17);
    const double ramp = (static_cast<double>(x[l.index]) - static_cast<double>(l.threshold)) *
                        static_cast<double>(l.slope);
    // fmax returns its other argument when one is NaN, so a NaN ramp becomes -bound. The order
    // matters: std::max or std::clamp would not promise this.
    sum += static_cast<double>(l.weight) * std::fmin(std::fmax(ramp, -bound), bound) * std::ldexp(1.0, 11 - l.k);
  }
  return sum;
}

double reference_confidence(const adaboost_hcqmf_model& m, double sum) {
  // Exact float comparison is intended. It holds because the tests set the offset from the same
  // literal.
  const double sigma = m.offset == 0.54312f ? 0x1p-9 : 0x1p-10;
  const double z = 2.0 * static_cast<double>(m.scale) * sum + static_cast<double>(m.offset) * sigma;
  // The clamp keeps the exponent within 16 of zero, so the confidence cannot get closer to 0 or 1
  // than about 1.1e-7 and stays below 1 even as a float.
  const double u = std::clamp(8.0 * z, -1.0, 1.0);
  return 1.0 / (1.0 + std::exp(16.0 * u));
}

// x must point at the array the model's indices count from: the start of the clip values for the
// clip models, entry 484 for the binaural one.
double reference_confidence(const adaboost_hcqmf_model& m, const float* x) {
  return reference_confidence(m, reference_sum(m, x));
}

// The input of a ramp model (weight 4, scale -0.5) that gives confidence c.
float input_for(double c) { return static_cast<float>(std::log(c / (1.0 - c)) / 512.0); }

// Owns everything one classifier instance works on: its memory, the seven synthetic models, the
// clip values and the result words. Tests change these members directly and then call run_clip or
// run_binaural.
class Classifier {
  std::vector<uint8_t> memory_;

 public:
  // state points into memory_ and at models, and clip points into values. A copy would keep
  // pointing at the source object's members.
  Classifier(const Classifier&) = delete;
  Classifier& operator=(const Classifier&) = delete;
  explicit Classifier(const classifier_init_params& p = default_params())
      : memory_(VEK_CPDP_PVT_classifier_query_memory() + 1), values(688, 0.0f) {
    // Starting one byte into the buffer gives init an odd address, so all tests using this class
    // also run with a state that had to be aligned.
    state = VEK_CPDP_PVT_classifier_init(memory_.data() + 1, &p);
    VEK_CPDP_PVT_classifier_set_legacy_enable(state, 1);
    VEK_CPDP_PVT_classifier_set_binaural_enable(state, 1);
    for (uint32_t m = 0; m < adaboost_model_count; ++m) {
      models[m] = empty_model();
      // Init has already chosen built-in models; these pointers replace them, so scores depend on
      // nothing but the tables a test writes.
      state->models[m] = &models[m];
    }
    values[0] = 1.0f;  // a loud clip: the gate stays open
    // Both ready flags start at 0. The binaural values share the vector with the clip values,
    // beginning at entry 484.
    clip = {0, 32, values.data(), 0, 200, values.data() + 484};
  }
  void run_clip() {
    // A clip run clears the flag, so it has to be raised again each time. With decimation above 0
    // one call need not lead to a run.
    clip.ready = 1;
    VEK_CPDP_PVT_classifier_process(state, &clip, &result);
  }
  void run_binaural() {
    clip.binaural_ready = 1;
    VEK_CPDP_PVT_classifier_process(state, &clip, &result);
  }
  float word(int w) const { return result.w[w]; }

  classifier_state* state;
  std::array<adaboost_hcqmf_model, 7> models;
  // The classifier rewrites parts of this in place, halving some entries and storing others, so
  // after a run it need not hold what the test wrote.
  std::vector<float> values;
  clip_fea_vec clip;
  // Kept from run to run. Words that a run does not write retain their earlier contents, which
  // several tests use by presetting them.
  classifier_result result{};
};

TEST(BoostedClassifier, SizesAndPlacement) {
  EXPECT_EQ(VEK_CPDP_PVT_classifier_query_memory(), 4567u);
  classifier_init_params p = default_params();
  EXPECT_EQ(VEK_CPDP_PVT_classifier_query_scratch(&p), 0u);
  p.extra_scratch_enable = 1;
  EXPECT_EQ(VEK_CPDP_PVT_classifier_query_scratch(&p), 2694u);
  for (uint32_t offset = 0; offset < 8; ++offset) {
    // Room for 8 leading bytes, an offset of up to 7 and the 4567 queried bytes: 8 + 7 + 4567 =
    // 4582, one less than the buffer.
    std::vector<uint8_t> memory(4567 + 16, 0xA5);
    uint8_t* base = memory.data() + 8 + offset;
    classifier_state* s = VEK_CPDP_PVT_classifier_init(base, &p);
    const auto at = reinterpret_cast<uintptr_t>(s);
    EXPECT_EQ(at % 8, 0u);
    EXPECT_GE(at, reinterpret_cast<uintptr_t>(base));
    // Aligning may skip up to 7 bytes, so the queried size has to cover the state plus that loss
    // at every one of the eight offsets.
    EXPECT_LE(at + sizeof(classifier_state), reinterpret_cast<uintptr_t>(base) + 4567);
  }
}

TEST(BoostedClassifier, InitSelectsTheRatesVariantOfEveryModelForBandInputOnly) {
  // Each table entry is the start of a row of models, and the variant is added to it as an index
  // from 0 to 2.
  for (int32_t variant = 0; variant < 3; ++variant) {
    classifier_init_params p = default_params();
    p.variant = variant;
    std::vector<uint8_t> memory(4567);
    const classifier_state* s = VEK_CPDP_PVT_classifier_init(memory.data(), &p);
    for (uint32_t m = 0; m < 7; ++m)
      EXPECT_EQ(s->models[m], VEK_CPDP_PVT_p_adaboost_hcqmf_model_tab[m] + variant) << variant << " " << m;
    EXPECT_FLOAT_EQ(s->gate_threshold, 0.003125f);
    EXPECT_EQ(s->refine_count, 0);
    EXPECT_EQ(s->refine_state, 0.5f);
  }
  // PCM input or an unknown rate selects nothing, and a ready clip is not scored.
  for (auto [domain, variant] : {std::pair<uint32_t, int32_t>{1, 0}, {2, -1}, {2, 3}}) {
    // The first case fails on the input domain alone with a valid variant. The other two have the
    // accepted domain and a variant just below and just above the range 0 to 2.
    classifier_init_params p = default_params();
    p.input_domain = domain;
    p.variant = variant;
    std::vector<uint8_t> memory(4567);
    classifier_state* s = VEK_CPDP_PVT_classifier_init(memory.data(), &p);
    for (uint32_t m = 0; m < 7; ++m) EXPECT_EQ(s->models[m], nullptr);
    VEK_CPDP_PVT_classifier_set_legacy_enable(s, 1);
    VEK_CPDP_PVT_classifier_set_binaural_enable(s, 1);
    std::vector<float> values(688, 1.0f);
    // Both parts are marked ready and both enables are on, so the null model pointers are the
    // reason why nothing is scored.
    clip_fea_vec clip = {1, 32, values.data(), 1, 200, values.data() + 484};
    classifier_result r{};
    VEK_CPDP_PVT_classifier_process(s, &clip, &r);
    EXPECT_EQ(clip.ready, 1u);
    EXPECT_EQ(r.w[kSpeech], 0.0f);
  }
}

TEST(BoostedClassifier, ResetAndCloseAndTheSettersIgnoreANullState) {
  VEK_CPDP_PVT_classifier_reset(nullptr);
  VEK_CPDP_PVT_classifier_close(nullptr);
  VEK_CPDP_PVT_classifier_set_legacy_enable(nullptr, 1);
  VEK_CPDP_PVT_classifier_set_binaural_enable(nullptr, 1);
  Classifier c;
  // All three fields are moved away from their initial values first, otherwise the checks after
  // the reset would pass without it doing anything.
  c.state->run_counter = 3;
  c.state->refine_count = 100;
  c.state->refine_state = 0.9f;
  VEK_CPDP_PVT_classifier_reset(c.state);
  EXPECT_EQ(c.state->run_counter, 0u);
  EXPECT_EQ(c.state->refine_count, 0);
  EXPECT_EQ(c.state->refine_state, 0.5f);
  VEK_CPDP_PVT_classifier_close(c.state);
  // Reading the state after close is valid because close does not free it: the bytes belong to the
  // vector inside c.
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.state);
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(classifier_state), [](uint8_t b) { return b == 0; }));
}

// One learner over its whole ramp and beyond, for every range exponent:
// the confidence follows 1/(1 + e^(16u)) and rises with the feature.
TEST(BoostedClassifier, OneLearnerFollowsTheLogisticAndRisesWithItsScore) {
  for (uint16_t k : {uint16_t{0}, uint16_t{3}, uint16_t{7}, uint16_t{11}}) {
    Classifier c;
    // Switching one first-stage model off also prevents the halving, so the reference below reads
    // the same values after the run as the model did during it.
    c.state->model_enable[1] = 0;  // model 0 alone, on unhalved values
    c.models[0].count = 1;
    c.models[0].scale = -0.5153755f;
    c.models[0].offset = 0.302048f;
    c.models[0].learners[0] = {17, k, 0.8f, 3.0f, 0.01f};
    double previous = 0.0;
    for (int step = -400; step <= 400; ++step) {
      // The step size is scaled by 2^(k-11) like the ramp's bound, so each k saturates at the same
      // place: 0.8 * step / 2^14 reaches 1/64 at step 320, inside the 400 steps taken to either
      // side.
      c.values[17] = 0.01f + static_cast<float>(step) * 0x1p-14f * std::ldexp(1.0f, k - 11);
      c.run_clip();
      const double expected = reference_confidence(c.models[0], c.values.data());
      SCOPED_TRACE(testing::Message() << "k " << k << " step " << step);
      EXPECT_NEAR(c.word(kSpeech), expected, 1e-6);
      EXPECT_NEAR(c.word(kSpeech + 1), reference_sum(c.models[0], c.values.data()), 1e-7);
      EXPECT_GT(c.word(kSpeech), 0.0f);
      EXPECT_LT(c.word(kSpeech), 1.0f);
      // Equality is allowed because the confidence is constant on the saturated stretches at both
      // ends.
      EXPECT_GE(c.word(kSpeech), previous);
      previous = c.word(kSpeech);
    }
    // The ramp saturates well inside the range, so the ends are far apart.
    EXPECT_GT(previous, 0.99);
  }
}

TEST(BoostedClassifier, RandomTablesMatchTheDoubleEvaluation) {
  std::mt19937 gen(48);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // Index 0 is left out because that entry sets the gate and has to stay loud.
  std::uniform_int_distribution<int> index(1, 418), range(0, 11);
  for (int trial = 0; trial < 20; ++trial) {
    Classifier c;
    c.state->model_enable[1] = 0;
    adaboost_hcqmf_model& m = c.models[0];
    m.count = adaboost_learner_count;
    m.scale = -0.5f + 0.05f * unit(gen);
    m.offset = unit(gen);
    for (adaboost_weak_learner& l : m.learners) {
      const uint16_t k = static_cast<uint16_t>(range(gen));
      // Elements of a braced list are evaluated left to right, so the draws come in a fixed order
      // and the seed reproduces the same table. The threshold shrinks with k as the ramp does,
      // which keeps it in proportion to the bound.
      l = {static_cast<uint16_t>(index(gen)), k, unit(gen), 0.1f * (1.0f + unit(gen)),
           0.02f * unit(gen) * std::ldexp(1.0f, k - 11)};
    }
    for (int i = 1; i < 420; ++i) c.values[static_cast<size_t>(i)] = 0.02f * unit(gen);
    c.run_clip();
    const double sum = reference_sum(m, c.values.data());
    EXPECT_NEAR(c.word(kSpeech + 1), sum, 1e-5) << trial;
    EXPECT_NEAR(c.word(kSpeech), reference_confidence(m, sum), 2e-6) << trial;
  }
}

// With no learners the confidence is that of z = offset * sigma; only the
// offset 0.54312 weighs it by 2^-9.
TEST(BoostedClassifier, AModelWithoutLearnersGivesTheConfidenceOfItsOffset) {
  // 0.965336 is larger than 0.54312 yet takes the smaller sigma, so the rule depends on that one
  // value and not on size. For 0.54312 the exponent is 128 * 0.54312 / 512, about 0.136, and the
  // confidence about 0.466.
  for (float offset : {0.302048f, -0.242888f, 0.54312f, 0.965336f, 0.0f}) {
    Classifier c;
    c.state->model_enable[1] = 0;
    c.models[0] = empty_model(-0.5153755f, offset);
    c.run_clip();
    const double sigma = offset == 0.54312f ? 0x1p-9 : 0x1p-10;
    EXPECT_NEAR(c.word(kSpeech), 1.0 / (1.0 + std::exp(128.0 * static_cast<double>(offset) * sigma)), 1e-7)
        << offset;
    EXPECT_EQ(c.word(kSpeech + 1), 0.0f);
  }
}

// A NaN feature takes the ramp's lower bound; infinities saturate it; no
// confidence turns non-finite.
TEST(BoostedClassifier, NonFiniteClipValuesGiveFiniteConfidences) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf}) {
    Classifier c;
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (uint32_t m = 0; m < 7; ++m) {
      c.models[m].count = 50;
      for (adaboost_weak_learner& l : c.models[m].learners)
        l = {static_cast<uint16_t>(1 + gen() % 198), static_cast<uint16_t>(gen() % 12), unit(gen),
             unit(gen), 0.0f};
    }
    // This overwrites entry 0 as well, so the gate has to cope with the non-finite level in
    // addition to the learners.
    std::fill(c.values.begin(), c.values.end(), bad);
    c.run_clip();
    c.run_binaural();
    for (int w : {kSpeech, kMusic, kNoise, kEvent, kBinaural, kSecond}) {
      EXPECT_TRUE(std::isfinite(c.word(w))) << bad << " word " << w;
      EXPECT_GE(c.word(w), 0.0f);
      EXPECT_LT(c.word(w), 1.0f);
    }
  }
  // NaN reads as the lowest ramp value: the same as a very low feature.
  Classifier nan_clip, low_clip;
  nan_clip.state->model_enable[1] = low_clip.state->model_enable[1] = 0;
  nan_clip.models[0] = low_clip.models[0] = ramp_model(30);
  nan_clip.values[30] = std::numeric_limits<float>::quiet_NaN();
  low_clip.values[30] = -1.0f;
  nan_clip.run_clip();
  low_clip.run_clip();
  EXPECT_EQ(nan_clip.word(kSpeech), low_clip.word(kSpeech));
  // Weight 4 times the lower bound -1/64.
  EXPECT_EQ(nan_clip.word(kSpeech + 1), -0.0625f);
}

// First-stage models read entries 430 to 433, which neither the halving nor
// the second stage touches: speech, music, event, noise. The clip is loud,
// as the features write it anew for every clip.
void set_first_stage(Classifier& c, double speech, double music, double event, double noise) {
  c.values[0] = 1.0f;
  // Model order here is speech, music, event, noise, which gives event entry 432 and noise entry
  // 433.
  for (int m = 0; m < 4; ++m) c.models[static_cast<size_t>(m)] = ramp_model(static_cast<uint16_t>(430 + m));
  // With these models the confidence is 1 / (1 + e^(-512x)), which input_for inverts. For 0.8 it
  // gives ln(4) / 512, about 0.0027, well within the ramp's limit of 1/64.
  c.values[430] = input_for(speech);
  c.values[431] = input_for(music);
  c.values[432] = input_for(event);
  c.values[433] = input_for(noise);
}

TEST(BoostedClassifier, QuietClipsScaleTheFiveClipConfidences) {
  constexpr float kTheta = 0.1f * 0.03125f;
  Classifier open;
  set_first_stage(open, 0.8, 0.3, 0.2, 0.1);
  open.run_clip();
  struct Case {
    float level;
    double gate;
  };
  // Below the threshold the gate is level / threshold, at or above it 1. A NaN level counts as
  // loud and leaves the gate open.
  for (Case g : {Case{kTheta, 1.0}, Case{kTheta / 2, 0.5}, Case{kTheta / 4, 0.25}, Case{0.0f, 0.0},
                 Case{std::numeric_limits<float>::quiet_NaN(), 1.0}}) {
    Classifier c;
    set_first_stage(c, 0.8, 0.3, 0.2, 0.1);
    // Has to follow set_first_stage, which writes a loud level into this entry.
    c.values[0] = g.level;
    // The preset shows that the gate leaves the binaural confidence alone during a clip run.
    c.result.w[kBinaural] = 0.7f;
    c.run_clip();
    for (int w : {kSpeech, kMusic, kNoise, kEvent, kSecond})
      EXPECT_NEAR(c.word(w), g.gate * static_cast<double>(open.word(w)), 1e-6) << g.level << " word " << w;
    EXPECT_EQ(c.word(kSpeech + 1), open.word(kSpeech + 1)) << "score sums are not gated";
    EXPECT_EQ(c.word(kBinaural), 0.7f);
  }
}

TEST(BoostedClassifier, AModelSwitchedOffKeepsItsWordsYetTheGateScalesThem) {
  Classifier c;
  set_first_stage(c, 0.8, 0.3, 0.2, 0.1);
  c.state->model_enable[2] = 0;
  // The model is off, so this value can only change through the gate. Half the threshold level
  // turns 0.8 into 0.4, while the score sum beside it keeps 0.3.
  c.result.w[kEvent] = 0.8f;
  c.result.w[kEvent + 1] = 0.3f;
  c.values[0] = 0.1f * 0.03125f / 2;
  c.run_clip();
  EXPECT_FLOAT_EQ(c.word(kEvent), 0.4f);
  EXPECT_EQ(c.word(kEvent + 1), 0.3f);
  EXPECT_NEAR(c.word(kSpeech), 0.4, 1e-5);
}

// The clip values are halved in place only with all four first-stage models on.
TEST(BoostedClassifier, HalvesTheClipValuesOnlyWithAllFourFirstStageModels) {
  for (uint32_t switches = 0; switches < 16; ++switches) {
    Classifier c;
    // The second stage would store its inputs in entries 420 to 423 and disturb the comparison.
    c.state->model_enable[4] = 0;
    for (int m = 0; m < 4; ++m) c.state->model_enable[m] = (switches >> m) & 1u;
    // Every entry is nonzero and different from the others, so a halving at the wrong place or a
    // copy between entries shows up.
    for (size_t i = 0; i < 688; ++i) c.values[i] = 1.0f + static_cast<float>(i);
    const std::vector<float> before = c.values;
    c.run_clip();
    const bool halved = switches == 15;
    for (size_t i = 0; i < 684; ++i) {
      // Entries 420 to 455 lie between the two halved ranges and stay as they are, as do the
      // binaural values from 484 on.
      const bool in_range = i < 420 || (i >= 456 && i < 484);
      const float expected = halved && in_range ? 0.5f * before[i] : before[i];
      ASSERT_EQ(c.values[i], expected) << "switches " << switches << " entry " << i;
    }
  }
}

TEST(BoostedClassifier, SecondStageScoresSpeechAgainstMusicOnTheFirstStageConfidences) {
  Classifier c;
  set_first_stage(c, 0.7, 0.4, 0.2, 0.1);
  // Refinement would raise the music word above the model's own confidence, and entry 421 could
  // then not be checked against it.
  c.state->refine_enable = 0;
  c.models[4] = ramp_model(420);  // reads 0.5 * speech confidence
  // The model reads about 0.35, which is 0.05 above the threshold and so beyond 1/64. The ramp
  // sits on its upper bound and the sum is 0.0625.
  c.models[4].learners[0].threshold = 0.3f;
  c.run_clip();
  EXPECT_EQ(c.values[420], 0.5f * c.word(kSpeech));
  EXPECT_EQ(c.values[421], 0.5f * c.word(kMusic));
  EXPECT_EQ(c.values[422], 0.5f * c.word(kEvent));
  EXPECT_EQ(c.values[423], 0.5f * c.word(kNoise));
  EXPECT_NEAR(c.word(kSecond), reference_confidence(c.models[4], c.values.data()), 1e-6);
  EXPECT_NEAR(c.word(kSecond + 1), reference_sum(c.models[4], c.values.data()), 1e-7);
}

TEST(BoostedClassifier, SecondStageStandsAsideWhenEventOrNoiseLeads) {
  struct Case {
    double speech, music, event, noise;
  };
  // In the last case speech and event are equal, which shows that a tie already makes the second
  // stage stand aside.
  for (Case k : {Case{0.3, 0.4, 0.6, 0.1}, Case{0.3, 0.4, 0.1, 0.6}, Case{0.5, 0.2, 0.5, 0.1}}) {
    Classifier c;
    set_first_stage(c, k.speech, k.music, k.event, k.noise);
    c.models[4] = ramp_model(420);
    for (int i = 420; i < 424; ++i) c.values[static_cast<size_t>(i)] = 7.0f;
    // Standing aside sets the confidence to the neutral 0.5 but leaves the score sum, so this
    // preset has to survive.
    c.result.w[kSecond + 1] = 0.25f;
    c.run_clip();
    EXPECT_EQ(c.word(kSecond), 0.5f);
    EXPECT_EQ(c.word(kSecond + 1), 0.25f);
    for (int i = 420; i < 424; ++i) EXPECT_EQ(c.values[static_cast<size_t>(i)], 7.0f) << i;
  }
}

// The music refinement in double precision, fed the confidences the models
// give in double.
struct RefinementReference {
  double p = 0.5;
  int n = 0;

  // The arguments are the speech, music, event and noise confidences and then model 6's confidence
  // r. p is a slow average that carries over between runs and n counts up to 256, so calls must
  // come in the same order as the clip runs.
  double refine(double c0, double c1, double c2, double c3, double r) {
    const double a = std::max(c0, c1), b = std::max(c2, c3);
    if (b - 0.125 >= a) {
      p = 0.99 * p + 0.01 * c1;
      n = std::max(n - 1, 0);
      return c1;
    }
    double v, omega;
    if (c1 >= 0.95 || c1 - c0 >= 0.4125) {
      // A clearly musical clip ignores model 6. With c1 = 0.95, v becomes 0.975 and omega 0.05, so
      // little is left to raise.
      r = 0.5;
      v = c1 + (1 - c1) * 0.5;
      omega = std::min(2 * (v - c1), 1.0);
    } else {
      if (c1 - c0 > 0.2875) {
        // lambda goes from 0 to 1 as the lead over speech grows from 0.2875 to 0.4125, so r
        // reaches 0.5 without a jump at the branch above. A lead of 0.35 gives lambda 0.5 and
        // turns r = 0.8 into 0.65.
        const double lambda = 8 * (c1 - c0 - 0.2875);
        r = (1 - lambda) * r + 0.5 * lambda;
      }
      v = c1 + (1 - c1) * r;
      omega = r >= 0.9 ? 1.0 : std::min(2 * (v - c1), 1.0);
    }
    p = 0.99 * p + 0.01 * (omega * v + (1 - omega) * c1);
    const double q = 1 / (1 + std::exp(-9.2 * (p - 0.5)));
    // Counted before use, so the first refined run already gives r a share of 1/256.
    n = std::min(n + 1, 256);
    const double tau = omega * ((1 - q) * r * n / 256.0 + q) + (1 - omega) * q;
    const double refined = tau * v + (1 - tau) * c1;
    // While event or noise leads by less than 0.125 the result slides back towards c1. A lead of
    // 0.0625 mixes both halves equally, and at 0.125 it meets the unrefined value of the first
    // branch.
    return a >= b ? refined : 8 * (b - a) * c1 + (1 - 8 * (b - a)) * refined;
  }
};

// Whether a draw lies near one of the refinement's decisions, where float
// and double could part ways.
bool near_a_decision(double c0, double c1, double c2, double c3, double r) {
  const double a = std::max(c0, c1), b = std::max(c2, c3), m = 1e-3;
  double adjusted = r;
  // Repeats the blending of r from refine, because the later decisions are taken on the blended
  // value.
  if (c1 - c0 > 0.2875 && c1 - c0 < 0.4125) adjusted = (1 - 8 * (c1 - c0 - 0.2875)) * r + 4 * (c1 - c0 - 0.2875);
  for (double d : {b - 0.125 - a, c1 - 0.95, c1 - c0 - 0.4125, c1 - c0 - 0.2875, adjusted - 0.9,
                   (1 - c1) * adjusted - 0.5, (1 - c1) * 0.5 - 0.5, a - b})
    if (std::fabs(d) < m) return true;
  return false;
}

// 300 clip runs: 270 without a dominating event or noise class (n ramps to
// 256 and holds), then 30 in which two runs of three let one dominate (n decays).
TEST(BoostedClassifier, MusicRefinementFollowsTheDoubleReferenceOver300Runs) {
  Classifier c;
  set_first_stage(c, 0.5, 0.5, 0.5, 0.5);
  c.models[6] = ramp_model(434);
  RefinementReference ref;
  std::mt19937 gen(4810);
  std::uniform_real_distribution<double> conf(0.02, 0.98);
  int branch_hits[4] = {};
  bool reached_full_ramp = false;  // decay, fixed r, model 6, blended with a close event/noise class
  for (int run = 0; run < 300; ++run) {
    const bool want_decay = run >= 270 && run % 3 != 2;
    double t[5];
    // Draws again until the set falls on the wanted side of the 0.125 margin, so the run number
    // alone decides whether n rises or decays.
    for (;;) {
      for (double& v : t) v = conf(gen);
      // Maps a draw from 0.02 to 0.98 linearly onto 0.95 to 0.99, the range where r is fixed at
      // 0.5.
      if (run % 5 == 1 && !want_decay) t[1] = 0.95 + 0.04 * (t[1] - 0.02) / 0.96;  // often enough a sure music clip
      const bool decays = std::max(t[2], t[3]) - 0.125 >= std::max(t[0], t[1]);
      if (decays == want_decay) break;
    }
    set_first_stage(c, t[0], t[1], t[2], t[3]);
    c.values[434] = input_for(t[4]);
    // The double model confidences of the inputs as the models see them.
    double d[5];
    for (int m = 0; m < 4; ++m)
      d[m] = reference_confidence(c.models[static_cast<size_t>(m)], c.values.data());
    d[4] = reference_confidence(c.models[6], c.values.data());
    // Skipping comes before both the reference and the classifier are advanced, so their running
    // states remain in step.
    if (near_a_decision(d[0], d[1], d[2], d[3], d[4])) continue;
    const double a = std::max(d[0], d[1]), b = std::max(d[2], d[3]);
    if (b - 0.125 >= a) ++branch_hits[0];
    else if (d[1] >= 0.95 || d[1] - d[0] >= 0.4125) ++branch_hits[1];
    else ++branch_hits[2];
    if (b > a && b - 0.125 < a) ++branch_hits[3];
    const double expected = ref.refine(d[0], d[1], d[2], d[3], d[4]);
    c.run_clip();
    SCOPED_TRACE(testing::Message() << "run " << run);
    ASSERT_NEAR(c.word(kMusic), expected, 2e-5);
    ASSERT_EQ(c.state->refine_count, ref.n);
    ASSERT_NEAR(c.state->refine_state, ref.p, 2e-5);
    reached_full_ramp = reached_full_ramp || ref.n == 256;
  }
  EXPECT_TRUE(reached_full_ramp);
  // The last 30 runs hold 20 decays and 10 rises, which takes n from 256 to about 246; skipped
  // draws move it slightly.
  EXPECT_GT(ref.n, 230);
  EXPECT_LT(ref.n, 256);
  for (int hits : branch_hits) EXPECT_GE(hits, 10);
}

// With decimation D the models run on every (D + 1)-th call that finds a
// ready clip; calls without one do not count, and the flag stays set until
// the run.
TEST(BoostedClassifier, DecimationRunsTheModelsOnEveryDPlusFirstReadyCall) {
  for (uint32_t d : {0u, 1u, 3u}) {
    classifier_init_params p = default_params();
    p.decimation = d;
    Classifier c(p);
    std::vector<int> runs;
    c.clip.ready = 1;
    for (int call = 1; call <= 24; ++call) {
      c.clip.binaural_ready = 0;
      VEK_CPDP_PVT_classifier_process(c.state, &c.clip, &c.result);  // counts when ready
      if (c.clip.ready == 0) {
        runs.push_back(call);
        // If this call were counted, the next run would come one call early and the recorded
        // positions would shift.
        VEK_CPDP_PVT_classifier_process(c.state, &c.clip, &c.result);  // not ready: not counted
        c.clip.ready = 1;
      }
    }
    std::vector<int> expected;
    // For D = 3 the runs fall on calls 4, 8, 12 and so on up to 24.
    for (int call = static_cast<int>(d) + 1; call <= 24; call += static_cast<int>(d) + 1) expected.push_back(call);
    EXPECT_EQ(runs, expected) << "D " << d;
    EXPECT_GT(c.word(kSpeech), 0.0f);
  }
}

TEST(BoostedClassifier, AClipIsScoredOnlyWithTheLegacyEnable) {
  Classifier c;
  VEK_CPDP_PVT_classifier_set_legacy_enable(c.state, 0);
  c.run_clip();
  // A disabled classifier leaves the flag set, so the clip is still pending for the second
  // run_clip.
  EXPECT_EQ(c.clip.ready, 1u);
  EXPECT_EQ(c.word(kSpeech), 0.0f);
  VEK_CPDP_PVT_classifier_set_legacy_enable(c.state, 1);
  c.run_clip();
  EXPECT_EQ(c.clip.ready, 0u);
  EXPECT_GT(c.word(kSpeech), 0.0f);
}

TEST(BoostedClassifier, ACallWithoutAReadyClipAndWithoutBinauralChangesNothing) {
  Classifier c;
  VEK_CPDP_PVT_classifier_set_binaural_enable(c.state, 0);
  for (size_t i = 0; i < 688; ++i) c.values[i] = static_cast<float>(i) * 0.01f;
  for (int w = 0; w < 21; ++w) c.result.w[w] = static_cast<float>(w);
  c.clip.binaural_ready = 1;
  const std::vector<float> values = c.values;
  const classifier_result result = c.result;
  std::vector<uint8_t> state(sizeof(classifier_state));
  // Comparing the raw bytes of the state also catches a moved decimation counter or refinement
  // value that would not show in the result.
  std::memcpy(state.data(), c.state, state.size());
  VEK_CPDP_PVT_classifier_process(c.state, &c.clip, &c.result);
  EXPECT_EQ(c.values, values);
  EXPECT_EQ(std::memcmp(&c.result, &result, sizeof result), 0);
  EXPECT_EQ(std::memcmp(c.state, state.data(), state.size()), 0);
  EXPECT_EQ(c.clip.binaural_ready, 1u);
}

// The binaural cue values are divided by 64 in place with or without the
// binaural model, which then scores them; the clip part does not run.
TEST(BoostedClassifier, BinauralValuesAreScaledAndScoredByTheBinauralModel) {
  for (uint32_t model_on : {0u, 1u}) {
    classifier_init_params p = default_params();
    p.binaural_model_enable = model_on;
    Classifier c(p);
    // Index 12 counts from entry 484, so the model reads entry 496: 0.2 before scaling and
    // 0.003125 after it. Weight 100 makes the sum about 0.31, which drives u to its limit of -1.
    c.models[5] = ramp_model(12, 100.0f);
    for (size_t i = 0; i < 688; ++i) c.values[i] = 0.05f * static_cast<float>(i % 7) - 0.1f;
    const std::vector<float> before = c.values;
    c.result.w[kBinaural] = 0.125f;
    c.result.w[kBinaural + 1] = 3.0f;
    c.run_binaural();
    EXPECT_EQ(c.clip.binaural_ready, 0u);
    for (size_t i = 0; i < 688; ++i)
      ASSERT_EQ(c.values[i], i >= 484 && i < 684 ? before[i] / 64.0f : before[i]) << model_on << " entry " << i;
    EXPECT_EQ(c.word(kSpeech), 0.0f) << "no clip was ready";
    if (model_on != 0) {
      EXPECT_NEAR(c.word(kBinaural), reference_confidence(c.models[5], c.values.data() + 484), 1e-6);
      EXPECT_NEAR(c.word(kBinaural + 1), reference_sum(c.models[5], c.values.data() + 484), 1e-7);
    } else {
      // With the model off the values are still scaled, but both result words keep their presets.
      EXPECT_EQ(c.word(kBinaural), 0.125f);
      EXPECT_EQ(c.word(kBinaural + 1), 3.0f);
    }
  }
}

}  // namespace
