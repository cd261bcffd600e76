// The leveler through vek_cpdp_process: harmonic tones with a new pitch every
// 250 ms at two levels 20 dB apart come out closer together with the leveler
// on, the loud one lowered and the quiet one raised; with it off they keep
// their distance. Custom DRC profiles through prepare: a profile that fails
// the check leaves the one in use, times outside their lanes act as the
// lane's bound. And the leveler's scratch share in every processing variant.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core_state.h"
#include "driver_test_support.h"
#include "leveled_stereo_core.h"
#include "vek/vek_cpdp.h"
#include "vek/volume_and_ieq_module.h"

namespace {

constexpr uint32_t kRate = vek::test::LeveledStereoCore::kRate, kBlock = vek::test::LeveledStereoCore::kBlock;

// Output level (dB of the RMS over the last 15 s) of 30 s of tones at the
// given peak level (dB below full scale), with the leveler on or off.
double output_level(double level_db, bool leveler) {
  vek::test::LeveledStereoCore core(leveler, 1, 0);
  std::vector<float>& in = core.input();
  const double amplitude = std::pow(10.0, level_db / 20.0);
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> pitch(150.0, 600.0);
  const uint32_t blocks = 30 * kRate / kBlock;
  double f = pitch(gen), phase = 0.0, energy = 0.0;
  uint64_t counted = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    for (uint32_t n = 0; n < kBlock; ++n) {
      const uint64_t t = uint64_t{b} * kBlock + n;
      if (t % (kRate / 4) == 0) f = pitch(gen);
      phase += 2.0 * M_PI * f / kRate;
      double v = 0.0;
      for (int h = 1; h <= 6; ++h) v += std::sin(h * phase) / h;
      in[2 * n] = in[2 * n + 1] = static_cast<float>(0.4 * amplitude * v);
    }
    const std::vector<float>& out = core.process();
    if (b >= blocks / 2)
      for (const float v : out) {
        energy += static_cast<double>(v) * static_cast<double>(v);
        ++counted;
      }
  }
  return 10.0 * std::log10(energy / static_cast<double>(counted));
}

TEST(LevelerInCore, BringsLoudAndQuietTonesTogether) {
  const double loud_off = output_level(0.0, false), quiet_off = output_level(-20.0, false);
  const double loud_on = output_level(0.0, true), quiet_on = output_level(-20.0, true);
  std::printf("off: %.2f %.2f dB, on: %.2f %.2f dB\n", loud_off, quiet_off, loud_on, quiet_on);
  EXPECT_NEAR(loud_off - quiet_off, 20.0, 0.5);
  EXPECT_LT(loud_on, loud_off);
  EXPECT_GT(quiet_on, quiet_off);
  EXPECT_LT(std::fabs(loud_on - quiet_on), 6.0);
}

using Profile = std::vector<int32_t>;  // 17 custom words, or empty for none

// One boost segment, two cut segments.
const Profile kEarlier = {-31, 1, -12, 6, 0, 0, 0, 5, 2, 15, -5, 35, -24, 100, 3000, 10, 1000};

Profile with(Profile p, int word, int32_t value) {
  p[static_cast<size_t>(word)] = value;
  return p;
}

