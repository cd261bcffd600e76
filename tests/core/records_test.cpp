// Band interpolation, optimizers and the parameter commit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core_test_support.h"
#include "params.h"

namespace {

using vek::test::make_info;

// In these tests configure returns 1 for a new layout, 0 for the one already held and 2 for an
// unusable list. Weights run on a half scale: 0.5 takes the lower neighbour alone and 0 the upper
// one alone. 150 Hz lies midway between 100 and 200, so its weight is 0.5 x (200 - 150) / 100 =
// 0.25, while 47 Hz is below the first band and gets 0.5.
TEST(BandInterpolation, MixesTheTwoNeighbouringBands) {
  vek_interp r{};
  const uint32_t grid[3] = {47, 150, 19688};
  const uint32_t bands[2] = {100, 200};
  EXPECT_EQ(VEK_CPDP_PVT_vek_interp_configure(&r, grid, 3, bands, 2, 20, 20000, 20), 1u);
  EXPECT_EQ(r.weight[0], 0.5f);
  EXPECT_EQ(r.weight[1], 0.25f);
  EXPECT_EQ(r.weight[2], 0.0f);
  // Above the last band the index still names the last pair, count - 2 = 0, and the zero weight
  // moves the whole mix to its upper member.
  EXPECT_EQ(r.index[2], 0u);
  // The outputs start at 7, which differs from all three results, so the first call has to report
  // a change and the identical second call none.
  int32_t out[3] = {7, 7, 7};
  const int32_t values[2] = {0, 160};
  EXPECT_EQ(VEK_CPDP_PVT_vek_interp_int_test(&r, out, values, -480, 480), 1u);
  EXPECT_EQ(out[0], 0);
  // 2 x (0.25 x 0 + 0.25 x 160) = 80; the factor 2 makes up for weights that sum to 0.5.
  EXPECT_EQ(out[1], 80);
  EXPECT_EQ(out[2], 160);
  EXPECT_EQ(VEK_CPDP_PVT_vek_interp_int_test(&r, out, values, -480, 480), 0u);
  const int32_t small[2] = {-1, 0};
  VEK_CPDP_PVT_vek_interp_int_test(&r, out, small, -480, 480);
  EXPECT_EQ(out[1], -1);  // -0.5 goes towards minus infinity
  uint32_t flags_out[3] = {};
  // A non-zero input counts as a set flag and comes out as 1, so the 5 is not copied through.
  const uint32_t flags[2] = {0, 5};
  EXPECT_EQ(VEK_CPDP_PVT_vek_interp_boolean_test(&r, flags_out, flags), 1u);
  EXPECT_EQ(flags_out[0], 0u);
  EXPECT_EQ(flags_out[1], 1u);  // a tie sets the flag
  EXPECT_EQ(flags_out[2], 1u);
  // The same layout again is no change.
  EXPECT_EQ(VEK_CPDP_PVT_vek_interp_configure(&r, grid, 3, bands, 2, 20, 20000, 20), 0u);
}

TEST(BandInterpolation, RejectsUnusableListsAndClampsFrequencies) {
  vek_interp r{};
  const uint32_t grid[2] = {47, 141};
  // 5 and 30000 lie outside the 20..20000 range passed in and are moved to its ends before they
  // are stored.
  const uint32_t clamped[2] = {5, 30000};
  EXPECT_EQ(VEK_CPDP_PVT_vek_interp_configure(&r, grid, 2, clamped, 2, 20, 20000, 20), 1u);
  EXPECT_EQ(r.band_frequency[0], 20u);
  EXPECT_EQ(r.band_frequency[1], 20000u);
  const uint32_t equal[2] = {100, 100};
  EXPECT_EQ(VEK_CPDP_PVT_vek_interp_configure(&r, grid, 2, equal, 2, 20, 20000, 20), 2u);
  // A rejected list also wipes the stored frequencies. This is what makes the next usable list
  // compare as different, even if it equals the one held before.
  EXPECT_EQ(r.band_frequency[1], 0u);
  EXPECT_EQ(r.band_count, 2u);  // the layout's count and weights stay
  // The 21 frequencies rise from 100 to 300 in steps of 10, so only their number, one above the
  // last argument, makes the list unusable.
  std::vector<uint32_t> many(21);
  for (uint32_t i = 0; i < 21; ++i) many[i] = 100 + 10 * i;
  EXPECT_EQ(VEK_CPDP_PVT_vek_interp_configure(&r, grid, 2, many.data(), 21, 20, 20000, 20), 2u);
  // After a rejection the previous list counts as a change again.
  EXPECT_EQ(VEK_CPDP_PVT_vek_interp_configure(&r, grid, 2, clamped, 2, 20, 20000, 20), 1u);
  // A single band gives every grid point that band's clamped value.
  const uint32_t one[1] = {1000};
  EXPECT_EQ(VEK_CPDP_PVT_vek_interp_configure(&r, grid, 2, one, 1, 20, 20000, 20), 1u);
  // A one-band layout is remembered like a longer one, so repeating it reports no change.
  EXPECT_EQ(VEK_CPDP_PVT_vek_interp_configure(&r, grid, 2, one, 1, 20, 20000, 20), 0u);
  int32_t out[2] = {};
  // 900 is above the upper limit of 480 passed to the mix, so both grid points receive 480.
  const int32_t v[1] = {900};
  VEK_CPDP_PVT_vek_interp_int_test(&r, out, v, -480, 480);
  EXPECT_EQ(out[0], 480);
  EXPECT_EQ(out[1], 480);
}

// No bands is an unusable list, decided before any frequency is read: the
// layout stays and the next list counts as a change.
TEST(BandInterpolation, NoBandsIsAnUnusableList) {
  vek_interp r{};
  const uint32_t grid[3] = {47, 150, 19688};
  const uint32_t bands[2] = {100, 200};
  // On a zeroed record there is no earlier layout to keep, so the count stays 0 after the
  // rejection.
  EXPECT_EQ(VEK_CPDP_PVT_vek_interp_configure(&r, grid, 3, nullptr, 0, 20, 20000, 20), 2u);
  EXPECT_EQ(r.band_count, 0u);
  ASSERT_EQ(VEK_CPDP_PVT_vek_interp_configure(&r, grid, 3, bands, 2, 20, 20000, 20), 1u);
  EXPECT_EQ(VEK_CPDP_PVT_vek_interp_configure(&r, grid, 3, nullptr, 0, 20, 20000, 20), 2u);
  // Either half of a missing list is enough for a rejection: a count without frequencies here, and
  // frequencies with a count of 0 in the next call.
  EXPECT_EQ(VEK_CPDP_PVT_vek_interp_configure(&r, grid, 3, nullptr, 2, 20, 20000, 20), 2u);
  EXPECT_EQ(VEK_CPDP_PVT_vek_interp_configure(&r, grid, 3, bands, 0, 20, 20000, 20), 2u);
  EXPECT_EQ(r.band_count, 2u);
  EXPECT_EQ(r.weight[1], 0.25f);
  EXPECT_EQ(VEK_CPDP_PVT_vek_interp_configure(&r, grid, 3, bands, 2, 20, 20000, 20), 1u);
}

// Weights and interpolated values on the three partition grids against a
// double-precision evaluation of the same mix.
TEST(BandInterpolation, MatchesADoublePrecisionReference) {
  // The second list has neighbours only 1 Hz apart and ends exactly on the 20 and 20000 limits;
  // the third leaves grid points outside both of its ends at 48 kHz, such as 47 and 19688 Hz.
  const std::vector<uint32_t> layouts[] = {{32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000},
                                           {20, 90, 91, 1500, 20000},
                                           {60, 200, 700, 2100, 6500, 12000, 15000}};
  // Each layout uses the first n of these values. They stay within -480..480, so clamping never
  // alters a result and the reference can leave it out.
  const int32_t values[10] = {-480, 0, 333, -17, 480, 1, -1, 250, -251, 99};
  for (uint64_t rate : {32000u, 44100u, 48000u}) {
    const vek_cpdp_rate_config* cfg = VEK_CPDP_PVT_vek_cpdp_coefs_find(rate, 1);
    ASSERT_NE(cfg, nullptr);
    for (const auto& f : layouts) {
      vek_interp r{};
      const uint32_t n = static_cast<uint32_t>(f.size());
      ASSERT_EQ(VEK_CPDP_PVT_vek_interp_configure(&r, cfg->partition_frequencies, cfg->partition_count, f.data(), n,
                                                  20, 20000, 20),
                1u);
      int32_t out[20] = {};
      VEK_CPDP_PVT_vek_interp_int_test(&r, out, values, -480, 480);
      for (uint32_t j = 0; j < cfg->partition_count; ++j) {
        const double g = cfg->partition_frequencies[j];
        // These starting values already describe a grid point at or below the first band: pair 0
        // with the full weight on its lower member.
        size_t k = 0;
        double w = 0.5;
        if (g >= f.back()) {
          k = n - 2;
          w = 0.0;
        } else if (g > f.front()) {
          while (!(f[k] <= g && g < f[k + 1])) ++k;
          // The distance to the upper band over the width of the pair, halved. The search above
          // ends because g lies strictly between the first and last frequency at this point.
          w = 0.5 * (f[k + 1] - g) / (f[k + 1] - f[k]);
        }
        EXPECT_EQ(r.index[j], k) << rate << " point " << j;
        EXPECT_NEAR(r.weight[j], w, 1e-7) << rate << " point " << j;
        const double v = 2.0 * (w * values[k] + (0.5 - w) * values[k + 1]);
        // Float rounding can put a mix that is nearly whole on either side of the integer. For v =
        // 80 the two bounds accept 79 or 80; away from whole numbers both floors agree and only
        // one result passes.
        EXPECT_GE(out[j], std::floor(v - 1e-3)) << rate << " point " << j;
        EXPECT_LE(out[j], std::floor(v + 1e-3)) << rate << " point " << j;
      }
    }
  }
}

TEST(ClipUtilities, ClampCompareAndStore) {
  const uint32_t source[2] = {5, 50};
  // The first entry already holds the clamped 10 and only the second differs from its clamped
  // value of 40, so one differing entry is enough for a result of 1.
  uint32_t destination[2] = {10, 7};
  EXPECT_EQ(VEK_CPDP_PVT_vek_utilities_update_clip_unsigned(source, 2, 0, 10, 40, destination), 1u);
  EXPECT_EQ(destination[0], 10u);
  EXPECT_EQ(destination[1], 40u);
  EXPECT_EQ(VEK_CPDP_PVT_vek_utilities_update_clip_unsigned(source, 2, 0, 10, 40, destination), 0u);
  // With the third argument at 1 the call reports 1 although the destination already matches; with
  // a count of 0 it still reports 0.
  EXPECT_EQ(VEK_CPDP_PVT_vek_utilities_update_clip_unsigned(source, 2, 1, 10, 40, destination), 1u);
  EXPECT_EQ(VEK_CPDP_PVT_vek_utilities_update_clip_unsigned(source, 0, 1, 10, 40, destination), 0u);
  const int32_t ssource[2] = {-9, 3};
  int32_t sdest[2] = {0, 0};
  EXPECT_EQ(VEK_CPDP_PVT_vek_utilities_update_clip_signed(ssource, 2, 0, -4, 2, sdest), 1u);
  EXPECT_EQ(sdest[0], -4);
  EXPECT_EQ(sdest[1], 2);
}

// Opens a core in a block the fixture owns and lets tests write its fields directly. The state
// lives inside that block, so s_ is valid only as long as block_ is neither resized nor
// reassigned.
class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override { open(make_info(48000, 1)); }
  // A test may call this again to replace the core; the old state is gone once assign has run. It
  // returns void because ASSERT_NE leaves the function with a plain return.
  void open(const vek_cpdp_init_info& info) {
    block_.assign(vek_cpdp_query_memory(&info) + 8, 0);
    s_ = vek_cpdp_init(&info, block_.data());
    ASSERT_NE(s_, nullptr);
  }
  // Tests here bypass the setters, which would normally raise the changed flag, so it is raised by
  // hand before the update runs.
  void commit() {
    s_->params_changed = 1;
    update_control(s_);
  }
  std::vector<uint8_t> block_;
  vek_cpdp_state* s_ = nullptr;
};

