// Binaural cue feature: the per-band cues of built two-channel captures
// against their physical meaning (level ratios, delays, silence), the frame's
// histograms, the clip statistics against double precision, non-finite
// captures and the scratch bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "classifier_test_support.h"
#include "features/binaural_cues.h"
#include "ring_feature_support.h"
#include "vec_math.h"

namespace {

using vek::classifier::icsc_band_cues;
using cplx = std::complex<double>;

constexpr uint32_t kBands = 77;
constexpr uint32_t kSlots = 16;
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kTimeZero = 81;

// Band centres in units of fs / 1024.
double centre_multiple(uint32_t k) {
  static const int low[16] = {1, 1, 3, 3, 5, 6, 7, 9, 10, 11, 14, 14, 18, 18, 22, 26};
  return k < 16 ? low[k] : 8.0 * k - 100.0;
}
double centre_hz(uint32_t k, double fs = 48000.0) { return centre_multiple(k) * fs / 1024.0; }

// A spectrum frame whose capture holds two channels' band values, written as
// the spectrum stage writes them; the mixed magnitudes are all 0.5 (c = 7),
// loud enough for every band and group to weigh fully.
struct Capture {
  std::unique_ptr<binaural_capture> h = std::make_unique<binaural_capture>();
  vek::test::BandFrame band{7};
  Capture() { std::fill(band.v.begin(), band.v.end(), 0.5f); }

  void put(uint32_t k, uint32_t s, cplx x, cplx y) {
    const auto xr = static_cast<float>(x.real()), xi = static_cast<float>(x.imag());
    const auto yr = static_cast<float>(y.real()), yi = static_cast<float>(y.imag());
    h->cross_re[k][s] = xr * yr + xi * yi;
    h->cross_im[k][s] = xi * yr - xr * yi;
    h->cross_mask[k][s] = ~0u;
    h->magnitude[s][k] = std::sqrt(xr * xr + xi * xi);
    h->magnitude[s][kBands + k] = std::sqrt(yr * yr + yi * yi);
    h->magnitude_mask[s][k] = h->magnitude_mask[s][kBands + k] = ~0u;
  }
  // Channel 1 random; channel 2 from channel 1, band k and the slot.
  template <class Second>
  void fill(uint32_t seed, Second second) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, 0.5);
    for (uint32_t k = 0; k < kBands; ++k)
      for (uint32_t s = 0; s < kSlots; ++s) {
        const cplx x(d(rng), d(rng));
        put(k, s, x, second(x, k, s));
      }
  }
  const mi_spectrum_frame* get() {
    band.record.capture = h.get();
    return band.get();
  }
};

struct Icsc {
  std::vector<uint8_t> memory = std::vector<uint8_t>(VEK_CPDP_PVT_icsc_query_memory() + 1);
  std::vector<uint8_t> scratch = std::vector<uint8_t>(VEK_CPDP_PVT_icsc_query_scratch());
  icsc_state* s;
  explicit Icsc(const feature_setup_record& r = vek::test::ring_setup(true)) {
    s = VEK_CPDP_PVT_icsc_init(memory.data() + 1, &r);
  }
  icsc_band_cues cues(Capture& c) const {
    icsc_band_cues b{};
    vek::classifier::icsc_band_cues_of(s, c.get(), &b);
    return b;
  }
  std::vector<float> frame(Capture& c) {
    const uint32_t w = s->write_index;
    VEK_CPDP_PVT_icsc_frame_process(s, c.get(), scratch.data());
    return {s->ring[w], s->ring[w] + 100};
  }
};

double sum(const std::vector<float>& v, uint32_t from, uint32_t count) {
  return std::accumulate(v.begin() + from, v.begin() + from + count, 0.0);
}

TEST(BinauralCueSizes, AreTheStatedOnes) {
  EXPECT_EQ(VEK_CPDP_PVT_icsc_query_memory(), 20167u);
  EXPECT_EQ(VEK_CPDP_PVT_icsc_query_scratch(), 2127u);
  EXPECT_EQ(VEK_CPDP_PVT_icsc_query_clip_mem(), 800u);
}

