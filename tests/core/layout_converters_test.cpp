// Layout converters: where every output channel comes from, the silent-channel
// masks, channel counts and format words they leave, mono to stereo and the
// steered mix against double precision, the feed angles, and finite output for
// noise and silence.
#include "layout_converters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "band_buffer_fixture.h"
#include "band_vectors.h"
#include "test_buffers.h"

namespace {

using vek::test::BandStore;
using vek::test::kChannels;
using vek::test::kSlots;
using vek::test::make_main;
using vek::test::make_upper;

// This constant and the next differ from the fifth decimal on. The results are compared exactly,
// so one cannot stand in for the other.
constexpr float kSpread = 0.7071f;    // x.1.2 height into two heights
constexpr float kPair = 0.70710677f;  // mono into a pair

// Expected contents of output channel c: src < 0 is silence, else channel src
// of the input, times the row's gain where bit c of `scaled` is set.
struct Expect {
  // Indices refer to the input before the conversion, so a channel overwritten too early shows up
  // as the tag of the wrong source. Channels past the output count are listed as well, with their
  // own index where they must stay untouched.
  int src[kChannels];
  uint32_t scaled;
  float gain;
};

// Compares all slots and bands of one channel with the tags expected there and stops at the first
// difference. Only then is why written; after a match it is left as passed in.
bool channel_matches(BandStore& b, uint32_t c, const Expect& e, std::string* why) {
  for (uint32_t s = 0; s < kSlots; ++s) {
    for (uint32_t k = 0; k < b.bands(); ++k) {
      zyl_cplx want{0.0f, 0.0f};
      if (e.src[c] >= 0) {
        want = BandStore::tag(static_cast<uint32_t>(e.src[c]), s, k);
        // The product is formed in float, as a converter with a single multiplication would form
        // it, so both sides round alike and no tolerance is needed.
        if ((e.scaled >> c) & 1u) want = {want.re * e.gain, want.im * e.gain};
      }
      const zyl_cplx got = b.slot(c, s)[k];
      if (got.re != want.re || got.im != want.im) {
        *why = "channel " + std::to_string(c) + " slot " + std::to_string(s) + " band " + std::to_string(k) + ": " +
               std::to_string(got.re) + " want " + std::to_string(want.re);
        return false;
      }
    }
  }
  return true;
}

void expect_channels(BandStore& b, const Expect& e, const std::string& where) {
  for (uint32_t c = 0; c < kChannels; ++c) {
    std::string why;
    EXPECT_TRUE(channel_matches(b, c, e, &why)) << where << ": " << why;
  }
  EXPECT_TRUE(b.canaries_intact()) << where << ": a band past the count was written";
}

// The geometries every buffer converter must handle alike: the main buffer
// (77 bands, flexible primitives), an aligned 80-band buffer (strict
// primitives) and the upper-band buffers of 128 and 256 filter-bank bands.
struct Geometry {
  const char* name;
  std::function<BandStore(uint32_t)> make;
};
const std::vector<Geometry>& geometries() {
  static const std::vector<Geometry> g = {
      {"main 77", [](uint32_t n) { return make_main(n); }},
      {"aligned 80", [](uint32_t n) { return make_main(n, 80); }},
      {"upper M=128", [](uint32_t n) { return make_upper(n, 128); }},
      {"upper M=256", [](uint32_t n) { return make_upper(n, 256); }},
  };
  return g;
}

TEST(LayoutConverters, ChannelTablesMasksAndCountsOfTheBufferConversions) {
  struct Row {
    const char* name;
    uint32_t channels_in;
    std::function<uint32_t(clvec_buffer*, uint32_t)> run;  // (buffer, mask in) -> mask out
    uint32_t mask_in, mask_out, channels_out;
    Expect expect;
  };
  // These helpers bind the target count, so that each row runs through the same signature. The
  // inner lambda captures n by value because it outlives the call that made it.
  auto x12 = [](uint32_t n) { return [n](clvec_buffer* b, uint32_t m) { return vek_cpdp_pvt_x12_to_x14(b, n, m); }; };
  auto x51 = [](uint32_t n, uint32_t h) {
    return [n, h](clvec_buffer* b, uint32_t m) { return vek_cpdp_pvt_51x_to_71x(b, n, h, m); };
  };
  // The mask is not passed to this converter; the wrapper hands it back unchanged, so the row
  // expects 0x2 to stay 0x2.
  auto mono = [](clvec_buffer* b, uint32_t m) {
    VEK_CPDP_PVT_vek_cpdp_mono2stereo_inplace(b);
    return m;
  };
  auto silent = [](uint32_t n) {
    return [n](clvec_buffer* b, uint32_t m) { return VEK_CPDP_PVT_clvec_buffer_add_silent_channels(b, n, m); };
  };
  auto lfe_down = [](clvec_buffer* b, uint32_t m) {
    vek::core::scale_channel(b, 3, 0.31622776f);
    return m;
  };
  // Mask bits follow their channels. With 0x48 in 5.1.2 to 5.1.4, height 6 also feeds 8, so bit 8
  // joins bits 3 and 6: 0x148. From 5.1 to 7.1, 0x38 has bits 3, 4 and 5; the surrounds move to 6
  // and 7 and the new channels 4 and 5 are silent, which gives 0xF8. In 5.1.2 to 7.1.2, bit 7
  // moves to 9, and with 0x30 added 0x80 becomes 0x230. A target count below the present one
  // changes nothing.
  const Row rows[] = {
      // 5.1.2 to 5.1.4: heights 6, 7 feed 6, 8 and 7, 9 at -3 dB.
      {"5.1.2 to 5.1.4", 8, x12(10), 0x0, 0x0, 10, {{0, 1, 2, 3, 4, 5, 6, 7, 6, 7, 10, 11}, 0x3C0, kSpread}},
      {"5.1.2 to 5.1.4, silent", 8, x12(10), 0xC0, 0x3C0, 10, {{0, 1, 2, 3, 4, 5, 6, 7, 6, 7, 10, 11}, 0x3C0, kSpread}},
      {"5.1.2 to 5.1.4, L quiet", 8, x12(10), 0x48, 0x148, 10, {{0, 1, 2, 3, 4, 5, 6, 7, 6, 7, 10, 11}, 0x3C0, kSpread}},
      {"7.1.2 to 7.1.4", 10, x12(12), 0x300, 0xF00, 12, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 9}, 0xF00, kSpread}},
      // 5.1.h to 7.1.h: heights up by two, surrounds to 6, 7, channels 4, 5 silent.
      {"5.1 to 7.1", 6, x51(8, 0), 0x0, 0x30, 8, {{0, 1, 2, 3, -1, -1, 4, 5, 8, 9, 10, 11}, 0, 1.0f}},
      {"5.1 to 7.1, some silent", 6, x51(8, 0), 0x38, 0xF8, 8, {{0, 1, 2, 3, -1, -1, 4, 5, 8, 9, 10, 11}, 0, 1.0f}},
      {"5.1.2 to 7.1.2", 8, x51(10, 2), 0x80, 0x230, 10, {{0, 1, 2, 3, -1, -1, 4, 5, 6, 7, 10, 11}, 0, 1.0f}},
      {"5.1.4 to 7.1.4", 10, x51(12, 4), 0x3C0, 0xF30, 12, {{0, 1, 2, 3, -1, -1, 4, 5, 6, 7, 8, 9}, 0, 1.0f}},
      // Mono to stereo: channel 0 into 0 and 1 at -3 dB; the caller sets the count.
      {"mono to stereo", 2, mono, 0x2, 0x2, 2, {{0, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0x3, kPair}},
      // Silent channels added up to a count.
      {"5.1 plus four silent", 6, silent(10), 0x8, 0x3C8, 10, {{0, 1, 2, 3, 4, 5, -1, -1, -1, -1, 10, 11}, 0, 1.0f}},
      {"7.1 plus four silent", 8, silent(12), 0x0, 0xF00, 12, {{0, 1, 2, 3, 4, 5, 6, 7, -1, -1, -1, -1}, 0, 1.0f}},
      {"nothing to add", 8, silent(6), 0x1, 0x1, 8, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, 1.0f}},
      // One channel times a gain.
      {"LFE at -10 dB", 6, lfe_down, 0x0, 0x0, 6, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0x8, 0.31622776f}},
  };
  for (const Row& row : rows) {
    for (const Geometry& g : geometries()) {
      BandStore store = g.make(row.channels_in);
      // Each value gets a tag made from its channel, slot and band, so the check can tell where an
      // output came from.
      store.fill_tags();
      const std::string where = std::string(row.name) + ", " + g.name;
      EXPECT_EQ(row.run(store.get(), row.mask_in), row.mask_out) << where;
      EXPECT_EQ(store.get()->channels, row.channels_out) << where;
      expect_channels(store, row.expect, where);
    }
  }
}

