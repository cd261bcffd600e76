// Regulator settings, curves, woofer switches and the report record.
#include <gtest/gtest.h>

#include <vector>

#include "params_test_support.h"

namespace {

using vek::test::commit;
using vek::test::Core;
using vek::test::make_info;

// The float nearest 1/2080, which turns the stored integers into the effective floats. Expected
// values are built with the same float product, so exact comparison works.
constexpr float kStep = 0.00048076923f;

// Members are initialised in the order they are declared: the core first, then the pointer to its
// state, then the reference into that state. Moving one above the member it reads would use it
// before it is set.
class RegulatorTest : public ::testing::Test {
 protected:
  Core core_{make_info(48000, 1, 0, 0, true, 6)};
  vek_cpdp_state* s_ = core_.get();
  vek_cpdp_regulator_params& r_ = s_->regulator;
};

TEST_F(RegulatorTest, StressAmountsAreCappedAtFourAndClamped) {
  // Six amounts are offered and the first four are kept, each clamped to 0..288: -5 becomes 0 and
  // 300 becomes 288.
  const int32_t amounts[6] = {-5, 300, 10, 20, 30, 40};
  vek_cpdp_regulator_stress_amount_set(s_, 6, amounts);
  EXPECT_EQ(r_.stress_count_req, 4u);
  const int32_t stored[4] = {0, 288, 10, 20};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r_.stress_req[k], stored[k]) << k;
  commit(s_);
  EXPECT_EQ(r_.stress_count_eff, 4u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r_.stress[k], static_cast<float>(stored[k]) * kStep) << k;
  // A smaller count keeps the amounts after it; a count of 0 changes only the count.
  const int32_t one = 100;
  vek_cpdp_regulator_stress_amount_set(s_, 1, &one);
  EXPECT_EQ(r_.stress_count_req, 1u);
  EXPECT_EQ(r_.stress_req[0], 100);
  // The old 288 stays behind the shorter count, so only entries below the count are meaningful to
  // a reader of this array.
  EXPECT_EQ(r_.stress_req[1], 288);
  vek_cpdp_regulator_stress_amount_set(s_, 0, nullptr);
  EXPECT_EQ(r_.stress_count_req, 0u);
  EXPECT_EQ(r_.stress_req[0], 100);
  // A count with no amounts to read stores nothing.
  s_->params_changed = 0;
  // The null array is acceptable with a count of 0, as above, but not with 2. The call is then
  // dropped before the count or the changed flag is touched.
  vek_cpdp_regulator_stress_amount_set(s_, 2, nullptr);
  EXPECT_EQ(r_.stress_count_req, 0u);
  EXPECT_EQ(s_->params_changed, 0u);
}

TEST_F(RegulatorTest, SibilanceSetsAreClampedAndConvertedUpToTheirCount) {
  const int32_t a[6] = {100, -1000, -1, -2, -3, -4};
  const int32_t b[6] = {-10, -20, -30, -40, -50, -60};
  // Five sets are offered and four are kept, so the last one stored is the second use of b.
  // Amounts are clamped to -560..0, which turns 100 into 0 and -1000 into -560.
  const int32_t* sets[5] = {a, b, a, b, a};
  vek_cpdp_regulator_sibilance_suppress_amounts_set(s_, 5, sets);
  EXPECT_EQ(r_.sibilance_count_req, 4u);
  EXPECT_EQ(r_.sibilance_req[0][0], 0);
  EXPECT_EQ(r_.sibilance_req[0][1], -560);
  EXPECT_EQ(r_.sibilance_req[3][5], -60);
  commit(s_);
  EXPECT_EQ(r_.sibilance_count_eff, 4u);
  EXPECT_EQ(r_.sibilance[0][1], -560.0f * kStep);
  EXPECT_EQ(r_.sibilance[3][5], -60.0f * kStep);
  // A missing set stores nothing of the call.
  const int32_t* broken[2] = {b, nullptr};
  s_->params_changed = 0;
  vek_cpdp_regulator_sibilance_suppress_amounts_set(s_, 2, broken);
  // The valid first set does not get stored either: a count of 2 would show that part of the call
  // had gone through before the null was noticed.
  EXPECT_EQ(r_.sibilance_count_req, 4u);
  EXPECT_EQ(s_->params_changed, 0u);
}

TEST_F(RegulatorTest, CommitConvertsTheScalarSettings) {
  vek_cpdp_regulator_overdrive_set(s_, 100);
  vek_cpdp_regulator_timbre_preservation_set(s_, 4);
  vek_cpdp_regulator_distortion_slope_set(s_, 16);
  vek_cpdp_regulator_speaker_distortion_enable_set(s_, 1);
  vek_cpdp_regulator_sibilance_suppress_enable_set(s_, 1);
  commit(s_);
  EXPECT_EQ(r_.overdrive, 100.0f * kStep);
  // Timbre preservation is counted in sixteenths, 4 / 16 = 0.25, unlike overdrive and the slope,
  // which use the step of 1/2080.
  EXPECT_EQ(r_.timbre_preservation, 0.25f);
  EXPECT_EQ(r_.distortion_slope, 16.0f * kStep);
  EXPECT_EQ(r_.speaker_distortion_eff, 1u);
  EXPECT_EQ(r_.sibilance_enable_eff, 1u);
  EXPECT_EQ(r_.regulator_enable_eff, 1u);  // requested on from the start
  EXPECT_EQ(r_.dirty, 0u);
}