// Each entry is the float nearest the period of its band's centre frequency.
TEST(BinauralCueTables, BandPeriodsAreTheCentresPeriods) {
  const double rates[3] = {48000.0, 44100.0, 32000.0};
  EXPECT_EQ(VEK_CPDP_PVT_icsc_band_period_tab[0][0], 0.021333333f);
  for (uint32_t row = 0; row < 3; ++row)
    for (uint32_t k = 0; k < kBands; ++k) {
      const double exact = 1.0 / centre_hz(k, rates[row]);
      const auto f = static_cast<double>(VEK_CPDP_PVT_icsc_band_period_tab[row][k]);
      const double ulp = static_cast<double>(std::nextafter(static_cast<float>(f), 1.0f)) - f;
      EXPECT_LE(std::fabs(f - exact), 0.5 * ulp) << row << " " << k;
    }
}

TEST(BinauralCueInit, StartsTwoFramesBeforeTheFirstClipWithTheGroupsFlags) {
  Icsc f;
  EXPECT_EQ(f.s->write_index, 46u);
  EXPECT_EQ(f.s->ring_length, 48u);
  EXPECT_EQ(f.s->clip_start, 0u);
  EXPECT_EQ(f.s->update_interval, 2u);
  for (uint32_t k = 0; k < kBands; ++k) {
    EXPECT_EQ(f.s->level_flags[k], k >= 18 ? 1u : 0u) << k;
    EXPECT_EQ(f.s->coherence_flags[k], k < 18 ? 1u : 0u) << k;
    EXPECT_EQ(f.s->phase_flags[k], k < 18 ? 1u : 0u) << k;
  }
  VEK_CPDP_PVT_icsc_reset(f.s, 7);
  EXPECT_EQ(f.s->write_index, 7u);
  VEK_CPDP_PVT_icsc_reset(nullptr, 7);
  VEK_CPDP_PVT_icsc_close(nullptr);
  VEK_CPDP_PVT_icsc_close(f.s);
  EXPECT_TRUE(std::all_of(f.memory.begin(), f.memory.end(), [](uint8_t b) { return b == 0; }));
}

TEST(BinauralCues, IdenticalChannelsGiveNoDifferenceAndFullCoherence) {
  Icsc f;
  Capture c;
  c.fill(1, [](cplx x, uint32_t, uint32_t) { return x; });
  const icsc_band_cues b = f.cues(c);
  for (uint32_t k = 18; k < kBands; ++k) EXPECT_EQ(b.level[k], 0.0f) << k;
  for (uint32_t k = 0; k < 18; ++k) {
    EXPECT_NEAR(b.coherence[k], 1.0f, 1e-5f) << k;
    EXPECT_EQ(b.phase[k], 0.0f) << k;
  }
  const std::vector<float> v = f.frame(c);
  EXPECT_EQ(v[kTimeZero], 18.0f);
  EXPECT_EQ(sum(v, 66, 31), 18.0);
  for (uint32_t at : {0u, 11u, 22u, 33u}) EXPECT_FLOAT_EQ(v[at], 1.0f) << at;  // all weight in bin 0
  for (uint32_t at : {44u, 55u}) EXPECT_FLOAT_EQ(v[at + 9] + v[at + 10], 1.0f) << at;
  for (uint32_t r = 97; r < 100; ++r) EXPECT_NEAR(v[r], 1.0f, 1e-5f) << r;
}

