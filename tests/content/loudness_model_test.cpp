// The loudness model: memory layout inside the queried sizes, the specific
// loudness tables and their inverse, the time smoothing and the wide-band
// loudness.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "band_buffer.h"
#include "vek/level_math.h"
#include "vek/loudness_model.h"

namespace {

using vek::test::PartitionRows;

constexpr uint8_t kCanary = 0xA5;

const float* table(uint32_t k) { return VEK_CPDP_PVT_AP_LDN_SL_TABLE_PTRS[k]; }
uint32_t points(uint32_t k) { return VEK_CPDP_PVT_A_LDN_NUM_SL_TABLE_VALS[k]; }
float threshold(uint32_t k) { return VEK_CPDP_PVT_A_LDN_THRESHOLD_IN_QUIET[k]; }

bool aligned32(const void* p) { return reinterpret_cast<uintptr_t>(p) % 32 == 0; }

// Index of the first byte outside [at, at + size) that lost the canary, or -1.
long written_outside(const std::vector<uint8_t>& block, size_t at, uint64_t size) {
  for (size_t i = 0; i < block.size(); ++i)
    if ((i < at || i >= at + size) && block[i] != kCanary) return static_cast<long>(i);
  return -1;
}

TEST(LoudnessMemory, QueriesFollowTheirFormulas) {
  EXPECT_EQ(VEK_CPDP_PVT_loudness_query_memory(4, 20), 498u);
  EXPECT_EQ(VEK_CPDP_PVT_loudness_query_memory(1, 19), 137u);
  EXPECT_EQ(VEK_CPDP_PVT_sone_buffer_query_memory(4, 20), 1126u);
  EXPECT_EQ(VEK_CPDP_PVT_sone_buffer_query_memory(1, 19), 396u);
  EXPECT_EQ(VEK_CPDP_PVT_sone_buffer_channel_query_memory(20), 111u);
}

// Init at every offset 0..31 of a canary-filled block writes only inside the
// queried size, and the vectors are aligned and set; a block of processing
// stays inside too.
TEST(LoudnessMemory, InitAndProcessStayInsideTheQueriedSizesAtEveryOffset) {
  for (uint32_t channels = 1; channels <= 4; ++channels)
    for (const uint32_t partitions : {19u, 20u})
      for (size_t offset = 0; offset < 32; ++offset) {
        SCOPED_TRACE(testing::Message() << channels << " channels " << partitions << " partitions offset " << offset);
        const uint64_t state_bytes = VEK_CPDP_PVT_loudness_query_memory(channels, partitions);
        const uint64_t sone_bytes = VEK_CPDP_PVT_sone_buffer_query_memory(channels, partitions);
        std::vector<uint8_t> a(state_bytes + 96, kCanary), b(sone_bytes + 96, kCanary);
        loudness_state* s = VEK_CPDP_PVT_loudness_init(channels, partitions, a.data() + 32 + offset);
        sone_buffer out;
        VEK_CPDP_PVT_sone_buffer_init(&out, channels, partitions, b.data() + 32 + offset);
        const float* const* vectors = reinterpret_cast<float* const*>(s + 1);
        for (uint32_t c = 0; c < channels; ++c) {
          ASSERT_TRUE(aligned32(vectors[c]) && aligned32(out.gains[c]) && aligned32(out.entries[c].specific));
          for (uint32_t p = 0; p < partitions; ++p) ASSERT_EQ(vectors[c][p], -1.0f);
        }
        PartitionRows e(channels, partitions, -0.2f);
        VEK_CPDP_PVT_loudness_process(s, &VEK_CPDP_PVT_LDN_SMOOTHING_48K, 0, &e.record, &out);
        EXPECT_EQ(written_outside(a, 32 + offset, state_bytes), -1);
        EXPECT_EQ(written_outside(b, 32 + offset, sone_bytes), -1);
      }
  std::vector<uint8_t> c(VEK_CPDP_PVT_sone_buffer_channel_query_memory(19) + 64, kCanary);
  for (size_t offset = 0; offset < 32; ++offset) {
    sone_entry entry;
    VEK_CPDP_PVT_sone_buffer_channel_init(&entry, c.data() + 32 + offset);
    EXPECT_TRUE(aligned32(entry.specific));
    EXPECT_LE(reinterpret_cast<uint8_t*>(entry.specific + 19),
              c.data() + 32 + offset + VEK_CPDP_PVT_sone_buffer_channel_query_memory(19));
  }
}

TEST(SpecificLoudness, FloorAndThresholdGiveTheValueAboveTheFloor) {
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(VEK_CPDP_PVT_ldn_calc_specific_loudness(k, -1.0f), VEK_NORM_LOG_ABOVE_FLOOR) << k;
    EXPECT_EQ(VEK_CPDP_PVT_ldn_calc_specific_loudness(k, threshold(k)), VEK_NORM_LOG_ABOVE_FLOOR) << k;
    EXPECT_GT(VEK_CPDP_PVT_ldn_calc_specific_loudness(k, threshold(k) + 0.001f), VEK_NORM_LOG_ABOVE_FLOOR) << k;
  }
}

