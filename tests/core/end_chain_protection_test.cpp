// The end chain's output protection on synthesized blocks: limiter routing with
// the woofer rule, the readings, the hearing protection hook, the resets of
// clear, and the public setters committed by update_control.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core_state.h"
#include "core_test_support.h"
#include "fast_math.h"
#include "output/end_chain_protection.h"
#include "params.h"

namespace {

using vek::core::end_chain_hearing_protection;
using vek::core::end_chain_limit;
using vek::core::end_chain_woofer_routed;

constexpr float kBoostGain = 10.0234375f;
constexpr float kCeiling = 0.09975314f * kBoostGain;  // x peak

// An end chain in its own block, and one block of planar output.
class Chain {
 public:
  Chain(uint64_t rate, uint32_t channels)
      : rate_(VEK_CPDP_PVT_vek_cpdp_coefs_find(rate, 1)),
        memory_(VEK_CPDP_PVT_vek_cpdp_end_chain_query_memory(rate_, channels) + 16),
        samples_(rate_->samples_per_block),
        store_(12, std::vector<float>(samples_)) {
    ec_ = VEK_CPDP_PVT_vek_cpdp_end_chain_init(memory_.data() + 1, channels, rate_);
    for (uint32_t c = 0; c < 12; ++c) pointers_[c] = store_[c].data();
    out_ = {channels, samples_, pointers_, 12, samples_};
  }
  vek_cpdp_end_chain_state* operator->() { return ec_; }
  vek_cpdp_end_chain_state* get() { return ec_; }
  vek_cpdp_planar_buffer* out() { return &out_; }
  std::vector<float>& channel(uint32_t c) { return store_[c]; }
  uint32_t samples() const { return samples_; }
  // A block as the synthesis would leave it: channel count n, then limit.
  void limit(uint32_t n, uint32_t woofer_on, uint32_t woofer_channel, float peak) {
    ec_->current_channels = n;
    out_.channels = n;
    end_chain_limit(ec_, &out_, woofer_on, woofer_channel, peak);
  }

