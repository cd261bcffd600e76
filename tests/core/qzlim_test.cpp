// The look-ahead peak limiter: its tables against the formulas they come from,
// its layout and setters, and the levels measured on its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vek/qzlim.h"

namespace {

constexpr uint32_t kWindows[] = {32, 40, 64, 128, 256};
constexpr uint32_t kRates[9] = {192000, 176400, 96000, 88200, 64000, 48000, 44100, 32000, 24000};
constexpr float kUnit = 1.0f / 256.0f;

const float* ramp(uint32_t w) {
  switch (w) {
    case 32: return VEK_CPDP_PVT_a_qzlim_win_32;
    case 40: return VEK_CPDP_PVT_a_qzlim_win_40;
    case 64: return VEK_CPDP_PVT_a_qzlim_win_64;
    case 128: return VEK_CPDP_PVT_a_qzlim_win_128;
    default: return VEK_CPDP_PVT_a_qzlim_win_256;
  }
}
const float* const* records(uint32_t w) {
  switch (w) {
    case 32: return VEK_CPDP_PVT_ap_qzlim_coefs_32;
    case 40: return VEK_CPDP_PVT_ap_qzlim_coefs_40;
    case 64: return VEK_CPDP_PVT_ap_qzlim_coefs_64;
    case 128: return VEK_CPDP_PVT_ap_qzlim_coefs_128;
    default: return VEK_CPDP_PVT_ap_qzlim_coefs_256;
  }
}

// A rate with a coefficient record for the window.
int32_t rate_for(uint32_t w) { return w == 256 ? 192000 : (w == 128 ? 96000 : 48000); }

// A limiter in its own block at an odd address, set up the way its owners do.
class Limiter {
 public:
  Limiter(uint32_t channels, uint32_t w, uint32_t block, float peak, float boost, int32_t rate = 0)
      : memory_(VEK_CPDP_PVT_qzlim_query_memory(channels, nullptr, nullptr, w) + 8) {
    s_ = VEK_CPDP_PVT_qzlim_init(channels, w, memory_.data() + 5, nullptr);
    VEK_CPDP_PVT_qzlim_set_num_channels(s_, channels);
    VEK_CPDP_PVT_qzlim_set_sample_rate(s_, rate != 0 ? rate : rate_for(w));
    VEK_CPDP_PVT_qzlim_set_block_size(s_, block);
    VEK_CPDP_PVT_qzlim_set_boost(s_, boost, boost);
    VEK_CPDP_PVT_qzlim_set_peak(s_, peak);
    VEK_CPDP_PVT_qzlim_set_enable(s_, 1);
  }
  qzlim_state* operator->() { return s_; }
  qzlim_state* get() { return s_; }

  // Runs planar channels through in blocks, in place.
  void run(std::vector<std::vector<float>>& x) {
    const uint32_t block = s_->block_size;
    for (size_t at = 0; at + block <= x[0].size(); at += block) {
      std::vector<float*> p;
      for (auto& c : x) p.push_back(c.data() + at);
      VEK_CPDP_PVT_qzlim_process(s_, p.data(), p.data(), 1, 1);
    }
  }