// The output of 2 s of stereo tones whose level steps between -6 and -30 dB
// every half second, the leveler on at amount 10 with its compressor; prepare
// gets the first profile for the first second and the second one after it.
std::vector<float> leveled(const Profile& first, const Profile& second) {
  vek::test::LeveledStereoCore core(true, 1, 0);
  std::vector<float>& in = core.input();
  std::vector<float> all;
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> pitch(150.0, 600.0);
  const uint32_t blocks = 2 * kRate / kBlock;
  double f = 0.0, phase = 0.0;
  for (uint32_t b = 0; b < blocks; ++b) {
    for (uint32_t n = 0; n < kBlock; ++n) {
      const uint64_t t = uint64_t{b} * kBlock + n;
      if (t % (kRate / 4) == 0) f = pitch(gen);
      phase += 2.0 * M_PI * f / kRate;
      const double amplitude = (t / (kRate / 2)) % 2 == 0 ? 0.5 : 0.0316;
      in[2 * n] = in[2 * n + 1] = static_cast<float>(amplitude * (std::sin(phase) + 0.5 * std::sin(2.0 * phase)));
    }
    const Profile& p = b < blocks / 2 ? first : second;
    const std::vector<float>& out = core.process(p.empty() ? nullptr : p.data());
    all.insert(all.end(), out.begin(), out.end());
  }
  return all;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(LevelerInCore, PrepareKeepsTheEarlierProfileWhenTheNewOneFailsTheCheck) {
  const std::vector<float> kept = leveled(kEarlier, kEarlier);
  // The profile is heard: another one, or none, changes the output.
  ASSERT_FALSE(same_bits(kept, leveled(kEarlier, with(kEarlier, 9, 25))));
  ASSERT_FALSE(same_bits(kept, leveled(kEarlier, {})));
  const Profile two_boosts = with(with(kEarlier, 1, 2), 4, -20);
  ASSERT_FALSE(same_bits(kept, leveled(kEarlier, two_boosts)));
  struct Case {
    const char* what;
    Profile offered;
  };
  const Case cases[] = {
      {"boost count -1", with(kEarlier, 1, -1)},
      {"cut count -1", with(kEarlier, 8, -1)},
      {"boost count INT32_MIN", with(kEarlier, 1, INT32_MIN)},
      {"cut count INT32_MIN", with(kEarlier, 8, INT32_MIN)},
      {"P4 = P2", with(two_boosts, 4, -12)},
      {"P4 above P2", with(two_boosts, 4, INT32_MAX)},
      {"P2 = P6", with(kEarlier, 2, 0)},
      {"P2 INT32_MAX", with(kEarlier, 2, INT32_MAX)},
      {"P6 above P7", with(kEarlier, 6, 6)},
      {"P7 = P9", with(kEarlier, 9, 5)},
      {"P9 INT32_MIN", with(kEarlier, 9, INT32_MIN)},
      {"P9 = P11", with(kEarlier, 11, 15)},
      {"P11 INT32_MIN", with(kEarlier, 11, INT32_MIN)},
  };
  for (const Case& k : cases) {
    Profile offered = k.offered;
    offered[13] = 400;  // would be heard if the profile were taken
    EXPECT_TRUE(same_bits(leveled(kEarlier, offered), kept)) << k.what;
  }
}

TEST(LevelerInCore, TimesOutsideTheirLanesActAsTheLanesBounds) {
  struct Case {
    int word;
    int32_t given, bound;
    int32_t heard;  // a time in the lane that changes the output, 0 for none: the fast
                    // release does not act in this scene
  };
  const Case cases[] = {
      {13, 4, 5, 50},           {13, -1, 5, 50},         {13, INT32_MIN, 5, 50}, {13, 10240, 10239, 1000},
      {14, 39, 40, 400},        {14, 0, 40, 400},        {14, INT32_MAX, 10239, 1000},
      {15, 4, 5, 50},           {15, 10240, 10239, 1000}, {16, 19, 20, 0},      {16, -20, 20, 0},
      {16, INT32_MAX, 10239, 0},
  };
  for (const Case& k : cases) {
    const std::vector<float> bound = leveled(with(kEarlier, k.word, k.bound), with(kEarlier, k.word, k.bound));
    EXPECT_TRUE(same_bits(leveled(with(kEarlier, k.word, k.given), with(kEarlier, k.word, k.given)), bound))
        << "word " << k.word << " at " << k.given;
    if (k.heard != 0) {
      EXPECT_FALSE(same_bits(leveled(with(kEarlier, k.word, k.heard), with(kEarlier, k.word, k.heard)), bound))
          << "word " << k.word << " not heard";
    }
  }
}

// The leveler's scratch fits in what the core asks for, in every processing
// variant and at every rate: a scratch block of exactly the queried size
// (guarded) takes a leveled block with nothing written beyond it.
TEST(LevelerInCore, ScratchCoversTheLevelerInEveryVariant) {
  for (const auto& pair : vek::test::supported_pairs()) {
    for (uint32_t variant = 0; variant <= 2; ++variant) {
      const vek_cpdp_init_info info = vek::test::make_info(pair.rate, pair.flavour, variant, 0, false, 2);
      EXPECT_GE(vek_cpdp_query_scratch(&info), VEK_CPDP_PVT_volume_and_ieq_query_scratch() + 3419u);
      vek::test::Driver d(info);
      vek_cpdp_volume_leveler_enable_set(d.get(), 1);
      vek_cpdp_ieq_enable_set(d.get(), 1);
      const uint32_t frames = d.block_samples();
      vek::test::Pcm pcm = vek::test::float_pcm(vek::test::noise(2, frames, 3, 0.3f));
      vek::test::FloatOutput out(2, frames);
      for (int b = 0; b < 4; ++b) {
        ASSERT_EQ(d.prepare(1, pcm.desc(), 0x22), 2u);
        d.process(out.desc());
      }
      EXPECT_TRUE(d.scratch_guard_intact()) << pair.rate << " variant " << variant;
      EXPECT_TRUE(std::isfinite(out.at(0, frames - 1)));
    }
  }
}

}  // namespace
