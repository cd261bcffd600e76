// The leveler and equalizer module: its memory and scratch, the driver with
// its switches off, the modeler curve, the excitation downmix and the cut
// rewrite of a profile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "leveler_fixtures.h"
#include "vek/level_math.h"
#include "vek/volume_and_ieq_module.h"

namespace {

using vek::test::CanaryBlock;

using Levels = vek::test::PartitionRows;

// The storage given to the generator is a member beside the record it returns, so both live
// equally long. It is declared first because the record's initialisation needs it.
struct Preset {
  Preset() : memory(VEK_IEQ_PRESET_BYTES) {
    const std::vector<float> flat(20, 0.0f);
    record = VEK_CPDP_PVT_volume_and_ieq_preset_init_generate(flat.data(), 20, memory.data());
  }
  std::vector<uint8_t> memory;
  ieq_preset* record;
};

// A profile that cuts above the reference and boosts below it.
vek_cpdp_drc_profile leveler_profile() {
  const float w[18] = {1, 0.02455655f, 0.01072803f, -0.02186507f, -0.03569359f, -0.150731f, 0.01587806f, -0.9f, 0,
                       0, -32.54145f, 6, 0, 32.54145f, 6, -0.0259014f, -0.9f, 0};
  vek_cpdp_drc_profile p{};
  for (int i = 0; i < 18; ++i) p.w[i].f = w[i];
  // Words 11 and 14 are read as integers, so the floats copied by the loop are replaced. Each is
  // the binary exponent of the word before it: 32.54 is about 0.508 * 2^6, which gives 6.
  p.w[11].i = 6;
  p.w[14].i = 6;
  return p;
}

struct Module {
  explicit Module(size_t offset, size_t scratch_offset)
      : memory(VEK_CPDP_PVT_volume_and_ieq_query_memory(), offset),
        scratch(VEK_CPDP_PVT_volume_and_ieq_query_scratch(), scratch_offset),
        state(VEK_CPDP_PVT_volume_and_ieq_init(&VEK_CPDP_PVT_VOLUME_AND_IEQ_TUNING_48K, 0, 20, memory.memory())) {}
  // Turning the module off passes null profiles as well as zero switches, so an off run also shows
  // that the profiles are not needed then.
  float run(Levels& levels, Levels& gains, bool on, float* noise_scale, uint32_t* silence) {
    const vek_cpdp_drc_profile p = leveler_profile();
    return VEK_CPDP_PVT_volume_and_ieq_process(state, &VEK_CPDP_PVT_VOLUME_AND_IEQ_TUNING_48K, on ? &p : nullptr,
                                               on ? &p : nullptr, nullptr, preset.record, &levels.record,
                                               &gains.record, report, scratch.memory(), on ? 1u : 0u, on ? 1u : 0u,
                                               0, silence, 0, noise_scale, 0.5f, on ? 1u : 0u, 10, 0.0f, 0.0f, 0.0f,
                                               -0.1923f, -0.1923f, 0.5f, 1.0f, 1.0f, -1.0f);
  }
  // Both blocks must stay declared before the state, because members are initialised in
  // declaration order and the state is built inside the first block.
  CanaryBlock memory, scratch;
  vek_cpdp_volume_and_ieq_state* state;
  Preset preset;
  int32_t report[20] = {};
};

TEST(VolumeAndIeqModule, StateAndScratchStayInsideTheirSizesAtEveryAlignment) {
  EXPECT_EQ(VEK_CPDP_PVT_volume_and_ieq_query_memory(), 5412u);
  EXPECT_EQ(VEK_CPDP_PVT_volume_and_ieq_query_scratch(), 1609u);
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> level(-0.6f, 0.1f);
  for (size_t offset = 0; offset < 32; ++offset)
    for (const uint32_t channels : {1u, 2u, 3u}) {
      // Seven shares no factor with 32, so the scratch also visits all 32 offsets, mostly paired
      // with a different state offset: 1 goes with 7, and 5 with 3.
      Module m(offset, (offset * 7) % 32);
      Levels levels(channels, 0.0f), gains(channels, 0.0f);
      float noise = 0.0f;
      uint32_t silence = 7;
      for (int block = 0; block < 40; ++block) {
        for (auto& row : levels.rows)
          for (float& v : row) v = level(gen);
        // The gains are cleared before each block, so the finite check concerns what this call
        // leaves rather than a build-up over 40 blocks.
        for (auto& row : gains.rows) std::fill(row.begin(), row.end(), 0.0f);
        const float wide = m.run(levels, gains, true, &noise, &silence);
        EXPECT_TRUE(std::isfinite(wide));
        for (const auto& row : gains.rows)
          for (const float g : row) ASSERT_TRUE(std::isfinite(g));
      }
      EXPECT_EQ(m.memory.written_outside(), -1) << offset << " " << channels;
      EXPECT_EQ(m.scratch.written_outside(), -1) << offset << " " << channels;
    }
}

TEST(VolumeAndIeqModule, SwitchesOffWriteOnlyTheNoiseScaleAndSilenceReport) {
  Module m(0, 0);
  Levels levels(2, -0.3f), gains(2, 0.25f);
  // Taken after initialisation and covering the whole blocks including their margins, so a write
  // anywhere in them is caught.
  const std::vector<uint8_t> before(m.memory.bytes), scratch_before(m.scratch.bytes);
  float noise = 0.0f;
  uint32_t silence = 5;
  const float wide = m.run(levels, gains, false, &noise, &silence);
  EXPECT_EQ(noise, 1.0f);
  EXPECT_EQ(silence, 0u);
  EXPECT_NEAR(wide, 0.0f, 1e-7);
  EXPECT_TRUE(m.memory.bytes == before);
  EXPECT_TRUE(m.scratch.bytes == scratch_before);
  for (const auto& row : gains.rows)
    for (const float g : row) EXPECT_EQ(g, 0.25f);
  for (const auto& row : levels.rows)
    for (const float v : row) EXPECT_EQ(v, -0.3f);
}

TEST(VolumeAndIeqModule, ModelerCurveCases) {
  struct Case {
    float x, want;
  };
  // Inputs are decibels over 130. The curve holds at -1 from -108 dB (-0.8308) downwards and at 1
  // from 36 dB (0.2769) upwards, and passes through zero at zero.
  for (const Case k : {Case{0.0f, 0.0f}, Case{-0.04615385f, -0.0218151f}, Case{-0.83076924f, -1.0f},
                       Case{-2.0f, -1.0f}, Case{0.2769231f, 1.0f}, Case{0.5f, 1.0f},
                       Case{0.2307692f, 0.1075211f}, Case{-0.7846154f, -0.9967387f}})
    EXPECT_NEAR(VEK_CPDP_PVT_modeler_vlm_process(k.x), k.want, 2e-6) << k.x;
  // Linear between the knots, 6 dB apart.
  EXPECT_NEAR(VEK_CPDP_PVT_modeler_vlm_process(-0.5076923f + 0.5f * 0.04615385f),
              0.5 * (-0.3476484 + -0.2815039), 2e-6);
}

TEST(VolumeAndIeqModule, DownmixAddsTheChannelsByPower) {
  std::vector<float> offsets(20, 0.0f);
  Levels in(2, -0.2f);
  std::vector<std::vector<float>> rows(4, std::vector<float>(20));
  float* pointers[4] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
  vek_cpdp_partition_levels out{0, 0, pointers, 4, 20};
  // The last argument is added to each level, so -0.2 becomes -0.1. Two input channels give three
  // output rows, the third being their power sum: 3.01 / 130 is about 0.0232, hence roughly
  // -0.0768.
  VEK_CPDP_PVT_trans_downmix_process(offsets.data(), &in.record, &out, 0.1f);
  EXPECT_EQ(out.channels, 3u);
  for (uint32_t b = 0; b < 20; ++b) {
    EXPECT_NEAR(rows[0][b], -0.1f, 1e-7);
    // Two equal powers: 3.01 dB up.
    EXPECT_NEAR(rows[2][b], -0.1 + 10 * std::log10(2.0) / 130, 4e-4);
  }
  // One channel gets no sum row. Its level of -0.9 lies below the threshold, which depends on the
  // partition, so the output is the threshold itself: -0.25 in the first and -0.4 in the last.
  Levels mono(1, -0.9f);
  VEK_CPDP_PVT_trans_downmix_process(offsets.data(), &mono.record, &out, 0.0f);
  EXPECT_EQ(out.channels, 1u);
  EXPECT_EQ(rows[0][0], -0.25f);  // the threshold floor
  EXPECT_EQ(rows[0][19], -0.4f);
}

TEST(VolumeAndIeqModule, CutRewriteIsContinuous) {
  for (const float a : {0.0f, 0.01f, 0.02f})
    for (const float ratio : {0.1f, 0.5f, 0.9f}) {
      // The rewrite changes the profile in place, so each combination starts from a fresh one.
      vek_cpdp_drc_profile p = leveler_profile();
      VEK_CPDP_PVT_volume_and_ieq_update_drc_cut_params(&p, a, ratio, 0.0138f);
      const float top = p.w[1].f;
      EXPECT_NEAR(VEK_CPDP_PVT_compressor_calcscale(&p, top), VEK_CPDP_PVT_compressor_calcscale(&p, std::nextafter(top, 1.0f)), 1e-6);
      // Above the top breakpoint the cut is a straight line that starts half of the 0.0138 width
      // past a. With a = 0.01 and ratio 0.5, the gain at 0.5 is -0.5 * 0.4831, about -0.2416.
      EXPECT_NEAR(VEK_CPDP_PVT_compressor_calcscale(&p, 0.5f), (ratio - 1.0f) * (0.5f - a - 0.0069f), 1e-6);
      int e = 0;
      std::frexp(p.w[10].f, &e);
      // Word 11 must follow the rewritten word 10 as its binary exponent, with negative exponents,
      // from magnitudes below 0.5, stored as zero.
      EXPECT_EQ(p.w[11].i, e < 0 ? 0 : e);
    }
}

}  // namespace