// No commit is made here, so the float curves must already have been converted from the integer
// defaults during init.
TEST_F(RegulatorTest, DefaultCurvesTakeEffectAtInit) {
  for (uint32_t p = 0; p < 20; ++p) {
    EXPECT_EQ(r_.main_f.level1[p], -192.0f * kStep) << p;
    EXPECT_EQ(r_.main_f.level2[p], 0.0f) << p;
    EXPECT_EQ(r_.woofer_f.level1[p], -192.0f * kStep) << p;
    EXPECT_EQ(r_.main_f.flags[p], 0u) << p;
  }
}

TEST_F(RegulatorTest, SingleBandTuningFillsEveryPartitionClamped) {
  const uint32_t freq = 1000;
  // One band gives a flat curve, with each input limited on its way in: -3000 to -2080, 50 to 0,
  // and the flag 7 to 1.
  const int32_t level1 = -3000, level2 = 50;
  const uint32_t flag = 7;
  s_->params_changed = 0;
  vek_cpdp_regulator_tuning_set(s_, 1, &freq, &level1, &level2, &flag);
  EXPECT_EQ(s_->params_changed, 1u);
  commit(s_);
  for (uint32_t p = 0; p < 20; ++p) {
    EXPECT_EQ(r_.main.level1[p], -2080) << p;
    EXPECT_EQ(r_.main.level2[p], 0) << p;
    EXPECT_EQ(r_.main.flags[p], 1u) << p;
    EXPECT_EQ(r_.main_f.level1[p], -2080.0f * kStep) << p;
    EXPECT_EQ(r_.main_f.flags[p], 1u) << p;
    EXPECT_EQ(r_.woofer.level1[p], -192) << p;  // the woofer curves are their own
  }
  // The first and last partitions lie outside 100..10000 Hz, so they take the nearest band's
  // values unmixed.
  const uint32_t freqs[2] = {100, 10000};
  const int32_t w1[2] = {-100, -300}, w2[2] = {-50, -50};
  const uint32_t wf[2] = {1, 0};
  vek_cpdp_woofer_regulator_tuning_set(s_, 2, freqs, w1, w2, wf);
  commit(s_);
  EXPECT_EQ(r_.woofer.level1[0], -100);    // 47 Hz, below the first band
  EXPECT_EQ(r_.woofer.level1[19], -300);   // 19688 Hz, above the last
  EXPECT_EQ(r_.woofer_f.flags[0], 1u);
  EXPECT_EQ(r_.woofer_f.flags[19], 0u);
  EXPECT_EQ(r_.main.level1[0], -2080);
}

TEST_F(RegulatorTest, UnusableBandListsKeepTheCurves) {
  const uint32_t freqs[2] = {200, 100};  // not rising
  const int32_t level[2] = {-500, -500};
  const uint32_t flags[2] = {1, 1};
  std::vector<uint32_t> many(21);
  std::vector<int32_t> many_levels(21, -500);
  // These frequencies rise as required, leaving the count of 21 as the reason for rejection. The
  // flags array passed with them has only two entries, so the count has to be checked before the
  // flags are read.
  for (uint32_t i = 0; i < 21; ++i) many[i] = 100 + 10 * i;
  r_.dirty = 0;
  s_->params_changed = 0;
  // Five unusable requests in turn: falling frequencies, no bands, no frequencies, a missing level
  // array and too many bands. Any stored level would show, because -500 differs from the default
  // of -192.
  vek_cpdp_regulator_tuning_set(s_, 2, freqs, level, level, flags);
  vek_cpdp_regulator_tuning_set(s_, 0, freqs, level, level, flags);
  vek_cpdp_regulator_tuning_set(s_, 2, nullptr, level, level, flags);
  vek_cpdp_regulator_tuning_set(s_, 2, freqs, level, nullptr, flags);
  vek_cpdp_woofer_regulator_tuning_set(s_, 21, many.data(), many_levels.data(), many_levels.data(), flags);
  EXPECT_EQ(r_.dirty, 0u);
  EXPECT_EQ(s_->params_changed, 0u);
  EXPECT_EQ(r_.main.level1[0], -192);
  EXPECT_EQ(r_.woofer.level1[0], -192);
}