TEST_F(CommitTest, NothingHappensWithoutTheChangedFlag) {
  s_->de_amount_req = 5;
  update_control(s_);
  EXPECT_EQ(s_->de_amount_eff, 0u);
  commit();
  EXPECT_EQ(s_->de_amount_eff, 5u);
  EXPECT_EQ(s_->params_changed, 0u);
}

TEST_F(CommitTest, LevelerTargetTermFollowsTheTargets) {
  s_->sysgains.leveler_in_target[VEK_REQ] = -0.1f;
  s_->sysgains.leveler_out_target[VEK_REQ] = -0.2f;
  // Gains written directly need their record's own dirty word as well as the shared changed flag;
  // the public setters raise both.
  s_->sysgains.dirty = 1;
  commit();
  EXPECT_EQ(s_->leveler_target_term, -1.0f);
  s_->sysgains.leveler_in_target[VEK_REQ] = -0.3f;
  s_->sysgains.dirty = 1;
  s_->leveler.qz.leveler_compressor_enable[VEK_REQ] = 1;
  commit();
  EXPECT_EQ(s_->leveler_target_term, -1.0f);
}

TEST_F(CommitTest, VirtualizerStartBandBecomesTheFirstBandOfItsPartition) {
  // Pairs of requested partition and expected first band. A partition starts where the one before
  // it ends, so partition 1 starts at band 2 and partition 19 at band 54.
  const uint32_t cases[][2] = {{0, 0}, {1, 2}, {19, 54}};
  for (const auto& c : cases) {
    s_->virtualizer.start_band[VEK_REQ] = c[0];
    s_->virtualizer.dirty = 1;
    s_->virtualizer.hp_config_changed = 0;
    commit();
    EXPECT_EQ(s_->virtualizer.start_band[VEK_EFF], c[1]);
    EXPECT_EQ(s_->virtualizer.hp_config_changed, 0u);  // a commit does not touch it
  }
}

