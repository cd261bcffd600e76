// Partition levels against a double-precision level computation, their clamps,
// channel maps of any size, and the linear high-frequency gains.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "band_buffer.h"
#include "vek/vek_cpdp_band.h"
#include "vek/vek_cpdp_rate_config.h"

namespace {

using vek::test::BandBuffer;

// Levels are kept in units of 130 dB, so a decibel figure is divided by this: the ceiling of 30 dB
// becomes 0.23076923 and the floor of -180 dB becomes -1.3846154.
constexpr double kDbPerUnit = 130.0;
// Taken off the measured level together with offset_a; on this scale it is worth 0.046312306 * 130
// = 6.02 dB.
constexpr float kLevelReference = 0.046312306f;

// Looks the rate up in the core's own table. The ends are exclusive, so partition p covers bands
// ends[p - 1] up to but not including ends[p], and partition 0 starts at band 0. An unlisted rate
// gives nullptr, which the tests index without a check, so a new case needs a listed rate.
const uint32_t* partition_ends(uint64_t band_rate) {
  for (const vek_cpdp_rate_config& r : VEK_CPDP_PVT_RATE_CONFIGS)
    if (r.band_rate == band_rate) return r.partition_ends;
  return nullptr;
}

// A partition-level record with its own rows of 20 values, every value
// preset to fill.
struct Levels {
  // The record points into this object's own vectors, so a Levels must stay where it was built: a
  // copy's record would still lead to the original's rows. rows may be larger than channels, which
  // leaves spare rows that show a write past the channel count.
  Levels(uint32_t channels, uint32_t partitions, uint32_t rows, float fill)
      : values(rows, std::vector<float>(20, fill)), pointers(rows) {
    for (uint32_t c = 0; c < rows; ++c) pointers[c] = values[c].data();
    record = vek_cpdp_partition_levels{channels, partitions, pointers.data(), 12, 20};
  }
  std::vector<std::vector<float>> values;
  std::vector<float*> pointers;
  vek_cpdp_partition_levels record;
};

// Level in norm_log of a partition power, with the estimator's floor and
// clamps, in double precision.
double reference_level(double power, double offset) {
  // The negated test also catches NaN. 1e-19 is -190 dB, below the -180 dB floor applied next, so
  // silence ends on that floor.
  if (!(power > 0.0)) power = 1e-19;
  double l = 10.0 * std::log10(power) / kDbPerUnit;
  // The floor applies before the offset and the -1.0 clamp after it, and the order shows: with an
  // offset of -0.4537 the floor gives -1.3846 + 0.4537 = -0.9309, which the last clamp leaves
  // alone.
  l = std::max(l, -180.0 / kDbPerUnit) - offset;
  return std::min(std::max(l, -1.0), 30.0 / kDbPerUnit);
}

// Values spread over about 100 dB: each band of each channel gets its own
// level, and every slot its own random phase and magnitude.
void fill_spread(BandBuffer& buf, uint32_t seed, float scale) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), decades(0.0f, 5.0f);
  for (uint32_t c = 0; c < buf.channels(); ++c) {
    for (uint32_t b = 0; b < buf.length(); ++b) {
      const float band_scale = scale * std::pow(10.0f, -decades(gen));
      for (uint32_t s = 0; s < buf.slots(); ++s) buf.at(c, s)[b] = zyl_cplx{band_scale * unit(gen), band_scale * unit(gen)};
    }
  }
}

