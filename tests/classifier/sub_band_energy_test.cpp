// The sub-band energy frame values against their closed forms in double, the
// clip-average energy, and the modulation spectrum against a double DFT.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "classifier_test_support.h"
#include "feature_tables.h"
#include "features/sub_band_energy.h"
#include "placement.h"

namespace {

using vek::test::CanaryBlock;

constexpr uint32_t kBands = 77;
constexpr double kPi = 3.14159265358979323846;

feature_setup_record core_setup(uint32_t rate_row = 0) {
  feature_setup_record r{};
  r.rate_row = rate_row;
  r.input_domain = 2;
  r.first_clip_frame = 30;
  r.update_interval = 2;
  r.clip_length = 32;
  r.guard_shift = 3;
  r.bass_band_count = VEK_CPDP_PVT_spec_bassband_bins_hcqmf_tab[rate_row];
  r.subband_edges = VEK_CPDP_PVT_spec_subband_bins_hcqmf_tab[rate_row];
  r.subband_reciprocals = VEK_CPDP_PVT_spec_subband_reciprocal_hcqmf_tab[rate_row];
  r.hamming_weights = VEK_CPDP_PVT_hamming_weight_frm32_tab;
  r.step_weights = VEK_CPDP_PVT_step_weight_frm32_tab;
  r.long_rhythm_enable = 1;
  r.clip_weights_enable = 1;
  r.rap_enable = 1;
  r.hamming_inv_sum = VEK_CPDP_PVT_hamming_weight_frm32_inv_sum;
  r.step_inv_sum = VEK_CPDP_PVT_step_weight_frm32_inv_sum;
  return r;
}

// A spectrum frame whose magnitude sum is that of its mantissas, as the
// spectrum step writes it.
struct Frame {
  std::vector<float> v = std::vector<float>(80, 0.0f);
  float* rows[1] = {nullptr};
  mi_spectrum_frame frame{};
  explicit Frame(int32_t magnitude_exponent) {
    rows[0] = v.data();
    frame.band_count = kBands;
    frame.sum_exponent = 7;
    frame.level_exponent = 7;
    frame.magnitude_exponent = magnitude_exponent;
    frame.magnitudes = rows;
  }
  void finish() {
    float sum = 0.0f;
    for (uint32_t j = 0; j < kBands; ++j) sum += v[j] * 0x1p-7f;
    frame.magnitude_sum = sum;
  }
  double absolute(uint32_t j) const {
    return static_cast<double>(v[j]) * std::ldexp(1.0, 7 - frame.magnitude_exponent);
  }
};

struct Sben {
  std::vector<uint8_t> memory = std::vector<uint8_t>(VEK_CPDP_PVT_sben_query_memory());
  sben_state* state;
  explicit Sben(const feature_setup_record& r, uint32_t offset = 0)
      : state(VEK_CPDP_PVT_sben_init(memory.data() + offset, &r)) {}
  // The frame ring is the state's first field: 48 slots of 20 values.
  const float* slot(uint32_t w) const { return reinterpret_cast<const float*>(state) + 20 * w; }
};

TEST(SubBandEnergyFrame, ValuesMatchClosedFormsOfTheAbsoluteMagnitudes) {
  struct Case {
    uint32_t rate_row;
    int32_t magnitude_exponent;
    uint32_t bass_bands;  // 0: the table's count
    bool empty_subband;   // sub-band 3 with equal edges
  };
  const Case cases[] = {{0, 0, 0, false}, {1, -2, 0, false}, {2, 12, 0, false},
                        {0, 5, 1, false}, {0, -1, 0, true},  {2, 3, 0, true}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (const Case& c : cases) {
    feature_setup_record r = core_setup(c.rate_row);
    uint32_t edges[9];
    std::memcpy(edges, r.subband_edges, sizeof edges);
    if (c.empty_subband) edges[4] = edges[3];
    r.subband_edges = edges;
    if (c.bass_bands != 0) r.bass_band_count = c.bass_bands;
    Sben sben(r);
    Frame f(c.magnitude_exponent);
    for (uint32_t j = 0; j < kBands; ++j) f.v[j] = u(rng);
    f.finish();
    VEK_CPDP_PVT_sben_frame_process(sben.state, &f.frame);
    const float* got = sben.slot(30);

    double total = 0.0, bass = 0.0, band[8] = {};
    for (uint32_t j = 0; j < kBands; ++j) total += f.absolute(j);
    for (uint32_t j = 1; j <= std::max(r.bass_band_count, 1u); ++j) bass += f.absolute(j);
    for (uint32_t k = 0; k < 8; ++k)
      for (uint32_t j = edges[k]; j < edges[k + 1]; ++j) band[k] += f.absolute(j);
    const double a = 0x1p-7;
    // The library's logarithm is a cubic: a few 1e-4 of ln / 64.
    EXPECT_NEAR(got[0], std::log(1.0 + total) / 32.0, 2e-4);
    EXPECT_NEAR(got[1], a * total, 1e-5 * a * total);
    EXPECT_NEAR(got[2], bass / total, 1e-5);
    EXPECT_NEAR(got[3], std::log(1.0 + bass) / 32.0, 2e-4);
    for (uint32_t k = 0; k < 8; ++k) {
      EXPECT_NEAR(got[4 + k], band[k] / total, 1e-5) << k;
      EXPECT_NEAR(got[12 + k], a * band[k], 1e-5 * a * total) << k;
      const double energy = got[1];
      EXPECT_NEAR(static_cast<double>(got[4 + k]) * energy, got[12 + k], 1e-5 * energy) << k;
    }
    if (c.empty_subband) {
      EXPECT_EQ(got[4 + 3], 0.0f);
      EXPECT_EQ(got[12 + 3], 0.0f);
    }
  }
}

TEST(SubBandEnergyFrame, FramesFillSlotsFromTheFirstClipCountAndSilenceStoresZeros) {
  Sben sben(core_setup());
  Frame loud(0), silent(0);
  for (uint32_t j = 0; j < kBands; ++j) loud.v[j] = 0.5f;
  loud.finish();
  silent.finish();
  VEK_CPDP_PVT_sben_frame_process(sben.state, &loud.frame);    // slot 30
  VEK_CPDP_PVT_sben_frame_process(sben.state, &silent.frame);  // slot 31, W wraps
  VEK_CPDP_PVT_sben_frame_process(sben.state, &loud.frame);    // slot 0
  EXPECT_GT(sben.slot(30)[1], 0.0f);
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(sben.slot(31)[i], 0.0f) << i;
  EXPECT_EQ(sben.slot(0)[1], sben.slot(30)[1]);
  EXPECT_EQ(sben.slot(1)[1], 0.0f);
  // The clip-average energy counts all 32 slots.
  const double energy = sben.slot(30)[1];
  EXPECT_NEAR(VEK_CPDP_PVT_sben_get_norm_en(sben.state), 2.0 * energy / 32.0, 1e-6 * energy);
  VEK_CPDP_PVT_sben_reset(sben.state, 30);
  EXPECT_EQ(VEK_CPDP_PVT_sben_get_norm_en(sben.state), 0x1p-32f);
  EXPECT_EQ(sben.slot(0)[1], 0.0f);
}

TEST(SubBandEnergyFrame, ClipAverageOfShortClipsIsTheFloor) {
  for (uint32_t n : {0u, 1u}) {
    feature_setup_record r = core_setup();
    r.clip_length = n;
    r.first_clip_frame = 0;
    Sben sben(r);
    Frame loud(0);
    for (uint32_t j = 0; j < kBands; ++j) loud.v[j] = 0.5f;
    loud.finish();
    VEK_CPDP_PVT_sben_frame_process(sben.state, &loud.frame);
    EXPECT_EQ(VEK_CPDP_PVT_sben_get_norm_en(sben.state), 0x1p-32f) << n;
  }
}

// |DFT_k(x)| / (32 mean(x)) for k = 1 .. 16, x zero-padded to `points`.
std::vector<double> modulation_reference(const std::vector<float>& x, uint32_t points) {
  double mean = 0.0;
  for (float v : x) mean += static_cast<double>(v);
  mean /= static_cast<double>(x.size());
  std::vector<double> y(16);
  for (uint32_t k = 1; k <= 16; ++k) {
    std::complex<double> bin = 0.0;
    for (uint32_t t = 0; t < x.size(); ++t)
      bin += static_cast<double>(x[t]) * std::polar(1.0, -2.0 * kPi * k * t / points);
    y[k - 1] = std::abs(bin) / (32.0 * mean);
  }
  return y;
}

struct Modulation {
  std::vector<uint8_t> memory = std::vector<uint8_t>(VEK_CPDP_PVT_sben_modulation_query_memory());
  std::vector<uint8_t> scratch = std::vector<uint8_t>(VEK_CPDP_PVT_sben_modulation_query_scratch());
  sben_modulation_state* state;
  explicit Modulation(uint32_t n) : state(VEK_CPDP_PVT_sben_modulation_init(memory.data() + 1, n, 16)) {}
  std::vector<float> run(const std::vector<float>& x) {
    std::vector<float> y(16, -1.0f);
    VEK_CPDP_PVT_sben_modulation_process(state, x.data(), y.data(), scratch.data() + 3);
    return y;
  }
};

TEST(SubBandEnergyModulation, MatchesDoubleDftOverThirtyTwoTimesTheMean) {
  std::mt19937 rng(13);
  std::uniform_real_distribution<float> u(0.1f, 2.0f);
  for (uint32_t n : {32u, 40u, 48u, 20u}) {
    std::vector<float> x(n);
    for (float& v : x) v = u(rng);
    Modulation m(n);
    const std::vector<float> got = m.run(x);
    const std::vector<double> want = modulation_reference(x, n > 32 ? 64 : 32);
    for (uint32_t k = 0; k < 16; ++k) EXPECT_NEAR(got[k], want[k], 1e-5) << n << " " << k;
  }
}

TEST(SubBandEnergyModulation, AlternatingConstantAndZeroTrajectories) {
  Modulation m(32);
  std::vector<float> alternating(32), constant(32, 0.7f), zeros(32, 0.0f);
  for (uint32_t t = 0; t < 32; ++t) alternating[t] = t % 2 == 0 ? 1.0f : 3.0f;
  const std::vector<float> a = m.run(alternating);
  EXPECT_NEAR(a[15], 0.5f, 1e-6);
  for (uint32_t k = 0; k < 15; ++k) EXPECT_NEAR(a[k], 0.0f, 1e-6) << k;
  for (float v : m.run(constant)) EXPECT_NEAR(v, 0.0f, 1e-6);
  for (float v : m.run(zeros)) EXPECT_EQ(v, 0.0f);
}

TEST(SubBandEnergyMemory, BlockAndScratchStayInsideTheirQueriedBytes) {
  EXPECT_EQ(VEK_CPDP_PVT_sben_query_memory(), 8109u);
  EXPECT_EQ(VEK_CPDP_PVT_sben_modulation_query_memory(), 23u);
  EXPECT_EQ(VEK_CPDP_PVT_sben_query_clip_mem(), 868u);
  const feature_setup_record r = core_setup();
  Frame f(2);
  for (uint32_t j = 0; j < kBands; ++j) f.v[j] = 0.25f + 0.01f * static_cast<float>(j);
  f.finish();
  std::vector<float> x(48, 1.0f), y(16);
  x[3] = 2.0f;
  for (uint32_t offset = 0; offset < 32; ++offset) {
    CanaryBlock memory(VEK_CPDP_PVT_sben_query_memory(), offset % 8);
    CanaryBlock scratch(VEK_CPDP_PVT_sben_modulation_query_scratch(), offset);
    sben_state* s = VEK_CPDP_PVT_sben_init(memory.data(), &r);
    for (uint32_t frame = 0; frame < 40; ++frame) VEK_CPDP_PVT_sben_frame_process(s, &f.frame);
    EXPECT_GT(VEK_CPDP_PVT_sben_get_norm_en(s), 0x1p-32f);
    VEK_CPDP_PVT_sben_reset(s, 30);
    VEK_CPDP_PVT_sben_close(s);
    CanaryBlock modulation(VEK_CPDP_PVT_sben_modulation_query_memory(), offset % 8);
    sben_modulation_state* m = VEK_CPDP_PVT_sben_modulation_init(modulation.data(), 48, 16);
    VEK_CPDP_PVT_sben_modulation_process(m, x.data(), y.data(), scratch.data());
    VEK_CPDP_PVT_sben_modulation_close(m);
    EXPECT_TRUE(memory.intact()) << offset;
    EXPECT_TRUE(scratch.intact()) << offset;
    EXPECT_TRUE(modulation.intact()) << offset;
  }
  VEK_CPDP_PVT_sben_reset(nullptr, 30);
  VEK_CPDP_PVT_sben_close(nullptr);
  VEK_CPDP_PVT_sben_modulation_close(nullptr);
}

}  // namespace