TEST_F(CommitTest, SteeringSwitchesNeedSteering) {
  vek_cpdp_init_info info = make_info(48000, 1);
  info.mi_process_disable = 1;
  open(info);
  s_->mi.leveler[VEK_REQ] = 1;
  // Requests are kept as given and become 0 or 1 only when committed: 7 ends as 0 without steering
  // and as 1 with it.
  s_->mi.binaural[VEK_REQ] = 7;
  commit();
  EXPECT_EQ(s_->mi.leveler[VEK_EFF], 0u);
  EXPECT_EQ(s_->mi.binaural[VEK_EFF], 0u);
  s_->external_weights_absent = 0;  // the caller supplies steering coefficients
  commit();
  EXPECT_EQ(s_->mi.leveler[VEK_EFF], 1u);
  EXPECT_EQ(s_->mi.binaural[VEK_EFF], 1u);
}

TEST_F(CommitTest, DialogueEnhancerAndRsAreClearedOnlyWhenSwitchedOff) {
  s_->rs_enable_req = 1;
  commit();
  // A marker in the running state: it survives as long as the state is not cleared, and clearing
  // replaces it with -1.
  s_->rs->tracked_level[0] = 0.5f;
  s_->rs_enable_req = 0;
  s_->rs_enable_req = 1;  // off and on again between two commits
  commit();
  EXPECT_EQ(s_->rs->tracked_level[0], 0.5f);
  s_->rs_enable_req = 0;
  commit();
  EXPECT_EQ(s_->rs->tracked_level[0], -1.0f);
}