// The level difference is log10(Ea) + 11 against the 1e-11 floor; the phase
// of a zero cross spectrum is +0.5 turn, half a period of time difference.
TEST(BinauralCues, ASilentSecondChannelGivesItsLevelAndHalfAPeriod) {
  Icsc f;
  Capture c;
  c.fill(2, [](cplx, uint32_t, uint32_t) { return cplx(0.0, 0.0); });
  const icsc_band_cues b = f.cues(c);
  for (uint32_t k = 18; k < kBands; ++k) {
    double ea = 0.0;
    for (uint32_t s = 0; s < kSlots; ++s) ea += std::pow(static_cast<double>(c.h->magnitude[s][k]), 2);
    EXPECT_NEAR(b.level[k], std::log10(ea) + 11.0, 1e-3) << k;
  }
  for (uint32_t k = 0; k < 18; ++k) {
    EXPECT_EQ(b.coherence[k], 0.0f) << k;
    EXPECT_EQ(b.phase[k], 0.5f) << k;
  }
  const std::vector<float> v = f.frame(c);
  for (uint32_t at : {10u, 21u, 32u, 43u}) EXPECT_FLOAT_EQ(v[at], 1.0f) << at;  // bin 10
  for (uint32_t at : {44u, 55u}) EXPECT_FLOAT_EQ(v[at], 1.0f) << at;
  std::vector<float> expected(31, 0.0f);
  for (uint32_t k = 0; k < 18; ++k) {
    const double t = 0.5 / centre_hz(k);
    expected[static_cast<size_t>(15 + std::min(15.0, std::floor(t * 18750.0)))] += 1.0f;
  }
  EXPECT_EQ(std::vector<float>(v.begin() + 66, v.begin() + 97), expected);
  EXPECT_GT(expected[30], 0.0f);
  for (uint32_t r = 97; r < 100; ++r) EXPECT_EQ(v[r], 0.0f) << r;  // no coherence at all
}

// A delay applied as each band's phase at its centre frequency is a time
// difference of that delay in every band: 0.2 ms is 3.75 bins of 1/18750 s.
TEST(BinauralCues, ADelayAsBandPhasePutsEveryBandInItsTimeBin) {
  struct Case {
    double delay_of_second;  // seconds; negative: the first channel is delayed
    uint32_t bin_value;
  };
  for (const Case& t : {Case{0.0002, kTimeZero + 3}, Case{-0.0002, kTimeZero - 3}}) {
    Icsc f;
    Capture c;
    c.fill(3, [&](cplx x, uint32_t k, uint32_t) {
      return x * std::polar(1.0, -2.0 * kPi * centre_hz(k) * t.delay_of_second);
    });
    const icsc_band_cues b = f.cues(c);
    for (uint32_t k = 0; k < 18; ++k)
      EXPECT_NEAR(b.phase[k], centre_hz(k) * t.delay_of_second, 1e-4) << k;
    const std::vector<float> v = f.frame(c);
    EXPECT_EQ(v[t.bin_value], 18.0f) << t.delay_of_second;
  }
}

TEST(BinauralCues, LevelDifferenceIsTheLog10OfThePowerRatio) {
  Icsc f;
  for (int tenth = -50; tenth <= 50; tenth += 5) {
    const double ratio = std::pow(10.0, tenth / 10.0);
    Capture c;
    c.fill(4, [&](cplx x, uint32_t, uint32_t) { return x / std::sqrt(ratio); });
    const icsc_band_cues b = f.cues(c);
    for (uint32_t k = 18; k < kBands; ++k) {
      double ea = 0.0, eb = 0.0;
      for (uint32_t s = 0; s < kSlots; ++s) {
        ea += std::pow(static_cast<double>(c.h->magnitude[s][k]), 2);
        eb += std::pow(static_cast<double>(c.h->magnitude[s][kBands + k]), 2);
      }
      ASSERT_NEAR(b.level[k], std::log10(ea / eb), 1e-3) << tenth << " " << k;
    }
  }
}

