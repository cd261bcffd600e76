// Bass extraction: what it moves into the LFE channel, what it leaves alone,
// its weights against the Butterworth formula, its setters and its commit.
#include <gtest/gtest.h>

#include <pthread.h>

#include <climits>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "band_buffer.h"
#include "core_state.h"
#include "core_test_support.h"
#include "params.h"
#include "params_test_support.h"
#include "vek/vek_cpdp_band.h"

namespace {

using vek::test::BandBuffer;
using vek::test::Core;
using vek::test::make_info;
using vek::test::same_bits;

// One weight for each of the 16 lowest bands. The ends are pinned so that a full move and no move
// at all occur in every run, whatever the seed.
std::vector<float> random_weights(uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> w(16);
  for (float& x : w) x = unit(gen);
  w[0] = 1.0f;
  w[15] = 0.0f;
  return w;
}

TEST(BassExtraction, MovesTheWeightedLowBandsIntoTheLfe) {
  struct Case {
    const char* name;
    uint32_t channels, mask;
  };
  // The pipeline's masks (mono with its LFE added, 5.1, 7.1.4) and one with
  // bits beyond the channel count, which count for nothing.
  const Case cases[] = {{"mono", 4, 0x1}, {"5.1", 6, 0x37}, {"7.1.4", 12, 0xFF7}, {"high bits", 6, 0xFFFFFFF7u}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // 77 bands are in use in vectors of 80 values; the loops below run to 80 so that the three
    // values past the bands are checked too.
    BandBuffer buf(k.channels, 4, 77, 80, 1);
    buf.fill_random(k.channels + k.mask);
    const std::vector<zyl_cplx> snap = buf.snapshot();
    const std::vector<float> w = random_weights(k.mask);
    EXPECT_EQ(VEK_CPDP_PVT_bass_extraction_process(&buf.buffer, w.data(), k.mask, 3), &buf.buffer);
    for (uint32_t s = 0; s < 4; ++s) {
      for (uint32_t b = 0; b < 80; ++b) {
        // Conservation: the sum over all channels is what it was.
        double before_re = 0.0, before_im = 0.0, after_re = 0.0, after_im = 0.0, size = 0.0;
        double moved_re = 0.0, moved_im = 0.0;
        for (uint32_t c = 0; c < k.channels; ++c) {
          const zyl_cplx x = buf.in(snap, c, s, b), y = buf.at(c, s)[b];
          const double xr = x.re, xi = x.im;
          before_re += xr;
          before_im += xi;
          after_re += static_cast<double>(y.re);
          after_im += static_cast<double>(y.im);
          size += std::fabs(xr) + std::fabs(xi);
          // A source is a channel whose mask bit is set, in bands 0 to 15 only. Since c stays
          // below the channel count, higher mask bits never make one.
          const bool source = b < 16 && (k.mask >> c & 1u) != 0;
          if (!source) {
            // Channel 3 is the LFE. Its low bands are the one place outside the sources that may
            // change, and they are checked after the channel loop, once the moved sum is complete.
            if (c != 3 || b >= 16) {
              EXPECT_TRUE(same_bits(x, y)) << "c " << c << " s " << s << " b " << b;
            }
            continue;
          }
          const double wk = w[b];
          moved_re += wk * xr;
          moved_im += wk * xi;
          // What a source keeps and what the LFE gains add up to the old value: with weight 0.25,
          // a value of 0.8 leaves 0.6 behind and moves 0.2.
          EXPECT_NEAR(y.re, (1.0 - wk) * xr, 2.5e-7) << "c " << c << " s " << s << " b " << b;
          EXPECT_NEAR(y.im, (1.0 - wk) * xi, 2.5e-7) << "c " << c << " s " << s << " b " << b;
        }
        // The tolerance grows with the summed magnitudes, because the rounding error of the float
        // additions does so as well.
        EXPECT_NEAR(after_re, before_re, 1e-6 * size) << "s " << s << " b " << b;
        EXPECT_NEAR(after_im, before_im, 1e-6 * size) << "s " << s << " b " << b;
        if (b < 16) {
          const zyl_cplx lfe = buf.in(snap, 3, s, b);
          EXPECT_NEAR(buf.at(3, s)[b].re, static_cast<double>(lfe.re) + moved_re, 1e-6 * size) << "s " << s << " b " << b;
          EXPECT_NEAR(buf.at(3, s)[b].im, static_cast<double>(lfe.im) + moved_im, 1e-6 * size) << "s " << s << " b " << b;
        }
      }
    }
  }
}

TEST(BassExtraction, FullWeightMovesABandWholeAndZeroWeightKeepsIt) {
  BandBuffer buf(6, 4, 77, 80);
  buf.fill_random(8);
  // Channels 0 and 1 carry the same content: the LFE gets it twice.
  for (uint32_t s = 0; s < 4; ++s) std::copy(buf.at(0, s), buf.at(0, s) + 80, buf.at(1, s));
  const std::vector<zyl_cplx> snap = buf.snapshot();
  std::vector<float> w(16, 0.0f);
  for (uint32_t k = 0; k < 8; ++k) w[k] = 1.0f;
  // Mask 0x3 makes channels 0 and 1 the sources, and 3 is the index of the LFE channel.
  VEK_CPDP_PVT_bass_extraction_process(&buf.buffer, w.data(), 0x3, 3);
  for (uint32_t s = 0; s < 4; ++s) {
    for (uint32_t k = 0; k < 16; ++k) {
      const zyl_cplx x = buf.in(snap, 0, s, k), lfe = buf.in(snap, 3, s, k);
      if (k < 8) {
        EXPECT_EQ(buf.at(0, s)[k].re, 0.0f);
        EXPECT_EQ(buf.at(1, s)[k].im, 0.0f);
        // Exact equality needs the same order of additions as the processing, one source after the
        // other onto the LFE. The sum is not divided by the number of sources.
        EXPECT_EQ(buf.at(3, s)[k].re, (lfe.re + x.re) + x.re);
        EXPECT_EQ(buf.at(3, s)[k].im, (lfe.im + x.im) + x.im);
      } else {
        EXPECT_EQ(buf.at(0, s)[k].re, x.re);
        EXPECT_EQ(buf.at(1, s)[k].im, x.im);
        EXPECT_EQ(buf.at(3, s)[k].re, lfe.re);
      }
    }
  }
}

TEST(BassExtraction, NoSourcesNoSlotsOrNoChannelsChangeNothing) {
  // A weight well away from zero, so that any band processed by mistake would change.
  const std::vector<float> w(16, 0.75f);
  for (int variant = 0; variant < 3; ++variant) {
    BandBuffer buf(6, 4, 77, 80);
    buf.fill_random(3);
    const std::vector<zyl_cplx> snap = buf.snapshot();
    uint32_t mask = 0x37;
    if (variant == 0) mask = 0;
    if (variant == 1) buf.buffer.slots = 0;
    if (variant == 2) buf.buffer.channels = 0;
    VEK_CPDP_PVT_bass_extraction_process(&buf.buffer, w.data(), mask, 3);
    EXPECT_EQ(std::memcmp(buf.snapshot().data(), snap.data(), snap.size() * sizeof(zyl_cplx)), 0) << variant;
  }
}

// The three band tables of the rate records.
std::vector<const vek_cpdp_rate_config*> band_tables() {
  // Records that share a band rate count as one table, represented by the first of them. The
  // pointers lead into the global array and so outlive this function.
  std::vector<const vek_cpdp_rate_config*> tables;
  std::set<uint64_t> seen;
  for (const vek_cpdp_rate_config& r : VEK_CPDP_PVT_RATE_CONFIGS)
    if (seen.insert(r.band_rate).second) tables.push_back(&r);
  return tables;
}

TEST(BassExtractionWeights, FollowTheButterworthMagnitudeSquared) {
  for (const vek_cpdp_rate_config* rate : band_tables()) {
    for (int32_t cutoff = 45; cutoff <= 500; ++cutoff) {
      float w[16];
      ASSERT_EQ(VEK_CPDP_PVT_bass_extraction_coefs_gen(w, cutoff, rate->band_frequencies), w);
      for (uint32_t k = 0; k < 16; ++k) {
        const double ratio = static_cast<double>(rate->band_frequencies[k]) / cutoff;
        // The exponent 8 is twice a filter order of 4. The weight is 0.5 at the cutoff itself and
        // 1 / 257, about 0.004, one octave above it.
        const double want = 1.0 / (1.0 + std::pow(ratio, 8.0));
        ASSERT_NEAR(w[k], want, 1e-6) << rate->band_rate << " Hz bands, cutoff " << cutoff << ", band " << k;
      }
    }
  }
}

// Gives each test a fresh 48 kHz core, so no setting carries over from one test to the next.
class BassExtractionSettings : public ::testing::Test {
 protected:
  BassExtractionSettings() : core_(make_info(48000, 1)) {}
  // The null check sits here and not in the constructor, because a fatal assertion needs a void
  // function; when it fails, the test body that would dereference the core is skipped.
  void SetUp() override { ASSERT_NE(core_.get(), nullptr); }
  vek_cpdp_state* s() { return core_.get(); }
  vek_cpdp_bass_extraction_params& record() { return core_->bass_extraction; }
  // A commit as prepare runs it: under the core mutex.
  void commit() { vek::test::commit(s()); }
  Core core_;
};

TEST_F(BassExtractionSettings, CutoffIsClampedAsAnUnsignedFrequency) {
  struct Case {
    int32_t hz, stored;
  };
  // Read as unsigned, negative inputs are huge and end at the upper limit of 500, while 0 ends at
  // the lower limit of 45.
  const Case cases[] = {{20, 45}, {1000, 500}, {-1, 500}, {INT_MIN, 500}, {45, 45}, {500, 500}, {321, 321}, {0, 45}};
  for (const Case& k : cases) {
    EXPECT_EQ(vek_cpdp_bass_extraction_cutoff_frequency_set(s(), k.hz), 0);
    // No commit comes first: the setter writes the clamped cutoff straight into the field, whereas
    // the enable goes through a separate requested value.
    EXPECT_EQ(record().cutoff, k.stored) << k.hz;
  }
  // The mutex is free again.
  ASSERT_EQ(pthread_mutex_trylock(&s()->mutex), 0);
  pthread_mutex_unlock(&s()->mutex);
}

TEST_F(BassExtractionSettings, OnlyAChangeMarksTheRecordAndTheCore) {
  // Clears whatever init left pending, so that the flags below show the effect of the setters
  // alone.
  commit();
  ASSERT_EQ(s()->params_changed, 0u);
  EXPECT_EQ(vek_cpdp_bass_extraction_cutoff_frequency_set(s(), 200), 0);  // the default
  EXPECT_EQ(vek_cpdp_bass_extraction_enable_set(s(), 0), 0);
  EXPECT_EQ(record().dirty, 0u);
  EXPECT_EQ(s()->params_changed, 0u);
  EXPECT_EQ(vek_cpdp_bass_extraction_enable_set(s(), -7), 0);
  // Any nonzero argument is stored as 1. The effective enable stays 0 until the commit takes the
  // request over.
  EXPECT_EQ(record().requested_enable, 1u);
  EXPECT_EQ(record().enable, 0u);
  EXPECT_EQ(record().dirty, 1u);
  EXPECT_EQ(s()->params_changed, 1u);
  commit();
  EXPECT_EQ(record().dirty, 0u);
  EXPECT_EQ(s()->params_changed, 0u);
  EXPECT_EQ(vek_cpdp_bass_extraction_cutoff_frequency_set(s(), 300), 0);
  EXPECT_EQ(record().dirty, 1u);
  EXPECT_EQ(s()->params_changed, 1u);
}

TEST_F(BassExtractionSettings, EnablingComputesTheDefaultCutoffsWeights) {
  vek_cpdp_bass_extraction_enable_set(s(), 1);
  commit();
  EXPECT_EQ(record().enable, 1u);
  // Band 4 as an example: its centre lies near 1.17 times the 200 Hz cutoff, 1.17 to the 8th is
  // about 3.51, and 1 / 4.51 gives 0.2217.
  const float expected[6] = {0.999991f, 0.999991f, 0.942484f, 0.942484f, 0.221658f, 0.061786f};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(record().weights[k], expected[k], 2e-6f) << k;
  EXPECT_EQ(record().cutoff_band, 4u);
  // Switched off, the weights stay as they were and the band still follows the cutoff.
  vek_cpdp_bass_extraction_enable_set(s(), 0);
  vek_cpdp_bass_extraction_cutoff_frequency_set(s(), 500);
  commit();
  EXPECT_EQ(record().enable, 0u);
  // Weights recomputed for 500 Hz would put band 4 close to 1, so the old value proves that they
  // were left alone.
  EXPECT_NEAR(record().weights[4], 0.221658f, 2e-6f);
  EXPECT_EQ(record().cutoff_band, 9u);
}

TEST(BassExtractionCutoffBand, IsTheFirstBandCentredAboveTheCutoff) {
  for (const vek_cpdp_rate_config* rate : band_tables()) {
    for (int32_t cutoff = 45; cutoff <= 500; ++cutoff) {
      vek_cpdp_bass_extraction_params r{};
      r.requested_enable = 1;
      r.cutoff = cutoff;
      // An impossible band as a marker, so that an update that fails to write the field is
      // noticed.
      r.cutoff_band = 99;
      r.dirty = 1;
      vek_cpdp_pvt_bass_extraction_update_control(&r, rate->band_frequencies, static_cast<uint32_t>(rate->band_rate));
      // Counts the bands centred at or below the cutoff; a centre exactly on the cutoff is still
      // passed over.
      uint32_t want = 0;
      while (static_cast<double>(VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES[want]) *
                 static_cast<double>(rate->band_rate) <=
             cutoff)
        ++want;
      ASSERT_EQ(r.cutoff_band, want) << rate->band_rate << " Hz bands, cutoff " << cutoff;
      ASSERT_EQ(r.dirty, 0u);
      float w[16];
      VEK_CPDP_PVT_bass_extraction_coefs_gen(w, cutoff, rate->band_frequencies);
      // Compared bit for bit: the update must store just what the generator yields for the same
      // cutoff and frequencies.
      ASSERT_EQ(std::memcmp(w, r.weights, sizeof w), 0);
    }
  }
  // Not dirty: nothing happens.
  vek_cpdp_bass_extraction_params r{};
  // The enable is requested but dirty stays 0, so neither the effective enable nor the marker in
  // cutoff_band may change.
  r.requested_enable = 1;
  r.cutoff = 45;
  r.cutoff_band = 99;
  vek_cpdp_pvt_bass_extraction_update_control(&r, VEK_CPDP_PVT_RATE_CONFIGS[4].band_frequencies, 48000);
  EXPECT_EQ(r.enable, 0u);
  EXPECT_EQ(r.cutoff_band, 99u);
}

}  // namespace
