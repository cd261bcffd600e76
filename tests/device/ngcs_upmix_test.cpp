// The steering upmixer's block driver on whole plans, and its path through
// the core's process call.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "band_buffer.h"
#include "core_state.h"
#include "driver_test_support.h"
#include "vek/ngcs.h"
#include "vek/vek_cpdp_rate_config.h"

namespace {

using vek::test::BandBuffer;

// Partition ends, each one past the partition's last band: partition 0 covers bands 0 and 1, the
// last one bands 54 to 76. Bands from 77 up belong to no partition.
constexpr uint32_t kEnds48[20] = {2, 4, 5, 7, 10, 12, 14, 15, 17, 18, 20, 22, 24, 27, 30, 34, 40, 46, 54, 77};
constexpr float kStereoGain = 1.1220185f;

// An upmixer in memory of exactly the queried sizes, the scratch followed by
// guard bytes.
class Upmixer {
 public:
  static constexpr uint8_t kCanary = 0xA7;
  // Both blocks are handed over one byte past the start of their vector, so the upmixer has to
  // cope with an odd address within the size it asked for. The memory is prefilled with 0xCC so
  // that state left unset by the init does not happen to read as zero.
  Upmixer()
      : info_(VEK_CPDP_PVT_VEK_CPDP_NGCS_MEMORY_INFO),
        memory_(VEK_CPDP_PVT_ngcs_query_memory(&info_) + 1, 0xCC),
        scratch_(VEK_CPDP_PVT_ngcs_query_scratch(&info_) + 1 + 64, kCanary),
        tuning_(VEK_CPDP_PVT_vek_cpdp_coefs_find(48000, 0)->steering_upmixer) {
    // The handle belongs to memory_, which must stay in place and keep its size for as long as the
    // handle is used.
    handle_ = VEK_CPDP_PVT_ngcs_init(0, &info_, memory_.data() + 1);
  }
  void process(clvec_buffer* b, const ngcs_upmix_plan& plan, uint32_t spread_low = 0, uint32_t spread_all = 0,
               uint32_t decorr = 1, uint32_t gain_table = 0) {
    VEK_CPDP_PVT_ngcs_process(handle_, b, &plan, kEnds48, tuning_, &info_, spread_low, spread_all, decorr,
                              gain_table, scratch_.data() + 1);
  }
  // The scratch vector holds one byte, the queried size and then 64 bytes. The single byte in
  // front shows a write before the start, the 64 at the end a write past it.
  bool guard_intact() const {
    for (size_t i = scratch_.size() - 64; i < scratch_.size(); ++i)
      if (scratch_[i] != kCanary) return false;
    return scratch_[0] == kCanary;
  }