// The histogram bins of each cue, up to the top bin that collects the rest.
TEST(BinauralCueHistograms, EachCueFallsInItsTenthWithTheTopBinAtTheEdge) {
  struct Case {
    const char* name;
    double power_ratio;   // channel 1 over channel 2, constant envelopes
    double phase_turns;   // of channel 1 against channel 2
    bool exact_quarter;   // the cross spectrum on the imaginary axis but for a tiny real part
    uint32_t level_bin, phase_bin;
  };
  const Case cases[] = {
      {"equal", 1.0, 0.0, false, 0, 0},
      {"ratio 10^2.01, phase 0.21", std::pow(10.0, 2.01), 0.21, false, 10, 8},
      {"ratio 10^1.99, phase -0.11", std::pow(10.0, 1.99), -0.11, false, 9, 4},
      {"ratio 10^-0.35, phase 0.249", std::pow(10.0, -0.35), 0.249, false, 1, 9},
      {"ratio 10^-3, quarter turn", 1e-3, 0.25, true, 10, 10},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Icsc f;
    Capture c;
    for (uint32_t k = 0; k < kBands; ++k)
      for (uint32_t s = 0; s < kSlots; ++s) {
        // Equal magnitudes in every slot make the lag-0 coherence exactly 1.
        const cplx y(0.25, 0.0);
        c.put(k, s, y * std::sqrt(t.power_ratio) * std::polar(1.0, 2.0 * kPi * t.phase_turns), y);
        if (t.exact_quarter) {
          c.h->cross_re[k][s] = s == 0 ? 1e-30f : 0.0f;
          c.h->cross_im[k][s] = 1.0f;
        }
      }
    const icsc_band_cues b = f.cues(c);
    if (t.exact_quarter) {
      EXPECT_EQ(b.phase[0], 0.25f);
    }
    const std::vector<float> v = f.frame(c);
    for (uint32_t g = 0; g < 2; ++g) {
      EXPECT_FLOAT_EQ(v[22 + 11 * g + t.level_bin], 1.0f) << g;
      EXPECT_FLOAT_EQ(v[0 + 11 * g + t.phase_bin], 1.0f) << g;
      // Constant envelopes cohere fully, up to the rounding of the energies.
      EXPECT_FLOAT_EQ(v[44 + 11 * g + 9] + v[44 + 11 * g + 10], 1.0f) << g;
    }
    if (t.power_ratio == 1.0) {  // magnitudes of 1/4 keep every sum exact: ICC is 1
      EXPECT_EQ(b.coherence[0], 1.0f);
      EXPECT_FLOAT_EQ(v[54], 1.0f);
    }
  }
}

// Group weights ramp from 2^x 1e-10 to 2^x 1e-9 of group power (x = 14 at
// c = 7): below the ramp a group adds nothing, inside it its histograms sum to
// the total weight when that stays below 1.
TEST(BinauralCueHistograms, QuietGroupsWeighLessOrNothing) {
  const double tau = std::ldexp(1e-10, 14), sigma = std::ldexp(1e-9, 14) - tau;
  struct Case {
    float magnitude;  // of bands 10 to 17 (group 1)
    double expected_sum;
  };
  const double p = 2.5e-7;
  for (const Case& t : {Case{0.0f, 0.0}, Case{1e-4f, 0.0}, Case{static_cast<float>(std::sqrt(p)), 8.0 * (8.0 * p - tau) / sigma}}) {
    Icsc f;
    Capture c;
    c.fill(5, [](cplx x, uint32_t, uint32_t) { return 0.5 * x; });
    for (uint32_t k = 10; k < 18; ++k) c.band.v[k] = t.magnitude;
    const std::vector<float> v = f.frame(c);
    EXPECT_NEAR(sum(v, 11, 11), t.expected_sum, 1e-4 * std::max(t.expected_sum, 1e-3)) << t.magnitude;
    EXPECT_NEAR(sum(v, 55, 11), t.expected_sum, 1e-4 * std::max(t.expected_sum, 1e-3)) << t.magnitude;
    EXPECT_NEAR(sum(v, 0, 11), 1.0, 1e-6);  // group 0 keeps its full weight
  }
  EXPECT_LT(8.0 * (8.0 * p - tau) / sigma, 1.0);
}