TEST_F(CommitTest, ProcessOptimizerExpandsPartitionGainsOverTheBands) {
  vek_cpdp_process_optimizer_params& p = s_->process_optimizer;
  for (uint32_t c = 0; c < 12; ++c)
    for (uint32_t q = 0; q < 20; ++q) p.partition_gains[c][q] = static_cast<float>(c * 100 + q);
  p.dirty = 1;
  p.requested_enable = 1;
  commit();
  EXPECT_EQ(p.enable, 1u);
  const uint32_t* ends = s_->rate->partition_ends;
  for (uint32_t c = 0; c < 12; ++c) {
    uint32_t q = 0;
    // Partition ends are exclusive, so band b belongs to the first partition whose end is above
    // it. The limit of 19 lets the last partition take the remaining bands.
    for (uint32_t b = 0; b < 80; ++b) {
      while (q < 19 && b >= ends[q]) ++q;
      ASSERT_EQ(p.band_gains[c][b], static_cast<float>(c * 100 + q)) << c << " band " << b;
    }
  }
  p.requested_enable = 0;
  // The marker would be overwritten if the gains were expanded again. The enable word follows its
  // request even though the record is not dirty.
  p.band_gains[0][0] = -1.0f;
  commit();
  EXPECT_EQ(p.enable, 0u);
  EXPECT_EQ(p.band_gains[0][0], -1.0f);  // not dirty: nothing recomputed
}