 private:
  // Members are initialised in the order declared here, and the sizes of memory_ and scratch_ are
  // queried from info_, so info_ has to come first.
  ngcs_memory_info info_;
  std::vector<uint8_t> memory_;
  std::vector<uint8_t> scratch_;
  const ngcs_tuning* tuning_;
  ngcs_handle* handle_;
};

// The generator is shared by the whole file, so the noise a test sees depends on how much was
// drawn before it. The fixed seed makes a full run repeatable.
std::mt19937 rng(3);

// Complex Gaussian noise of unit power in bands 0..76.
zyl_cplx unit_noise() {
  // Each part has variance 1/2, so the squares of the real and imaginary parts together average 1.
  std::normal_distribution<float> n(0.0f, std::numbers::sqrt2_v<float> / 2.0f);
  return {n(rng), n(rng)};
}

double norm2(zyl_cplx v) {
  const double re = v.re, im = v.im;
  return re * re + im * im;
}

// |y - g v|^2
double error2(zyl_cplx y, double g, zyl_cplx v) {
  const double re = double{y.re} - g * double{v.re}, im = double{y.im} - g * double{v.im};
  return re * re + im * im;
}

// Sums the four slots over bands 0 to 76 only; the padding samples above are left out.
double power(BandBuffer& x, uint32_t c) {
  double p = 0;
  for (uint32_t s = 0; s < 4; ++s)
    for (uint32_t b = 0; b < 77; ++b) p += norm2(x.at(c, s)[b]);
  return p;
}

// Stereo to 5.1 with the spreading off, on settled noise: a single source is
// steered where its direction says, the other channels stay 60 dB down.
TEST(NgcsUpmix, StereoTo51SteersSingleSources) {
  struct Row {
    const char* what;
    float right;  // right = right * left
    std::vector<uint32_t> loud;
  };
  const Row rows[] = {{"left only", 0.0f, {0}}, {"in phase", 1.0f, {2}}, {"anti-phase", -1.0f, {4, 5}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new upmixer per source keeps the smoothed direction of the previous row from affecting
    // this one.
    Upmixer u;
    BandBuffer x(10, 4, 77, 80);
    for (int block = 0; block < 60; ++block) {
      std::vector<zyl_cplx> left(4 * 77);
      // The buffer is processed in place, so the last block's output has to be cleared from all
      // ten channels before new input goes in.
      for (uint32_t c = 0; c < 10; ++c)
        for (uint32_t s = 0; s < 4; ++s)
          for (uint32_t b = 0; b < 80; ++b) x.at(c, s)[b] = {0.0f, 0.0f};
      for (uint32_t s = 0; s < 4; ++s)
        for (uint32_t b = 0; b < 77; ++b) {
          const zyl_cplx v = unit_noise();
          left[s * 77 + b] = v;
          x.at(0, s)[b] = v;
          // Scaling the same noise keeps both channels fully correlated: 0 leaves the right
          // silent, 1 puts them in phase and -1 in anti-phase.
          x.at(1, s)[b] = {row.right * v.re, row.right * v.im};
        }
      // Each call raises the channel count to the plan's output count, so it must go back to 2
      // before the next one.
      x.buffer.channels = 2;
      u.process(&x.buffer, A_NGCS_UPMIX_PLAN_STEREO_TO_5CH1);
      ASSERT_EQ(x.buffer.channels, 6u);
      // The first 40 blocks only let the smoothed statistics settle; the last 20 are checked.
      if (block < 40) continue;
      double in = 0;
      for (const zyl_cplx& v : left) in += norm2(v);
      if (row.right == 0.0f) {
        double err = 0;
        for (uint32_t s = 0; s < 4; ++s)
          for (uint32_t b = 0; b < 77; ++b) {
            // A hard left source should pass through with nothing but the plan's gain, so the
            // output is compared sample by sample with the scaled input.
            err += error2(x.at(0, s)[b], double{kStereoGain}, left[s * 77 + b]);
          }
        EXPECT_LT(std::sqrt(err / in), 1e-5) << "block " << block;
      }
      if (row.right == 1.0f) {
        double err = 0;
        for (uint32_t s = 0; s < 4; ++s)
          for (uint32_t b = 0; b < 77; ++b) {
            // Left and right are equal here and each reaches the centre at 0.7071, so together
            // they give 1.4142 times the stereo gain, about 1.587. That keeps the power of the two
            // inputs.
            err += error2(x.at(2, s)[b], 0.70710678 * 2.0 * double{kStereoGain}, left[s * 77 + b]);
          }
        EXPECT_LT(std::sqrt(err / in), 1e-4) << "block " << block;
      }
      double loudest = 0;
      for (uint32_t c : row.loud) loudest = std::max(loudest, power(x, c));
      for (uint32_t c = 0; c < 6; ++c) {
        if (std::find(row.loud.begin(), row.loud.end(), c) != row.loud.end()) continue;
        EXPECT_LT(power(x, c), 1e-6 * loudest) << "channel " << c << " block " << block;
      }
      if (row.loud.size() == 2) { EXPECT_NEAR(power(x, 4) / power(x, 5), 1.0, 1e-4); }
    }
    EXPECT_TRUE(u.guard_intact());
  }
}

TEST(NgcsUpmix, BackPairOf71To512ReachesOnlySurroundsAndHeights) {
  Upmixer u;
  BandBuffer x(10, 4, 77, 80);
  for (int block = 0; block < 12; ++block) {
    for (uint32_t c = 0; c < 10; ++c)
      for (uint32_t s = 0; s < 4; ++s)
        for (uint32_t b = 0; b < 80; ++b) x.at(c, s)[b] = {0.0f, 0.0f};
    // Only the first block carries signal, in a single band of the back pair. The silent blocks
    // after it check that whatever the stages carry over does not leak into other channels either.
    if (block == 0) {
      x.at(6, 0)[12] = {1.0f, 0.5f};
      x.at(7, 0)[12] = {-0.25f, 0.75f};
    }
    x.buffer.channels = 8;
    u.process(&x.buffer, A_NGCS_UPMIX_PLAN_7CH1_TO_5D1D2);
    EXPECT_EQ(x.buffer.channels, 8u);
    // The comparison with zero is exact: the front stages have only silence to work on, and
    // channels 8 and 9 lie beyond this plan's output.
    for (uint32_t c : {0u, 1u, 2u, 3u, 8u, 9u}) EXPECT_EQ(power(x, c), 0.0) << "channel " << c << " block " << block;
    if (block == 0) {
      for (uint32_t c = 4; c < 8; ++c) EXPECT_GT(power(x, c), 1e-6) << "channel " << c;
    }
  }
}

// Random input on every input channel of every plan: the centre-keeping plans
// leave channel 2 untouched, no plan writes the LFE or samples 77 to 79, and
// the scratch stays inside its size.
TEST(NgcsUpmix, PlansKeepWhatTheyMustNotWrite) {
  // The rows come from the project's own plan list, so a plan added there is tested here without
  // further work.
  const std::pair<const char*, const ngcs_upmix_plan*> plans[] = {
#define ROW(name) {#name, &A_NGCS_UPMIX_PLAN_##name},
      VEK_NGCS_UPMIX_PLANS(ROW)
#undef ROW
  };
  for (auto [name, plan] : plans) {
    SCOPED_TRACE(name);
    // The name's ending decides whether the centre must stay untouched, so a new centre-keeping
    // plan has to end in _CC to get that check.
    const bool keeps_centre = std::string(name).ends_with("_CC");
    Upmixer u;
    BandBuffer x(10, 4, 77, 80);
    for (int block = 0; block < 6; ++block) {
      x.fill_random(static_cast<uint32_t>(block) + 100);
      x.buffer.channels = plan->in_channels;
      const std::vector<zyl_cplx> before = x.snapshot();
      // Spreading and the gain table are on, and decorrelation changes from block to block, so
      // each plan runs with both matrix sets.
      u.process(&x.buffer, *plan, 1, 1, static_cast<uint32_t>(block & 1), 1);
      EXPECT_EQ(x.buffer.channels, plan->out_channels);
      for (uint32_t c = 0; c < 10; ++c)
        for (uint32_t s = 0; s < 4; ++s)
          for (uint32_t b = 0; b < 80; ++b) {
            // Four cases must stay as they were: samples above band 76, the LFE, channels beyond
            // the plan's output and, for centre-keeping plans, channel 2. For 5CH1_TO_7CH1 the
            // third case covers channels 8 and 9.
            const bool untouched = b >= 77 || c == 3 || c >= plan->out_channels || (keeps_centre && c == 2);
            if (!untouched) continue;
            // The bytes are compared, so even a change from 0 to -0 counts as a write.
            ASSERT_EQ(std::memcmp(&x.at(c, s)[b], &x.in(before, c, s, b), sizeof(zyl_cplx)), 0)
                << "channel " << c << " slot " << s << " sample " << b;
          }
      for (uint32_t c = 0; c < plan->out_channels; ++c)
        for (uint32_t s = 0; s < 4; ++s)
          for (uint32_t b = 0; b < 77; ++b) ASSERT_TRUE(std::isfinite(x.at(c, s)[b].re));
    }
    EXPECT_TRUE(u.guard_intact());
  }
}

// Every change of the decorrelated-set switch starts the stages afresh, so a
// switch toggled every block gives each block as a fresh upmixer would.
TEST(NgcsUpmix, ToggledDecorrelationGivesFreshUpmixerBlocks) {
  Upmixer toggled;
  for (int block = 0; block < 6; ++block) {
    BandBuffer a(10, 4, 77, 80), b(10, 4, 77, 80);
    a.fill_random(static_cast<uint32_t>(block) + 7);
    // Both buffers use the same seed and so hold identical input; any difference in the output
    // must come from the upmixers' state.
    b.fill_random(static_cast<uint32_t>(block) + 7);
    a.buffer.channels = b.buffer.channels = 2;
    // Even blocks use the decorrelated set and odd ones the plain set, so every block after the
    // first is a change of the switch.
    const uint32_t decorr = block % 2 == 0 ? 1u : 0u;
    toggled.process(&a.buffer, A_NGCS_UPMIX_PLAN_STEREO_TO_7D1D2, 1, 0, decorr);
    Upmixer fresh;
    fresh.process(&b.buffer, A_NGCS_UPMIX_PLAN_STEREO_TO_7D1D2, 1, 0, decorr);
    EXPECT_EQ(a.snapshot().size(), b.snapshot().size());
    const std::vector<zyl_cplx> sa = a.snapshot(), sb = b.snapshot();
    // The results must match bit for bit, since even a small remnant of earlier statistics or
    // delayed signal would alter the low digits.
    EXPECT_EQ(std::memcmp(sa.data(), sb.data(), sa.size() * sizeof(zyl_cplx)), 0) << "block " << block;
  }
}

TEST(NgcsUpmix, BufferWithoutSlotsOnlyGetsItsChannelCount) {
  Upmixer u;
  BandBuffer x(10, 4, 77, 80);
  x.fill_random(1);
  const std::vector<zyl_cplx> before = x.snapshot();
  x.buffer.channels = 2;
  // With no slots there is nothing to process, yet the caller still relies on the channel count of
  // the plan. The samples must stay unchanged.
  x.buffer.slots = 0;
  u.process(&x.buffer, A_NGCS_UPMIX_PLAN_STEREO_TO_5CH1);
  EXPECT_EQ(x.buffer.channels, 6u);
  const std::vector<zyl_cplx> after = x.snapshot();
  EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(zyl_cplx)), 0);
}