// Excitations from 1.0 up (the leveler's rows reach about 1.2) give each
// table's last value; the tables are separate arrays, so a read past one's
// end shows under AddressSanitizer. Just below 1.0 the interpolation runs.
TEST(SpecificLoudness, ExcitationsFromOneUpGiveTheTablesLastValue) {
  for (uint32_t k = 0; k < 8; ++k) {
    const float last = table(k)[points(k)];
    for (float x = 1.0f; x <= 1.25f; x += 0.01f) ASSERT_EQ(VEK_CPDP_PVT_ldn_calc_specific_loudness(k, x), last) << k;
    EXPECT_EQ(VEK_CPDP_PVT_ldn_calc_specific_loudness(k, INFINITY), last);
    EXPECT_LT(VEK_CPDP_PVT_ldn_calc_specific_loudness(k, 0.98f), last);
  }
}

TEST(SpecificLoudness, TablePointsAndTheirInverse) {
  for (uint32_t k = 0; k < 8; ++k) {
    const float* t = table(k);
    const float* d = VEK_CPDP_PVT_AP_LDN_SL_INV_DIFFS[k];
    for (uint32_t i = 0; i + 1 < points(k); ++i) {
      const float x = threshold(k) + 0.05f * static_cast<float>(i);
      if (i > 0) { EXPECT_NEAR(VEK_CPDP_PVT_ldn_calc_specific_loudness(k, x), t[i], 2e-6f) << k << " " << i; }
      EXPECT_NEAR(d[i], 0.05 / (double{t[i + 1]} - double{t[i]}), 1e-6 * double{d[i]}) << k << " " << i;
    }
    // The inverse maps every point back, partition by partition.
    for (uint32_t i = 0; i < points(k); ++i) {
      float specific[20], excitation[20];
      for (float& v : specific) v = t[i];
      VEK_CPDP_PVT_ldn_excitation_transform(20, specific, excitation);
      const float want = threshold(k) + 0.05f * static_cast<float>(i);
      for (uint32_t b = 0; b < 20; ++b)
        if (std::min(b, 7u) == k) {
          ASSERT_NEAR(excitation[b], want, 1e-6f) << "table " << k << " point " << i;
        }
    }
  }
}

TEST(SpecificLoudness, RoundTripFromTheThresholdUpToOne) {
  for (uint32_t k = 0; k < 8; ++k)
    for (float x = threshold(k) + 0.0005f; x <= 1.0f; x += 0.0037f) {
      float excitation[20], specific[20], back[20];
      for (float& v : excitation) v = x;
      VEK_CPDP_PVT_ldn_specific_loudness_transform(20, excitation, specific);
      VEK_CPDP_PVT_ldn_excitation_transform(20, specific, back);
      for (uint32_t b = 0; b < 20; ++b)
        if (std::min(b, 7u) == k) {
          ASSERT_NEAR(back[b], std::min(x, VEK_NORM_LOG_BELOW_CEILING), 1e-6f) << k << " " << x;
        }
    }
  float floor[3] = {-1.0f, -1.5f, NAN}, out[3];
  VEK_CPDP_PVT_ldn_excitation_transform(3, floor, out);
  for (const float v : out) EXPECT_EQ(v, -1.0f);
}

// A 7-partition call touches exactly partitions 0..6; 20 partitions floor
// 7..19 at -0.4 and leave louder values alone.
TEST(SpecificLoudness, ThresholdFloorAndTransformCoverTheirPartitions) {
  std::vector<float> x(21, -1.0f), sl(21, 5.0f);
  x[7] = 3.0f;
  VEK_CPDP_PVT_ldn_set_min_ex_c(7, x.data());
  const float floors[7] = {-0.25f, -0.3f, -0.35f, -0.35f, -0.4f, -0.4f, -0.4f};
  for (uint32_t b = 0; b < 7; ++b) EXPECT_EQ(x[b], floors[b]);
  EXPECT_EQ(x[7], 3.0f);
  VEK_CPDP_PVT_ldn_specific_loudness_transform(7, x.data(), sl.data());
  for (uint32_t b = 0; b < 7; ++b) EXPECT_EQ(sl[b], VEK_NORM_LOG_ABOVE_FLOOR);
  EXPECT_EQ(sl[7], 5.0f);
  std::vector<float> y(21, -0.9f);
  y[12] = 0.1f;
  VEK_CPDP_PVT_ldn_set_min_ex_c(20, y.data());
  for (uint32_t b = 7; b < 20; ++b) EXPECT_EQ(y[b], b == 12 ? 0.1f : -0.4f);
  EXPECT_EQ(y[20], -0.9f);
}

// ---- time smoothing and wide-band loudness ----------------------------------------------