TEST_F(RegulatorTest, SwitchingOffClearsTheReportOnce) {
  vek_cpdp_regulator_tuning_info& info = s_->regulator_info;
  info.main[0][3] = -40;
  info.main[2][0] = -8;
  info.main_extra[1] = -9;
  // Three main rows are in use here; switching off brings the count back to 1 and also zeroes rows
  // beyond that count.
  info.main_count = 3;
  info.woofer[5] = -11;
  info.woofer_extra[5] = -12;
  vek_cpdp_regulator_enable_set(s_, 0);
  commit(s_);
  EXPECT_EQ(r_.regulator_enable_eff, 0u);
  EXPECT_EQ(info.main_count, 1u);
  EXPECT_EQ(info.main[0][3], 0);
  EXPECT_EQ(info.main[2][0], 0);
  EXPECT_EQ(info.main_extra[1], 0);
  EXPECT_EQ(info.woofer[5], 0);
  EXPECT_EQ(info.woofer_extra[5], 0);
  // The table of row pointers must still lead to the rows after the values have been cleared.
  EXPECT_EQ(info.main_arrays[2], info.main[2]);
  // Already off: a later commit of the record leaves the report alone.
  info.main[0][3] = -40;
  // Changing another setting makes the record dirty, so the commit does process it. The report
  // survives because clearing goes with the change from on to off, not with being off.
  vek_cpdp_regulator_overdrive_set(s_, 5);
  commit(s_);
  EXPECT_EQ(info.main[0][3], -40);
}

TEST_F(RegulatorTest, ReportGettersCopyClampedValues) {
  vek_cpdp_regulator_tuning_info& info = s_->regulator_info;
  // Values are placed just outside or inside the range of -2080..0 that the getters apply: 50 is
  // reported as 0, -3000 and -2081 as -2080, and -7 unchanged.
  info.main_count = 2;
  info.main[0][0] = 50;
  info.main[1][19] = -3000;
  info.main_extra[4] = -7;
  info.woofer[0] = -2081;
  info.woofer_extra[19] = 1;
  std::vector<int32_t> a(20, 99), b(20, 99), extra(20, 99);
  // Two rows are reported, so only the first two pointers need buffers and the rest may be null.
  int32_t* arrays[4] = {a.data(), b.data(), nullptr, nullptr};
  uint32_t count = 0, points = 0;
  EXPECT_EQ(vek_cpdp_regulator_tuning_info_get(s_, &count, &points, arrays, extra.data()), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(points, 20u);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(b[19], -2080);
  EXPECT_EQ(extra[4], -7);
  EXPECT_EQ(vek_cpdp_woofer_regulator_tuning_info_get(s_, &count, &points, arrays, extra.data()), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(a[0], -2080);
  EXPECT_EQ(extra[19], 0);
  // The -2080 here is left from the earlier main report; a woofer report that also filled the
  // second array would have replaced it.
  EXPECT_EQ(b[19], -2080);  // only the first array is written
  // Null arguments are skipped.
  EXPECT_EQ(vek_cpdp_regulator_tuning_info_get(s_, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(vek_cpdp_woofer_regulator_tuning_info_get(s_, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(RegulatorTest, WooferSettingsBecomeEffectiveEveryCommit) {
  EXPECT_EQ(vek_cpdp_custom_woofer_channel_index_set(s_, 5), 0);
  EXPECT_EQ(s_->woofer_channel_req, 5u);
  s_->params_changed = 0;
  // Valid indices are 0 to 5 for six channels. An index outside is ignored, yet the call still
  // returns 0, so the result does not tell a caller whether it was stored.
  EXPECT_EQ(vek_cpdp_custom_woofer_channel_index_set(s_, 6), 0);  // the maximum output channel count
  EXPECT_EQ(s_->woofer_channel_req, 5u);
  EXPECT_EQ(s_->params_changed, 0u);
  // The enable word is stored unnormalised as 5. Changing it to 1 later therefore counts as a
  // change although both values are non-zero.
  vek_cpdp_woofer_regulator_enable(s_, 5);
  commit(s_);
  EXPECT_EQ(s_->woofer_channel_eff, 5u);
  EXPECT_EQ(s_->woofer_regulator_enable_eff, 5u);
  s_->params_changed = 0;
  vek_cpdp_woofer_regulator_enable(s_, 1);
  EXPECT_EQ(s_->params_changed, 1u);
}

// The setter works the same in this variant, but the commit passes over the record: the effective
// values stay at 0 and the dirty word remains set because nothing has consumed it.
TEST(RegulatorVariants, SettingsAreStoredButNotCommittedWithoutDeviceProcessing) {
  Core core(make_info(48000, 1, 1));
  vek_cpdp_state* s = core.get();
  EXPECT_EQ(s->regulator.regulator_enable_eff, 0u);
  vek_cpdp_regulator_overdrive_set(s, 50);
  commit(s);
  EXPECT_EQ(s->regulator.overdrive_req, 50);
  EXPECT_EQ(s->regulator.overdrive_eff, 0);
  EXPECT_EQ(s->regulator.dirty, 1u);
}

}  // namespace