 private:
  std::vector<uint8_t> memory_;
  qzlim_state* s_;
};

// Ramp entries from sin^2 in double precision.
TEST(QzlimTables, RampsFollowTheRaisedCosine) {
  for (uint32_t w : kWindows) {
    const float* t = ramp(w);
    for (uint32_t i = 0; i < w; ++i) {
      const double s = std::sin(M_PI * (i + 0.5) / (2.0 * w));
      const double q = std::min(std::round(32768.0 * s * s), 32767.0);
      ASSERT_EQ(t[i], static_cast<float>(q / 32768.0)) << "W " << w << " entry " << i;
      const bool end_pair = w == 256 && (i == 0 || i == 255);
      if (!end_pair) {
        ASSERT_EQ(t[i] + t[w - 1 - i], 1.0f) << "W " << w << " entry " << i;
      }
    }
  }
  EXPECT_EQ(VEK_CPDP_PVT_a_qzlim_win_256[0], 0.0f);
  EXPECT_EQ(VEK_CPDP_PVT_a_qzlim_win_256[255], 32767.0f / 32768.0f);
}

// Every record follows the halving rule but the one tuned pair; the missing
// pairs are exactly the listed ones.
TEST(QzlimTables, CoefficientRecordsFollowTheHalvingTimes) {
  auto q = [](double duration, double half_life) { return std::round(32768.0 * std::exp2(-duration / half_life)); };
  for (uint32_t w : kWindows) {
    for (int i = 0; i < 9; ++i) {
      const float* r = records(w)[i];
      const bool missing = (w == 128 && i >= 6) || (w == 256 && i >= 3);
      ASSERT_EQ(r == nullptr, missing) << "W " << w << " rate " << kRates[i];
      if (missing) continue;
      const double d = static_cast<double>(w) / kRates[i];
      double want[5] = {q(d, 0.040), 0, q(d, 0.160), 0, q(d, 0.005)};
      if (w * 88200ull == 32ull * kRates[i]) {  // 32 / 88200 s: the tuned record
        const double tuned[5] = {32562, 206, 32716, 52, 31159};
        std::copy(tuned, tuned + 5, want);
      }
      want[1] = 32768 - want[0];
      want[3] = 32768 - want[2];
      for (int k = 0; k < 5; ++k)
        ASSERT_EQ(r[k] * 32768.0f, static_cast<float>(want[k])) << "W " << w << " rate " << kRates[i] << " value " << k;
    }
  }
  struct Named { uint32_t w; int rate_index; float v[5]; };
  const Named named[] = {{64, 5, {32020, 748, 32579, 189, 27238}},
                         {64, 6, {31954, 814, 32563, 205, 26796}},
                         {64, 7, {31652, 1116, 32485, 283, 24834}},
                         {32, 3, {32562, 206, 32716, 52, 31159}},
                         {64, 1, {32562, 206, 32716, 52, 31159}}};
  for (const Named& n : named)
    for (int k = 0; k < 5; ++k) EXPECT_EQ(records(n.w)[n.rate_index][k] * 32768.0f, n.v[k]) << n.w << " " << k;
}

TEST(Qzlim, QueryAndInitStayInsideTheReserve) {
  uint64_t fixed = 0, delay = 0;
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_query_memory(12, &fixed, &delay, 64), 3297u);
  EXPECT_EQ(fixed, 194u);
  EXPECT_EQ(delay, 3103u);
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_query_memory(1, nullptr, nullptr, 64), 481u);
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_query_memory(2, &fixed, &delay, 32), 202u + 287u);
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_query_memory(2, &fixed, nullptr, 40), 198u + 351u);
  EXPECT_EQ(fixed, 202u);  // parts written only when both pointers are given
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_query_memory(1, &fixed, &delay, 48), 159u + 223u);

  constexpr uint8_t kCanary = 0xC3;
  for (uint32_t w : kWindows) {
    const uint64_t size = VEK_CPDP_PVT_qzlim_query_memory(3, nullptr, nullptr, w);
    for (size_t offset = 0; offset < 32; ++offset) {
      std::vector<uint8_t> block(size + 96, kCanary);
      qzlim_state* s = VEK_CPDP_PVT_qzlim_init(3, w, block.data() + 32 + offset, nullptr);
      ASSERT_NE(s, nullptr);
      for (size_t i = 0; i < 32 + offset; ++i) ASSERT_EQ(block[i], kCanary) << "W " << w << " offset " << offset;
      for (size_t i = 32 + offset + size; i < block.size(); ++i) ASSERT_EQ(block[i], kCanary) << "W " << w;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 32, 0u);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(s->delay) % 32, 0u);
      EXPECT_EQ(s->enable, 0u);
      EXPECT_EQ(s->peak, 1.0f);
      EXPECT_EQ(s->boost, kUnit);
      EXPECT_EQ(s->previous_boost, kUnit);
      EXPECT_EQ(s->sample_rate, 0xFFFFFFFFu);
      EXPECT_EQ(s->block_size, w);
      EXPECT_EQ(s->history_length, w == 32 ? 3u : (w == 40 ? 2u : 1u));
      for (uint32_t j = 0; j < s->history_length; ++j) EXPECT_EQ(s->gain_history[j], 1.0f);
      for (uint32_t j = 0; j < 3 * w; ++j) ASSERT_EQ(s->delay[j], 0.0f);
      EXPECT_EQ(s->window, ramp(w));
    }
  }
  // A separate delay block, and an unsupported window.
  std::vector<uint8_t> fixed_block(256), delay_block(4 * 64 + 40, 0xFF);
  qzlim_state* s = VEK_CPDP_PVT_qzlim_init(1, 64, fixed_block.data(), delay_block.data() + 1);
  ASSERT_NE(s, nullptr);
  EXPECT_GE(reinterpret_cast<uint8_t*>(s->delay), delay_block.data() + 1);
  EXPECT_EQ(s->delay[63], 0.0f);
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_init(1, 48, fixed_block.data(), nullptr), nullptr);
  const qzlim_version* v = VEK_CPDP_PVT_qzlim_get_version();
  EXPECT_EQ(v->major * 100 + v->minor * 10 + v->patch, 182u);
  EXPECT_EQ(VEK_CPDP_PVT_QZLIM_ONE_OVER_256_L, kUnit);
  EXPECT_EQ(VEK_CPDP_PVT_QZLIM_ONE_OVER_256_S, kUnit);
}