 private:
  const vek_cpdp_rate_config* rate_;
  std::vector<uint8_t> memory_;
  uint32_t samples_;
  std::vector<std::vector<float>> store_;
  float* pointers_[12];
  vek_cpdp_planar_buffer out_;
  vek_cpdp_end_chain_state* ec_;
};

TEST(EndChainProtection, WooferIsRoutedOnlyWhenOnAndAmongTheChannels) {
  struct Row { uint32_t on, channel, n, routed; };
  const Row rows[] = {{0, 3, 6, 0}, {1, 3, 6, 1}, {7, 0, 2, 1}, {1, 5, 6, 1}, {1, 6, 6, 0}, {1, 11, 2, 0},
                      {1, 0xFFFFFFFFu, 12, 0}, {0, 20, 2, 0}};
  for (const Row& r : rows)
    EXPECT_EQ(end_chain_woofer_routed(r.on, r.channel, r.n), r.routed) << r.on << " " << r.channel << " " << r.n;
}

TEST(EndChainProtection, InitBuildsBothLimitersAndTheHearingProtection) {
  for (uint64_t rate : {32000ull, 44100ull, 48000ull, 96000ull, 176400ull}) {
    Chain chain(rate, 12);
    const uint32_t m = chain->bands;
    for (qzlim_state* l : {chain->main_limiter, chain->woofer_limiter}) {
      ASSERT_NE(l, nullptr) << rate;
      EXPECT_EQ(l->enable, 1u);
      EXPECT_EQ(l->window_length, m);
      EXPECT_EQ(l->block_size, m);
      EXPECT_EQ(l->sample_rate, rate);
      EXPECT_NE(l->coefficients, nullptr);
      EXPECT_EQ(l->boost, 0.039154052734375f);
      EXPECT_EQ(l->previous_boost, 0.039154052734375f);
      EXPECT_EQ(l->peak, 0.09975314f);
    }
    EXPECT_EQ(chain->main_limiter->max_channels, 12u);
    EXPECT_EQ(chain->woofer_limiter->max_channels, 1u);
    ASSERT_NE(chain->hearing_protection, nullptr);
    EXPECT_EQ(chain->hearing_protection->enable, 0u);
    EXPECT_EQ(chain->hearing_protection->block_length, chain->samples_per_block);
    EXPECT_EQ(chain->hearing_protection->linear_target, 0.25f);  // the stored target 0.0 at shift 2
    EXPECT_EQ(chain->main_limiter_gain, 0.0f);
  }
}

// Below the threshold: the input W samples late times the boost, both readings
// exactly 0.0; with the woofer on channel 3 of 6 the main limiter takes the
// other five.
TEST(EndChainProtection, BelowThresholdEveryChannelLeavesBoostedAndLate) {
  Chain chain(48000, 6);
  const uint32_t m = chain->bands, n = chain.samples();
  std::vector<std::vector<float>> sent;
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> d(-0.09f, 0.09f);
  for (int block = 0; block < 3; ++block) {
    std::vector<std::vector<float>> in(6, std::vector<float>(n));
    for (uint32_t c = 0; c < 6; ++c) {
      for (float& v : in[c]) v = d(gen);
      chain.channel(c) = in[c];
    }
    chain.limit(6, 1, 3, 1.0f);
    EXPECT_EQ(chain->main_limiter->channels, 5u);
    EXPECT_EQ(chain->woofer_limiter->channels, 1u);
    EXPECT_EQ(chain->main_limiter_gain, 0.0f);
    EXPECT_EQ(chain->woofer_limiter_gain, 0.0f);
    if (block > 0) {
      for (uint32_t c = 0; c < 6; ++c)
        for (uint32_t i = m; i < n; ++i)
          ASSERT_EQ(chain.channel(c)[i], in[c][i - m] * kBoostGain) << "block " << block << " channel " << c;
    }
  }
}

// The mended woofer rule: with the woofer on and its channel not below the
// channel count, every channel stays with the main limiter, so none leaves
// unlimited or without the boost.
TEST(EndChainProtection, WooferChannelBeyondTheChannelsKeepsEveryChannelLimited) {
  Chain chain(48000, 6);
  const uint32_t n = chain.samples();
  for (int block = 0; block < 4; ++block) {
    for (uint32_t c = 0; c < 6; ++c)
      for (uint32_t i = 0; i < n; ++i) chain.channel(c)[i] = (i / 20) % 2 == 0 ? 3.0f : -3.0f;
    chain.limit(6, 1, 6, 1.0f);
    EXPECT_EQ(chain->main_limiter->channels, 6u);
    EXPECT_EQ(chain->woofer_limiter->channels, 0u);
    EXPECT_EQ(chain->woofer_limiter_gain, 0.0f);
    if (block < 2) continue;
    for (uint32_t c = 0; c < 6; ++c) {
      const auto [lo, hi] = std::minmax_element(chain.channel(c).begin(), chain.channel(c).end());
      EXPECT_LE(std::max(*hi, -*lo), kCeiling * (1.0f + 6e-7f)) << "channel " << c;
      EXPECT_GT(std::max(*hi, -*lo), 0.9f * kCeiling) << "channel " << c << " left out of the limiter";
    }
  }
  EXPECT_LT(chain->main_limiter_gain, -0.2f);  // 3 over a threshold of 0.1: about -30 dB
}

// Limiting shows in the readings of the limiter that did it; a change of the
// woofer channel resets both limiters and both readings.
TEST(EndChainProtection, ReadingsFollowTheLimiterThatLimited) {
  Chain chain(48000, 6);
  const uint32_t n = chain.samples();
  auto fill = [&](uint32_t loud_channel) {
    for (uint32_t c = 0; c < 6; ++c)
      for (uint32_t i = 0; i < n; ++i) chain.channel(c)[i] = c == loud_channel ? 0.5f : 0.01f;
  };
  fill(3);
  chain.limit(6, 1, 3, 1.0f);
  EXPECT_EQ(chain->main_limiter_gain, 0.0f);
  EXPECT_LT(chain->woofer_limiter_gain, -0.09f);  // 0.5 over 0.1: -14 dB = -0.107
  EXPECT_GT(chain->woofer_limiter_gain, -0.12f);
  fill(3);
  chain.limit(6, 1, 2, 1.0f);  // now channel 3 is a main channel
  EXPECT_EQ(chain->woofer_channel, 2u);
  EXPECT_LT(chain->main_limiter_gain, -0.09f);
  EXPECT_EQ(chain->woofer_limiter_gain, 0.0f);
  // The floor of the readings.
  for (uint32_t c = 0; c < 6; ++c) std::fill(chain.channel(c).begin(), chain.channel(c).end(), 1e9f);
  chain.limit(6, 1, 2, 1.0f);
  EXPECT_NEAR(chain->main_limiter_gain, -1.0002279f, 2e-7f);
  EXPECT_NEAR(chain->woofer_limiter_gain, -1.0002279f, 2e-7f);

  VEK_CPDP_PVT_qzlim_clear(chain.get());
  EXPECT_EQ(chain->main_limiter_gain, 0.0f);
  EXPECT_EQ(chain->woofer_limiter_gain, 0.0f);
  for (qzlim_state* l : {chain->main_limiter, chain->woofer_limiter}) {
    EXPECT_EQ(l->gain, 1.0f);
    EXPECT_EQ(l->slow_gain, 1.0f);
    EXPECT_EQ(l->previous_peak, 0.0f);
    EXPECT_EQ(l->delay[0], 0.0f);
  }
}

// Random bursts on 12 channels at every core rate: nothing leaves above
// peak x 0.09975314 x 10.0234375.
TEST(EndChainProtection, NeverExceedsTheCeilingAtAnyRate) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::exponential_distribution<float> level(0.5f);
  for (uint64_t rate : {32000ull, 48000ull, 88200ull, 192000ull}) {
    for (float peak : {1.0f, 0.25f}) {
      Chain chain(rate, 12);
      float worst = 0.0f;
      for (int block = 0; block < 40; ++block) {
        for (uint32_t c = 0; c < 12; ++c) {
          const float a = level(gen);
          for (float& v : chain.channel(c)) v = a * u(gen);
        }
        chain.limit(12, block < 20 ? 1 : 0, 3, peak);
        for (uint32_t c = 0; c < 12; ++c)
          for (float v : chain.channel(c)) worst = std::max(worst, std::fabs(v));
      }
      EXPECT_LE(worst, peak * kCeiling * (1.0f + 6e-7f)) << rate << " Hz, peak " << peak;
    }
  }
}