TEST_F(CommitTest, AudioOptimizerConvertsItsGainsInVariantZero) {
  vek_cpdp_audio_optimizer_params* a = s_->audio_optimizer;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->interp.band_count, 10u);
  EXPECT_EQ(a->dirty, 0u);
  const uint32_t freqs[2] = {100, 200};
  std::vector<int32_t> gains(2, 0);
  gains[1] = 1000;  // clamped to 480
  // Channels without a gain array are passed as null; channel 0 is one of them and its gains stay
  // 0.
  std::vector<const int32_t*> per_channel(a->channel_count, nullptr);
  per_channel[1] = gains.data();
  VEK_CPDP_PVT_vek_pvt_optimizer_configure(a, 2, freqs, per_channel.data());
  EXPECT_EQ(a->dirty, 1u);
  // Partition 19 lies above the 200 Hz band, so it takes that band's gain alone, clamped from 1000
  // to 480.
  EXPECT_EQ(a->gains_q[1][19], 480);
  EXPECT_EQ(a->gains_q[0][19], 0);
  commit();
  EXPECT_EQ(a->gains[1][19], 480 * 0.00048076923f);
  // An unusable list keeps the previous gains.
  const uint32_t bad[2] = {300, 300};
  VEK_CPDP_PVT_vek_pvt_optimizer_configure(a, 2, bad, per_channel.data());
  EXPECT_EQ(a->dirty, 0u);
  EXPECT_EQ(a->gains_q[1][19], 480);
}

TEST_F(CommitTest, RecordDefaultsAtInit) {
  EXPECT_EQ(s_->regulator.main.level1[0], -192);
  EXPECT_EQ(s_->regulator.woofer.level1[19], -192);
  EXPECT_EQ(s_->regulator.main.level2[5], 0);
  EXPECT_EQ(s_->regulator.regulator_enable_req, 1u);
  EXPECT_EQ(s_->regulator_info.main_count, 1u);
  EXPECT_EQ(s_->graphic_eq.interp.band_count, 10u);
  EXPECT_EQ(s_->bass_mbdrc.tunings[7].v[0], 1);
  EXPECT_EQ(s_->bass_extraction.cutoff, 200);
  EXPECT_EQ(s_->bass_extraction.dirty, 0u);
  EXPECT_EQ(s_->data_bass.band_width, 94u);
  // Both coefficients have the form exp(-1 / (time x 6000)): 150 ms gives exp(-1/900), about
  // 0.9989, and 2 ms gives exp(-1/12), about 0.920. The tolerances leave room for an approximated
  // exponential.
  EXPECT_NEAR(s_->data_bass.attack_coef, std::exp(-1.0 / (0.150 * 6000.0)), 2e-4);
  EXPECT_NEAR(s_->data_bass.coef_2ms, std::exp(-1.0 / (0.002 * 6000.0)), 2e-3);
  EXPECT_EQ(s_->virtual_bass.mix_high_table[2].hz, 469u);
  EXPECT_FLOAT_EQ(s_->virtual_bass.source_high_norm, 0.21333334f);
  EXPECT_EQ(s_->complex_eq->stored_blocks[11][0], 32767);
  EXPECT_EQ(s_->complex_eq->float_blocks[11][153], 0.0f);
  EXPECT_EQ(s_->complex_eq->block[3], nullptr);
  for (int32_t t : s_->leveler.qz.ieq_targets) EXPECT_EQ(t, 0);
  EXPECT_EQ(s_->leveler.qz.interp.band_count, 10u);
  EXPECT_EQ(s_->bass_enhancer.boost, 192);
}

TEST_F(CommitTest, BassExtractionDerivesWeightsAndCutoffBand) {
  s_->bass_extraction.requested_enable = 1;
  s_->bass_extraction.dirty = 1;
  commit();
  // Weights for the default cutoff of 200. They fall from band to band, and the first two pairs of
  // bands share a value each.
  const float expected[6] = {0.999991f, 0.999991f, 0.942484f, 0.942484f, 0.221658f, 0.061786f};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(s_->bass_extraction.weights[k], expected[k], 2e-6f) << k;
  EXPECT_EQ(s_->bass_extraction.cutoff_band, 4u);
  s_->bass_extraction.cutoff = 500;
  s_->bass_extraction.dirty = 1;
  commit();
  EXPECT_EQ(s_->bass_extraction.cutoff_band, 9u);
  s_->bass_extraction.cutoff = 45;
  s_->bass_extraction.dirty = 1;
  commit();
  EXPECT_EQ(s_->bass_extraction.cutoff_band, 0u);
  // With the cutoff lowered to 45 even the first band is attenuated, from 0.999991 down to
  // 0.413896.
  EXPECT_NEAR(s_->bass_extraction.weights[0], 0.413896f, 2e-6f);
}

}  // namespace
