// Onset sequences against their closed form in double, the rhythm values of
// onset trains and of hand-made autocorrelations, and the pause values of
// histories whose every value is worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "classifier_test_support.h"
#include "features/rhythm_pause.h"

namespace {

using vek::test::CanaryBlock;

constexpr double kSlope = 0.5413411;

// max(0, k (x[i + 1] - x[i - 1])) with zeros outside the trajectory.
std::vector<double> rectified_slopes(const std::vector<float>& x) {
  std::vector<double> d(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const double left = i > 0 ? double{x[i - 1]} : 0.0, right = i + 1 < x.size() ? double{x[i + 1]} : 0.0;
    d[i] = std::max(0.0, kSlope * (right - left));
  }
  return d;
}

TEST(Onset, IsTheRectifiedSlopesOverTheMeanLevelTimesTheLengthFactor) {
  struct Case {
    int32_t n;
    double factor;  // n 2^(s - 1) c
  };
  const Case cases[] = {{32, 1.0}, {48, 1.5}, {49, 0.765625}, {96, 1.5}, {256, 4.0}};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 2.0f);
  for (const Case& c : cases) {
    std::vector<float> a(c.n), b(c.n), work(3 * c.n);
    for (int32_t i = 0; i < c.n; ++i) {
      a[i] = u(rng);
      b[i] = 0.5f * u(rng);
    }
    VEK_CPDP_PVT_sben_onset_calc(a.data(), b.data(), c.n, work.data());
    const std::vector<double> d1 = rectified_slopes(a), d2 = rectified_slopes(b);
    double level = 0.0;
    for (int32_t i = 0; i < c.n; ++i) level += double{a[i]} + double{b[i]};
    for (int32_t i = 0; i < c.n; ++i) {
      const double want = (d1[i] + d2[i]) * c.factor / level;
      ASSERT_NEAR(work[i], want, 1e-5 * std::max(want, 1e-3)) << c.n << " " << i;
      ASSERT_NEAR(work[c.n + i], d1[i], 1e-6) << c.n << " " << i;
      ASSERT_NEAR(work[2 * c.n + i], d2[i], 1e-6) << c.n << " " << i;
    }
  }
}

TEST(Onset, ANonPositiveMeanLevelLeavesTheSlopesUnnormalised) {
  std::vector<float> a = {-1.0f, -3.0f, -2.0f, -5.0f, -1.0f, -4.0f}, b(6, 0.0f), work(18);
  VEK_CPDP_PVT_sben_onset_calc(a.data(), b.data(), 6, work.data());
  const std::vector<double> d = rectified_slopes(a);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(work[i], d[i], 1e-6) << i;
  std::vector<float> zeros(6, 0.0f);
  VEK_CPDP_PVT_sben_onset_calc(zeros.data(), zeros.data(), 6, work.data());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(work[i], 0.0f) << i;
}

// The normalised autocorrelation in double: mean lagged product over 16 times lag 0.
std::vector<double> autocorrelation(const std::vector<float>& x, size_t lags) {
  std::vector<double> r(lags);
  for (size_t k = 0; k < lags; ++k) {
    double sum = 0.0;
    for (size_t i = 0; i + k < x.size(); ++i) sum += double{x[i]} * double{x[i + k]};
    r[k] = sum / static_cast<double>(x.size() - k);
  }
  const double zero = r[0];
  for (double& v : r) v /= 16.0 * zero;
  return r;
}

// A unit onset every `period` frames: the autocorrelation at the period is one
// of its peaks, and the peak density is the count of inner train peaks per frame.
TEST(Rhythm, AnOnsetTrainHasItsPeriodAmongTheAutocorrelationPeaks) {
  for (int32_t n : {96, 256}) {
    for (int32_t period = 3; period <= 22; ++period) {
      std::vector<float> work(4 * n, -1.0f), out(4);
      for (int32_t i = 0; i < n; ++i) work[i] = i % period == 1 ? 1.0f : 0.0f;
      const std::vector<float> onset(work.begin(), work.begin() + n);
      VEK_CPDP_PVT_sben_onset_to_rhythm(work.data(), n, out.data());
      const std::vector<double> ac = autocorrelation(onset, 25);
      ASSERT_NEAR(work[n + period], ac[period], 1e-6) << n << " " << period;
      const float* peaks = work.data() + 2 * n;
      const float* end = std::find(peaks, peaks + n, -1.0f);
      EXPECT_NE(std::find(peaks, end, work[n + period]), end) << n << " " << period;
      EXPECT_TRUE(std::is_sorted(peaks, end)) << n << " " << period;
      // Train peaks at 1, 1 + p, ... that have two frames on each side.
      int32_t inner = 0;
      for (int32_t j = 1; j < n; j += period) inner += j >= 2 && j + 3 <= n ? 1 : 0;
      EXPECT_NEAR(out[1], static_cast<double>(inner) / n, 1e-7) << n << " " << period;
      // ln(1 + 128 O) / 32 for sequences longer than 48.
      EXPECT_NEAR(out[0], std::log(1.0 + 128.0) / 32.0, 2e-4) << n << " " << period;
    }
  }
}