TEST(LayoutConverters, HeightSpreadWithoutSlotsOnlySetsCountAndMask) {
  BandStore store = make_main(8);
  store.fill_tags();
  // Without slots no sample may change, but mask and count must still describe ten channels: bits
  // 6 and 7 spread to 8 and 9, which turns 0xC0 into 0x3C0.
  store.get()->slots = 0;
  EXPECT_EQ(vek_cpdp_pvt_x12_to_x14(store.get(), 10, 0xC0), 0x3C0u);
  EXPECT_EQ(store.get()->channels, 10u);
  expect_channels(store, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, 1.0f}, "no slots");
}

// A record as the pipeline holds it, with an optional upper-band buffer.
struct Record {
  BandStore main;
  BandStore upper;
  // The main buffer's header is copied into rec, while upper is a pointer to the store's own
  // header. A new channel count therefore lands in rec.main for the main buffer, but directly in
  // the store for the upper one.
  vek_cpdp_end_chain_input rec{};
  Record(uint32_t channels, uint32_t format, uint32_t mask, bool with_upper)
      : main(make_main(channels)), upper(make_upper(channels, 128)) {
    main.fill_tags();
    upper.fill_tags();
    rec.silent_mask = mask;
    rec.format = format;
    rec.main = *main.get();
    rec.upper = with_upper ? upper.get() : nullptr;
  }
  // The record holds its main buffer by value; the store checks read through it.
  void sync() { *main.get() = rec.main; }
};