// Stereo runs the hearing protection once per block; six channels only bring
// the enable over.
TEST(EndChainProtection, HearingProtectionRunsOnStereoOnly) {
  Chain chain(48000, 6);
  const vek_cpdp_hearing_protection_settings on = {1, 1, -20.0f / 130.0f, 200, 200};
  hearing_protection_state* hp = chain->hearing_protection;
  for (uint32_t c = 0; c < 6; ++c) std::fill(chain.channel(c).begin(), chain.channel(c).end(), 0.5f);
  chain->current_channels = 6;
  chain.out()->channels = 6;
  end_chain_hearing_protection(chain.get(), &on, chain.out());
  EXPECT_EQ(hp->enable, 1u);
  EXPECT_EQ(hp->window, 30u);  // not brought over
  EXPECT_EQ(hp->block_counter, 0u);
  for (float v : chain.channel(0)) ASSERT_EQ(v, 0.5f);

  chain->current_channels = 2;
  chain.out()->channels = 2;
  end_chain_hearing_protection(chain.get(), &on, chain.out());
  EXPECT_EQ(hp->window, 1u);
  EXPECT_EQ(hp->attack_time, 200u);
  EXPECT_EQ(hp->release_time, 200u);
  EXPECT_EQ(hp->target, -20.0f / 130.0f);
  EXPECT_EQ(hp->slot_count, 9u);  // reset with the new window
  EXPECT_EQ(hp->block_counter, 1u);
  end_chain_hearing_protection(chain.get(), &on, chain.out());
  EXPECT_EQ(hp->block_counter, 2u);  // nothing changed: no reset

  const vek_cpdp_hearing_protection_settings off = {0, 1, -20.0f / 130.0f, 200, 200};
  end_chain_hearing_protection(chain.get(), &off, chain.out());
  EXPECT_EQ(hp->enable, 0u);
  EXPECT_EQ(hp->block_counter, 2u);

  hp->gain = 0.5f;
  VEK_CPDP_PVT_hearing_protection_clear(chain.get());
  EXPECT_EQ(hp->gain, 1.0f);
  EXPECT_EQ(hp->block_counter, 0u);
  EXPECT_EQ(hp->first_slot, -1);
}