TEST(Rhythm, OnePeakGivesDensityOneOverNAndItsOwnStrength) {
  for (int32_t n : {32, 48}) {
    std::vector<float> work(4 * n, 0.0f), out(4);
    work[10] = 0.1f;
    VEK_CPDP_PVT_sben_onset_to_rhythm(work.data(), n, out.data());
    EXPECT_FLOAT_EQ(out[1], 1.0f / static_cast<float>(n)) << n;
    // ln(1 + 64 O) / 32 for clips.
    EXPECT_NEAR(out[0], std::log(1.0 + 64.0 * 0.1) / 32.0, 2e-4) << n;
  }
}

TEST(Rhythm, ShortSequencesAndSilenceGiveZeros) {
  for (int32_t n : {1, 2, 4, 5}) {
    std::vector<float> work(4 * n, 0.0f), out(4, -1.0f);
    for (int32_t i = 0; i < n; ++i) work[i] = i % 2 == 0 ? 0.2f : 0.9f;
    VEK_CPDP_PVT_sben_onset_to_rhythm(work.data(), n, out.data());
    if (n < 5) {
      EXPECT_EQ(out[0], 0.0f) << n;
      EXPECT_EQ(out[1], 0.0f) << n;
    }
    EXPECT_EQ(out[2], 0.0f) << n;  // fewer than 5 lags
    EXPECT_EQ(out[3], 0.0f) << n;
  }
  std::vector<float> work(4 * 32, 0.0f), out(4, -1.0f);
  VEK_CPDP_PVT_sben_onset_to_rhythm(work.data(), 32, out.data());
  for (float v : out) EXPECT_EQ(v, 0.0f);
  // No frames: nothing read, zeros out.
  std::vector<float> none(4, -1.0f);
  VEK_CPDP_PVT_sben_rhythm_calc(nullptr, nullptr, 0, none.data(), work.data());
  for (float v : none) EXPECT_EQ(v, 0.0f);
}

