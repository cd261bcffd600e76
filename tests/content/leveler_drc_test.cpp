// The leveler's DRC: its curve, noise gate and clamp against double-precision
// evaluations, its smoothing steps, its convergence to the clamped curve, its
// reset and its memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "leveler_fixtures.h"
#include "vek/leveler_drc.h"
#include "vek/level_math.h"

namespace {

using vek::test::CanaryBlock;
using vek::test::SoneRecord;

// A continuous profile from a cut threshold a, cut knee width c, cut slope s
// and the mirrored boost side, in double precision.
vek_cpdp_drc_profile make_profile(double a, double c, double s, double a_boost, double c_boost, double s_boost) {
  vek_cpdp_drc_profile p{};
  p.w[0].f = 1.0f;
  p.w[1].f = static_cast<float>(a + c);
  p.w[2].f = static_cast<float>(a);
  p.w[3].f = static_cast<float>(a_boost);
  p.w[4].f = static_cast<float>(a_boost - c_boost);
  p.w[5].f = -0.150731f;
  p.w[6].f = static_cast<float>(-(a + c / 2) * s);
  p.w[7].f = static_cast<float>(s);
  p.w[10].f = static_cast<float>(s / (2 * c));
  p.w[13].f = static_cast<float>(-s_boost / (2 * c_boost));
  p.w[15].f = static_cast<float>(-(a_boost - c_boost / 2) * s_boost);
  p.w[16].f = static_cast<float>(s_boost);
  return p;
}

// The curve in double precision from the profile's words.
double curve(const vek_cpdp_drc_profile& p, double x) {
  auto w = [&](int i) { return static_cast<double>(p.w[i].f); };
  x = std::min(x, w(0));
  if (x > w(1)) return w(6) + w(7) * x;
  if (x > w(2)) return (x - w(2)) * (w(9) + w(10) * (x - w(2)));
  if (x > w(3)) return 0.0;
  x = std::max(x, w(5));
  if (x <= w(4)) return w(15) + w(16) * x;
  return (x - w(3)) * (w(12) + w(13) * (x - w(3)));
}

const vek_cpdp_drc_profile kProfile = make_profile(0.01072803, 0.01382852, -0.9, -0.02186507, 0.01382852, -0.9);

// Agc estimates set to one level, kept in a sone record's memory.
struct Estimates {
  explicit Estimates(uint32_t entries, float level) : record(entries, level) {}
  const agc_entry* entries() const { return record.record.entries; }
  SoneRecord record;
};

TEST(LevelerDrc, CurveMatchesDoublePrecisionAndIsContinuous) {
  for (double x = -1.0; x <= 1.0; x += 1.0 / 4096)
    EXPECT_NEAR(VEK_CPDP_PVT_compressor_calcscale(&kProfile, static_cast<float>(x)), curve(kProfile, static_cast<float>(x)), 1e-6)
        << x;
  for (const int word : {1, 2, 3, 4}) {
    const float at = kProfile.w[word].f;
    EXPECT_NEAR(VEK_CPDP_PVT_compressor_calcscale(&kProfile, std::nextafter(at, 1.0f)),
                VEK_CPDP_PVT_compressor_calcscale(&kProfile, at), 1e-6)
        << word;
  }
}

TEST(LevelerDrc, NoiseGateFollowsItsClosedForm) {
  EXPECT_EQ(VEK_CPDP_PVT_lvl_calc_ng_scale(0, 0.1f), 0.9999999f);
  EXPECT_EQ(VEK_CPDP_PVT_lvl_calc_ng_scale(1, 0.6686316f), 0.9999999f);
  EXPECT_EQ(VEK_CPDP_PVT_lvl_calc_ng_scale(1, 0.24f), 0.0f);
  for (double x = 0.24094655; x < 0.6686316; x += 0.001) {
    const double u = (static_cast<double>(static_cast<float>(x)) - 0.24094655) / (0.6686316 - 0.24094655);
    EXPECT_NEAR(VEK_CPDP_PVT_lvl_calc_ng_scale(1, static_cast<float>(x)), std::pow(u, 5), 2e-6) << x;
  }
  uint32_t counter = 0;
  for (uint32_t k = 1; k <= 5; ++k) EXPECT_EQ(VEK_CPDP_PVT_lvl_noisegate_process(&counter, 3, 0.5f), k >= 3 ? 1u : 0u);
  EXPECT_EQ(counter, 3u);
  EXPECT_EQ(VEK_CPDP_PVT_lvl_noisegate_process(&counter, 3, 0.7f), 0u);
  EXPECT_EQ(counter, 0u);
}

// The DRC gains of a stereo block where every entry sits at one loudness x
// and the estimates at q.
std::vector<float> drc(float x, float q, float o, uint32_t channels = 2) {
  SoneRecord loud(channels + 1, x);
  Estimates est(channels + 1, q);
  float lw[4] = {q, q, q, q};
  std::vector<float> d(4 * VEK_LEVELER_DRC_ROW, 99.0f);
  VEK_CPDP_PVT_lvl_drc_process(&kProfile, est.entries(), &loud.record, lw, 20, channels, d.data(), o, 0.8019793f);
  return d;
}

TEST(LevelerDrc, GainsAreTheGatedCurvePlusOffsetClamped) {
  struct Case {
    float x, o;
  };
  for (const Case k : {Case{0.85f, 0.0f}, Case{0.7f, 0.05f}, Case{0.5f, 0.1f}, Case{0.3f, 0.2f}, Case{0.2f, 0.3f},
                       Case{0.9f, -0.5f}, Case{0.95f, -2.0f}, Case{0.1f, 0.9f}}) {
    const std::vector<float> d = drc(k.x, k.x, k.o);
    const double g = curve(kProfile, static_cast<double>(k.o) - 0.8019793 + static_cast<double>(k.x));
    const double x = k.x, o = k.o;
    double ng = 1.0;
    if (g + o > 0 && x < 0.6686316)
      ng = x < 0.24094655 ? 0.0 : std::pow((x - 0.24094655) / (0.6686316 - 0.24094655), 5);
    const double want = std::clamp(ng * (o + g), -0.9999999, 0.08591061);
    for (uint32_t e = 0; e <= 2; ++e)
      for (uint32_t j = 0; j <= 20; ++j) EXPECT_NEAR(d[VEK_LEVELER_DRC_ROW * e + j], want, 2e-6) << k.x << " " << k.o << " " << j;
  }
}

TEST(LevelerDrc, MinimumStepOnlyWhileTheLoudnessIsNotAboveTheEstimate) {
  // One loud partition of the combination: while the combined loudness is
  // not above its estimate every gain drops to that partition's cut; above
  // it the wide-band gain stays in the null band.
  for (const bool above : {false, true}) {
    const float q = above ? 0.79f : 0.85f;
    SoneRecord loud(3, 0.8f);
    Estimates est(3, q);
    loud.record.entries[2].specific[5] = 0.9f;
    float lw[4] = {q, q, q, q};
    std::vector<float> d(4 * VEK_LEVELER_DRC_ROW);
    VEK_CPDP_PVT_lvl_drc_process(&kProfile, est.entries(), &loud.record, lw, 20, 2, d.data(), 0.0f, 0.8019793f);
    const float low = d[VEK_LEVELER_DRC_ROW * 2 + 5];
    if (above) {
      EXPECT_EQ(d[VEK_LEVELER_DRC_ROW * 2 + 20], 0.0f);
      continue;
    }
    EXPECT_LT(low, -0.01f);
    for (uint32_t e = 0; e <= 2; ++e)
      for (uint32_t j = 0; j <= 20; ++j) EXPECT_LE(d[VEK_LEVELER_DRC_ROW * e + j], low) << e << " " << j;
    EXPECT_EQ(d[VEK_LEVELER_DRC_ROW * 2 + 20], low);
  }
}

// The coefficient a smoothing step chose, from a state (0, 0) moved toward
// (level, gain) = (1, 1) scaled: new = a 0 + (0.9999999 - a) input.
TEST(LevelerDrc, SmoothingStepChoosesItsPoleByDirectionFlagAndAcceleration) {
  const float C[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  struct Case {
    float ls, gs, level, gain, a;
    uint32_t release, gate, hold;
    float want;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.1f, 0.0f, 0.0f, 0, 0, 0, 0.7f},    // nothing falls, no hold: F0
      {0.0f, 0.0f, 0.1f, 0.0f, 0.0f, 0, 0, 1, 0.9f},    // hold condition: K
      {0.0f, 0.1f, 0.04f, 0.0f, 0.0f, 0, 0, 0, 0.1f},   // gain falls, small rise: C0
      {0.0f, 0.1f, 0.05f, 0.0f, 0.0f, 0, 0, 0, 0.2f},   // gain falls, large rise: C1
      {0.1f, 0.0f, 0.0f, 0.0f, 0.0f, 1, 0, 0, 0.8f},    // release: F1
      {0.1f, 0.1f, 0.0f, 0.0f, 0.0f, 1, 1, 0, 0.4f},    // release with the gate held: C3
      {0.1f, 0.0f, 0.0f, 0.0f, 0.5f, 1, 0, 0, 0.5f * 0.6f + (0.9999999f - 0.5f) * 0.4f},
      {0.02f, 0.0f, 0.0f, 0.0f, 0.0f, 1, 0, 0, 0.7f},   // small fall: F0
      {0.1f, 0.1f, 0.0f, 0.0f, 0.0f, 0, 1, 0, 0.3f},    // fall with the gate held: C2
      {0.1f, 0.0f, 0.0f, 0.0f, 0.25f, 0, 0, 0, 0.25f * 0.5f + (0.9999999f - 0.25f) * 0.3f},
  };
  for (const Case& k : cases) {
    const lvl_smoothing_params p{0.7f, 0.8f, 0.9f, k.release, k.gate, k.hold};
    float ls = k.ls, gs = k.gs;
    VEK_CPDP_PVT_lvl_calc_single_ts_loudness(C, &p, &ls, &gs, k.level, k.gain, k.a);
    EXPECT_NEAR(ls, k.want * k.ls + (0.9999999f - k.want) * k.level, 1e-7) << k.want;
    EXPECT_NEAR(gs, k.want * k.gs + (0.9999999f - k.want) * k.gain, 1e-7) << k.want;
  }
}

struct Leveler {
  explicit Leveler(uint32_t channels_, size_t offset = 0)
      : block(VEK_CPDP_PVT_leveler_query_memory(), offset),
        state(VEK_CPDP_PVT_leveler_init(channels_, 20, block.memory())),
        channels(channels_) {}
  // One block at constant loudness x with estimates at x.
  void run(SoneRecord& loud, float x, uint32_t reset = 0, float* weights = nullptr, int32_t update = 1) {
    Estimates est(channels + 1, x);
    loud.set(x);
    for (uint32_t e = 0; e <= channels; ++e) std::fill(loud.record.gains[e], loud.record.gains[e] + 20, 0.0f);
    float w[60];
    VEK_CPDP_PVT_leveler_process(state, &VEK_CPDP_PVT_LEVELER_TUNING_48K, est.entries(), est.entries(), update, 20,
                                 channels, &kProfile, nullptr, reset, weights != nullptr ? weights : w, &loud.record,
                                 1.0f, 1.0f, 0.0f, 0.8019793f, -1.0f, 0.0f);
  }
  CanaryBlock block;
  leveler_state* state;
  uint32_t channels;
};

TEST(LevelerDrc, MemoryInitAndResetStayInsideTheBlock) {
  EXPECT_EQ(VEK_CPDP_PVT_leveler_query_memory(), 687u);
  for (size_t offset = 0; offset < 32; ++offset) {
    Leveler l(3, offset);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(l.state) % 8, 0u);
    EXPECT_EQ(l.state->release, 1u);
    EXPECT_EQ(l.state->hold_counter, 0u);
    for (uint32_t e = 0; e < 4; ++e) {
      EXPECT_EQ(l.state->wide_level[e], -0.9999999f);
      EXPECT_EQ(l.state->wide_gain[e], 0.0f);
      for (uint32_t b = 0; b < 20; ++b) EXPECT_EQ(l.state->band_level[e][b], -0.9999999f);
    }
    SoneRecord loud(4);
    l.run(loud, 0.5f);
    EXPECT_EQ(l.block.written_outside(), -1) << offset;
  }
}