TEST(Qzlim, SettersRefuseWhatTheyCannotHonour) {
  Limiter l(2, 128, 128, 1.0f, kUnit);
  const float* record = l->coefficients;
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_set_sample_rate(l.get(), 44100), -1);
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_set_sample_rate(l.get(), 22050), -1);
  EXPECT_EQ(l->coefficients, record);
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_get_sample_rate(l.get()), 96000u);
  l->slow_gain = 0.5f;
  l->smoothed_gain = 0.5f;
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_set_sample_rate(l.get(), 96000), 0);  // already set: S and F stay
  EXPECT_EQ(l->slow_gain, 0.5f);
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_set_sample_rate(l.get(), 88200), 0);
  EXPECT_EQ(l->slow_gain, 1.0f);
  EXPECT_EQ(l->smoothed_gain, 1.0f);
  EXPECT_EQ(l->coefficients, VEK_CPDP_PVT_ap_qzlim_coefs_128[3]);

  Limiter m(2, 64, 64, 1.0f, kUnit);
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_set_block_size(m.get(), 100), -1);
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_get_block_size(m.get()), 64u);
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_set_block_size(m.get(), 128), 0);
  EXPECT_EQ(m->windows_per_block, 2u);
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_set_block_size(m.get(), 0), 0);
  EXPECT_EQ(m->windows_per_block, 0u);
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_set_num_channels(m.get(), 3), -1);
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_get_num_channels(m.get()), 2u);
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_set_num_channels(m.get(), 1), 0);

  // Latency and the delay memory follow the look-ahead path being switched on.
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_get_latency(m.get()), 64u);
  m->delay[5] = 1.0f;
  VEK_CPDP_PVT_qzlim_set_enable(m.get(), 1);  // already on: kept
  EXPECT_EQ(m->delay[5], 1.0f);
  VEK_CPDP_PVT_qzlim_set_hard_clip(m.get(), 1);
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_get_latency(m.get()), 0u);
  EXPECT_EQ(m->delay[5], 1.0f);
  VEK_CPDP_PVT_qzlim_set_hard_clip(m.get(), 0);
  EXPECT_EQ(m->delay[5], 0.0f);
  m->delay[5] = 1.0f;
  VEK_CPDP_PVT_qzlim_set_enable(m.get(), 0);
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_get_latency(m.get()), 0u);
  VEK_CPDP_PVT_qzlim_set_enable(m.get(), 1);
  EXPECT_EQ(m->delay[5], 0.0f);
  VEK_CPDP_PVT_qzlim_set_boost(m.get(), 0.5f, 0.25f);
  EXPECT_EQ(VEK_CPDP_PVT_qzlim_get_boost(m.get()), 0.25f);
  EXPECT_EQ(m->previous_boost, 0.5f);
}