TEST(LayoutConverters, Make512ChannelTablesMasksAndFormats) {
  struct Row {
    const char* name;
    uint32_t channels, format, mask_in;
    uint32_t mask_out;
    // Channels whose contents the test knows: the fold-downs belong to the
    // downmixer, so after a fold only the added silent channels are checked.
    bool folds;
    Expect expect;
  };
  // A fold drops the old mask bits: 7.1 goes from 0x38 to 0xC0, the added channels 6 and 7 alone,
  // and 7.1.2 ends at 0. Without a fold the old bits stay: 5.1 with 0x8 gives 0x8 + 0xC0 = 0xC8.
  // Stereo lacks channels 2 to 7, hence 0xFC.
  const Row rows[] = {
      {"5.1", 6, 0x156, 0x8, 0xC8, false, {{0, 1, 2, 3, 4, 5, -1, -1, 8, 9, 10, 11}, 0, 1.0f}},
      {"5.1, surrounds silent", 6, 0x156, 0x30, 0xF0, false, {{0, 1, 2, 3, 4, 5, -1, -1, 8, 9, 10, 11}, 0, 1.0f}},
      {"7.1 folds, mask cleared", 8, 0x178, 0x38, 0xC0, true, {{0, 1, 2, 3, 4, 5, -1, -1, 8, 9, 10, 11}, 0, 1.0f}},
      {"7.1.2 folds", 10, 0x217a, 0x8, 0x0, true, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, 1.0f}},
      {"5.1.4 folds", 10, 0x415a, 0x3C0, 0x0, true, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, 1.0f}},
      {"7.1.4 folds", 12, 0x417c, 0xFFF, 0x0, true, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, 1.0f}},
      // A layout below 5.1 gets every missing channel silent, not only 6 and 7.
      {"stereo", 2, 0x22, 0x0, 0xFC, false, {{0, 1, -1, -1, -1, -1, -1, -1, 8, 9, 10, 11}, 0, 1.0f}},
  };
  for (const Row& row : rows) {
    for (bool with_upper : {false, true}) {
      Record r(row.channels, row.format, row.mask_in, with_upper);
      const std::string where = std::string(row.name) + (with_upper ? ", upper" : "");
      VEK_CPDP_PVT_vek_cpdp_make_5_1_2(&r.rec, nullptr);
      r.sync();
      EXPECT_EQ(r.rec.format, 0x2158u) << where;
      EXPECT_EQ(r.rec.silent_mask, row.mask_out) << where;
      EXPECT_EQ(r.rec.main.channels, 8u) << where;
      if (with_upper) {
        EXPECT_EQ(r.upper.get()->channels, 8u) << where;
      }
      for (uint32_t c = 0; c < kChannels; ++c) {
        // After a fold only entries of -1 are compared, which are channels 6 and 7 of the 7.1 row.
        // For the three folded rows with heights this skips each channel and leaves the format,
        // mask, count and canary checks.
        if (row.folds && row.expect.src[c] >= 0) continue;
        std::string why;
        EXPECT_TRUE(channel_matches(r.main, c, row.expect, &why)) << where << ": " << why;
        if (with_upper) {
          EXPECT_TRUE(channel_matches(r.upper, c, row.expect, &why)) << where << " upper: " << why;
        }
      }
      if (!with_upper) {
        EXPECT_EQ(r.upper.get()->channels, row.channels) << where << ": absent upper buffer touched";
        expect_channels(r.upper, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, 1.0f}, where + ", unused upper");
      }
      EXPECT_TRUE(r.main.canaries_intact()) << where;
    }
  }
}