// Stereo frames of varying content, the frame values kept as written; the
// framework's clock (the first clip two frames after init, then every second
// frame) against the mean and population deviation of the newest 48 in
// double, the older slots zero.
TEST(BinauralCueClip, StatisticsOfTheNewest48FramesInDouble) {
  Icsc f;
  std::vector<std::vector<float>> history(46, std::vector<float>(100, 0.0f));
  std::vector<float> out(200);
  std::mt19937 rng(6);
  std::uniform_real_distribution<double> gain(0.1, 3.0), delay(-0.0006, 0.0006);
  uint32_t counter = 46;
  for (int frame = 0; frame < 120; ++frame) {
    Capture c;
    const double g = gain(rng), tau = delay(rng);
    c.fill(100 + static_cast<uint32_t>(frame), [&](cplx x, uint32_t k, uint32_t s) {
      return g * x * std::polar(1.0, -2.0 * kPi * centre_hz(k) * tau) + 0.1 * double(s % 3) * x;
    });
    for (float& m : c.band.v) m = static_cast<float>(gain(rng));
    history.push_back(f.frame(c));
    if (++counter < 48) continue;
    counter = 46;
    VEK_CPDP_PVT_icsc_clip_process(f.s, out.data(), f.scratch.data());
    for (uint32_t j = 0; j < 100; ++j) {
      std::vector<double> x;
      for (size_t t = history.size() - 48; t < history.size(); ++t) x.push_back(history[t][j]);
      double mean = 0.0, deviation = 0.0;
      vek::test::weighted_mean_deviation(x, nullptr, &mean, &deviation);
      ASSERT_NEAR(out[j], mean, 1e-5 * std::max(1.0, std::fabs(mean))) << frame << " " << j;
      ASSERT_NEAR(out[100 + j], deviation, 2e-4 * std::max(1.0, deviation)) << frame << " " << j;
    }
  }
}

TEST(BinauralCueClip, TheFirstClipAveragesTwoFramesOver48) {
  Icsc f;
  Capture c;
  c.fill(7, [](cplx x, uint32_t, uint32_t) { return x; });
  f.frame(c);
  f.frame(c);
  EXPECT_EQ(f.s->write_index, 0u);
  std::vector<float> out(200);
  VEK_CPDP_PVT_icsc_clip_process(f.s, out.data(), f.scratch.data());
  EXPECT_FLOAT_EQ(out[kTimeZero], 0.75f);  // 2 * 18 / 48
  EXPECT_NEAR(out[100 + kTimeZero], std::sqrt((46.0 * 0.75 * 0.75 + 2.0 * 17.25 * 17.25) / 48.0), 1e-5);
  EXPECT_EQ(f.s->clip_start, 2u);
}

// The decade count stops after 39 steps: finite ratios up to FLT_MAX keep the
// unbounded count's result and an infinite ratio is +inf, the top bin.
TEST(BinauralCueMends, LevelDifferenceOfAnyRatioEnds) {
  const auto unbounded = [](float r) {
    float n = 0.0f;
    while (r > 1.0f) {
      r *= 0.1f;
      n += 1.0f;
    }
    return std::fma(64.0f, VEK_CPDP_PVT_mi_vec_log10(0, r), n);
  };
  for (float r : {1e-11f, 0.5f, 1.0f, 1.5f, 10.0f, 1e10f, 1e30f, 1e38f, std::nextafter(FLT_MAX, 0.0f), FLT_MAX}) {
    EXPECT_EQ(vek::classifier::icsc_level_difference(r), unbounded(r)) << r;
    EXPECT_NEAR(vek::classifier::icsc_level_difference(r), std::log10(static_cast<double>(r)), 2e-3) << r;
  }
  EXPECT_EQ(vek::classifier::icsc_level_difference(INFINITY), INFINITY);
  EXPECT_TRUE(std::isnan(vek::classifier::icsc_level_difference(NAN)));
}