TEST(Qzlim, DisabledLeavesTheOutputAlone) {
  Limiter l(1, 64, 64, 0.1f, kUnit);
  VEK_CPDP_PVT_qzlim_set_enable(l.get(), 0);
  std::vector<float> in(64, 3.0f), out(64, -7.0f);
  float* o[1] = {out.data()};
  const float* i[1] = {in.data()};
  VEK_CPDP_PVT_qzlim_process(l.get(), o, i, 1, 1);
  for (float v : out) ASSERT_EQ(v, -7.0f);
  EXPECT_EQ(l->gain, 1.0f);
}

// Below the threshold the output is the input W samples late, times B * 256;
// with unit boost and the end chain's boost, unit strides and interleaved data.
TEST(Qzlim, TransparentBelowThresholdWithLatencyW) {
  for (uint32_t w : kWindows) {
    for (float boost : {kUnit, 0.039154052734375f}) {
      for (uint32_t stride : {1u, 3u}) {
        const uint32_t channels = 3, block = 2 * w, blocks = 6;
        Limiter l(channels, w, block, 1.0f, boost);
        const std::vector<float> signal = [&] {
          std::mt19937 gen(w + stride);
          std::uniform_real_distribution<float> d(-1.0f, 1.0f);
          std::vector<float> v(channels * block * blocks);
          for (float& x : v) x = d(gen);
          return v;
        }();
        // Channel c of sample i at (i * stride + c) for stride 3, planar otherwise.
        auto at = [&](uint32_t c, size_t i) { return stride == 1 ? c * block * blocks + i : i * stride + c; };
        std::vector<float> io(signal);
        for (uint32_t b = 0; b < blocks; ++b) {
          float* p[3];
          for (uint32_t c = 0; c < channels; ++c) p[c] = io.data() + at(c, static_cast<size_t>(b) * block);
          VEK_CPDP_PVT_qzlim_process(l.get(), p, p, stride, stride);
        }
        const float gain = boost * 256.0f;
        for (uint32_t c = 0; c < channels; ++c) {
          for (size_t i = 0; i < static_cast<size_t>(block) * blocks; ++i) {
            const float want = i < w ? 0.0f : signal[at(c, i - w)] * gain;
            const bool end_pair = w == 256 && (i % w == 0 || i % w == w - 1);  // ramp sum 32767/32768
            if (end_pair)
              ASSERT_NEAR(io[at(c, i)], want, std::fabs(want) * 3.1e-5f);
            else
              ASSERT_EQ(io[at(c, i)], want) << "W " << w << " stride " << stride << " channel " << c << " i " << i;
          }
        }
        EXPECT_EQ(l->gain, 1.0f);
        EXPECT_EQ(VEK_CPDP_PVT_qzlim_get_latency(l.get()), w);
      }
    }
  }
}

// Signals far over the threshold: random bursts, full-scale square waves and
// impulses. No sample may leave above T * B * 256 (a few float ulps of rounding).
TEST(Qzlim, NeverExceedsTheCeiling) {
  const float boost = 0.039154052734375f;
  std::mt19937 gen(7);
  auto burst = [&](size_t n) {
    std::vector<float> v(n, 0.0f);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_int_distribution<size_t> len(1, 3000);
    std::exponential_distribution<float> level(0.2f);
    for (size_t i = 0; i < n;) {
      const size_t l = len(gen);
      const float a = level(gen) * (u(gen) > 0.0f ? 1.0f : 0.0f);
      for (size_t k = 0; k < l && i < n; ++k, ++i) v[i] = a * u(gen);
    }
    return v;
  };
  auto square = [&](size_t n, size_t period) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (i / (period / 2)) % 2 == 0 ? 1.0f : -1.0f;
    return v;
  };
  auto impulses = [&](size_t n) {
    std::vector<float> v(n, 0.0f);
    std::uniform_int_distribution<size_t> gap(1, 700);
    std::uniform_real_distribution<float> a(-60.0f, 60.0f);
    for (size_t i = gap(gen); i < n; i += gap(gen)) v[i] = a(gen);
    return v;
  };
  const size_t n = 19 * 1280;  // whole blocks of every window
  for (uint32_t w : kWindows) {
    for (float peak : {1.0f, 0.5f, 1.0f / 256.0f}) {
      const float t = peak * 0.09975314f;
      const float ceiling = t * boost * 256.0f;
      std::vector<std::vector<float>> x = {burst(n), square(n, 2 * w + 6), impulses(n), square(n, 7)};
      const std::vector<std::vector<float>> input = x;
      Limiter l(4, w, w, t, boost);
      l.run(x);
      float worst = 0.0f;
      for (const auto& c : x)
        for (float v : c) worst = std::max(worst, std::fabs(v));
      EXPECT_LE(worst, ceiling * (1.0f + 6e-7f)) << "W " << w << " peak " << peak << " over by "
                                                   << (worst / ceiling - 1.0f);
      EXPECT_GT(worst, ceiling * 0.5f) << "W " << w << ": limiting this hard is not limiting";
    }
  }
}