// A core opened for 48 kHz (variant 1), set through the public setters and
// committed by update_control, then its end chain's stereo output run through
// the hearing protection and the limiter: the synthesis-level RMS settles at
// about 0.0998 x 10^(t/20) and nothing exceeds the ceiling.
TEST(EndChainProtection, SettersThroughUpdateControlReachTheTargetRms) {
  const vek_cpdp_init_info info = vek::test::make_info(48000, 1, 1, 0, true, 2);
  std::vector<uint8_t> memory(vek_cpdp_query_memory(&info) + 8);
  vek_cpdp_state* s = vek_cpdp_init(&info, memory.data() + 5);
  ASSERT_NE(s, nullptr);
  // 0 dB first: the default target, which the chain must already hold at its
  // own level shift.
  for (double target_db : {0.0, -6.0}) {
    EXPECT_EQ(vek_cpdp_hearing_protection_enable_set(s, 3), 0);
    EXPECT_EQ(vek_cpdp_hearing_protection_rms_averaging_time_win_len_set(s, 1), 0);
    EXPECT_EQ(vek_cpdp_hearing_protection_rms_attenuation_target_set(s, static_cast<int32_t>(target_db * 16)), 0);
    EXPECT_EQ(vek_cpdp_hearing_protection_attenuation_attack_time_set(s, 200), 0);
    EXPECT_EQ(vek_cpdp_hearing_protection_attenuation_release_time_set(s, 100), 0);  // clamped to 200
    EXPECT_EQ(vek_cpdp_peak_limiter_peak_set(s, 256), 0);
    pthread_mutex_lock(&s->mutex);
    update_control(s);
    pthread_mutex_unlock(&s->mutex);
    const vek_cpdp_hearing_protection_settings& e = s->hearing.effective;
    EXPECT_EQ(e.enable, 1u);
    EXPECT_EQ(e.window, 1u);
    EXPECT_EQ(e.release, 200u);
    EXPECT_EQ(e.target, static_cast<float>(target_db * 16) * vek::core::kNormLogPerStep);
    EXPECT_EQ(s->peak_eff, 1.0f);

    vek_cpdp_end_chain_state* ec = s->end_chain;
    std::vector<float> left(256), right(256);
    float* channels[2] = {left.data(), right.data()};
    vek_cpdp_planar_buffer out = {2, 256, channels, 2, 256};
    ec->current_channels = 2;
    double energy = 0;
    float worst = 0.0f;
    for (int block = 0; block < 750; ++block) {  // 4 seconds
      for (uint32_t i = 0; i < 256; ++i) {
        left[i] = 0.6f * static_cast<float>(std::sin(2.0 * M_PI * i / 32.0));
        right[i] = 0.6f * static_cast<float>(std::cos(2.0 * M_PI * i / 32.0));
      }
      end_chain_hearing_protection(ec, &s->hearing.effective, &out);
      if (block >= 700) {
        for (uint32_t i = 0; i < 256; ++i)
          energy += double(left[i]) * double(left[i]) + double(right[i]) * double(right[i]);
      }
      end_chain_limit(ec, &out, 0, 0, s->peak_eff);
      for (uint32_t i = 0; i < 256; ++i) worst = std::max({worst, std::fabs(left[i]), std::fabs(right[i])});
    }
    const double level = std::sqrt(energy / (2.0 * 50 * 256));
    EXPECT_NEAR(level / (0.0998 * std::pow(10.0, target_db / 20.0)), 1.0, 0.01) << target_db << " dB";
    EXPECT_LE(worst, kCeiling * (1.0f + 6e-7f));
    EXPECT_EQ(ec->hearing_protection->enable, 1u);
  }
  vek_cpdp_shutdown(s);
}