// Hand-made autocorrelations: peaks at the marked lags, valleys found in
// the stretches before them or, where a stretch has none and the earlier
// ones gave no more valleys than there were peaks, its minimum.
TEST(Rhythm, AutocorrelationPeaksAndValleysByHand) {
  struct Case {
    const char* name;
    std::vector<float> ac;
    double peak_mean, valley_mean;  // valley_mean 0: output 3 is the peak mean
  };
  const Case cases[] = {
      // Peaks at 3 and 7; no valley before 3 gives its minimum 0.002, then 0.005 at 5.
      {"first stretch without valley",
       {0.0625f, 0.001f, 0.002f, 0.03f, 0.01f, 0.005f, 0.01f, 0.04f, 0.02f, 0.015f, 0.01f, 0.005f},
       0.035, 0.0035},
      // Peaks at 8 and 12; valleys 0.01 and 0.008 before 8 outnumber the one
      // peak before 12, so the flat stretch 9 to 11 adds nothing.
      {"earlier valleys outnumber the peaks",
       {0.0625f, 0.02f, 0.01f, 0.015f, 0.015f, 0.008f, 0.015f, 0.02f, 0.05f, 0.02f, 0.02f, 0.02f, 0.03f, 0.01f,
        0.005f, 0.004f},
       0.04, 0.009},
      // As above with the valley at 2 gone: the flat stretch adds its minimum 0.02.
      {"stretch minimum", {0.0625f, 0.005f, 0.01f, 0.015f, 0.015f, 0.008f, 0.015f, 0.02f, 0.05f, 0.02f, 0.02f,
                           0.02f, 0.03f, 0.01f, 0.005f, 0.004f},
       0.04, 0.014},
      // Valleys below 2^-13: output 3 is output 2.
      {"tiny valleys",
       {0.0625f, 0.00001f, 0.00002f, 0.03f, 0.01f, 0.00005f, 0.01f, 0.04f, 0.02f, 0.015f, 0.01f, 0.005f},
       0.035, 0.0},
      // A single peak at lag 2 has an empty stretch before it and no valley.
      {"peak at lag 2", {0.0625f, 0.01f, 0.0625f, 0.02f, 0.01f, 0.01f, 0.01f, 0.01f}, 0.0625, 0.0},
      // No peak above a tenth of lag 0.
      {"low peaks", {0.0625f, 0.001f, 0.002f, 0.006f, 0.001f, 0.001f, 0.001f, 0.001f}, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    std::vector<float> peaks(c.ac.size()), valleys(c.ac.size()), out(2);
    vek::classifier::autocorrelation_peaks(c.ac.data(), static_cast<uint32_t>(c.ac.size()), peaks.data(),
                                           valleys.data(), out.data());
    EXPECT_NEAR(out[0], c.peak_mean, 1e-7) << c.name;
    const double contrast = c.valley_mean == 0.0 ? c.peak_mean : c.peak_mean * 0x1p-13 / c.valley_mean;
    EXPECT_NEAR(out[1], contrast, 1e-6 * std::max(contrast, 1e-3)) << c.name;
  }
}

TEST(Rhythm, TheChainEqualsOnsetThenRhythmInsideItsScratchAtAnyAlignment) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> a(256), b(256);
  for (uint32_t i = 0; i < 256; ++i) {
    a[i] = u(rng) * (i % 7 == 0 ? 4.0f : 1.0f);
    b[i] = u(rng);
  }
  std::vector<float> work(4 * 256), want(4), got(4);
  VEK_CPDP_PVT_sben_onset_calc(a.data(), b.data(), 256, work.data());
  VEK_CPDP_PVT_sben_onset_to_rhythm(work.data(), 256, want.data());
  for (uint32_t offset = 0; offset < 8; ++offset) {
    CanaryBlock scratch(VEK_CPDP_PVT_sben_rhythm_query_scratch(), offset);
    VEK_CPDP_PVT_sben_rhythm_calc(a.data(), b.data(), 256, got.data(), scratch.data());
    EXPECT_EQ(got, want) << offset;
    EXPECT_TRUE(scratch.intact()) << offset;
  }
}

// A pause state whose history A is h (the newest `count` values passed to
// the process), with the given context and last value.
struct Pause {
  std::vector<uint8_t> memory = std::vector<uint8_t>(VEK_CPDP_PVT_sben_rap_query_memory());
  std::vector<uint8_t> scratch = std::vector<uint8_t>(VEK_CPDP_PVT_sben_rap_query_scratch());
  sben_rap_state* s = VEK_CPDP_PVT_sben_rap_init(memory.data() + 3);
  std::vector<float> out = std::vector<float>(28, -9.0f);
  void run(const std::vector<float>& h, float c1, float c2, float last, uint32_t count = 2) {
    std::memcpy(s->history_a, h.data(), (256 - count) * sizeof(float));
    std::memcpy(s->history_b, h.data(), (256 - count) * sizeof(float));
    s->context_a[0] = s->context_b[0] = c1;
    s->context_a[1] = s->context_b[1] = c2;
    s->last_a = s->last_b = last;
    VEK_CPDP_PVT_sben_rap_process(s, h.data() + 256 - count, h.data() + 256 - count, count, out.data(),
                                  scratch.data() + 1);
  }
  const float* a() const { return out.data() + 4; }
};

double mean8(const double* x) {
  double s = 0.0;
  for (int i = 0; i < 8; ++i) s += x[i];
  return s / 8.0;
}
double deviation8(const double* x) {
  const double m = mean8(x);
  double s = 0.0;
  for (int i = 0; i < 8; ++i) s += (x[i] - m) * (x[i] - m);
  return std::sqrt(s / 8.0);
}

// -2 ln(ratio) / 64, as the segment range takes it.
double range_of(double low_mean, double high_mean) {
  return -2.0 * std::log((low_mean / 2 + 5e-8) / (high_mean / 2 + 5e-8)) / 64.0;
}

