// The headphone renderer through vek_cpdp_process at 32, 44.1 and 48 kHz:
// noise in one 7.1 channel at a time comes out with the level and time
// differences of the measured HRTF set at that channel's direction, mirrored
// channels mirror them and the centre stays balanced, anechoic (after the
// room's hang-over) and with the default room.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "core_state.h"
#include "driver_test_support.h"
#include "kestrin_reference.h"
#include "kestrin_set_reference.h"
#include "reference_dft.h"

namespace {

using vek::test::Signal;
namespace ref = vek::test::kestrin;

constexpr uint32_t kFormat71 = 0x178;
constexpr double kOctaves[4] = {500.0, 1000.0, 2000.0, 4000.0};
constexpr size_t kLength = 1 << 16;  // samples measured

struct Rate {
  uint64_t rate;
  const kestrin_pca_tuning* pca;
};
const Rate kRates[] = {{32000, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR32KHZ},
                       {44100, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR44K1HZ},
                       {48000, &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ}};

// The two ears' spectra of the steady part of the output.
struct Ears {
  std::vector<std::complex<double>> left, right;
  double rate;
};

// Noise (the same for every run) in the given 7.1 channels, through a core in
// headphone output mode 8 with the object renderer and every other module
// off; the rendering configuration's object groups are `group`.
Ears render(uint64_t rate, const std::vector<uint32_t>& channels, uint32_t group) {
  vek::test::Driver d(vek::test::make_info(rate, 1, 1, 0, false, 2));
  vek_cpdp_state* s = d.get();
  vek_cpdp_volume_leveler_enable_set(s, 0);
  vek_cpdp_de_enable_set(s, 0);
  vek_cpdp_ieq_enable_set(s, 0);
  vek_cpdp_surround_decoder_enable_set(s, 0);
  vek_cpdp_bass_extraction_enable_set(s, 0);
  vek_cpdp_graphic_equalizer_enable_set(s, 0);
  vek_cpdp_regulator_enable_set(s, 0);
  vek_cpdp_output_mode_set(s, 8, 0, nullptr);
  vek_cpdp_headphone_virtualizer_mode_set(s, 2);
  const int32_t config[8] = {103, 32568, 11164, 5090, 0, static_cast<int32_t>(group), static_cast<int32_t>(group),
                             static_cast<int32_t>(group)};
  vek_cpdp_advanced_headphone_virtualizer_rendering_config_set(s, config);

  const uint32_t block = d.block_samples();
  const size_t skip = (static_cast<size_t>(rate) * 3 / 4 + block - 1) / block * block;  // hang-over and tails
  const size_t total = (skip + kLength + block - 1) / block * block + block;
  const std::vector<float> noise = vek::test::random_floats(total, 77);
  Ears out{std::vector<std::complex<double>>(kLength), std::vector<std::complex<double>>(kLength),
           static_cast<double>(rate)};
  std::vector<float> left, right;
  for (size_t at = 0; at + block <= total; at += block) {
    Signal x(8, std::vector<float>(block, 0.0f));
    for (uint32_t c : channels)
      for (uint32_t j = 0; j < block; ++j) x[c][j] = 0.05f * noise[at + j];
    vek::test::Pcm pcm = vek::test::float_pcm(x);
    vek::test::FloatOutput y(2, block);
    EXPECT_EQ(d.prepare(1, pcm.desc(), kFormat71), 2u);
    d.process(y.desc());
    EXPECT_TRUE(y.intact());
    for (uint32_t j = 0; j < block; ++j) {
      left.push_back(y.at(0, j));
      right.push_back(y.at(1, j));
    }
  }
  for (size_t j = 0; j < kLength; ++j) out.left[j] = left[skip + j], out.right[j] = right[skip + j];
  out.left = vek::test::reference_dft(out.left, -1);
  out.right = vek::test::reference_dft(out.right, -1);
  return out;
}

double frequency(const Ears& e, size_t bin) { return static_cast<double>(bin) * e.rate / kLength; }

// Left over right in dB over the octave around centre.
double ild(const Ears& e, double centre) {
  double l = 0.0, r = 0.0;
  for (size_t k = 1; k < kLength / 2; ++k) {
    const double f = frequency(e, k);
    if (f < centre / std::sqrt(2.0) || f >= centre * std::sqrt(2.0)) continue;
    l += std::norm(e.left[k]), r += std::norm(e.right[k]);
  }
  return 10.0 * std::log10(l / r);
}

// The delay of the right ear behind the left (samples) of the 200-700 Hz
// noise: the peak of the band's cross-correlation, to a hundredth of a sample.
double lag(const Ears& e) {
  std::vector<std::pair<double, std::complex<double>>> cross;
  for (size_t k = 1; k < kLength / 2; ++k) {
    const double f = frequency(e, k);
    if (f >= 200.0 && f <= 700.0) cross.emplace_back(f, e.left[k] * std::conj(e.right[k]));
  }
  auto correlation = [&](double tau) {
    double sum = 0.0;
    for (const auto& [f, c] : cross) sum += (c * std::polar(1.0, -2.0 * M_PI * f * tau / e.rate)).real();
    return sum;
  };
  double best = 0.0, best_c = -1e300;
  for (double tau = -60.0; tau <= 60.0; tau += 0.25) {
    const double c = correlation(tau);
    if (c > best_c) best_c = c, best = tau;
  }
  for (double step = 0.1; step >= 0.001; step /= 10.0) {
    const double centre = best;
    for (double tau = centre - 10 * step; tau <= centre + 10 * step; tau += step) {
      const double c = correlation(tau);
      if (c > best_c) best_c = c, best = tau;
    }
  }
  return best;
}

// The model's interaural delay (samples) of a bed in group 1 of the default
// source distances.
double model_delay(const kestrin_pca_tuning& pca, uint32_t bed) {
  kestrin_distance_group groups[4];
  compute_group_scale_coeffs(pca.custom_group_inputs, groups, 13184.0f / 32768.0f, 0.25f, 1272.0f / 32768.0f,
                             8142.0f / 32768.0f, 2791.0f / 32768.0f);
  kestrin_bed_position r;
  VEK_CPDP_PVT_kestrin_get_bed(bed, &r);
  double d;
  const ref::Vec p = ref::position(groups[1], r, 0, &d);
  bool left_far;
  return ref::delay(pca, groups[1], {p.x / d, p.y / d, p.z / d}, std::max(d, ref::D(groups[1].min_distance)), 1.0,
                    &left_far);
}

struct Side {
  uint32_t left_channel, right_channel, bed;
};
constexpr Side kSides[3] = {{0, 1, 1}, {4, 5, 5}, {6, 7, 7}};  // 45, 90 and 135 degrees

TEST(KestrinThroughCore, SideChannelsCarryTheSetsLevelAndTimeDifferences) {
  for (const Rate& rate : kRates) {
    SCOPED_TRACE(std::to_string(rate.rate) + " Hz");
    double lags[3];
    for (uint32_t i = 0; i < 3; ++i) {
      const Side& side = kSides[i];
      const vek::test::SetDirection& set = vek::test::kSetDirections[i];
      SCOPED_TRACE("azimuth " + std::to_string(set.azimuth));
      const Ears left = render(rate.rate, {side.left_channel}, 1);
      const Ears right = render(rate.rate, {side.right_channel}, 1);
      for (uint32_t o = 0; o < 4; ++o) {
        const double l = ild(left, kOctaves[o]);
        EXPECT_GE(l, 3.0) << kOctaves[o] << " Hz";
        if (kOctaves[o] <= 2000.0) {
          EXPECT_NEAR(l, set.ild_db[o], 4.0) << kOctaves[o] << " Hz";
        }
        EXPECT_NEAR(ild(right, kOctaves[o]), -l, 0.2) << kOctaves[o] << " Hz";
      }
      lags[i] = lag(left);
      EXPECT_NEAR(lags[i], model_delay(*rate.pca, side.bed), 0.5);
      EXPECT_NEAR(lags[i] / static_cast<double>(rate.rate) * 1e3, set.itd_ms, 0.1);
      EXPECT_NEAR(lag(right), -lags[i], 0.1);

      // With the default room (groups 3) the signs stay and the lag moves
      // by less than a sample.
      const Ears room = render(rate.rate, {side.left_channel}, 3);
      for (double centre : kOctaves) EXPECT_GT(ild(room, centre), 0.0) << centre << " Hz, room on";
      EXPECT_NEAR(lag(room), lags[i], 1.0) << "room on";
    }
    EXPECT_GT(lags[1], lags[0]);
    EXPECT_GT(lags[1], lags[2]);
  }
}

TEST(KestrinThroughCore, CentreAndEqualFrontPairStayBalanced) {
  for (const Rate& rate : kRates) {
    SCOPED_TRACE(std::to_string(rate.rate) + " Hz");
    for (const std::vector<uint32_t>& channels : {std::vector<uint32_t>{2}, std::vector<uint32_t>{0, 1}}) {
      SCOPED_TRACE("channels " + std::to_string(channels.size()));
      const Ears e = render(rate.rate, channels, 1);
      for (double centre : kOctaves) EXPECT_NEAR(ild(e, centre), 0.0, 0.1) << centre << " Hz";
      EXPECT_NEAR(lag(e), 0.0, 0.1);
    }
  }
}

}  // namespace
