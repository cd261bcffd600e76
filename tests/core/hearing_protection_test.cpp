// Hearing protection through its own functions: sizes, coefficients, the slot
// and gain-update rules, and the RMS it converges to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "vek/hearing_protection.h"

namespace {

constexpr float kScale = 0.62648404f;  // the end chain's level scale, with shift 2

// A module in its own block at an odd address.
class Module {
 public:
  Module(int32_t rate, int32_t block) : memory_(VEK_CPDP_PVT_hearing_protection_query_memory(rate, block) + 8) {
    s_ = VEK_CPDP_PVT_hearing_protection_init(memory_.data() + 3, rate, block);
  }
  hearing_protection_state* operator->() { return s_; }
  hearing_protection_state* get() { return s_; }
  std::vector<uint8_t>& bytes() { return memory_; }

 private:
  std::vector<uint8_t> memory_;
  hearing_protection_state* s_;
};

// Stereo blocks of a sine whose period divides the block, so that every block
// has the same power: amplitude a gives an RMS of a / sqrt(2).
struct Sine {
  std::vector<float> left, right;
  Sine(uint32_t block, float amplitude) : left(block), right(block) {
    for (uint32_t i = 0; i < block; ++i) {
      left[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * i / 64.0));
      right[i] = amplitude * static_cast<float>(std::cos(2.0 * M_PI * i / 64.0));
    }
  }
};

double rms(const std::vector<float>& a, const std::vector<float>& b) {
  double e = 0;
  for (size_t i = 0; i < a.size(); ++i) e += double(a[i]) * double(a[i]) + double(b[i]) * double(b[i]);
  return std::sqrt(e / (2.0 * static_cast<double>(a.size())));
}

// Processes one block of the sine into out; returns the output RMS.
double process(hearing_protection_state* s, const Sine& in, Sine& out) {
  out = in;
  float* const io[2] = {out.left.data(), out.right.data()};
  VEK_CPDP_PVT_hearing_protection_process(s, 2, io, io, kScale);
  return rms(out.left, out.right);
}

TEST(HearingProtection, SizesFollowTheSlotsOfThirtySeconds) {
  struct Row { int32_t rate, block; uint32_t blocks_per_slot, slots_30s, slots_1s; };
  const Row rows[] = {{48000, 256, 19, 296, 9}, {44100, 256, 18, 287, 9}, {32000, 256, 13, 288, 9},
                      {96000, 512, 19, 296, 9}, {192000, 1024, 19, 296, 9}};
  for (const Row& r : rows) {
    EXPECT_EQ(VEK_CPDP_PVT_hearing_protection_query_memory(r.rate, r.block), 190u + 4 * r.slots_30s) << r.rate;
    Module m(r.rate, r.block);
    EXPECT_EQ(m->blocks_per_slot, r.blocks_per_slot) << r.rate;
    EXPECT_EQ(m->slot_count, r.slots_30s) << r.rate;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.get()) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m->ring) % 32, 0u);
    // The ring lies inside the block, behind the record.
    EXPECT_GE(reinterpret_cast<uint8_t*>(m->ring), reinterpret_cast<uint8_t*>(m.get() + 1));
    EXPECT_LE(reinterpret_cast<uint8_t*>(m->ring + r.slots_30s), m.bytes().data() + 3 +
                                                                    VEK_CPDP_PVT_hearing_protection_query_memory(r.rate, r.block));
    VEK_CPDP_PVT_hearing_protection_set_rms_avg_time_win_len(m.get(), 1);
    EXPECT_EQ(m->slot_count, r.slots_30s);  // only a reset applies the window
    VEK_CPDP_PVT_hearing_protection_reset_state(m.get());
    EXPECT_EQ(m->slot_count, r.slots_1s) << r.rate;
  }
  EXPECT_EQ(VEK_CPDP_PVT_hearing_protection_query_memory(48000, 256), 1374u);
}