TEST(Pause, LevelsAboveTheFloorWithoutLowFramesAndSilenceGiveTenZeros) {
  const float floor = 1.0f / (256.0f * 0.6f);
  for (float level : {2.0f * floor, 1.0f, 0.0f, 0.9f * floor}) {
    Pause p;
    p.run(std::vector<float>(256, level), level, level, level);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p.a()[i], 0.0f) << level << " " << i;
    for (int i = 18; i < 28; ++i) EXPECT_EQ(p.out[i], 0.0f) << level << " " << i;
  }
}

// Everything at 1 after a silent value: only the first smoothed frame (0.5)
// is low, so every gap is 0.
TEST(Pause, OneLowFrameHasNoGaps) {
  Pause p;
  p.run(std::vector<float>(256, 1.0f), 0.0f, 0.0f, 0.0f);
  const double threshold = 255.5 / 256.0 * 0.6;
  const float* v = p.a();
  EXPECT_NEAR(v[0], 1.0 / 256.0, 1e-9);
  EXPECT_NEAR(v[1], 0.5 / threshold, 1e-6);
  EXPECT_EQ(v[2], 0.0f);
  EXPECT_EQ(v[3], 0.0f);
  double ranges[8] = {range_of(0.5, 1.0)};
  EXPECT_NEAR(v[4], mean8(ranges), 1e-4);
  EXPECT_NEAR(v[5], deviation8(ranges), 1e-4);
  EXPECT_EQ(v[6], 0.0f);  // a plateau has no peaks
  EXPECT_EQ(v[7], 0.0f);
  double evenness[8] = {31.5 / 32.0, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_NEAR(v[8], mean8(evenness), 1e-6);
  EXPECT_NEAR(v[9], deviation8(evenness), 1e-6);
}

// 32 loud (1) and 32 silent frames by turns after silence. Smoothed: each
// loud run 0.5, 1 x 31, each silent run 0.5, 0 x 31; the threshold is 0.3.
TEST(Pause, AlternatingLoudAndSilentRunsByHand) {
  std::vector<float> h(256);
  for (uint32_t i = 0; i < 256; ++i) h[i] = (i / 32) % 2 == 0 ? 1.0f : 0.0f;
  Pause p;
  p.run(h, 0.0f, 0.0f, 0.0f);
  const float* v = p.a();
  EXPECT_NEAR(v[0], 124.0 / 256.0, 1e-9);  // 4 runs of 31 zeros
  EXPECT_EQ(v[1], 0.0f);
  // Three gaps of 34 frames between the runs, five of none.
  double gaps[8] = {34.0 / 256, 34.0 / 256, 34.0 / 256};
  EXPECT_NEAR(v[2], mean8(gaps), 1e-7);
  EXPECT_NEAR(v[3], deviation8(gaps), 1e-6);
  // Loud segments: one 0.5 low against 31 highs of 1; silent ones: 31 zeros
  // low against one 0.5 high.
  double ranges[8];
  for (int b = 0; b < 8; ++b) ranges[b] = b % 2 == 0 ? range_of(0.5, 1.0) : range_of(0.0, 0.5);
  EXPECT_NEAR(v[4], mean8(ranges), 5e-4);
  EXPECT_NEAR(v[5], deviation8(ranges), 5e-4);
  // The loud runs' peak at their end has no valley, the silent runs none.
  EXPECT_EQ(v[6], 0.0f);
  EXPECT_EQ(v[7], 0.0f);
  double evenness[8];
  for (int b = 0; b < 8; ++b) evenness[b] = b % 2 == 0 ? 1.0 : (0.5 / 32) / (31.5 / 32);
  EXPECT_NEAR(v[8], mean8(evenness), 1e-6);
  EXPECT_NEAR(v[9], deviation8(evenness), 1e-6);
  // History B is the same.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p.out[18 + i], v[i]) << i;
}

// A spike of s at h[i] makes the smoothed peak (1 + s)/2 at frame i + 1.
// Peaks at 11, 17 and 30 count, 14 is 3 after 11 (and does not move the
// last counted one); 33 in the next block is 3 after 30; 45 counts. Block 6
// holds the low frames and a peak (199) without valley; the frames of 1
// between the spikes are the other blocks' valleys.
TEST(Pause, PeaksNearerThanFourFramesToTheLastCountedOneDoNotCount) {
  std::vector<float> h(256, 1.0f);
  h[10] = 3.0f;   // peak 2 at 11
  h[13] = 2.0f;   // peak 1.5 at 14
  h[16] = 1.8f;   // peak 1.4 at 17
  h[29] = 3.0f;   // peak 2 at 30
  h[32] = 2.0f;   // peak 1.5 at 33
  h[44] = 3.0f;   // peak at 45
  for (uint32_t i = 200; i <= 210; ++i) h[i] = 0.0f;
  Pause p;
  p.run(h, 1.0f, 1.0f, 1.0f);
  const double s = 0.124999985;
  double scores[8] = {3 * s, s};
  EXPECT_NEAR(p.a()[6], mean8(scores), 1e-7);
  EXPECT_NEAR(p.a()[7], deviation8(scores), 1e-7);
}

// The values that leave the window set the context: c1, c2 and the last
// value as the table of counts has them.
TEST(Pause, ContextsAfterCountsOneTwoAndThree) {
  struct Case {
    uint32_t count;
    float c1, c2, last;
  };
  // History A starts 1, 2, 3, 4; the context before is (5, 6), the last value 7.
  const Case cases[] = {{1, 6.0f, 0.5f * 7 + 0.5f * 1, 1.0f},
                        {2, 6.0f, 0.5f * 1 + 0.5f * 2, 2.0f},
                        {3, 0.5f * 2 + 0.5f * 1, 0.5f * 2 + 0.5f * 3, 3.0f}};
  for (const Case& c : cases) {
    std::vector<float> h(256, 0.5f);
    for (uint32_t i = 0; i < 4; ++i) h[i] = static_cast<float>(i + 1);
    Pause p;
    p.run(h, 5.0f, 6.0f, 7.0f, c.count);
    EXPECT_EQ(p.s->context_a[0], c.c1) << c.count;
    EXPECT_EQ(p.s->context_a[1], c.c2) << c.count;
    EXPECT_EQ(p.s->last_a, c.last) << c.count;
    EXPECT_EQ(p.s->history_a[0], h[c.count]) << c.count;
    EXPECT_EQ(p.s->history_a[255 - c.count], h[255]) << c.count;
  }
}

TEST(Pause, TheRhythmOfBothHistoriesIsTheChainOverAll256Values) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> h(256);
  for (float& x : h) x = u(rng);
  Pause p;
  p.run(h, 0.0f, 0.0f, 0.0f);
  std::vector<float> scratch(1025), want(4);
  VEK_CPDP_PVT_sben_rhythm_calc(h.data(), h.data(), 256, want.data(), scratch.data());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.out[14 + i], want[i]) << i;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.out[i], -9.0f) << i;  // the clip step's
}