TEST(LevelerDrc, ResetKeepsTheReleaseFlagAndHoldCounter) {
  Leveler l(2);
  SoneRecord loud(3);
  for (int k = 0; k < 10; ++k) l.run(loud, 0.5f);  // quiet: the hold counter grows
  l.run(loud, 0.3f);                               // a fall: the release flag is set
  const uint32_t counter = l.state->hold_counter, release = l.state->release;
  EXPECT_EQ(counter, 11u);
  EXPECT_EQ(release, 1u);
  l.run(loud, 0.3f, 1, nullptr, 0);  // without an update the flag holds
  EXPECT_EQ(l.state->hold_counter, counter + 1);
  EXPECT_EQ(l.state->release, release);
}

TEST(LevelerDrc, ConstantLoudConvergesGeometricallyToTheClampedCurve) {
  for (const uint32_t channels : {1u, 2u, 3u}) {
    for (const float x : {0.85f, 0.9f, 0.75f}) {
      Leveler l(channels);
      SoneRecord loud(channels + 1);
      const uint32_t c = channels >= 2 ? channels : 0;
      const double want = std::clamp(curve(kProfile, static_cast<double>(x) - 0.8019793), -0.9999999, 0.08591061);
      double previous = 1.0;
      for (int k = 0; k < 3000; ++k) {
        l.run(loud, x);
        const double error = std::fabs(static_cast<double>(l.state->wide_gain[c]) - want);
        if (k > 20) {
          EXPECT_LE(error, previous * 0.9999 + 1e-7) << k;
        }
        previous = error;
      }
      EXPECT_NEAR(l.state->wide_gain[c], want, 1e-5) << channels << " " << x;
      for (uint32_t e = 0; e <= c; ++e)
        for (uint32_t b = 0; b < 20; ++b) {
          EXPECT_NEAR(l.state->band_gain[e][b], want, 1e-5) << e << " " << b;
          EXPECT_NEAR(loud.record.gains[e][b], 0.25 * want, 2e-4) << e << " " << b;
        }
    }
  }
}