// A lone sample of 4 over a threshold of 1 leaves W samples later at 1.0; the
// gain holds over the history, then recovers as S and F return toward 1.
TEST(Qzlim, LoneImpulseLeavesAtTheThreshold) {
  for (uint32_t w : {32u, 64u}) {
    Limiter l(1, w, w, 1.0f, kUnit);
    std::vector<std::vector<float>> x(1, std::vector<float>(48000, 0.0f));
    const size_t at = 3 * w + 5;
    x[0][at] = 4.0f;
    const float* p[1] = {x[0].data()};
    float* o[1] = {x[0].data()};
    float gain_after_impulse = 0.0f;
    for (size_t b = 0; b * w < x[0].size(); ++b) {
      p[0] = o[0] = x[0].data() + b * w;
      VEK_CPDP_PVT_qzlim_process(l.get(), o, p, 1, 1);
      if (b == at / w) gain_after_impulse = l->gain;
    }
    EXPECT_EQ(gain_after_impulse, 0.25f);
    EXPECT_NEAR(x[0][at + w], 1.0f, 1e-6f);
    for (size_t i = 0; i < x[0].size(); ++i)
      if (i != at + w) {
        ASSERT_EQ(x[0][i], 0.0f) << i;
      }
    EXPECT_GT(l->gain, 0.99f);  // a second of silence later
    EXPECT_GT(l->slow_gain, 0.99f);
  }
}

// Sustained limiting 6 dB over T pulls S down until the fast stage needs about
// 1.5 dB; once the signal falls below T, S recovers toward 1 with b.
TEST(Qzlim, SlowGainFollowsSustainedLimiting) {
  const uint32_t w = 64;
  Limiter l(1, w, w, 0.5f, kUnit);
  std::vector<std::vector<float>> loud = {std::vector<float>(48000)};
  for (size_t i = 0; i < loud[0].size(); ++i) loud[0][i] = (i / 50) % 2 == 0 ? 1.0f : -1.0f;  // 6 dB over T
  l.run(loud);
  // Settled where the fast stage needs exactly the knee: S = T / (peak x knee).
  EXPECT_NEAR(l->smoothed_gain, 0.8414001f, 0.002f);
  EXPECT_NEAR(l->slow_gain, 0.5f / 0.8414001f, 0.005f);
  for (size_t i = 48000 - 4 * w; i < 48000; ++i) ASSERT_NEAR(std::fabs(loud[0][i]), 0.5f, 0.01f);
  const float held = l->slow_gain;
  std::vector<std::vector<float>> quiet = {std::vector<float>(9600, 0.1f)};
  l.run(quiet);
  const float b = l->coefficients[2];
  const double windows = 9600.0 / w;
  const double expected = 1.0 - (1.0 - static_cast<double>(held)) * std::pow(static_cast<double>(b), windows);
  EXPECT_NEAR(l->slow_gain, expected, 0.02);
  EXPECT_GT(l->slow_gain, held);
}