TEST(HearingProtection, InitTargetAndCoefficients) {
  Module m(48000, 256);
  EXPECT_EQ(m->enable, 0u);
  EXPECT_EQ(m->linear_target, 1.0f);
  EXPECT_EQ(VEK_CPDP_PVT_hearing_protection_get_rms_attenuation_attack_time(m.get()), 40u);
  EXPECT_EQ(VEK_CPDP_PVT_hearing_protection_get_rms_attenuation_release_time(m.get()), 160u);
  EXPECT_EQ(VEK_CPDP_PVT_hearing_protection_get_rms_avg_time_win_len(m.get()), 30u);
  EXPECT_EQ(m->first_slot, -1);
  EXPECT_EQ(m->gain, 1.0f);
  VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_target(m.get(), 2, 0.0f);
  EXPECT_EQ(m->linear_target, 0.25f);
  VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_target(m.get(), 2, -6.0f / 130.0f);
  EXPECT_NEAR(m->linear_target, 0.25 * std::pow(10.0, -6.0 / 20.0), 2e-4);
  EXPECT_EQ(VEK_CPDP_PVT_hearing_protection_get_rms_attenuation_target(m.get()), -6.0f / 130.0f);
  // exp(-5 L / (rate ms / 1000)) by the fast power of two.
  struct Row { uint32_t ms; float coefficient; };
  for (const Row& r : {Row{200, 0.87576f}, Row{1000, 0.97391f}, Row{2500, 0.98949f}}) {
    VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_attack_time(m.get(), r.ms);
    VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_release_time(m.get(), r.ms);
    EXPECT_NEAR(m->attack_coefficient, r.coefficient, 1e-5f) << r.ms;
    EXPECT_EQ(m->release_coefficient, m->attack_coefficient);
    EXPECT_NEAR(m->attack_coefficient, std::exp(-5.0 * 256 / (48.0 * r.ms)), 1e-3) << r.ms;
  }
}

// After enabling, the first slot (18 blocks at 48 kHz) passes unchanged; the
// 19th completes it and already moves the gain, with the release coefficient
// since the previous RMS starts just above the RMS. Later rising levels use the
// attack coefficient.
TEST(HearingProtection, FirstSlotPassesThenTheGainMoves) {
  Module m(48000, 256);
  VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_target(m.get(), 2, -20.0f / 130.0f);
  VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_attack_time(m.get(), 200);
  VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_release_time(m.get(), 2500);
  VEK_CPDP_PVT_hearing_protection_set_rms_avg_time_win_len(m.get(), 1);
  VEK_CPDP_PVT_hearing_protection_set_enable(m.get(), 1);
  ASSERT_EQ(m->slot_count, 9u);
  const Sine loud(256, 0.5f);
  Sine out(256, 0.0f);
  for (int b = 0; b < 18; ++b) {
    process(m.get(), loud, out);
    ASSERT_EQ(out.left, loud.left) << "block " << b;
    ASSERT_EQ(out.right, loud.right) << "block " << b;
  }
  process(m.get(), loud, out);
  EXPECT_EQ(m->first_slot, 0);
  EXPECT_EQ(m->chosen_coefficient, m->release_coefficient);
  EXPECT_LT(m->gain, 1.0f);
  EXPECT_NE(out.left, loud.left);
  // The window fills over the next slots: the RMS rises and attack takes over.
  for (int b = 0; b < 19; ++b) process(m.get(), loud, out);
  EXPECT_EQ(m->chosen_coefficient, m->attack_coefficient);
}

// A level within the dead band of the target holds the previous desired gain
// and coefficient.
TEST(HearingProtection, DeadBandHoldsTheLastUpdate) {
  Module m(48000, 256);
  VEK_CPDP_PVT_hearing_protection_set_enable(m.get(), 1);
  m->first_slot = 0;
  m->linear_target = 0.2f;
  m->rms = 0.2f * 1.0005f;  // above the target, but by less than the dead band
  m->hold_gain = 0.7f;
  m->gain = 0.9f;
  m->chosen_coefficient = 0.5f;
  VEK_CPDP_PVT_hearing_protection_rms_gain_calculation(m.get());
  EXPECT_EQ(m->desired_gain, 0.7f);
  EXPECT_EQ(m->chosen_coefficient, 0.5f);
  EXPECT_FLOAT_EQ(m->gain_target, 0.7f + 0.5f * (0.9f - 0.7f));
  m->rms = 0.1f;  // clearly below: back to unity with the release coefficient
  VEK_CPDP_PVT_hearing_protection_rms_gain_calculation(m.get());
  EXPECT_EQ(m->desired_gain, 1.0f);
  EXPECT_EQ(m->chosen_coefficient, m->release_coefficient);
}

