// The band gain application: the limiting against the reference record, the
// linear factors, the clamped scaling of the bands and which channels and
// bands it touches.
#include <gtest/gtest.h>

#include <bit>
#include <algorithm>
#include <cmath>
#include <vector>

#include "band_buffer.h"
#include "vek/band_gains.h"
#include "vek/level_math.h"

namespace {

using vek::test::BandBuffer;
using vek::test::PartitionRows;

// Ends of 20 partitions over the first 60 bands, three bands each.
std::vector<uint32_t> ends_every_three() {
  std::vector<uint32_t> e;
  for (uint32_t b = 1; b <= 20; ++b) e.push_back(3 * b);
  return e;
}

TEST(ClipGains, AReferenceAboveTheThresholdLowersEveryChannelByTheExcess) {
  struct Row {
    const char* what;
    float top, gain, want;
  };
  const float threshold = 0.2f, offset = -0.05f;
  const Row rows[] = {
      {"at the threshold", 0.2f, 0.1f, 0.1f + offset},
      {"0.1 above", 0.3f, 0.1f, 0.0f + offset},
      {"below", -0.5f, 0.4f, 0.4f + offset},
      {"lowered under -1", 1.0f, -0.9f, -1.0f + offset},  // limited first, offset after
  };
  for (const Row& r : rows) {
    PartitionRows ref(3, 20, -1.0f), gains(3, 20, r.gain);
    ref.rows[1][4] = r.top;  // the loudest channel of partition 4
    VEK_CPDP_PVT_legq_clip_gains(ref.record.rows, gains.record.rows, 3, 20, threshold, offset);
    for (uint32_t c = 0; c < 3; ++c) {
      EXPECT_NEAR(gains.rows[c][4], r.want, 1e-6f) << r.what << " channel " << c;
      EXPECT_NEAR(gains.rows[c][5], r.gain + offset, 1e-7f) << r.what;
    }
  }
  // One channel: its own reference.
  PartitionRows ref(1, 20, 0.5f), gains(1, 20, 0.0f);
  VEK_CPDP_PVT_legq_clip_gains(ref.record.rows, gains.record.rows, 1, 20, threshold, 0.0f);
  EXPECT_NEAR(gains.rows[0][0], -0.3f, 1e-6f);
}

TEST(LinearGain, ZeroIsUnityAndTheFloorIsAbout130DecibelsDown) {
  const float g[5] = {0.0f, -1.0f, -6.0f / 130.0f, 0.3f, -0.5f};
  float out[5];
  EXPECT_EQ(VEK_CPDP_PVT_legq_get_linear_gain(5, g, out), 0);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_NEAR(double{out[1]} / std::exp2(-21.5927734375), 1.0, 6.9e-4);
  EXPECT_NEAR(20.0 * std::log10(double{out[1]}), -130.0, 0.01);
  for (uint32_t i = 0; i < 5; ++i)
    EXPECT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(VEK_CPDP_PVT_hdr_P2powP(21.5927734375f * g[i])));
}

// Real and imaginary parts are limited to [-1, 1] apart.
TEST(ApplyGains, EachPartIsLimitedToUnitySeparately) {
  BandBuffer buf(1, 4, 77, 80);
  buf.at(0, 2)[1] = {0.6f, -0.2f};
  buf.at(0, 2)[2] = {-0.3f, -0.7f};
  const uint32_t ends[1] = {3};
  const float linear[1] = {2.0f};
  VEK_CPDP_PVT_legq_apply_hcqmf_scale_gain_inplace_4(buf.buffer.channel_table[0], linear, 1, ends, 0);
  EXPECT_EQ(buf.at(0, 2)[1].re, 1.0f);
  EXPECT_EQ(buf.at(0, 2)[1].im, -0.4f);
  EXPECT_EQ(buf.at(0, 2)[2].re, -0.6f);
  EXPECT_EQ(buf.at(0, 2)[2].im, -1.0f);
}

// -6 dB in every partition takes 6.0 dB off every partition's bands; the
// bands above the last partition keep their bits; a channel mapped to no gain
// channel passes; two channels mapped to one gain channel get its factors.
TEST(ApplyGains, SixDecibelsDownInEveryPartitionAndNothingElse) {
  const std::vector<uint32_t> ends = ends_every_three();
  BandBuffer buf(4, 4, 77, 80, 1);
  buf.fill_random(9, 0.25f);
  for (uint32_t s = 0; s < 4; ++s) std::copy(buf.at(0, s), buf.at(0, s) + 80, buf.at(2, s));
  const std::vector<zyl_cplx> before = buf.snapshot();
  PartitionRows ref(2, 20, -0.5f), gains(2, 20, -6.0f / 130.0f);
  gains.rows[1].assign(20, 0.0f);
  const uint32_t map[4] = {0, 1, 0, 2};
  VEK_CPDP_PVT_legq_process(&ref.record, &gains.record, map, ends.data(), &buf.buffer, 0.0f, 0.2f);
  for (uint32_t b = 0; b < 20; ++b) {
    double was = 0.0, now = 0.0;
    for (uint32_t s = 0; s < 4; ++s)
      for (uint32_t k = 3 * b; k < 3 * b + 3; ++k) {
        const zyl_cplx v = buf.in(before, 0, s, k), w = buf.at(0, s)[k];
        was += double{v.re} * double{v.re} + double{v.im} * double{v.im};
        now += double{w.re} * double{w.re} + double{w.im} * double{w.im};
      }
    EXPECT_NEAR(10.0 * std::log10(now / was), -6.0, 0.01) << "partition " << b;
  }
  for (uint32_t s = 0; s < 4; ++s)
    for (uint32_t k = 0; k < 80; ++k) {
      ASSERT_TRUE(vek::test::same_bits(buf.at(2, s)[k], buf.at(0, s)[k])) << "band " << k;
      for (const uint32_t c : {1u, 3u})  // gain 0 is a factor of exactly 1; channel 3 names no gain channel
        ASSERT_TRUE(vek::test::same_bits(buf.at(c, s)[k], buf.in(before, c, s, k))) << "channel " << c;
      if (k >= 60) { ASSERT_TRUE(vek::test::same_bits(buf.at(0, s)[k], buf.in(before, 0, s, k))) << "band " << k; }
    }
}

TEST(ApplyGains, NoChannelsOrNoPartitionsTouchNothing) {
  const std::vector<uint32_t> ends = ends_every_three();
  BandBuffer buf(2, 4, 77, 80);
  buf.fill_random(4);
  const std::vector<zyl_cplx> before = buf.snapshot();
  const uint32_t map[2] = {0, 0};
  PartitionRows none(0, 20, 0.0f), no_partitions(2, 0, -0.5f);
  VEK_CPDP_PVT_legq_process(&none.record, &none.record, map, ends.data(), &buf.buffer, -0.1f, 0.2f);
  VEK_CPDP_PVT_legq_process(&no_partitions.record, &no_partitions.record, map, ends.data(), &buf.buffer, -0.1f, 0.2f);
  const std::vector<zyl_cplx> after = buf.snapshot();
  for (size_t i = 0; i < after.size(); ++i) ASSERT_TRUE(vek::test::same_bits(after[i], before[i]));
}

}  // namespace