TEST(LayoutConverters, Make512LeavesA512RecordAlone) {
  // Mask 0x41 has bits 0 and 6 set, one of them a height. Both must survive, so neither a fold nor
  // padding may touch a record that already has the target format.
  Record r(8, 0x2158, 0x41, true);
  VEK_CPDP_PVT_vek_cpdp_make_5_1_2(&r.rec, nullptr);
  r.sync();
  EXPECT_EQ(r.rec.format, 0x2158u);
  EXPECT_EQ(r.rec.silent_mask, 0x41u);
  EXPECT_EQ(r.rec.main.channels, 8u);
  const Expect same = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, 1.0f};
  expect_channels(r.main, same, "main");
  expect_channels(r.upper, same, "upper");
}

TEST(LayoutConverters, PadTo51AddsSilentChannelsToSmallLayouts) {
  struct Row {
    const char* name;
    uint32_t channels, format, mask_in, upper_channels;
    uint32_t mask_out, format_out, channels_out;
    Expect expect;
  };
  // Padding starts at the main buffer's count: stereo gets bits 2 to 5, 0x3C, and mono bits 1 to
  // 5, 0x3E. In the stale row the upper buffer claims 4 channels, yet its channels 2 and 3 must
  // become silent too.
  const Row rows[] = {
      {"stereo", 2, 0x22, 0x0, 2, 0x3C, 0x156, 6, {{0, 1, -1, -1, -1, -1, 6, 7, 8, 9, 10, 11}, 0, 1.0f}},
      {"mono", 1, 0x11, 0x0, 1, 0x3E, 0x156, 6, {{0, -1, -1, -1, -1, -1, 6, 7, 8, 9, 10, 11}, 0, 1.0f}},
      {"stereo, stale upper", 2, 0x22, 0x2, 4, 0x3E, 0x156, 6, {{0, 1, -1, -1, -1, -1, 6, 7, 8, 9, 10, 11}, 0, 1.0f}},
      {"5.1 untouched", 6, 0x156, 0x8, 6, 0x8, 0x156, 6, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, 1.0f}},
      {"7.1 untouched", 8, 0x178, 0x0, 8, 0x0, 0x178, 8, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, 1.0f}},
  };
  for (const Row& row : rows) {
    Record r(row.channels, row.format, row.mask_in, true);
    r.upper.get()->channels = row.upper_channels;
    VEK_CPDP_PVT_vek_cpdp_pad_to_5_1(&r.rec);
    r.sync();
    EXPECT_EQ(r.rec.silent_mask, row.mask_out) << row.name;
    EXPECT_EQ(r.rec.format, row.format_out) << row.name;
    EXPECT_EQ(r.rec.main.channels, row.channels_out) << row.name;
    // The upper count is raised to the main one where it is smaller, 2 to 6 for stereo, and is not
    // lowered.
    EXPECT_EQ(r.upper.get()->channels, std::max(row.channels_out, row.upper_channels)) << row.name;
    expect_channels(r.main, row.expect, std::string(row.name) + ", main");
    expect_channels(r.upper, row.expect, std::string(row.name) + ", upper");
  }
}