// ---- through the core ------------------------------------------------------------------

// A 1 kHz tone hard left, in phase and in anti-phase, through the surround
// decoder to 5.1: it comes out of the left, the centre, or both surrounds
// alike, every other channel 30 dB down.
TEST(NgcsThroughCore, ToneIsSteeredToItsChannels) {
  struct Row {
    const char* what;
    float right;
    std::vector<uint32_t> loud;
  };
  const Row rows[] = {{"hard left", 0.0f, {0}}, {"in phase", 1.0f, {2}}, {"anti-phase", -1.0f, {4, 5}}};
  for (const uint64_t rate : {32000u, 44100u, 48000u})
    for (const Row& row : rows) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + row.what);
      vek::test::Driver d(vek::test::make_info(rate, 0));
      ASSERT_NE(d.get(), nullptr);
      vek_cpdp_surround_decoder_enable_set(d.get(), 1);
      vek_cpdp_output_mode_set(d.get(), 3, 0, nullptr);
      const uint32_t call = 4 * d.block_samples();
      // Rounds one second up to a whole number of calls: with 1024 samples per call, 48000 becomes
      // 47 calls or 48128 samples.
      const size_t length = (rate + call - 1) / call * call;
      std::vector<double> energy(6, 0.0);
      for (size_t at = 0; at < length; at += call) {
        vek::test::Signal x(2, std::vector<float>(call));
        for (uint32_t j = 0; j < call; ++j) {
          // Time is taken from the position in the whole signal, so the tone runs on without a
          // jump where two calls meet. A jump would spread energy over other bands and disturb the
          // steering.
          const double t = static_cast<double>(at + j) / static_cast<double>(rate);
          x[0][j] = static_cast<float>(0.25 * std::sin(2.0 * std::numbers::pi * 1000.0 * t));
          x[1][j] = row.right * x[0][j];
        }
        vek::test::Pcm pcm = vek::test::float_pcm(x);
        // The test must stop on any other channel count, because the output buffer below is made
        // for six.
        ASSERT_EQ(d.prepare(4, pcm.desc(), 0x22), 6u);
        vek::test::FloatOutput out(6, call);
        d.process(out.desc());
        // The first half is left out of the energies to give the steering time to settle.
        if (at < length / 2) continue;
        for (uint32_t c = 0; c < 6; ++c)
          for (uint32_t j = 0; j < call; ++j) {
            const double v = out.at(c, j);
            energy[c] += v * v;
          }
      }
      double loudest = 0;
      for (uint32_t c : row.loud) loudest = std::max(loudest, energy[c]);
      // Silence in the expected channels would make the comparisons and the ratio below
      // meaningless.
      EXPECT_GT(loudest, 0.0);
      for (uint32_t c = 0; c < 6; ++c) {
        if (std::find(row.loud.begin(), row.loud.end(), c) != row.loud.end()) continue;
        EXPECT_LT(energy[c], 1e-3 * loudest) << "channel " << c;
      }
      // The two surrounds must carry the same energy to within 5 percent, a wider margin than the
      // block driver's test allows.
      if (row.loud.size() == 2) { EXPECT_NEAR(energy[4] / energy[5], 1.0, 0.05); }
    }
}

}  // namespace