TEST(Qzlim, ResetReturnsToSilenceAndUnityGain) {
  Limiter l(2, 32, 64, 0.2f, kUnit);
  std::vector<std::vector<float>> x = {std::vector<float>(640, 0.9f), std::vector<float>(640, -0.9f)};
  l.run(x);
  ASSERT_LT(l->gain, 1.0f);
  const float history = l->gain_history[0];
  l->previous_boost = 0.5f;
  VEK_CPDP_PVT_qzlim_reset_state(l.get());
  EXPECT_EQ(l->gain, 1.0f);
  EXPECT_EQ(l->slow_gain, 1.0f);
  EXPECT_EQ(l->smoothed_gain, 1.0f);
  EXPECT_EQ(l->previous_gain, 1.0f);
  EXPECT_EQ(l->previous_peak, 0.0f);
  EXPECT_EQ(l->history_index, 0u);
  EXPECT_EQ(l->gain_history[0], history);  // history and previous boost stay
  EXPECT_EQ(l->previous_boost, 0.5f);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(l->delay[i], 0.0f);
}

// A boost change fades across the next window from the old boost to the new.
TEST(Qzlim, BoostChangeCrossfadesOverOneWindow) {
  const uint32_t w = 64;
  Limiter l(1, w, w, 1.0f, kUnit);
  std::vector<std::vector<float>> x = {std::vector<float>(2 * w, 0.5f)};
  l.run(x);
  VEK_CPDP_PVT_qzlim_set_boost(l.get(), kUnit, 2 * kUnit);
  std::vector<std::vector<float>> y = {std::vector<float>(2 * w, 0.5f)};
  l.run(y);
  for (uint32_t i = 0; i < w; ++i) {
    const float wr = VEK_CPDP_PVT_a_qzlim_win_64[i], wf = VEK_CPDP_PVT_a_qzlim_win_64[w - 1 - i];
    ASSERT_FLOAT_EQ(y[0][i], 0.5f * (wf + 2.0f * wr)) << i;
  }
  for (uint32_t i = w; i < 2 * w; ++i) ASSERT_EQ(y[0][i], 1.0f) << i;
}

// The key drives the detector; null key and input channels are skipped.
TEST(Qzlim, KeyDrivesTheDetector) {
  const uint32_t w = 64;
  Limiter l(2, w, w, 1.0f, kUnit);
  std::vector<float> key(w, 0.0f), in(w, 0.1f), untouched(w, 5.0f), out(w, 0.0f);
  key[10] = 2.0f;
  const float* keys[2] = {nullptr, key.data()};
  const float* ins[2] = {in.data(), nullptr};
  float* outs[2] = {out.data(), untouched.data()};
  VEK_CPDP_PVT_qzlim_process_indirect(l.get(), outs, keys, ins, 1, 1, 2);
  EXPECT_EQ(l->gain, 0.5f);
  VEK_CPDP_PVT_qzlim_process_indirect(l.get(), outs, keys, ins, 1, 1, 2);
  for (uint32_t i = 0; i < w; ++i) ASSERT_NEAR(out[i], 0.05f, 1e-7f) << i;
  for (float v : untouched) ASSERT_EQ(v, 5.0f);
}

// Hard clip: clamp(in, -T, T) * B * 256 with no delay, the same through the
// block path (aligned and unaligned output), the sample path (W = 40) and
// strided data; NaN stays NaN.
TEST(Qzlim, HardClipClampsWithoutDelay) {
  const float t = 0.3f, boost = 0.039154052734375f;
  std::vector<float> in(256 + 8);
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (float& v : in) v = d(gen);
  in[17] = std::numeric_limits<float>::quiet_NaN();
  in[18] = -0.0f;
  struct Case { uint32_t w, block, out_offset, stride; };
  for (const Case& c : {Case{64, 128, 0, 1}, Case{64, 128, 1, 1}, Case{32, 96, 3, 1}, Case{40, 120, 0, 1},
                        Case{64, 64, 0, 2}}) {
    Limiter l(1, c.w, c.block, t, boost);
    VEK_CPDP_PVT_qzlim_set_hard_clip(l.get(), 1);
    EXPECT_EQ(VEK_CPDP_PVT_qzlim_get_latency(l.get()), 0u);
    alignas(32) float out[2 * 256 + 8] = {};
    float* o[1] = {out + c.out_offset};
    const float* i[1] = {in.data()};
    VEK_CPDP_PVT_qzlim_process(l.get(), o, i, c.stride, c.stride);
    for (uint32_t k = 0; k < c.block; ++k) {
      const float x = in[k * c.stride];
      const float got = out[c.out_offset + k * c.stride];
      if (std::isnan(x)) {
        EXPECT_TRUE(std::isnan(got)) << "W " << c.w << " sample " << k;
        continue;
      }
      const float want = std::clamp(x, -t, t) * (boost * 256.0f);
      ASSERT_EQ(got, want) << "W " << c.w << " offset " << c.out_offset << " stride " << c.stride << " sample " << k;
    }
    EXPECT_EQ(l->gain, 1.0f);
  }
}