TEST(Pause, RecordAndScratchStayInsideTheirQueriedBytes) {
  EXPECT_EQ(VEK_CPDP_PVT_sben_rap_query_memory(), 2095u);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> a(255), b(255), out(28);
  for (uint32_t i = 0; i < 255; ++i) {
    a[i] = u(rng) * (i % 40 < 20 ? 1.0f : 0.01f);
    b[i] = u(rng);
  }
  for (uint32_t offset = 0; offset < 32; ++offset) {
    CanaryBlock memory(VEK_CPDP_PVT_sben_rap_query_memory(), offset % 8);
    CanaryBlock scratch(VEK_CPDP_PVT_sben_rap_query_scratch(), offset);
    sben_rap_state* s = VEK_CPDP_PVT_sben_rap_init(memory.data());
    for (uint32_t count : {255u, 2u, 1u, 100u}) VEK_CPDP_PVT_sben_rap_process(s, a.data(), b.data(), count, out.data(), scratch.data());
    VEK_CPDP_PVT_sben_rap_process(s, a.data(), b.data(), 0, out.data(), scratch.data());
    VEK_CPDP_PVT_sben_rap_process(s, a.data(), b.data(), 256, out.data(), scratch.data());
    EXPECT_GT(out[4], 0.0f) << offset;
    VEK_CPDP_PVT_sben_rap_reset(s);
    EXPECT_EQ(s->segments, sben_rap_segment_tab);
    EXPECT_EQ(s->history_a[255], 0.0f);
    VEK_CPDP_PVT_sben_rap_close(s);
    EXPECT_EQ(s->segments, nullptr);
    EXPECT_TRUE(memory.intact()) << offset;
    EXPECT_TRUE(scratch.intact()) << offset;
  }
  VEK_CPDP_PVT_sben_rap_reset(nullptr);
  VEK_CPDP_PVT_sben_rap_close(nullptr);
}

}  // namespace