// Clamps of the public setters, and params_changed raised only by a change.
TEST(EndChainProtection, SettersClampAndRaiseOnlyOnChange) {
  const vek_cpdp_init_info info = vek::test::make_info(48000, 1, 1, 0, true, 2);
  std::vector<uint8_t> memory(vek_cpdp_query_memory(&info));
  vek_cpdp_state* s = vek_cpdp_init(&info, memory.data());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->params_changed, 0u);
  struct Row { int32_t (*set)(vek_cpdp_state*, int32_t); int32_t value; float stored; };
  auto hp = [&]() -> vek_cpdp_hearing_protection_settings& { return s->hearing.requested; };
  const Row rows[] = {
      {vek_cpdp_peak_limiter_peak_set, 0, 1.0f / 256.0f},
      {vek_cpdp_peak_limiter_peak_set, 1000, 1.0f},
      {vek_cpdp_peak_limiter_peak_set, 128, 0.5f},
      {vek_cpdp_hearing_protection_rms_attenuation_target_set, 100, 0.0f},
      {vek_cpdp_hearing_protection_rms_attenuation_target_set, -5000, -0.61538464f},
      {vek_cpdp_hearing_protection_rms_averaging_time_win_len_set, 0, 1.0f},
      {vek_cpdp_hearing_protection_rms_averaging_time_win_len_set, 99, 30.0f},
      {vek_cpdp_hearing_protection_attenuation_attack_time_set, -3, 200.0f},
      {vek_cpdp_hearing_protection_attenuation_release_time_set, 1000000, 6000.0f},
      {vek_cpdp_hearing_protection_enable_set, -7, 1.0f},
  };
  for (const Row& r : rows) {
    s->params_changed = 0;
    s->hearing.dirty = 0;
    const bool is_peak = r.set == vek_cpdp_peak_limiter_peak_set;
    auto stored = [&]() -> float {
      if (is_peak) return s->peak_req;
      if (r.set == vek_cpdp_hearing_protection_rms_attenuation_target_set) return hp().target;
      uint32_t v = hp().enable;
      if (r.set == vek_cpdp_hearing_protection_rms_averaging_time_win_len_set) v = hp().window;
      if (r.set == vek_cpdp_hearing_protection_attenuation_attack_time_set) v = hp().attack;
      if (r.set == vek_cpdp_hearing_protection_attenuation_release_time_set) v = hp().release;
      return static_cast<float>(v);
    };
    const bool changes = stored() != r.stored;
    EXPECT_EQ(r.set(s, r.value), 0);
    EXPECT_EQ(stored(), r.stored) << r.value;
    EXPECT_EQ(s->params_changed, changes ? 1u : 0u) << r.value;
    EXPECT_EQ(s->hearing.dirty, changes && !is_peak ? 1u : 0u) << r.value;
    s->params_changed = 0;
    r.set(s, r.value);  // the same value again changes nothing
    EXPECT_EQ(s->params_changed, 0u) << r.value;
  }
  vek_cpdp_shutdown(s);
}

}  // namespace