TEST(LevelerDrc, CouplingWeightsOnlyForTwoOrMoreChannels) {
  float weights[60];
  {
    Leveler l(1);
    SoneRecord loud(2);
    std::fill(weights, weights + 60, 7.0f);
    for (int k = 0; k < 5; ++k) l.run(loud, 0.85f, 0, weights);
    for (const float w : weights) EXPECT_EQ(w, 7.0f);
  }
  {
    // Channels equal to the combination and a gain near the offset take the
    // full weight; far from it they take none.
    Leveler l(2);
    SoneRecord loud(3);
    for (int k = 0; k < 3000; ++k) l.run(loud, 0.75f, 0, weights);
    const double g = std::clamp(curve(kProfile, 0.75 - 0.8019793), -0.9999999, 0.08591061);
    ASSERT_LT(std::fabs(g), 0.024);
    for (uint32_t i = 0; i < 40; ++i) EXPECT_NEAR(weights[i], std::pow(1.0 - 40.0 * std::fabs(g), 2), 1e-3) << i;
    for (uint32_t i = 40; i < 60; ++i) EXPECT_EQ(weights[i], 7.0f);
    for (int k = 0; k < 3000; ++k) l.run(loud, 0.95f, 0, weights);
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(weights[i], 0.0f) << i;
  }
}

}  // namespace