TEST(HearingProtection, EnableResetsOnlyOnAChangeToOne) {
  Module m(48000, 256);
  VEK_CPDP_PVT_hearing_protection_set_enable(m.get(), 1);
  const Sine loud(256, 0.5f);
  Sine out(256, 0.0f);
  for (int b = 0; b < 40; ++b) process(m.get(), loud, out);
  const float gain = m->gain;
  const uint32_t index = m->ring_index;
  VEK_CPDP_PVT_hearing_protection_set_enable(m.get(), 1);  // same value: nothing happens
  EXPECT_EQ(m->gain, gain);
  EXPECT_EQ(m->ring_index, index);
  VEK_CPDP_PVT_hearing_protection_set_enable(m.get(), 0);  // off keeps the history
  EXPECT_EQ(m->gain, gain);
  EXPECT_EQ(m->ring_index, index);
  VEK_CPDP_PVT_hearing_protection_set_enable(m.get(), 1);
  EXPECT_EQ(m->gain, 1.0f);
  EXPECT_EQ(m->ring_index, 0u);
  EXPECT_EQ(m->first_slot, -1);
  EXPECT_EQ(m->ring[0], 0.0f);
}

// The output RMS settles at target / (2^shift x scale): about 0.0998 x 10^(t/20)
// for a target of t dB; a quieter signal is left at unity gain.
TEST(HearingProtection, ConvergesToTheTargetRms) {
  struct Row { int32_t rate, block; double target_db; float amplitude; };
  const Row rows[] = {{48000, 256, 0.0, 0.8f}, {48000, 256, -6.0, 0.5f}, {44100, 256, -20.0, 0.3f},
                      {96000, 512, -12.0, 0.9f}};
  for (const Row& r : rows) {
    Module m(r.rate, r.block);
    VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_target(m.get(), 2, static_cast<float>(r.target_db / 130.0));
    VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_attack_time(m.get(), 200);
    VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_release_time(m.get(), 200);
    VEK_CPDP_PVT_hearing_protection_set_rms_avg_time_win_len(m.get(), 1);
    VEK_CPDP_PVT_hearing_protection_set_enable(m.get(), 1);
    const Sine in(static_cast<uint32_t>(r.block), r.amplitude);
    Sine out(static_cast<uint32_t>(r.block), 0.0f);
    double level = 0;
    const int blocks = 4 * r.rate / r.block;  // 4 seconds
    for (int b = 0; b < blocks; ++b) level = process(m.get(), in, out);
    const double want = 0.25 / (4.0 * double(kScale)) * std::pow(10.0, r.target_db / 20.0);
    EXPECT_NEAR(level / want, 1.0, 0.01) << r.rate << " Hz, target " << r.target_db << " dB";
    EXPECT_NEAR(0.0998 * std::pow(10.0, r.target_db / 20.0) / want, 1.0, 0.001);
  }
  Module quiet(48000, 256);
  VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_target(quiet.get(), 2, 0.0f);
  VEK_CPDP_PVT_hearing_protection_set_enable(quiet.get(), 1);
  const Sine in(256, 0.1f);
  Sine out(256, 0.0f);
  for (int b = 0; b < 600; ++b) process(quiet.get(), in, out);
  EXPECT_EQ(quiet->gain, 1.0f);
  EXPECT_EQ(out.left, in.left);
}