TEST(LayoutConverters, MonoToStereoOfUnitValueGivesMinusThreeDecibelsInBoth) {
  BandStore store = make_main(2);
  store.fill_zero();
  store.slot(0, 0)[0] = {1.0f, 0.0f};
  VEK_CPDP_PVT_vek_cpdp_mono2stereo_inplace(store.get());
  for (uint32_t c : {0u, 1u}) {
    EXPECT_EQ(store.slot(c, 0)[0].re, 0.70710677f) << c;
    EXPECT_EQ(store.slot(c, 0)[0].im, 0.0f) << c;
  }
}

TEST(LayoutConverters, MonoToStereoMatchesDoublePrecisionHalfPower) {
  BandStore store = make_main(2);
  store.fill_noise(1.0f, 7);
  // Channel 0 is both source and target, so its input must be saved before the call.
  const std::vector<zyl_cplx> before = store.snapshot();
  VEK_CPDP_PVT_vek_cpdp_mono2stereo_inplace(store.get());
  const double half_power = 1.0 / std::sqrt(2.0);
  for (uint32_t c : {0u, 1u}) {
    for (uint32_t s = 0; s < kSlots; ++s) {
      for (uint32_t k = 0; k < store.bands(); ++k) {
        // Both outputs are compared with input channel 0, so the noise that channel 1 held before
        // must be gone. The tolerance of 1.2e-7 times the input is about 2^-23 of it.
        const zyl_cplx x = before[BandStore::index(0, s, k, store.bands())];
        const zyl_cplx y = store.slot(c, s)[k];
        EXPECT_NEAR(y.re, static_cast<double>(x.re) * half_power, 1.2e-7 * std::fabs(static_cast<double>(x.re)))
            << c << " " << s << " " << k;
        EXPECT_NEAR(y.im, static_cast<double>(x.im) * half_power, 1.2e-7 * std::fabs(static_cast<double>(x.im)))
            << c << " " << s << " " << k;
      }
    }
  }
}

TEST(SteeredMix, MatchesDoublePrecisionOverTheWholeSlotVector) {
  const std::vector<float> a0 = vek::test::random_floats(160, 11);
  const std::vector<float> b = vek::test::random_floats(160, 12);
  // The pairs include weights of 0 and 1 and weights that do not add up to 1, so a mix that
  // derives one weight from the other would fail.
  const float gains[][2] = {{0.3f, 0.7f}, {0.9f, 0.0625f}, {0.0f, 1.7f}, {1.0f, 0.0f}, {0.55f, 0.45f}};
  for (const auto& g : gains) {
    vek::test::GuardedFloats a(160);
    std::memcpy(a.data(), a0.data(), 160 * sizeof(float));
    mi_virt_steered_mix_inplace(a.data(), b.data(), g[0], g[1]);
    for (size_t k = 0; k < 160; ++k) {
      const double ta = static_cast<double>(g[0]) * static_cast<double>(a0[k]),
                   tb = static_cast<double>(g[1]) * static_cast<double>(b[k]);
      // The bound follows the size of the two terms and not of their sum, as terms of opposite
      // sign can nearly cancel and leave a small result with the same rounding error.
      EXPECT_NEAR(a[k], ta + tb, 0x1p-23 * (std::fabs(ta) + std::fabs(tb))) << g[0] << " " << g[1] << " " << k;
    }
    EXPECT_TRUE(a.intact()) << "written outside the slot vector";
  }
}

TEST(SteeredMix, UnitWeightsPassOneOperandAlone) {
  const std::vector<float> a0 = vek::test::random_floats(160, 21);
  const std::vector<float> b = vek::test::random_floats(160, 22);
  std::vector<float> a = a0;
  mi_virt_steered_mix_inplace(a.data(), b.data(), 1.0f, 0.0f);
  for (size_t k = 0; k < 160; ++k) EXPECT_EQ(a[k], a0[k]) << k;
  // This call starts from the result of the first one, which equals a0; weight 0 must remove it
  // completely.
  mi_virt_steered_mix_inplace(a.data(), b.data(), 0.0f, 1.0f);
  for (size_t k = 0; k < 160; ++k) EXPECT_EQ(a[k], b[k]) << k;
}

