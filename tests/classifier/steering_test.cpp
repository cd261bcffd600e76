// The steering layer: its rate constants, settings, smoothers, hold machines
// and block processing, with the library's process wrapped so that a test
// scripts the confidences and sees what the layer hands the library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "band_buffer.h"
#include "classifier_test_support.h"
#include "vek/mi_vek.h"

namespace {

using vek::test::BandBuffer;

// One recorded library call. The pointer is kept to test identity with the caller's buffer, while
// the view and the first values are copied, because the structure and the scratch behind them need
// not keep their content after the call.
struct LibraryCall {
  const zyl_milib_handle* handle;
  const clvec_buffer* bands;
  clvec_buffer view;
  std::vector<zyl_cplx> first_values;  // channel 0, slot 0 of what the library got
  void* scratch;
  bool confidences_zero;
};

// While inactive, calls go through to the real library; while active, the library is not run and
// these confidences and this result are returned.
struct Script {
  bool active = false;
  zyl_milib_confidences confidences{};
  uint32_t result = 0;
};

// Shared by all tests in the binary, so the fixture resets both before each test.
std::vector<LibraryCall> g_calls;
Script g_script;

}  // namespace

extern "C" {
uint32_t __real_VEK_CPDP_PVT_zyl_milib_process(zyl_milib_handle*, const vek_cpdp_pcm_buffer*, const clvec_buffer*,
                                               zyl_milib_confidences*, void*);
// The linker's wrap option sends calls of the library's process here and makes the real one
// reachable under the __real_ name. The test program must be linked with that option for this
// symbol, or the __real_ reference stays unresolved.
uint32_t __wrap_VEK_CPDP_PVT_zyl_milib_process(zyl_milib_handle* h, const vek_cpdp_pcm_buffer* pcm,
                                               const clvec_buffer* bands, zyl_milib_confidences* out,
                                               void* scratch) {
  LibraryCall c{h, bands, bands != nullptr ? *bands : clvec_buffer{}, {}, scratch, true};
  // This has to run before the scripted values are stored, since it records whether the layer
  // handed over zeroed confidences.
  for (float v : out->c) c.confidences_zero = c.confidences_zero && v == 0.0f;
  if (bands != nullptr && bands->channels > 0 && bands->slots > 0)
    c.first_values.assign(bands->channel_table[0][0], bands->channel_table[0][0] + bands->bands);
  // The call is recorded before the script is consulted, so calls that go on to the real library
  // are counted too.
  g_calls.push_back(c);
  if (!g_script.active) return __real_VEK_CPDP_PVT_zyl_milib_process(h, pcm, bands, out, scratch);
  *out = g_script.confidences;
  return g_script.result;
}
}  // extern "C"

namespace {

// The weights expected whenever the layer does not steer: both switches off, a library error or no
// library handle.
constexpr float kDefaults[7] = {1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.408849f, 1.0f};

// A steering layer in its own memory with scratch of the queried size.
class Steering {
 public:
  // The state memory starts one byte off, so init has to align it itself. The scratch gets 64
  // extra bytes at its end, filled with 0xA5 like the rest, as a guard. The object must not be
  // copied, since state_ would still point into the original's memory.
  explicit Steering(uint64_t rate, uint32_t binaural = 1)
      : memory_(VEK_CPDP_PVT_mi_vek_query_memory(binaural) + 1),
        scratch_(VEK_CPDP_PVT_mi_vek_query_scratch(binaural) + 64, 0xA5) {
    const mi_vek_init_params params = {rate, 12, 1.0f, 1, binaural};
    state_ = VEK_CPDP_PVT_mi_vek_init(&params, memory_.data() + 1);
  }
  mi_vek_state* operator->() { return state_; }
  mi_vek_state* get() { return state_; }
  uint8_t* scratch() { return scratch_.data(); }
  uint64_t scratch_size() const { return scratch_.size() - 64; }
  bool scratch_guard_intact() const {
    for (size_t i = scratch_.size() - 64; i < scratch_.size(); ++i)
      if (scratch_[i] != 0xA5) return false;
    return true;
  }
  uint32_t process(const clvec_buffer* in, mi_vek_steering_weights* out) {
    return VEK_CPDP_PVT_mi_vek_process(state_, in, out, scratch_.data());
  }