// Silence, from the start and after loud passages, gives no NaN: the window's
// RMS falls to 0 and the gain returns to unity.
TEST(HearingProtection, SilenceGivesNoNan) {
  Module m(48000, 256);
  VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_target(m.get(), 2, -20.0f / 130.0f);
  VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_release_time(m.get(), 200);
  VEK_CPDP_PVT_hearing_protection_set_rms_avg_time_win_len(m.get(), 1);
  VEK_CPDP_PVT_hearing_protection_set_enable(m.get(), 1);
  const Sine silence(256, 0.0f), loud(256, 0.9f);
  Sine out(256, 0.0f);
  auto check = [&](const char* phase) {
    for (float v : {m->gain, m->gain_step, m->rms, m->desired_gain, m->slot_accumulator})
      ASSERT_TRUE(std::isfinite(v)) << phase;
    for (float v : out.left) ASSERT_TRUE(std::isfinite(v)) << phase;
  };
  for (int b = 0; b < 400; ++b) process(m.get(), silence, out);
  check("silence");
  EXPECT_EQ(m->gain, 1.0f);
  for (int b = 0; b < 400; ++b) process(m.get(), loud, out);
  check("loud");
  EXPECT_LT(m->gain, 0.5f);
  for (int b = 0; b < 800; ++b) process(m.get(), silence, out);
  check("silence after loud");
  EXPECT_EQ(m->rms, 0.0f);
  EXPECT_NEAR(m->gain, 1.0f, 1e-4f);
}

// A NaN and an Inf sample stay out of the window: the module runs exactly as
// one that got zeros in their place (the finite squares are summed in the same
// lanes), and only the two samples themselves leave non-finite.
TEST(HearingProtection, NonFiniteSamplesStayOutOfTheWindow) {
  Module poisoned(48000, 256), clean(48000, 256);
  for (Module* m : {&poisoned, &clean}) {
    VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_target(m->get(), 2, -20.0f / 130.0f);
    VEK_CPDP_PVT_hearing_protection_set_rms_avg_time_win_len(m->get(), 1);
    VEK_CPDP_PVT_hearing_protection_set_enable(m->get(), 1);
  }
  const Sine loud(256, 0.9f);
  Sine out(256, 0.0f), reference(256, 0.0f);
  for (int b = 0; b < 400; ++b) {
    Sine in = loud, zeroed = loud;
    if (b == 100) {
      in.left[17] = std::numeric_limits<float>::quiet_NaN();
      in.right[200] = std::numeric_limits<float>::infinity();
      zeroed.left[17] = zeroed.right[200] = 0.0f;
    }
    process(poisoned.get(), in, out);
    process(clean.get(), zeroed, reference);
    ASSERT_EQ(poisoned->slot_accumulator, clean->slot_accumulator) << "block " << b;
    ASSERT_EQ(poisoned->rms, clean->rms) << "block " << b;
    ASSERT_EQ(poisoned->gain, clean->gain) << "block " << b;
    for (uint32_t i = 0; i < 256; ++i) {
      if (b == 100 && i == 17) {
        EXPECT_TRUE(std::isnan(out.left[i]));
        continue;
      }
      if (b == 100 && i == 200) {
        EXPECT_TRUE(std::isinf(out.right[i]));
        continue;
      }
      ASSERT_EQ(out.left[i], reference.left[i]) << "block " << b << " sample " << i;
      ASSERT_EQ(out.right[i], reference.right[i]) << "block " << b << " sample " << i;
    }
  }
  for (uint32_t i = 0; i < poisoned->slot_count; ++i) EXPECT_TRUE(std::isfinite(poisoned->ring[i])) << i;
  EXPECT_LT(poisoned->gain, 0.5f);  // still protecting
}

// A gain that is no longer finite starts again from unity instead of making
// every later block non-finite.
TEST(HearingProtection, NonFiniteGainStartsAgainFromUnity) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    Module m(48000, 256);
    VEK_CPDP_PVT_hearing_protection_set_rms_attenuation_target(m.get(), 2, -20.0f / 130.0f);
    VEK_CPDP_PVT_hearing_protection_set_rms_avg_time_win_len(m.get(), 1);
    VEK_CPDP_PVT_hearing_protection_set_enable(m.get(), 1);
    const Sine loud(256, 0.9f);
    Sine out(256, 0.0f);
    for (int b = 0; b < 100; ++b) process(m.get(), loud, out);
    ASSERT_LT(m->gain, 0.5f);
    m->gain = bad;
    m->hold_gain = bad;
    process(m.get(), loud, out);
    EXPECT_EQ(out.left, loud.left) << "the restarted gain is unity";
    EXPECT_EQ(m->gain, 1.0f);
    for (int b = 0; b < 100; ++b) {
      process(m.get(), loud, out);
      for (uint32_t i = 0; i < 256; ++i) ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i]));
    }
    EXPECT_LT(m->gain, 0.5f);  // and protects again
  }
}

}  // namespace