// Captures with +inf in channel 1, inf in both channels, or NaN: the frame
// step returns, writes finite values into its own slot and nothing else.
TEST(BinauralCueMends, NonFiniteCapturesGiveFiniteValuesInTheirSlotOnly) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    void (*poison)(binaural_capture& h, float inf, float nan);
  };
  const Case cases[] = {
      {"+inf in channel 1",
       [](binaural_capture& h, float i, float) {
         for (uint32_t k : {3u, 40u}) h.magnitude[5][k] = i, h.cross_re[k][5] = i;
       }},
      {"inf in both channels",
       [](binaural_capture& h, float i, float) {
         for (uint32_t k : {3u, 40u}) {
           h.magnitude[5][k] = h.magnitude[5][kBands + k] = i;
           h.cross_re[k][5] = i;
           h.cross_im[k][6] = -i;
         }
       }},
      {"NaN everywhere in two bands",
       [](binaural_capture& h, float, float n) {
         for (uint32_t k : {3u, 40u})
           for (uint32_t s = 0; s < kSlots; ++s) {
             h.magnitude[s][k] = h.magnitude[s][kBands + k] = n;
             h.cross_re[k][s] = h.cross_im[k][s] = n;
           }
       }},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    for (bool poisoned_magnitude : {false, true}) {
      Icsc f;
      Capture c;
      c.fill(8, [](cplx x, uint32_t k, uint32_t) { return 0.3 * x * std::polar(1.0, 0.1 * k); });
      t.poison(*c.h, inf, nan);
      if (poisoned_magnitude) c.band.v[3] = c.band.v[40] = nan;
      Capture earlier;
      earlier.fill(9, [](cplx x, uint32_t, uint32_t) { return x; });
      f.frame(earlier);
      std::vector<uint8_t> before(f.memory);
      const uint32_t w = f.s->write_index;
      const std::vector<float> v = f.frame(c);
      for (uint32_t j = 0; j < 100; ++j) EXPECT_TRUE(std::isfinite(v[j])) << j;
      const auto* slot = reinterpret_cast<const uint8_t*>(f.s->ring[w]);
      const auto at = static_cast<size_t>(slot - f.memory.data());
      EXPECT_TRUE(std::equal(f.memory.begin(), f.memory.begin() + static_cast<std::ptrdiff_t>(at), before.begin()));
      const size_t after = at + 400;
      // Past the slot only the write index moves.
      const auto index_at = static_cast<size_t>(reinterpret_cast<const uint8_t*>(&f.s->write_index) - f.memory.data());
      for (size_t i = after; i < f.memory.size(); ++i)
        if (i < index_at || i >= index_at + 4) {
          ASSERT_EQ(f.memory[i], before[i]) << i;
        }
      std::vector<float> out(200);
      VEK_CPDP_PVT_icsc_clip_process(f.s, out.data(), f.scratch.data());
      for (float x : out) EXPECT_TRUE(std::isfinite(x));
    }
  }
}

// State, frame step and clip step at every offset of exactly the queried
// sizes.
TEST(BinauralCueMemory, EveryStepStaysInsideItsQueriedSizes) {
  Capture c;
  c.fill(10, [](cplx x, uint32_t k, uint32_t) { return x * std::polar(0.7, 0.05 * k); });
  const feature_setup_record r = vek::test::ring_setup(true);
  for (uint32_t offset = 0; offset < 32; ++offset) {
    vek::test::CanaryBlock memory(VEK_CPDP_PVT_icsc_query_memory(), offset);
    vek::test::CanaryBlock scratch(VEK_CPDP_PVT_icsc_query_scratch(), offset);
    icsc_state* s = VEK_CPDP_PVT_icsc_init(memory.data(), &r);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 8, 0u);
    float out[200];
    for (int frame = 0; frame < 3; ++frame) {
      VEK_CPDP_PVT_icsc_frame_process(s, c.get(), scratch.data());
      VEK_CPDP_PVT_icsc_clip_process(s, out, scratch.data());
    }
    VEK_CPDP_PVT_icsc_reset(s, 46);
    VEK_CPDP_PVT_icsc_close(s);
    EXPECT_TRUE(memory.intact()) << offset;
    EXPECT_TRUE(scratch.intact()) << offset;
  }
}

}  // namespace