 private:
  std::vector<uint8_t> memory_, scratch_;
  mi_vek_state* state_;
};

class SteeringTest : public ::testing::Test {
 protected:
  // Scripting is on by default with zero confidences and result 0, so a test that sets nothing
  // sees a library that succeeds.
  void SetUp() override {
    g_calls.clear();
    g_script = Script{};
    g_script.active = true;
  }
  // A list shorter than the array leaves the remaining confidences as they were; a longer one
  // would write past it.
  void script(std::initializer_list<float> c, uint32_t result = 0) {
    std::copy(c.begin(), c.end(), g_script.confidences.c);
    g_script.result = result;
  }
};

mi_vek_mapping fresh_mapping(uint64_t rate) {
  mi_vek_mapping m;
  // The record is filled with a pattern first, so a field that init fails to write holds garbage
  // and not a plausible zero.
  std::memset(&m, 0xEE, sizeof m);
  VEK_CPDP_PVT_mi_vek_mapping_init(rate, &m);
  return m;
}

// A byte comparison covers every field and also any padding, so it relies on init leaving no byte
// of the record undefined.
bool same_bytes(const mi_vek_mapping& a, const mi_vek_mapping& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SteeringConstants, AreTheFormulasInDoubleRoundedToFloat) {
  const struct {
    uint64_t rate;
    double fs;
    uint32_t length;
  } rows[] = {{48000, 48000, 960}, {44100, 44100, 882}, {32000, 32000, 640}, {96000, 32000, 640}};
  // The last row expects a rate of 96000 to get the constants of 32000.
  for (const auto& r : rows) {
    const mi_vek_mapping m = fresh_mapping(r.rate);
    // The length of a 256-sample block in seconds. A coefficient x^t applied once per block gives
    // a factor x per second: at 48 kHz 0.5^t is about 0.99631, and 187.5 blocks of it multiply to
    // 0.5.
    const double t = 256.0 / r.fs;
    const auto f = [](double v) { return static_cast<float>(v); };
    const std::string where = std::to_string(r.rate);
    EXPECT_EQ(m.smoothing, f(std::pow(0.5, t))) << where;
    EXPECT_EQ(m.leveler_hold_slope, f(-0.375 * r.fs / 32768)) << where;
    EXPECT_EQ(m.leveler_hold_intercept, f(0.375 * r.fs / 32768)) << where;
    EXPECT_EQ(m.binaural_hold_slope, f(-0.1875 * r.fs / 32768)) << where;
    EXPECT_EQ(m.binaural_hold_intercept, f(0.1875 * r.fs / 32768)) << where;
    EXPECT_EQ(m.binaural_coef, f(std::pow(0.25, t))) << where;
    EXPECT_EQ(m.eq_fall, f(std::pow(0.4, t))) << where;
    EXPECT_EQ(m.profile_fall, f(std::pow(0.4, t))) << where;
    EXPECT_EQ(m.eq_rise, f(std::pow(0.6, t))) << where;
    EXPECT_EQ(m.profile_rise, f(std::pow(0.6, t))) << where;
    EXPECT_EQ(m.event_coef, f(std::pow(0.1, t))) << where;
    // Dividing the exponent by 1.85 stretches the halving time from one second to 1.85.
    EXPECT_EQ(m.virtualizer_coef, f(std::pow(0.5, t / 1.85))) << where;
    EXPECT_EQ(m.startup_length, r.length) << where;
    // The ramp loses 0.5 over the whole start-up, which at 48 kHz is 0.5 / 960, about 0.00052 per
    // block.
    EXPECT_NEAR(m.ramp_step, 0.5 / r.length, 1e-8) << where;
    // -1 marks a hold that is not running; 0 is a hold that has run out but has not yet been acted
    // on.
    EXPECT_EQ(m.leveler_hold_counter, -1);
    EXPECT_EQ(m.virtualizer_state, 0.41f);
    EXPECT_EQ(m.de_amount, 4u);
    EXPECT_EQ(m.startup_ramp, 1.0f);
  }
}

TEST_F(SteeringTest, BothSwitchesOffGiveTheDefaultsAndTouchNothing) {
  Steering s(48000);
  const mi_vek_mapping before = s->mapping;
  mi_vek_steering_weights out;
  // The pattern makes sure that the defaults compared below were written by the call.
  std::memset(&out, 0x7F, sizeof out);
  BandBuffer bands(2, 4, 77, 80);
  EXPECT_EQ(s.process(&bands.buffer, &out), 0u);
  EXPECT_EQ(std::memcmp(out.w, kDefaults, sizeof kDefaults), 0);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(same_bytes(s->mapping, before));
  // A first setting of (0, 0) changes nothing either.
  VEK_CPDP_PVT_mi_vek_set_enable(s.get(), 0, 0);
  EXPECT_EQ(s.process(&bands.buffer, &out), 0u);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(SteeringTest, PregainIsUndoneOnlyWhenItAttenuates) {
  Steering s(48000);
  // A pregain of zero or above keeps the gain at 1, so a boost is not taken back.
  for (float p : {0.0f, 0.1f, 0.23f}) {
    VEK_CPDP_PVT_mi_vek_set_pregain(s.get(), p);
    EXPECT_EQ(s->gain, 1.0f) << p;
  }
  for (int k = 1; k <= 130; ++k) {
    const float p = -static_cast<float>(k) / 130.0f;
    VEK_CPDP_PVT_mi_vek_set_pregain(s.get(), p);
    // The pregain is in units of 130 dB: -6 / 130 stands for -6 dB, and undoing it takes 10^(6 /
    // 20), about 1.995.
    const double want = std::pow(10.0, -130.0 * static_cast<double>(p) / 20.0);
    EXPECT_NEAR(static_cast<double>(s->gain) / want, 1.0, 1e-3) << p;
    EXPECT_EQ(s->pregain, p);
  }
  VEK_CPDP_PVT_mi_vek_set_pregain(s.get(), -6.0f / 130.0f);
  EXPECT_NEAR(s->gain, 1.995, 1e-3);
  // The same value again changes nothing, not even the shift.
  s->input_shift = 5;
  VEK_CPDP_PVT_mi_vek_set_pregain(s.get(), -6.0f / 130.0f);
  EXPECT_EQ(s->input_shift, 5u);
  VEK_CPDP_PVT_mi_vek_set_pregain(s.get(), -0.5f);
  EXPECT_EQ(s->input_shift, 1u);
  // Far below any pregain the core passes, the power of two stops at 2^126.
  for (float p : {-10.0f, -1e30f, -INFINITY}) {
    // Without a limit the power for these inputs would overflow to infinity, and the gain would
    // spoil each sample it multiplies.
    VEK_CPDP_PVT_mi_vek_set_pregain(s.get(), p);
    EXPECT_TRUE(std::isfinite(s->gain)) << p;
    EXPECT_GE(s->gain, 0x1p126f) << p;
  }
}

TEST(SteeringStartUp, BoostsMusicByTheDialogueEnhancerAmount) {
  const struct {
    uint32_t amount;
    float weight;
  } rows[] = {{0, 1.0f},   {4, 1.0f},   {5, 0.8f}, {6, 0.6f},   {7, 0.4f},
              {8, 0.2f},   {9, 0.0f},   {100, 0.0f}, {0xFFFFFFFFu, 1.0f}};
  for (const auto& r : rows) {
    mi_vek_mapping m = fresh_mapping(48000);
    m.de_amount = r.amount;
    const zyl_milib_confidences c = {{0.0f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
    VEK_CPDP_PVT_mi_vek_smooth_confidence(&m, &c);
    const double ramp = 1.0 - static_cast<double>(m.ramp_step);
    // The boost closes part of the gap between the confidence and 1. For an amount of 6 at 48 kHz
    // that is 0.2 + 0.8 * 0.99948 * 0.6, about 0.6798.
    EXPECT_NEAR(m.m[7], 0.2 + 0.8 * ramp * static_cast<double>(r.weight), 1e-6) << r.amount;
    EXPECT_EQ(m.m[6], 0.0f);
  }
  for (uint64_t rate : {48000u, 44100u, 32000u}) {
    mi_vek_mapping m = fresh_mapping(rate);
    const zyl_milib_confidences c = {{0.0f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
    // The start-up lasts 960 blocks at 48 kHz, or 5.12 seconds.
    for (uint32_t block = 1; block <= m.startup_length; ++block) {
      VEK_CPDP_PVT_mi_vek_smooth_confidence(&m, &c);
      ASSERT_GT(m.m[7], 0.2f) << rate << " block " << block;
    }
    // The ramp ends at one half and not at zero, so the boost does not fade out but stops with a
    // step in the block after the last.
    EXPECT_NEAR(m.startup_ramp, 0.5, 1e-3);
    VEK_CPDP_PVT_mi_vek_smooth_confidence(&m, &c);
    EXPECT_EQ(m.m[7], 0.2f) << rate;  // gone at once in block N + 1
  }
}

TEST(SteeringSmoothing, RisesAtOnceFallsSlowlyAndMovesTheSecondStageOnlyUnderNoise) {
  mi_vek_mapping m = fresh_mapping(48000);
  // Marks the start-up as finished, since the boost would otherwise be mixed into the smoothed
  // values.
  m.startup_count = m.startup_length;  // no boost
  zyl_milib_confidences c = {{0.8f, 0.1f, 0.2f, 0.3f, 0.9f, 0.7f, 0.0f}};
  VEK_CPDP_PVT_mi_vek_smooth_confidence(&m, &c);
  EXPECT_EQ(m.m[1], 0.8f);
  EXPECT_EQ(m.m[5], 0.7f);
  EXPECT_EQ(m.m[4], 0.0f);  // speech above noise and the third class
  c = {{0.0f, 0.1f, 0.6f, 0.3f, 0.9f, 0.0f, 0.0f}};
  VEK_CPDP_PVT_mi_vek_smooth_confidence(&m, &c);
  // At 48 kHz a is about 0.99631, so one block takes 0.8 down only to about 0.797 and lifts m[4]
  // from 0 to about 0.0033.
  const double a = m.smoothing;
  EXPECT_NEAR(m.m[1], a * 0.8, 1e-6);
  EXPECT_NEAR(m.m[5], a * 0.7, 1e-6);
  EXPECT_NEAR(m.m[4], (1 - a) * 0.9, 1e-6);
}

// floor(32768 (|0.5 - x| slope + intercept)), limited to 32767, in double.
int32_t hold_in_double(double x, double slope, double intercept) {
  // The hold is longest at x = 0.5 and shrinks with the distance from it, since the slope is
  // negative.
  return static_cast<int32_t>(std::min(std::floor(32768.0 * (std::fabs(0.5 - x) * slope + intercept)), 32767.0));
}

TEST(SteeringLeveler, FlagFlipsAfterTheHoldAndALowLevelCancelsIt) {
  mi_vek_mapping m = fresh_mapping(48000);
  m.event_level = m.m[4] = 0.7f;
  // At 48 kHz the slope and intercept are -0.5493 and 0.5493, so 0.7 gives 0.8 * 0.5493 * 32768,
  // about 14400. Shifted right by 3 that is about 1800 calls, or 9.6 seconds of blocks.
  const int32_t hold = hold_in_double(0.7, m.leveler_hold_slope, m.leveler_hold_intercept) >> 3;
  EXPECT_GT(hold, 100);
  // The first call loads the counter, the next calls, as many as the hold, bring it to 0, and only
  // the call after that flips the flag. That is why hold + 1 calls must leave it unset.
  for (int32_t call = 1; call <= hold + 1; ++call) {
    VEK_CPDP_PVT_get_qz_event_weight(&m);
    ASSERT_EQ(m.leveler_event, 0u) << call;
  }
  VEK_CPDP_PVT_get_qz_event_weight(&m);
  EXPECT_EQ(m.leveler_event, 1u);
  EXPECT_EQ(m.leveler_hold_counter, -1);

  mi_vek_mapping c = fresh_mapping(48000);
  c.event_level = c.m[4] = 0.7f;
  VEK_CPDP_PVT_get_qz_event_weight(&c);
  EXPECT_EQ(c.leveler_hold_counter, hold);
  // 0.44 is low enough to cancel a running hold. The 0.5 set afterwards must not start a new one,
  // however long it lasts.
  c.event_level = c.m[4] = 0.44f;
  VEK_CPDP_PVT_get_qz_event_weight(&c);
  EXPECT_EQ(c.leveler_hold_counter, -1);
  c.event_level = c.m[4] = 0.5f;
  for (int32_t call = 0; call < hold + 10; ++call) VEK_CPDP_PVT_get_qz_event_weight(&c);
  EXPECT_EQ(c.leveler_event, 0u);  // a new crossing is needed
}

// Walks the machine through its whole cycle: 0 at rest, 1 holding after a rise, 2 with the flag
// set, 3 holding after a fall, and back to 0 with the flag cleared.
TEST(SteeringBinaural, HoldsLastAboutFiveAndEighteenSecondsAt48kHz) {
  mi_vek_mapping m = fresh_mapping(48000);
  const double block = 256.0 / 48000.0;
  m.m[5] = 0.6001f;  // just above the rise threshold
  VEK_CPDP_PVT_get_binaural_event_weight(&m);
  ASSERT_EQ(m.binaural_machine, 1u);
  // Starts at 1 to include the call that entered the hold.
  int blocks = 1;
  while (m.binaural_hold_counter > 0) {
    VEK_CPDP_PVT_get_binaural_event_weight(&m);
    ++blocks;
    // Ends the loop with a failure if the counter stops falling, where the test would otherwise
    // hang.
    ASSERT_LT(blocks, 10000);
  }
  // At 0.6 the hold formula gives 0.9 * 0.27466 * 32768 = 8100. An eighth of that, 1012 blocks of
  // 5.33 ms, lasts 5.4 seconds.
  EXPECT_NEAR(blocks * block, 5.4, 0.05);
  // At 0 the state stays while b >= 0.5 and flips on the first b < 0.5.
  m.m[5] = 0.5f;
  VEK_CPDP_PVT_get_binaural_event_weight(&m);
  EXPECT_EQ(m.binaural_machine, 1u);
  m.m[5] = 0.49f;
  VEK_CPDP_PVT_get_binaural_event_weight(&m);
  EXPECT_EQ(m.binaural_machine, 2u);
  EXPECT_EQ(m.binaural_flag, 1u);

  m.m[5] = 0.2499f;  // just below the fall threshold
  VEK_CPDP_PVT_get_binaural_event_weight(&m);
  ASSERT_EQ(m.binaural_machine, 3u);
  blocks = 1;
  while (m.binaural_hold_counter > 0) {
    VEK_CPDP_PVT_get_binaural_event_weight(&m);
    ++blocks;
    ASSERT_LT(blocks, 100000);
  }
  // At 0.25 the formula gives 0.75 * 0.27466 * 32768 = 6750, and half of that, 3375 blocks, lasts
  // 18 seconds.
  EXPECT_NEAR(blocks * block, 18.0, 0.1);
  VEK_CPDP_PVT_get_binaural_event_weight(&m);
  EXPECT_EQ(m.binaural_machine, 0u);
  EXPECT_EQ(m.binaural_flag, 0u);
}

TEST(SteeringBinaural, ALowConfidenceFreezesTheRiseHold) {
  mi_vek_mapping m = fresh_mapping(48000);
  m.m[5] = 0.9f;
  VEK_CPDP_PVT_get_binaural_event_weight(&m);
  // The second call makes sure that the countdown is already running when its value is taken.
  VEK_CPDP_PVT_get_binaural_event_weight(&m);
  const int32_t k = m.binaural_hold_counter;
  // 0.45 stops the countdown but does not cancel it, unlike the leveler's hold, which a low level
  // resets to -1.
  m.m[5] = 0.45f;
  for (int i = 0; i < 50; ++i) VEK_CPDP_PVT_get_binaural_event_weight(&m);
  EXPECT_EQ(m.binaural_hold_counter, k);
  EXPECT_EQ(m.binaural_machine, 1u);
}

TEST_F(SteeringTest, BinauralAloneGivesTheDefaultsButTheVirtualizerAmount) {
  Steering s(48000);
  VEK_CPDP_PVT_mi_vek_set_enable(s.get(), 0, 1);
  script({0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.9f, 0.0f});
  BandBuffer bands(2, 4, 77, 80);
  mi_vek_steering_weights out;
  ASSERT_EQ(s.process(&bands.buffer, &out), 0u);
  // Index 5 is left out because it is the one weight that the binaural switch controls on its own.
  for (int k : {0, 1, 2, 3, 4, 6}) EXPECT_EQ(out.w[k], kDefaults[k]) << k;
  EXPECT_EQ(out.w[5], 1.0f);
  // Once the confidence has held and fallen again, the machine flips its
  // flag and the amount falls.
  for (int block = 0; block < 700; ++block) s.process(&bands.buffer, &out);
  EXPECT_EQ(s->mapping.binaural_flag, 0u);
  g_script.confidences.c[5] = 0.3f;
  // The smoothed confidence falls slowly, so the new value does not act at once. 400 blocks, a
  // little over two seconds, take it below 0.5 and leave the amount time to fall as well.
  for (int block = 0; block < 400; ++block) s.process(&bands.buffer, &out);
  EXPECT_EQ(s->mapping.binaural_flag, 1u);
  EXPECT_LT(out.w[5], 0.5f);
}

TEST_F(SteeringTest, ALibraryErrorGivesTheDefaultsAndLeavesTheMapping) {
  Steering s(48000);
  VEK_CPDP_PVT_mi_vek_set_enable(s.get(), 1, 1);
  script({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f}, 17);
  const mi_vek_mapping before = s->mapping;
  BandBuffer bands(2, 4, 77, 80);
  mi_vek_steering_weights out;
  EXPECT_EQ(s.process(&bands.buffer, &out), 17u);
  EXPECT_EQ(std::memcmp(out.w, kDefaults, sizeof kDefaults), 0);
  // The library is called before the mapping is updated, so a failed block must not advance a
  // smoother, a counter or the start-up ramp.
  EXPECT_TRUE(same_bytes(s->mapping, before));
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_TRUE(g_calls[0].confidences_zero);
}

TEST_F(SteeringTest, AFailedOpenLeavesNoHandleAndTheDefaults) {
  // With the script off, any library call made here would be answered by the real code.
  g_script.active = false;
  Steering s(22050);
  EXPECT_EQ(s->handle, nullptr);
  VEK_CPDP_PVT_mi_vek_set_enable(s.get(), 1, 1);
  BandBuffer bands(2, 4, 77, 80);
  mi_vek_steering_weights out;
  EXPECT_EQ(s.process(&bands.buffer, &out), 17u);
  EXPECT_EQ(std::memcmp(out.w, kDefaults, sizeof kDefaults), 0);
  // Close must also accept a state whose library handle was never opened.
  VEK_CPDP_PVT_mi_vek_close(s.get());
}

TEST_F(SteeringTest, ClassifierWeightsComeInTheirOrder) {
  Steering s(48000, 0);
  VEK_CPDP_PVT_mi_vek_set_enable(s.get(), 1, 0);
  VEK_CPDP_PVT_mi_vek_set_de_amount(s.get(), 9);  // no start-up boost
  script({0.3f, 0.6f, 0.1f, 0.2f, 0.4f, 0.0f, 0.0f});
  BandBuffer bands(2, 4, 77, 80);
  mi_vek_steering_weights out;
  ASSERT_EQ(s.process(&bands.buffer, &out), 0u);
  // The expected weights come from the same helper functions, run on a fresh record in the order
  // the layer uses. The order matters because helpers such as the leveler weight also advance
  // counters in the record, which is compared byte for byte at the end.
  mi_vek_mapping m = fresh_mapping(48000);
  m.de_amount = 9;
  VEK_CPDP_PVT_mi_vek_smooth_confidence(&m, &g_script.confidences);
  const float w1 = VEK_CPDP_PVT_get_deq_event_weight(&m);
  const float w0 = VEK_CPDP_PVT_get_qz_event_weight(&m);
  const float w6 = VEK_CPDP_PVT_get_qz_noise_weight(&m);
  const float w4 = VEK_CPDP_PVT_get_adaptive_profile_weight(&m);
  const float w5 = VEK_CPDP_PVT_get_adaptive_virtualizer_amount_event_weight(&m);
  // Weights 2 and 3 are the first two confidences unchanged: the smoothers take a rise at once,
  // and an amount of 9 removes the boost.
  const float want[7] = {w0, w1, 0.3f, 0.6f, w4, w5, w6};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(out.w[k], want[k]) << k;
  EXPECT_TRUE(same_bytes(s->mapping, m));
  // The classifier alone reads the core's buffer and the whole scratch.
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].bands, &bands.buffer);
  EXPECT_EQ(g_calls[0].scratch, s.scratch());
}

TEST_F(SteeringTest, BinauralPathGetsAScaledCopyInsideTheScratch) {
  for (uint32_t channels : {1u, 2u, 3u, 5u}) {
    g_calls.clear();
    Steering s(48000);
    VEK_CPDP_PVT_mi_vek_set_enable(s.get(), 1, 1);
    VEK_CPDP_PVT_mi_vek_set_pregain(s.get(), -6.0f / 130.0f);
    BandBuffer bands(channels, 4, 77, 80);
    bands.fill_random(channels);
    mi_vek_steering_weights out;
    ASSERT_EQ(s.process(&bands.buffer, &out), 0u);
    ASSERT_EQ(g_calls.size(), 1u);
    const LibraryCall& c = g_calls[0];
    // The copy holds at most three channels, so a five-channel input reaches the library as three,
    // with the view's capacities cut down to match.
    const uint32_t used = channels < 3 ? channels : 3;
    EXPECT_EQ(c.view.channels, used);
    EXPECT_EQ(c.view.slots, 4u);
    EXPECT_EQ(c.view.bands, 77u);
    EXPECT_EQ(c.view.channel_capacity, used);
    EXPECT_EQ(c.view.slot_capacity, 4u);
    EXPECT_EQ(c.view.vector_length, 80u);
    const float gain = s->gain;
    ASSERT_EQ(c.first_values.size(), 77u);
    for (uint32_t b = 0; b < 77; ++b) {
      // The copied values are the input times the gain and a further factor of 2, about 3.99 in
      // all for -6 dB. The comparison is exact, so the order of the multiplications matters.
      EXPECT_EQ(c.first_values[b].re, bands.at(0, 0)[b].re * gain * 2.0f) << b;
      EXPECT_EQ(c.first_values[b].im, bands.at(0, 0)[b].im * gain * 2.0f) << b;
    }
    // Copy and library scratch inside the queried scratch.
    const uint8_t* begin = s.scratch();
    for (uint32_t k = 0; k < used; ++k)
      for (uint32_t t = 0; t < 4; ++t) {
        const auto* slot = reinterpret_cast<const uint8_t*>(c.view.channel_table[k][t]);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(slot) % 32, 0u);
        EXPECT_GE(slot, begin);
        // A slot of 77 complex values of 8 bytes takes 616 bytes, and its last byte has to lie
        // inside the part of the scratch reserved for the copy.
        EXPECT_LE(slot + 8 * 77, begin + VEK_MI_VEK_COPY_BYTES);
      }
    const auto* library = static_cast<const uint8_t*>(c.scratch);
    // The library's own scratch has to begin after the start of the block and no later than the
    // end of the copy area, so that it does not run past the queried size.
    EXPECT_GT(library, begin);
    EXPECT_LE(library, begin + VEK_MI_VEK_COPY_BYTES);
    EXPECT_TRUE(s.scratch_guard_intact());
  }
}

TEST_F(SteeringTest, RandomConfidencesKeepEveryWeightInTheUnitRange) {
  for (uint64_t rate : {48000u, 44100u, 32000u}) {
    for (uint32_t binaural : {0u, 1u}) {
      Steering s(rate);
      VEK_CPDP_PVT_mi_vek_set_enable(s.get(), 1, binaural);
      BandBuffer bands(2, 4, 77, 80);
      std::mt19937 gen(static_cast<uint32_t>(rate) + binaural);
      std::uniform_real_distribution<float> unit(0.0f, 1.0f);
      std::bernoulli_distribution edge(0.1);
      mi_vek_steering_weights out;
      // Long runs of one value move the slow smoothers and machines through
      // their whole range.
      for (int run = 0; run < 400; ++run) {
        // One draw in ten is an extreme, and one in ten of those is 1 while the rest are 0, so
        // full confidence is rare and zero fairly common.
        for (float& c : g_script.confidences.c) c = edge(gen) ? (edge(gen) ? 1.0f : 0.0f) : unit(gen);
        g_script.confidences.c[6] = 0.0f;
        // 400 runs of 50 blocks make 20000 blocks, about 107 seconds at 48 kHz, which is longer
        // than the binaural holds of 5.4 and 18 seconds.
        for (int block = 0; block < 50; ++block) {
          ASSERT_EQ(s.process(&bands.buffer, &out), 0u);
          for (int k = 0; k < 7; ++k) {
            ASSERT_GE(out.w[k], 0.0f) << rate << " weight " << k;
            ASSERT_LE(out.w[k], 1.0f) << rate << " weight " << k;
          }
        }
      }
    }
  }
}

TEST_F(SteeringTest, FullMappingResetOfAUsedRecordEqualsAFreshOne) {
  Steering s(44100);
  VEK_CPDP_PVT_mi_vek_set_enable(s.get(), 1, 1);
  BandBuffer bands(2, 4, 77, 80);
  mi_vek_steering_weights out;
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int block = 0; block < 3000; ++block) {
    if (block % 100 == 0)
      for (int k = 0; k < 6; ++k) g_script.confidences.c[k] = unit(gen);
    s.process(&bands.buffer, &out);
  }
  VEK_CPDP_PVT_mi_vek_set_de_amount(s.get(), 2);
  mi_vek_mapping used = s->mapping;
  const mi_vek_mapping fresh = fresh_mapping(44100);
  // If the record had not changed, the equality at the end would hold even for a reset that does
  // nothing.
  ASSERT_FALSE(same_bytes(used, fresh));

  mi_vek_mapping classifier_only = used;
  // Each reset works on its own copy of the used record. The first switch clears the classifier's
  // part, including the dialogue enhancer amount, which returns to 4; the second clears the
  // binaural part and leaves that amount at 2.
  VEK_CPDP_PVT_mi_vek_mapping_reset(&classifier_only, 1, 0);
  EXPECT_EQ(classifier_only.m[5], used.m[5]);
  EXPECT_EQ(classifier_only.binaural_state, used.binaural_state);
  EXPECT_EQ(classifier_only.de_amount, 4u);
  mi_vek_mapping binaural_only = used;
  VEK_CPDP_PVT_mi_vek_mapping_reset(&binaural_only, 0, 1);
  EXPECT_EQ(binaural_only.m[0], used.m[0]);
  EXPECT_EQ(binaural_only.m[5], 0.0f);
  EXPECT_EQ(binaural_only.de_amount, 2u);

  VEK_CPDP_PVT_mi_vek_mapping_reset(&used, 1, 1);
  // Both switches together have to restore each byte, so a field added to the record must be
  // covered by one of the two partial resets or by the full one.
  EXPECT_TRUE(same_bytes(used, fresh));
}

}  // namespace