TEST(PartitionLevels, MatchTheLevelOfTheMappedPowerWithinAFortiethOfADecibel) {
  struct Case {
    const char* name;
    uint64_t band_rate;
    uint32_t partitions;
    // The level channel that each buffer channel adds its power to. An entry not below
    // level_channels leaves the channel out: {0, 1, 3, 0} with two level channels drops channel 2
    // and adds channel 3 to level channel 0.
    std::vector<uint32_t> map;
    uint32_t level_channels;
    float scale, offset_a;
  };
  const std::vector<Case> cases = {
      {"stereo pair", 48000, 20, {0, 1}, 2, 1.0f, 0.0f},
      {"mid with the LFE, side", 48000, 20, {0, 1, 3, 0}, 2, 0.5f, -0.1f},
      {"5.1", 44100, 20, {1, 1, 0, 1, 2, 2}, 3, 0.3f, 0.05f},
      {"7.1.4 with a silent channel left out", 32000, 19, {1, 1, 0, 1, 2, 2, 2, 2, 2, 3, 2, 2}, 3, 1.0f, -0.2f},
      {"four channels, identity", 48000, 20, {0, 1, 2, 3}, 4, 0.01f, 0.0f},
      {"sixteen channels on one level channel", 44100, 20, std::vector<uint32_t>(16, 0), 1, 2.0f, 0.1f},
      {"loud, past the ceiling", 48000, 20, {0, 1}, 2, 30.0f, -0.1f},
      {"quiet, on the floor", 48000, 20, {0, 1}, 2, 1e-7f, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const uint32_t n = static_cast<uint32_t>(k.map.size());
    BandBuffer buf(n, 4, 77, 80);
    fill_spread(buf, n * 7 + k.level_channels, k.scale);
    const uint32_t* ends = partition_ends(k.band_rate);
    // One row more than there are level channels. The preset of 5.0 lies above the level ceiling
    // of 0.2308, so a value the core forgot to write cannot pass for a level.
    Levels levels(k.level_channels, k.partitions, k.level_channels + 1, 5.0f);
    Levels gains(k.level_channels, k.partitions, k.level_channels + 1, 5.0f);
    // The second argument gets a conspicuous value here and 0 in the other tests; the expected
    // levels do not depend on it.
    VEK_CPDP_PVT_q2le_process(&buf.buffer, 0xDEADBEEF, ends, k.map.data(), &levels.record, &gains.record, k.offset_a,
                              kLevelReference);
    const double offset = static_cast<double>(k.offset_a) + static_cast<double>(kLevelReference);
    for (uint32_t o = 0; o < k.level_channels; ++o) {
      for (uint32_t p = 0; p < 20; ++p) {
        double power = 0.0;
        for (uint32_t c = 0; c < n; ++c) {
          if (k.map[c] != o) continue;
          for (uint32_t s = 0; s < 4; ++s)
            for (uint32_t b = p == 0 ? 0 : ends[p - 1]; b < ends[p]; ++b) {
              const double re = buf.at(c, s)[b].re, im = buf.at(c, s)[b].im;
              power += re * re + im * im;
            }
        }
        // At 32 kHz 19 partitions are in use while a row holds 20 values. The value past the count
        // must read -1.0, neither the preset nor the power summed for it above.
        const double want = p < k.partitions ? reference_level(power, offset) : -1.0;
        // The tolerance is 0.025 / 130 = 0.00019. A log2 error of 0.0077 amounts to 0.0077 *
        // 3.0103 = 0.0232 dB of power, which just fits.
        EXPECT_NEAR(levels.values[o][p], want, 0.025 / kDbPerUnit) << "level channel " << o << " partition " << p;
        EXPECT_EQ(gains.values[o][p], 0.0f) << "level channel " << o << " partition " << p;
      }
    }
    // Rows past the level channel count are left alone.
    for (uint32_t p = 0; p < 20; ++p) {
      EXPECT_EQ(levels.values[k.level_channels][p], 5.0f);
      EXPECT_EQ(gains.values[k.level_channels][p], 5.0f);
    }
  }
}

TEST(PartitionLevels, ClampToTheFloorAndCeiling) {
  const uint32_t* ends = partition_ends(48000);
  const uint32_t map[2] = {0, 1};
  struct Case {
    const char* name;
    float value, offset_a, want;
  };
  // In the last case one band alone sums to 4 slots * 2 = 8, or 9.03 dB, a level of 0.0695. Taking
  // off -0.5 + 0.0463 lifts it to 0.5232, which the ceiling cuts to 0.2308.
  const Case cases[] = {
      // Silence: the floor of -1.0 after the reference.
      {"silent", 0.0f, 0.0f, -1.0f},
      // -180 dB, then the offset is taken off: the -1.0 clamp is not reached.
      {"below -180 dB", 1e-20f, -0.5f, -1.3846154f - (-0.5f + kLevelReference)},
      // +30 dB at most, however loud.
      {"full scale lifted", 1.0f, -0.5f, 0.23076923f},
  };
  for (const Case& k : cases) {
    BandBuffer buf(2, 4, 77, 80);
    for (uint32_t c = 0; c < 2; ++c)
      for (uint32_t s = 0; s < 4; ++s)
        for (uint32_t b = 0; b < 80; ++b) buf.at(c, s)[b] = zyl_cplx{k.value, -k.value};
    Levels levels(2, 20, 2, 9.0f), gains(2, 20, 2, 9.0f);
    VEK_CPDP_PVT_q2le_process(&buf.buffer, 0, ends, map, &levels.record, &gains.record, k.offset_a, kLevelReference);
    for (uint32_t o = 0; o < 2; ++o)
      for (uint32_t p = 0; p < 20; ++p) EXPECT_NEAR(levels.values[o][p], k.want, 1e-6f) << k.name << " partition " << p;
  }
  // A full-scale block without extra offset stays below the ceiling.
  BandBuffer buf(2, 4, 77, 80);
  fill_spread(buf, 3, 1.0f);
  Levels levels(2, 20, 2, 9.0f), gains(2, 20, 2, 9.0f);
  VEK_CPDP_PVT_q2le_process(&buf.buffer, 0, ends, map, &levels.record, &gains.record, 0.0f, kLevelReference);
  for (const auto& row : levels.values)
    for (float l : row) EXPECT_LE(l, 0.23076923f);
}

TEST(PartitionLevels, WriteNothingWithoutLevelChannels) {
  BandBuffer buf(2, 4, 77, 80);
  buf.fill_random(1);
  const uint32_t map[2] = {0, 0};
  // The rows exist although the records count no channels, and the map names level channel 0, so a
  // write that ignored the count would replace the 3.0.
  Levels levels(0, 20, 1, 3.0f), gains(0, 20, 1, 3.0f);
  VEK_CPDP_PVT_q2le_process(&buf.buffer, 0, partition_ends(48000), map, &levels.record, &gains.record, 0.0f,
                            kLevelReference);
  for (float v : levels.values[0]) EXPECT_EQ(v, 3.0f);
  for (float v : gains.values[0]) EXPECT_EQ(v, 3.0f);
}

// 2^(21.5927734375 v) in double: what the fast power of two approximates.
double exact_gain(double v) { return std::exp2(21.5927734375 * v); }

TEST(HighFrequencyGains, FollowTheTopPartitionGainsAndTheLoudestLevel) {
  struct Case {
    const char* name;
    std::vector<float> top_levels, top_gains;
    float threshold, offset;
    std::vector<double> want_norm_log;  // per channel, before the power of two
  };
  const float t = 0.15400462f;
  // The loudest level's excess over the threshold is taken off every channel's gain, the sum is
  // clamped to -1..1, and the offset comes last. In the fourth case the excess is 0.5: -0.9 - 0.5
  // is clamped to -1 and ends at -1.05, while the other channel, itself just at the threshold,
  // gets 0.1 - 0.5 - 0.05 = -0.45.
  const std::vector<Case> cases = {
      {"at the threshold, unity", {t, t - 0.2f}, {0.0f, 0.0f}, t, 0.0f, {0.0, 0.0}},
      {"6 dB over it", {t + 6.0f / 130.0f, -1.0f, t}, {0.0f, 0.0f, 0.0f}, t, 0.0f,
       {-6.0 / 130.0, -6.0 / 130.0, -6.0 / 130.0}},
      {"below, with gains and offset", {0.0f, -0.5f}, {-0.05f, 0.02f}, t, -0.1f, {-0.15, -0.08}},
      {"over, clamped to -1 before the offset", {t + 0.5f, t}, {-0.9f, 0.1f}, t, -0.05f, {-1.05, -0.45}},
      {"over, clamped to +1", {t + 0.1f}, {1.3f}, t, 0.0f, {1.0}},
  };
  for (const Case& k : cases) {
    const uint32_t n = static_cast<uint32_t>(k.top_levels.size());
    Levels levels(n, 20, n, -1.0f), gains(n, 20, n, 0.0f);
    for (uint32_t c = 0; c < n; ++c) {
      levels.values[c][19] = k.top_levels[c];
      gains.values[c][19] = k.top_gains[c];
    }
    std::vector<float> out(n, -7.0f);
    VEK_CPDP_PVT_vek_cpdp_get_lin_hf_gains(&levels.record, &gains.record, out.data(), k.threshold, k.offset);
    for (uint32_t c = 0; c < n; ++c) {
      const double want = exact_gain(k.want_norm_log[c]);
      // The cubic is within 6.8e-4 of 2^f (0.006 dB).
      EXPECT_NEAR(out[c], want, 7.5e-4 * want) << k.name << " channel " << c;
    }
  }
  // The stated values of the fast power of two.
  Levels levels(2, 20, 2, t), gains(2, 20, 2, 0.0f);
  float out[2];
  VEK_CPDP_PVT_vek_cpdp_get_lin_hf_gains(&levels.record, &gains.record, out, t, 0.0f);
  // A level equal to the threshold has no excess, and the power of two of 0 must come out as
  // exactly 1, so equality is demanded instead of a tolerance.
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 1.0f);
  // Raising channel 1 alone must lower both outputs. The exponent -6 / 130 * 21.5927734375 =
  // -0.99659 splits into -1 and 0.00341; the cubic gives 1.0023435 there and half of it is
  // 0.5011718, against 0.501183 for the true power.
  levels.values[1][19] = t + 6.0f / 130.0f;
  VEK_CPDP_PVT_vek_cpdp_get_lin_hf_gains(&levels.record, &gains.record, out, t, 0.0f);
  EXPECT_NEAR(out[0], 0.5011718f, 1e-6f);
  EXPECT_NEAR(out[1], 0.5011718f, 1e-6f);
}

TEST(HighFrequencyGains, UseTheRecordsPartitionCount) {
  // At 32 kHz the top partition is 18.
  Levels levels(1, 19, 1, -1.0f), gains(1, 19, 1, 0.0f);
  // With 19 partitions the gain at index 18 counts. The 0.5 at index 19 is a decoy: using it would
  // give a gain far above 1 instead of about a half.
  gains.values[0][18] = -6.0f / 130.0f;
  gains.values[0][19] = 0.5f;
  float out = 0.0f;
  VEK_CPDP_PVT_vek_cpdp_get_lin_hf_gains(&levels.record, &gains.record, &out, 0.15f, 0.0f);
  EXPECT_NEAR(out, 0.5011718f, 1e-6f);
  // No channels: nothing is read or written.
  Levels none(0, 20, 0, 0.0f);
  out = 3.0f;
  VEK_CPDP_PVT_vek_cpdp_get_lin_hf_gains(&none.record, &none.record, &out, 0.15f, 0.0f);
  EXPECT_EQ(out, 3.0f);
}

}  // namespace
