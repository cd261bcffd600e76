// The headphone height virtualizer through vek_cpdp_process (processing
// variant 1, headphone virtualizer mode 1, source distance 4) at 32, 44.1 and
// 48 kHz: a front channel is rendered louder and earlier at its own ear, by
// the object renderer's interaural delay for its bed; its partner is the
// mirror; the centre and an equal front pair are balanced; a top front
// channel of 7.1.4 keeps its side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "core_state.h"
#include "driver_test_support.h"
#include "vek/kestrin_geometry.h"

namespace {

using vek::test::Signal;
constexpr uint32_t kFormat71 = 0x178, kFormat714 = 0x417c;

struct Rate {
  uint64_t rate;
  const kestrin_pca_tuning* pca;
};
const Rate kRates[] = {{32000, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR32KHZ},
                       {44100, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR44K1HZ},
                       {48000, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ}};

// Noise as a sum of equal sinusoids of random phase, every `step` Hz from lo to hi.
std::vector<float> band_noise(uint64_t rate, size_t samples, double lo, double hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> phase(0.0, 2 * std::numbers::pi);
  std::vector<double> x(samples, 0.0);
  const double step = 7.0;
  const auto count = static_cast<double>(static_cast<int>((hi - lo) / step) + 1);
  for (double f = lo; f <= hi; f += step) {
    const double w = 2 * std::numbers::pi * f / static_cast<double>(rate), p = phase(rng);
    for (size_t n = 0; n < samples; ++n) x[n] += std::cos(w * static_cast<double>(n) + p);
  }
  std::vector<float> out(samples);
  for (size_t n = 0; n < samples; ++n) out[n] = static_cast<float>(0.1 * x[n] / std::sqrt(count));
  return out;
}

// One second of input through the height virtualizer; the second half of
// the two output channels.
Signal render(uint64_t rate, uint32_t mode, uint32_t format, const Signal& in) {
  vek::test::Driver d(vek::test::make_info(rate, 1, 1, 0, false, 12));
  EXPECT_NE(d.get(), nullptr);
  vek_cpdp_headphone_virtualizer_mode_set(d.get(), 1);
  vek_cpdp_headphone_virtualizer_steerer_source_distance_set(d.get(), 4);
  vek_cpdp_output_mode_set(d.get(), mode, 0, nullptr);
  const uint32_t call = 4 * d.block_samples();
  const size_t length = in[0].size() / call * call;
  Signal out(2);
  for (size_t at = 0; at < length; at += call) {
    Signal x(in.size());
    for (size_t c = 0; c < in.size(); ++c) x[c].assign(in[c].begin() + static_cast<long>(at), in[c].begin() + static_cast<long>(at + call));
    vek::test::Pcm pcm = vek::test::float_pcm(x);
    EXPECT_EQ(d.prepare(4, pcm.desc(), format), 2u);
    vek::test::FloatOutput y(2, call);
    d.process(y.desc());
    EXPECT_TRUE(d.scratch_guard_intact());
    if (at < length / 2) continue;
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t j = 0; j < call; ++j) out[c].push_back(y.at(c, j));
  }
  return out;
}

Signal one_channel(uint32_t channels, uint32_t which, const std::vector<float>& x) {
  Signal s(channels, std::vector<float>(x.size(), 0.0f));
  s[which] = x;
  return s;
}

// Energy of x between lo and hi Hz, from the DFT bins of 4096-sample frames.
double band_energy(const std::vector<float>& x, uint64_t rate, double lo, double hi) {
  constexpr size_t kFrame = 4096;
  const double hz = static_cast<double>(rate) / kFrame;
  double e = 0.0;
  for (size_t start = 0; start + kFrame <= x.size(); start += kFrame)
    for (auto k = static_cast<size_t>(std::ceil(lo / hz)); static_cast<double>(k) * hz <= hi; ++k) {
      const double w = 2 * std::numbers::pi * static_cast<double>(k) / kFrame;
      double re = 0.0, im = 0.0;
      for (size_t n = 0; n < kFrame; ++n) {
        const double v = static_cast<double>(x[start + n]);
        re += v * std::cos(w * static_cast<double>(n));
        im -= v * std::sin(w * static_cast<double>(n));
      }
      e += re * re + im * im;
    }
  return e;
}

double energy(const std::vector<float>& x) {
  double e = 0.0;
  for (float v : x) e += static_cast<double>(v) * static_cast<double>(v);
  return e;
}