class Model : public testing::Test {
 protected:
  void SetUp() override {
    state_ = VEK_CPDP_PVT_loudness_init(2, 20, state_memory_);
    VEK_CPDP_PVT_sone_buffer_init(&out_, 2, 20, sone_memory_);
  }
  void run(PartitionRows& e, uint32_t reset = 0) {
    VEK_CPDP_PVT_loudness_process(state_, &VEK_CPDP_PVT_LDN_SMOOTHING_48K, reset, &e.record, &out_);
  }
  const float* excitation(uint32_t c) { return reinterpret_cast<float* const*>(state_ + 1)[c]; }

  alignas(8) uint8_t state_memory_[512];
  alignas(8) uint8_t sone_memory_[1200];
  loudness_state* state_ = nullptr;
  sone_buffer out_{};
};

// From 0, a rise of exactly 0.076923065 takes the normal set (its new-level
// weight 0.137458026), one of more the fast set (0.389150441).
TEST_F(Model, ARiseOfExactlyTenDecibelsTakesTheNormalSet) {
  PartitionRows zero(2, 20, 0.0f);
  run(zero, 1);
  PartitionRows rise(2, 20, 0.076923065f);
  rise.rows[1].assign(20, std::nextafter(0.076923065f, 1.0f));
  run(rise);
  EXPECT_NEAR(excitation(0)[0], 0.076923065 * 0.137458026, 1e-8);
  EXPECT_NEAR(excitation(1)[0], 0.076923065 * 0.389150441, 1e-8);
}

// A fall is bounded by the previous level's step: from 0 to the floor the
// state falls by 0.002469991 per block.
TEST_F(Model, AFallIsBoundedByThePreviousLevelsStep) {
  PartitionRows zero(2, 20, 0.0f), floor(2, 20, -1.0f);
  run(zero, 1);
  run(floor);
  run(floor);
  EXPECT_NEAR(excitation(0)[5], -2.0 * 0.002469991, 1e-7);
}

TEST_F(Model, ResetCopiesTheExcitationAndEveryBlockClearsTheGains) {
  PartitionRows a(2, 20, -0.3f), b(2, 20, 0.2f);
  run(a);
  for (uint32_t c = 0; c < 2; ++c) std::fill(out_.gains[c], out_.gains[c] + 20, 5.0f);
  b.rows[1][3] = 0.6f;
  run(b, 1);
  for (uint32_t c = 0; c < 2; ++c) {
    for (uint32_t p = 0; p < 20; ++p) {
      ASSERT_EQ(excitation(c)[p], b.rows[c][p]);
      ASSERT_EQ(out_.gains[c][p], 0.0f);
    }
    float sl[20];
    VEK_CPDP_PVT_ldn_specific_loudness_transform(20, b.rows[c].data(), sl);
    EXPECT_EQ(std::memcmp(sl, out_.entries[c].specific, sizeof sl), 0);
    EXPECT_EQ(out_.entries[c].wide_band, VEK_CPDP_PVT_ldn_wb_loudness_transform(20, b.rows[c].data(), sl));
  }
}

// A NaN block passes: the next ordinary block leaves the state finite.
TEST_F(Model, RecoversFromANaNBlock) {
  PartitionRows bad(2, 20, NAN), good(2, 20, -0.2f);
  run(bad, 1);
  run(good);
  for (uint32_t p = 0; p < 20; ++p) ASSERT_TRUE(std::isfinite(excitation(0)[p]));
  EXPECT_TRUE(std::isfinite(out_.entries[0].wide_band));
}

TEST(WideBandLoudness, AllAtTheFloor) {
  float x[20], sl[20];
  for (float& v : x) v = -1.0f;
  for (float& v : sl) v = VEK_NORM_LOG_ABOVE_FLOOR;
  EXPECT_NEAR(VEK_CPDP_PVT_ldn_wb_loudness_transform(20, x, sl), -0.76922f, 1e-5f);
  EXPECT_NEAR(VEK_CPDP_PVT_ldn_wb_loudness_transform(19, x, sl), -0.77230f, 1e-5f);
  EXPECT_NEAR(VEK_CPDP_PVT_ldn_wb_loudness_transform(0, x, sl), -1.0f + 0.0429553f, 1e-7f);
}

// Equal excitations above the profile have no spreading weights: each
// partition's loudness is its own, and louder input is louder.
TEST(WideBandLoudness, GrowsWithTheExcitationAndStaysInside) {
  float last = -1.0f;
  for (float level = -0.3f; level <= 1.2f; level += 0.05f) {
    float x[20], sl[20];
    for (float& v : x) v = level;
    VEK_CPDP_PVT_ldn_specific_loudness_transform(20, x, sl);
    const float wb = VEK_CPDP_PVT_ldn_wb_loudness_transform(20, x, sl);
    EXPECT_GE(wb, last) << level;
    EXPECT_LE(wb, VEK_NORM_LOG_BELOW_CEILING);
    last = wb;
  }
}

}  // namespace