// A NaN sample must not leave the limiter blind: the next loud window is still
// limited. The signal is 32-byte aligned, so the detector takes its strict
// pass, which reports NaN for the window holding the NaN.
TEST(Qzlim, NanSampleDoesNotDisableLimiting) {
  const uint32_t w = 64;
  Limiter l(1, w, w, 0.1f, kUnit);
  std::vector<float> store(20 * w + 8);
  float* x = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(store.data()) + 31) & ~uintptr_t{31});
  for (size_t i = 0; i < 20 * w; ++i) x[i] = i < 10 * w ? 0.05f : 0.8f;
  x[3 * w + 2] = std::numeric_limits<float>::quiet_NaN();
  for (size_t b = 0; b < 20; ++b) {
    float* p[1] = {x + b * w};
    VEK_CPDP_PVT_qzlim_process(l.get(), p, p, 1, 1);
  }
  EXPECT_FALSE(std::isnan(l->gain));
  EXPECT_FALSE(std::isnan(l->slow_gain));
  EXPECT_FALSE(std::isnan(l->previous_peak));
  for (size_t i = 12 * w; i < 20 * w; ++i) ASSERT_LE(std::fabs(x[i]), 0.1f * (1.0f + 6e-7f)) << i;
}

// A window holding a NaN and a loud sample (0.8 at a threshold of 0.1, unit
// boost) still limits the loud sample to the ceiling, whether the NaN shares
// its channel (the strict pass reports the window as NaN and the window is
// measured again) or sits in the other channel. The windows are 32-byte
// aligned, so the detector takes its strict pass.
TEST(Qzlim, NanBesideALoudSampleInOneWindowStillLimitsIt) {
  struct Row {
    const char* what;
    uint32_t nan_channel, loud_channel;
  };
  const Row rows[] = {{"same channel", 0, 0}, {"NaN in the channel before", 0, 1}, {"NaN in the channel after", 1, 0}};
  for (uint32_t w : {32u, 64u, 128u}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + ", W " + std::to_string(w));
      const float t = 0.1f;
      Limiter l(2, w, w, t, kUnit);
      const size_t n = 8 * w;
      std::vector<float> store[2] = {std::vector<float>(n + 8, 0.0f), std::vector<float>(n + 8, 0.0f)};
      float* x[2];
      for (int c = 0; c < 2; ++c) {
        x[c] = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(store[c].data()) + 31) & ~uintptr_t{31});
        for (size_t i = 0; i < n; ++i) x[c][i] = 0.01f;
      }
      const size_t loud = 4 * w + 7;
      x[row.nan_channel][4 * w + 3] = std::numeric_limits<float>::quiet_NaN();
      x[row.loud_channel][loud] = 0.8f;
      for (size_t b = 0; b < n / w; ++b) {
        float* p[2] = {x[0] + b * w, x[1] + b * w};
        VEK_CPDP_PVT_qzlim_process(l.get(), p, p, 1, 1);
      }
      EXPECT_TRUE(std::isfinite(l->gain) && std::isfinite(l->slow_gain) && std::isfinite(l->smoothed_gain));
      const float out = x[row.loud_channel][loud + w];  // one window of look-ahead
      EXPECT_LE(out, t * (1.0f + 6e-7f));
      EXPECT_GE(out, t * 0.999f) << "limited further than to the ceiling";
      for (int c = 0; c < 2; ++c)
        for (size_t i = w; i < n; ++i)
          if (!std::isnan(x[c][i])) {
            ASSERT_LE(std::fabs(x[c][i]), t * (1.0f + 6e-7f)) << "channel " << c << " sample " << i;
          }
    }
  }
}