// The lag (samples, parabola-refined) by which right trails left.
double right_lag(const Signal& y) {
  constexpr int kMax = 60;
  std::vector<double> c(2 * kMax + 1);
  const auto n = static_cast<int>(y[0].size());
  for (int lag = -kMax; lag <= kMax; ++lag) {
    double s = 0.0;
    for (int i = kMax; i < n - kMax; ++i)
      s += static_cast<double>(y[0][static_cast<size_t>(i)]) * static_cast<double>(y[1][static_cast<size_t>(i + lag)]);
    c[static_cast<size_t>(lag + kMax)] = s;
  }
  const auto best = static_cast<size_t>(std::max_element(c.begin() + 1, c.end() - 1) - c.begin());
  const double a = c[best - 1], b = c[best], d = c[best + 1];
  return static_cast<double>(best) - kMax + 0.5 * (a - d) / (a - 2 * b + d);
}

// The object renderer's interaural delay for bed 1 (group 3), in samples.
double model_delay_bed1(const kestrin_pca_tuning& t) {
  kestrin_bed_position bed;
  EXPECT_EQ(VEK_CPDP_PVT_kestrin_get_bed(1, &bed), 0);
  float f = 0, s = 0, u = 0, d = 0;
  VEK_CPDP_PVT_get_kestrin_pos_from_metadata(&t.groups[3], &bed, &f, &s, &u, &d, t.warp);
  float left[36], right[36], delay = 0;
  const float dist = std::max(d, t.groups[3].min_distance);
  const float ratio = d > t.groups[3].min_distance ? 1.0f : d / t.groups[3].min_distance;
  pca_hrtf_calc_ec_delays_unit(&t, &t.groups[3], left, right, &delay, f, s, u, dist, ratio);
  return static_cast<double>(delay);
}

// The object renderer gives a front channel level and time differences only
// when its model holds interaural phase steps.
bool model_has_interaural_cues(const kestrin_pca_tuning& t) {
  for (uint32_t j = 0; j < t.phase_count; ++j)
    if (t.phase_kinds[j] == 1) return true;
  return false;
}

double db(double a, double b) { return 10 * std::log10(a / b); }

TEST(HpHeightThroughCore, AFrontChannelIsLouderAndEarlierAtItsOwnEarAndItsPartnerIsTheMirror) {
  if (!model_has_interaural_cues(*kRates[0].pca))
    GTEST_SKIP() << "the object renderer's built-in HRTF model has no interaural cues to reproduce";
  for (const Rate& r : kRates) {
    SCOPED_TRACE("rate " + std::to_string(r.rate));
    const size_t n = r.rate;
    const std::vector<float> wide = vek::test::random_floats(n, 17), low = band_noise(r.rate, n, 200, 700, 5);
    const double tau = model_delay_bed1(*r.pca);
    for (uint32_t ch : {0u, 1u}) {
      SCOPED_TRACE("channel " + std::to_string(ch));
      std::vector<float> level = wide;
      for (float& v : level) v *= 0.1f;
      const Signal y = render(r.rate, 8, kFormat71, one_channel(8, ch, level));
      const uint32_t near = ch, far = 1 - ch;
      for (double lo : {500.0, 1000.0, 2000.0}) {
        const double diff = db(band_energy(y[near], r.rate, lo, 2 * lo), band_energy(y[far], r.rate, lo, 2 * lo));
        EXPECT_GE(diff, 2.0) << "octave from " << lo << " Hz";
      }
      const double lag = right_lag(render(r.rate, 8, kFormat71, one_channel(8, ch, low)));
      EXPECT_NEAR(ch == 0 ? lag : -lag, tau, 1.0);
      EXPECT_GT(ch == 0 ? lag : -lag, 0.0) << "its own ear first";
    }
  }
}

TEST(HpHeightThroughCore, TheCentreAndAnEqualFrontPairAreBalanced) {
  for (const Rate& r : kRates) {
    SCOPED_TRACE("rate " + std::to_string(r.rate));
    std::vector<float> x = vek::test::random_floats(r.rate, 23);
    for (float& v : x) v *= 0.1f;
    Signal centre = one_channel(8, 2, x), pair = one_channel(8, 0, x);
    pair[1] = x;
    for (const Signal* in : {&centre, &pair}) {
      const Signal y = render(r.rate, 8, kFormat71, *in);
      EXPECT_NEAR(db(energy(y[0]), energy(y[1])), 0.0, 0.1);
      EXPECT_NEAR(right_lag(y), 0.0, 0.1);
    }
  }
}

TEST(HpHeightThroughCore, ATopFrontLeftChannelOf714StaysLeft) {
  for (const Rate& r : kRates) {
    SCOPED_TRACE("rate " + std::to_string(r.rate));
    std::vector<float> x = vek::test::random_floats(r.rate, 29);
    for (float& v : x) v *= 0.1f;
    const Signal y = render(r.rate, 9, kFormat714, one_channel(12, 8, x));
    EXPECT_GT(db(energy(y[0]), energy(y[1])), 0.0);
  }
}

}  // namespace
