// The internal chain with synthetic band gains and height curves, against a
// direct double-precision computation of every band's factor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "band_buffer_fixture.h"
#include "internal_chain.h"

namespace {

using vek::test::BandStore;
using vek::test::kSlots;
using vek::test::make_main;
using vek::test::make_upper;

constexpr uint32_t kBands = 77;
constexpr uint32_t kGainEntries = 128 + 16;  // the process optimizer's M + 16, largest M

// The fixed seed makes the values repeat from run to run. Callers pass different seeds, so that a
// mix-up of two curves or two channels shows.
std::vector<float> random_range(size_t count, float lo, float hi, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(count);
  for (auto& x : v) x = dist(gen);
  return v;
}

// Band gains of n channels; the pointer array holds exactly n entries.
struct BandGains {
  std::vector<std::vector<float>> rows;
  std::vector<float*> pointers;
  explicit BandGains(uint32_t n) {
    // The range keeps clear of zero because factor() returns 0 as its mark for an untouched
    // channel. The seed depends on c, so gains taken from the wrong channel give a wrong result.
    for (uint32_t c = 0; c < n; ++c) rows.push_back(random_range(kGainEntries, 0.25f, 2.0f, 100 + c));
    for (auto& r : rows) pointers.push_back(r.data());
  }
};

// Bits 12 to 15 of format give the number of heights, and bit c of mask marks channel c as silent:
// 0x417c has 4 heights, and mask 0x410 silences channels 4 and 10.
struct Layout {
  const char* name;
  uint32_t format, channels, mask;
};
const Layout kLayouts[] = {
    {"stereo", 0x22, 2, 0x0},
    {"5.1, LFE silent", 0x156, 6, 0x8},
    {"7.1.2", 0x217a, 10, 0x0},
    {"5.1.2, right height silent", 0x2158, 8, 0x80},
    {"5.1.4", 0x415a, 10, 0x1},
    {"7.1.4, two silent", 0x417c, 12, 0x410},
    // A format that claims more heights than the buffer has channels.
    {"four heights in two channels", 0x417c, 2, 0x0},
};

// The factor of band k of channel c in double, or 0 when the channel must be
// left exactly as it was.
double factor(const Layout& l, uint32_t c, uint32_t k, const float* front, const float* rear,
              const BandGains* gains) {
  if ((l.mask >> c) & 1u) return 0.0;
  // Heights are the last channels. The clamp keeps the subtraction below from wrapping: 4 claimed
  // heights in 2 channels become 2, so first_height is 0 and both channels take the front curve.
  const uint32_t heights = std::min((l.format >> 12) & 15u, l.channels);
  const uint32_t first_height = l.channels - heights;
  // The first two heights take the front curve and later ones the rear. With 10 channels in 5.1.4
  // first_height is 6, so channels 6 and 7 are front, 8 and 9 rear.
  const float* curve = c < first_height ? nullptr : c < first_height + 2 ? front : rear;
  if (curve == nullptr && gains == nullptr) return 0.0;
  double f = 1.0;
  if (curve != nullptr) f *= static_cast<double>(curve[k]);
  if (gains != nullptr) f *= static_cast<double>(gains->rows[c][k]);
  return f;
}

bool close(float got, float in, double f) {
  // An untouched value must keep its exact bits. Otherwise the error is relative to the product,
  // with room for the float roundings of two factors; a zero input therefore allows only a zero
  // output.
  if (f == 0.0) return std::memcmp(&got, &in, sizeof got) == 0;
  const double want = static_cast<double>(in) * f;
  return std::fabs(static_cast<double>(got) - want) <= 2.5e-7 * std::fabs(want);
}

TEST(InternalChain, BandGainsAndHeightCurvesMatchADirectComputation) {
  const std::vector<float> front = random_range(kBands, 0.3f, 1.2f, 1);
  const std::vector<float> rear = random_range(kBands, 0.3f, 1.2f, 2);
  for (const Layout& l : kLayouts) {
    // The value 0 stands for a record without upper bands. The upper store is still built, with
    // 128 bands, so the loop below can show that it stays unchanged.
    for (uint32_t m : {0u, 128u, 256u}) {
      for (uint32_t combo = 0; combo < 8; ++combo) {
        const bool with_gains = combo & 1u, with_front = combo & 2u, with_rear = combo & 4u;
        BandGains gains(l.channels);
        BandStore main = make_main(l.channels);
        BandStore upper = make_upper(l.channels, m == 0 ? 128 : m);
        main.fill_noise(1.0f, 10 + combo);
        upper.fill_noise(1.0f, 20 + combo);
        const std::vector<zyl_cplx> main_in = main.snapshot(), upper_in = upper.snapshot();
        vek_cpdp_end_chain_input block{};
        block.silent_mask = l.mask;
        block.format = l.format;
        // The record gets a copy of the buffer header, but the samples stay in the store, so the
        // results are read back through main.
        block.main = *main.get();
        block.upper = m == 0 ? nullptr : upper.get();
        const float* f = with_front ? front.data() : nullptr;
        const float* r = with_rear ? rear.data() : nullptr;
        const BandGains* g = with_gains ? &gains : nullptr;
        const float level = VEK_CPDP_PVT_vek_cpdp_internal_chain_process(
            &block, f, r, nullptr, with_gains ? gains.pointers.data() : nullptr, 0);
        const std::string where = std::string(l.name) + " M " + std::to_string(m) + " gains " +
                                  std::to_string(with_gains) + " front " + std::to_string(with_front) + " rear " +
                                  std::to_string(with_rear);
        EXPECT_EQ(level, 0.0f) << where;
        int failures = 0;
        // Channels past the layout's count are checked too, with factor 0 for unchanged. The
        // failure limit is tested only between channels, so a channel once begun is reported in
        // full.
        for (uint32_t c = 0; c < vek::test::kChannels && failures < 5; ++c) {
          for (uint32_t s = 0; s < kSlots; ++s) {
            for (uint32_t k = 0; k < kBands; ++k) {
              const double fk = c < l.channels ? factor(l, c, k, f, r, g) : 0.0;
              const zyl_cplx in = main_in[BandStore::index(c, s, k, kBands)], out = main.slot(c, s)[k];
              if (!close(out.re, in.re, fk) || !close(out.im, in.im, fk)) {
                ADD_FAILURE() << where << ": channel " << c << " slot " << s << " band " << k;
                ++failures;
              }
            }
            // The upper bands take the factor of the highest hybrid band.
            const double fu = c < l.channels && m != 0 ? factor(l, c, kBands - 1, f, r, g) : 0.0;
            for (uint32_t k = 0; k < upper.bands(); ++k) {
              const zyl_cplx in = upper_in[BandStore::index(c, s, k, upper.bands())], out = upper.slot(c, s)[k];
              if (!close(out.re, in.re, fu) || !close(out.im, in.im, fu)) {
                ADD_FAILURE() << where << ": upper channel " << c << " slot " << s << " band " << k;
                ++failures;
              }
            }
          }
        }
        EXPECT_TRUE(main.canaries_intact()) << where;
      }
    }
  }
}

TEST(InternalChain, UpperBandsOnlyForTheChannelsTheyCarry) {
  BandGains gains(8);
  BandStore main = make_main(8);
  // The main buffer has 8 channels with gains and the upper one only 2, so the upper bands must be
  // bounded by their own buffer's count.
  BandStore upper = make_upper(2, 128);
  main.fill_noise(1.0f, 1);
  upper.fill_noise(1.0f, 2);
  const std::vector<zyl_cplx> upper_in = upper.snapshot();
  vek_cpdp_end_chain_input block{0, 0x2158, *main.get(), upper.get()};
  VEK_CPDP_PVT_vek_cpdp_internal_chain_process(&block, nullptr, nullptr, nullptr, gains.pointers.data(), 0);
  const std::vector<zyl_cplx> upper_out = upper.snapshot();
  for (uint32_t c = 0; c < vek::test::kChannels; ++c) {
    // The start of channel c + 1 is the end of channel c, so one comparison covers all slots and
    // bands of a channel. Channels 0 and 1 have to differ, since their gains are random.
    const size_t from = BandStore::index(c, 0, 0, upper.bands()), to = BandStore::index(c + 1, 0, 0, upper.bands());
    const bool same = std::memcmp(&upper_in[from], &upper_out[from], (to - from) * sizeof(zyl_cplx)) == 0;
    EXPECT_EQ(same, c >= 2) << "upper channel " << c;
  }
}

TEST(InternalChain, ResultIsTheLevelOfTheCommonShift) {
  BandGains gains(2);
  BandStore main = make_main(2);
  main.fill_noise(1.0f, 3);
  vek_cpdp_end_chain_input block{0, 0x22, *main.get(), nullptr};
  struct Row {
    int32_t shift;
    bool with_gains;
    float want;
  };
  // The shift counts only when gains are given: 3 without gains still returns 0. With gains, 3
  // steps are 3 * 6.0206 = 18.06 dB, and divided by 130 that is 0.1389.
  const Row rows[] = {{0, true, 0.0f},          {3, true, 0.13893692f}, {1, true, 0.046312306f},
                      {-2, true, -0.09262461f}, {3, false, 0.0f},       {0, false, 0.0f}};
  // The block is reused, so runs with gains scale the same samples again; only the returned level
  // is checked here.
  for (const Row& row : rows) {
    const float level = VEK_CPDP_PVT_vek_cpdp_internal_chain_process(
        &block, nullptr, nullptr, nullptr, row.with_gains ? gains.pointers.data() : nullptr, row.shift);
    EXPECT_EQ(level, row.want) << row.shift << " " << row.with_gains;
    // 20 log10(2^shift) dB in norm_log (130 dB per unit).
    if (row.with_gains) {
      EXPECT_NEAR(level, row.shift * 20.0 * std::log10(2.0) / 130.0, 1e-7) << row.shift;
    }
  }
}

TEST(InternalChain, NoiseAndSilenceStayFinite) {
  BandGains gains(12);
  const std::vector<float> front = random_range(kBands, 0.0f, 2.0f, 4);
  const std::vector<float> rear = random_range(kBands, 0.0f, 2.0f, 5);
  // Peak 0 selects silence, which must come out as zeros and not merely as finite values. For the
  // noise run, curves and gains each stay within 2, so a height channel grows at most fourfold.
  for (float peak : {0.0f, 64.0f}) {
    BandStore main = make_main(12);
    BandStore upper = make_upper(12, 256);
    if (peak == 0.0f) {
      main.fill_zero();
      upper.fill_zero();
    } else {
      main.fill_noise(peak, 6);
      upper.fill_noise(peak, 7);
    }
    vek_cpdp_end_chain_input block{0, 0x417c, *main.get(), upper.get()};
    VEK_CPDP_PVT_vek_cpdp_internal_chain_process(&block, front.data(), rear.data(), nullptr, gains.pointers.data(), 0);
    EXPECT_TRUE(main.all_finite()) << peak;
    EXPECT_TRUE(upper.all_finite()) << peak;
    if (peak == 0.0f) {
      for (zyl_cplx v : main.snapshot()) EXPECT_TRUE(v.re == 0.0f && v.im == 0.0f);
      for (zyl_cplx v : upper.snapshot()) EXPECT_TRUE(v.re == 0.0f && v.im == 0.0f);
    }
  }
}

}  // namespace