TEST(SteeredMix, AddsTheWeightedInputInOneRounding) {
  // (1 + 2^-12)^2 - (1 + 2^-11) is 2^-24 exactly; a separately rounded
  // product would lose it.
  std::vector<float> a(160, 1.0f + 0x1p-12f);
  const std::vector<float> b(160, -(1.0f + 0x1p-11f));
  // The square is 1 + 2^-11 + 2^-24. Floats just above 1 are 2^-23 apart, so the last term is half
  // a step, and a rounded product would fall to 1 + 2^-11 and leave 0 after the addition. Weight 1
  // keeps the term of b exact.
  mi_virt_steered_mix_inplace(a.data(), b.data(), 1.0f + 0x1p-12f, 1.0f);
  for (size_t k = 0; k < 160; ++k) EXPECT_EQ(a[k], 0x1p-24f) << k;
}

TEST(FeedAngles, SpreadBetweenTheTwoAnglesFlooredTowardMinusInfinity) {
  struct Row {
    int32_t last, first;
    float want[13];
  };
  // The expected values fit seventeenths of the spread: 1 to 7, then 9, 11, 13, 15 and 17. From 30
  // to 90, 9/17 gives 30 + 31.76 = 61.76, so 61. From 30 down to -30 it gives -1.76 and the floor
  // is -2, where cutting off the fraction would give -1.
  const Row rows[] = {
      {90, 30, {30, 33, 37, 40, 44, 47, 51, 54, 61, 68, 75, 82, 90}},
      {-30, 30, {30, 26, 22, 19, 15, 12, 8, 5, -2, -9, -16, -23, -30}},
      {45, 45, {45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45, 45}},
  };
  for (const Row& row : rows) {
    float out[14];
    // The 14th place is a guard behind the 13 angles and must keep this value.
    out[13] = -999.0f;
    VEK_CPDP_PVT_calculate_intermediate_feed_angles(row.last, row.first, out);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(out[i], row.want[i]) << row.last << " " << row.first << " " << i;
    EXPECT_EQ(out[13], -999.0f) << "wrote past 13 angles";
  }
}

TEST(LayoutConverters, NoiseAndSilenceStayFinite) {
  // Each lambda first sets the channel count its converter takes as input, because the stores
  // below are made with 12 channels, enough for the largest output.
  const std::function<void(clvec_buffer*)> conversions[] = {
      [](clvec_buffer* b) {
        b->channels = 8;
        vek_cpdp_pvt_x12_to_x14(b, 10, 0);
      },
      [](clvec_buffer* b) {
        b->channels = 10;
        vek_cpdp_pvt_x12_to_x14(b, 12, 0);
      },
      [](clvec_buffer* b) {
        b->channels = 6;
        vek_cpdp_pvt_51x_to_71x(b, 8, 0, 0);
      },
      [](clvec_buffer* b) {
        b->channels = 10;
        vek_cpdp_pvt_51x_to_71x(b, 12, 4, 0);
      },
      [](clvec_buffer* b) {
        b->channels = 2;
        VEK_CPDP_PVT_vek_cpdp_mono2stereo_inplace(b);
      },
      [](clvec_buffer* b) {
        b->channels = 6;
        VEK_CPDP_PVT_clvec_buffer_add_silent_channels(b, 12, 0);
      },
  };
  for (const auto& convert : conversions) {
    for (const Geometry& g : geometries()) {
      BandStore noise = g.make(12);
      noise.fill_noise(64.0f, 3);
      convert(noise.get());
      EXPECT_TRUE(noise.all_finite()) << g.name;
      BandStore silence = g.make(12);
      silence.fill_zero();
      convert(silence.get());
      EXPECT_TRUE(silence.all_finite()) << g.name;
      // The snapshot is taken from the whole store, so channels outside the converted layout must
      // be zero as well.
      for (zyl_cplx v : silence.snapshot()) EXPECT_TRUE(v.re == 0.0f && v.im == 0.0f) << g.name;
    }
  }
  std::vector<float> a = vek::test::random_floats(160, 5), zeros(160, 0.0f);
  const std::vector<float> b = vek::test::random_floats(160, 6);
  mi_virt_steered_mix_inplace(a.data(), b.data(), 0.3f, 0.7f);
  // Both operands are the same array here; as it holds only zeros, the order of reads and writes
  // cannot change the result.
  mi_virt_steered_mix_inplace(zeros.data(), zeros.data(), 0.3f, 0.7f);
  for (size_t k = 0; k < 160; ++k) {
    EXPECT_TRUE(std::isfinite(a[k])) << k;
    EXPECT_EQ(zeros[k], 0.0f) << k;
  }
}

}  // namespace