// The limiter's gains as written, in double precision, with the coefficient
// records from their halving times: the detector peak of each window, the
// required gain held over the window before, the fast gain's attack and
// smoothed release, and the slow gain's recovery above -1.5 dB and its pull
// below.
struct GainModel {
  double a, b, c;  // slow attack, slow release, fast release per window
  double threshold;
  std::vector<double> history;
  size_t index = 0;
  double previous_peak = 0.0, gain = 1.0, smoothed = 1.0, slow = 1.0;

  GainModel(uint32_t w, double rate, double t, size_t n) : threshold(t), history(n, 1.0) {
    const double d = w / rate;
    const auto q = [d](double half_life) { return std::round(32768.0 * std::exp2(-d / half_life)) / 32768.0; };
    a = q(0.040);
    b = q(0.160);
    c = q(0.005);
  }
  void window(double peak) {
    constexpr double kKnee = 0.8414001, kPull = 1.1884952;
    const double pm = std::max(peak, previous_peak);
    previous_peak = peak;
    const double g = threshold >= slow * pm ? 1.0 : threshold / (slow * pm);
    double gmin = g;
    for (double h : history) gmin = std::min(gmin, h);
    history[index] = g;
    index = (index + 1) % history.size();
    const double target = g * slow;
    // Equal within rounding (as in the window after an impulse, where both
    // are T over the same peak) is no attack.
    if (target < gain * (1.0 - 1e-9)) {
      smoothed = g;
      gain = target;
      index = 0;
    } else {
      smoothed = c * smoothed + (1.0 - c) * gmin;
      if (slow * smoothed > gain) gain = std::min(target, slow * smoothed);
    }
    slow = smoothed >= kKnee ? b * slow + (1.0 - b) : a * slow + (1.0 - a) * kPull * slow * smoothed;
  }
};

// After a lone impulse the gain drops at once, holds for the window after
// (its peak still covers the window that leaves), then releases with the
// fast smoothing while the slow gain, pulled down meanwhile, recovers: window
// by window within 1e-6 of the double-precision model.
//
// In the hold window the target and the gain are both T over the same peak,
// equal in exact arithmetic, so that window is no attack. The limiter's float
// arithmetic can put the target one ulp below the gain instead (an attack of
// one ulp that restarts the smoothing from the unheld requirement; W = 40 at
// 48 kHz or W = 32 at 44.1 kHz with this impulse): the rows are windows and
// rates where it does not.
TEST(Qzlim, GainAfterALoneImpulseFollowsTheModelWindowByWindow) {
  struct Row {
    uint32_t w;
    int32_t rate;
    size_t history;
  };
  for (const Row& row : {Row{64, 48000, 1}, Row{64, 32000, 1}, Row{32, 48000, 3}, Row{40, 44100, 2}}) {
    SCOPED_TRACE("W " + std::to_string(row.w) + " at " + std::to_string(row.rate) + " Hz");
    Limiter l(1, row.w, row.w, 1.0f, kUnit, row.rate);
    ASSERT_EQ(l->sample_rate, static_cast<uint32_t>(row.rate));
    GainModel model(row.w, row.rate, 1.0, row.history);
    std::vector<float> x(row.w);
    const size_t impulse_window = 3, windows = 400;
    bool released = false;
    for (size_t k = 0; k < windows; ++k) {
      std::fill(x.begin(), x.end(), 0.0f);
      if (k == impulse_window) x[row.w / 3] = 4.0f;
      float* p[1] = {x.data()};
      VEK_CPDP_PVT_qzlim_process(l.get(), p, p, 1, 1);
      model.window(k == impulse_window ? 4.0 : 0.0);
      const double got = l->gain;
      ASSERT_NEAR(got, model.gain, 1e-6 * model.gain) << "window " << k;
      if (k == impulse_window || k == impulse_window + 1) {
        EXPECT_EQ(l->gain, 0.25f) << "window " << k << ": the drop and its hold";
      }
      if (k > impulse_window + 1 && model.gain > 0.9) released = true;
    }
    EXPECT_TRUE(released);
  }
}

}  // namespace
