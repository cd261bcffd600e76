// The single-value setters of the bass enhancer, regulator, equalizers, bass
// DRC, data bass and virtual bass: clamps, dirty words and the changed flag.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "params_test_support.h"

namespace {

using vek::test::Core;
using vek::test::make_info;

using Setter = std::function<int32_t(vek_cpdp_state*, int64_t)>;
using Reader = std::function<int64_t(const vek_cpdp_state*)>;
using DirtyWord = std::function<uint32_t*(vek_cpdp_state*)>;

// One case for the table-driven test: the setter to call, how to read back the field it writes,
// the dirty word it should mark, and the number passed in with the number that must end up stored.
// Values travel as int64_t so that signed and unsigned settings fit the same row type without
// losing range; the lambdas narrow them for the real call.
struct Row {
  const char* name;
  Setter set;
  // Must read the field that receives the request, because the test compares it with the expected
  // value and also uses it to decide whether a change should be reported.
  Reader stored;
  DirtyWord dirty;  // empty when the setting has no dirty word
  // Passed unclamped to the setter, and passed again unchanged on the second call.
  int64_t input;
  // The value held in the state after clamping, not the setter's return value, which is checked
  // against 0 separately.
  int64_t expected;
};

// The narrowing sits in these two helpers so that each lambda shows whether its setter takes a
// signed or an unsigned argument. Negative inputs appear only in rows that use i32; through u32 a
// -1 would arrive as 4294967295.
int32_t i32(int64_t v) { return static_cast<int32_t>(v); }
uint32_t u32(int64_t v) { return static_cast<uint32_t>(v); }

// These accessors return a pointer rather than a value because the test both clears the word
// before a call and reads it afterwards. Several settings share one record and therefore one dirty
// word, so their rows name the same accessor.
DirtyWord enhancer = [](vek_cpdp_state* s) { return &s->bass_enhancer.dirty; };
DirtyWord regulator = [](vek_cpdp_state* s) { return &s->regulator.dirty; };
DirtyWord graphic = [](vek_cpdp_state* s) { return &s->graphic_eq.dirty; };
// Unlike the other records here, this one is reached through a pointer in the state, so the
// accessor may only run on a state that has a complex equalizer; the row's reader depends on the
// same thing.
DirtyWord complex_eq = [](vek_cpdp_state* s) { return &s->complex_eq->dirty; };
DirtyWord mbdrc = [](vek_cpdp_state* s) { return &s->bass_mbdrc.dirty; };
DirtyWord data_bass = [](vek_cpdp_state* s) { return &s->data_bass.dirty; };
DirtyWord virtual_bass = [](vek_cpdp_state* s) { return &s->virtual_bass.dirty; };

// The table is a function-local static, built on the first call from a running test. By then the
// accessors above are constructed, so the rows copy filled std::function objects and not empty
// ones.
const std::vector<Row>& rows() {
  // Out-of-range input does not always land on the nearest bound. An enhancer cutoff of 10 becomes
  // 20, but -1 becomes 2000; woofer channel 11 is kept, but 12 becomes 3; bass mode 4 becomes 0.
  // Enables store 1 for nonzero input, even -7, except the woofer regulator, which keeps 5.
  // Two-value setters get one fixed argument: a data bass mix low of 400 gives 375 with a high of
  // 1000, but 47 with a high of 300, where the range would be empty. Source limits 100 and 50 both
  // end at 90.
  static const std::vector<Row> table = {
      {"enhancer enable", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_bass_enhancer_enable_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->bass_enhancer.requested_enable; }, {}, -7, 1},
      {"enhancer boost high", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_bass_enhancer_boost_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->bass_enhancer.requested_boost; }, enhancer, 500, 384},
      {"enhancer boost low", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_bass_enhancer_boost_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->bass_enhancer.requested_boost; }, enhancer, -5, 0},
      {"enhancer cutoff low",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_bass_enhancer_cutoff_frequency_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->bass_enhancer.requested_cutoff; }, enhancer, 10, 20},
      {"enhancer cutoff negative",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_bass_enhancer_cutoff_frequency_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->bass_enhancer.requested_cutoff; }, enhancer, -1, 2000},
      {"enhancer width low", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_bass_enhancer_width_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->bass_enhancer.requested_width; }, enhancer, 1, 2},
      {"enhancer width high", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_bass_enhancer_width_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->bass_enhancer.requested_width; }, enhancer, 100, 64},
      {"regulator overdrive", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_regulator_overdrive_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->regulator.overdrive_req; }, regulator, 500, 192},
      {"regulator overdrive negative",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_regulator_overdrive_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->regulator.overdrive_req; }, regulator, -1, 0},
      {"regulator timbre",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_regulator_timbre_preservation_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->regulator.timbre_preservation_req; }, regulator, -3, 0},
      {"regulator distortion slope",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_regulator_distortion_slope_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->regulator.distortion_slope_req; }, regulator, 17, 16},
      {"regulator sibilance enable",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_regulator_sibilance_suppress_enable_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->regulator.sibilance_enable_req; }, regulator, 9, 1},
      {"regulator speaker distortion",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_regulator_speaker_distortion_enable_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->regulator.speaker_distortion_req; }, regulator, -1, 1},
      {"regulator enable off", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_regulator_enable_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->regulator.regulator_enable_req; }, regulator, 0, 0},
      {"woofer regulator enable as given",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_woofer_regulator_enable(s, u32(v)); },
       [](const vek_cpdp_state* s) { return s->woofer_regulator_enable_req; }, {}, 5, 5},
      {"woofer channel", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_custom_woofer_channel_index_set(s, u32(v)); },
       [](const vek_cpdp_state* s) { return s->woofer_channel_req; }, {}, 11, 11},
      {"woofer channel beyond the outputs",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_custom_woofer_channel_index_set(s, u32(v)); },
       [](const vek_cpdp_state* s) { return s->woofer_channel_req; }, {}, 12, 3},
      {"graphic equalizer enable",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_graphic_equalizer_enable_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->graphic_eq.requested_enable; }, graphic, 2, 1},
      {"complex equalizer enable",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_complex_equalizer_enable_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->complex_eq->requested_enable; }, complex_eq, 3, 1},
      {"bass DRC enable", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_bass_mbdrc_enable_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->bass_mbdrc.requested_enable; }, mbdrc, -2, 1},
      {"blend high", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_blend_linear_gain_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->data_bass.blend[VEK_REQ]; }, data_bass, 40, 32},
      {"blend low", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_blend_linear_gain_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->data_bass.blend[VEK_REQ]; }, data_bass, -40, -32},
      {"roll-off", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_rolloff_gain_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->data_bass.rolloff[VEK_REQ]; }, data_bass, 5, 0},
      {"roll-off low", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_rolloff_gain_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->data_bass.rolloff[VEK_REQ]; }, data_bass, -481, -480},
      {"data bass mix high",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_mix_frequency_set(s, 0, u32(v)); },
       [](const vek_cpdp_state* s) { return s->data_bass.mix_high[VEK_REQ]; }, data_bass, 2000, 1500},
      {"data bass mix low",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_mix_frequency_set(s, u32(v), 1000); },
       [](const vek_cpdp_state* s) { return s->data_bass.mix_low[VEK_REQ]; }, data_bass, 400, 375},
      {"data bass empty mix range",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_mix_frequency_set(s, u32(v), 300); },
       [](const vek_cpdp_state* s) { return s->data_bass.mix_low[VEK_REQ]; }, data_bass, 400, 47},
      {"source low", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_src_freqs_set(s, u32(v), 500); },
       [](const vek_cpdp_state* s) { return s->virtual_bass.source_low_req; }, virtual_bass, 10, 30},
      {"source high", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_src_freqs_set(s, 10, u32(v)); },
       [](const vek_cpdp_state* s) { return s->virtual_bass.source_high_req; }, virtual_bass, 500, 270},
      {"source low above its range",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_src_freqs_set(s, u32(v), 50); },
       [](const vek_cpdp_state* s) { return s->virtual_bass.source_low_req; }, virtual_bass, 100, 90},
      {"source high below its range",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_src_freqs_set(s, 100, u32(v)); },
       [](const vek_cpdp_state* s) { return s->virtual_bass.source_high_req; }, virtual_bass, 50, 90},
      {"overall gain", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_overall_gain_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->virtual_bass.overall_gain[VEK_REQ]; }, virtual_bass, -500, -480},
      {"slope gain", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_slope_gain_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->virtual_bass.slope_gain[VEK_REQ]; }, virtual_bass, -4, -3},
      {"slope gain positive", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_slope_gain_set(s, i32(v)); },
       [](const vek_cpdp_state* s) { return s->virtual_bass.slope_gain[VEK_REQ]; }, virtual_bass, 1, 0},
      {"virtual bass mix high",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_mix_freqs_set(s, 0, u32(v)); },
       [](const vek_cpdp_state* s) { return s->virtual_bass.mix_high[VEK_REQ]; }, virtual_bass, 100, 281},
      {"virtual bass mix high top",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_mix_freqs_set(s, 0, u32(v)); },
       [](const vek_cpdp_state* s) { return s->virtual_bass.mix_high[VEK_REQ]; }, virtual_bass, 5000, 938},
      {"virtual bass mix low",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_mix_freqs_set(s, u32(v), 938); },
       [](const vek_cpdp_state* s) { return s->virtual_bass.mix_low[VEK_REQ]; }, virtual_bass, 400, 375},
      {"virtual bass empty mix range",
       [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_mix_freqs_set(s, u32(v), 200); },
       [](const vek_cpdp_state* s) { return s->virtual_bass.mix_low[VEK_REQ]; }, virtual_bass, 300, 94},
      {"bass mode above 3", [](vek_cpdp_state* s, int64_t v) { return vek_cpdp_virtual_bass_mode_set(s, u32(v)); },
       [](const vek_cpdp_state* s) { return s->data_bass.mode_req; }, data_bass, 4, 0},
  };
  return table;
}

// Every setter returns 0, stores the clamped value, marks its record dirty
// and raises the changed flag exactly when the stored value changed; a second
// call with the same value changes nothing.
TEST(ParameterSetters, ClampStoreAndMarkTheChange) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    // A new core for each row keeps one row's request from becoming the next row's starting value,
    // so rows can be added or reordered freely.
    Core core(make_info(48000, 1, 0, 0, true, 12));
    vek_cpdp_state* s = core.get();
    // A failed ASSERT leaves the whole test function, so the remaining rows are not run; the lines
    // below dereference the state and cannot go on without it.
    ASSERT_NE(s, nullptr);
    const int64_t before = row.stored(s);
    // Deriving this from the starting value frees the table from knowing the defaults: a row whose
    // expected value is already stored checks that nothing gets marked. Only the one field read by
    // the row is considered, so a row for a two-value setter must not leave that field unchanged
    // while the other one moves, or the flag expectations below would be wrong.
    const bool changes = before != row.expected;
    // Cleared after the core is created and before the call, so that a mark seen later can only
    // come from the setter under test.
    s->params_changed = 0;
    if (row.dirty) *row.dirty(s) = 0;
    EXPECT_EQ(row.set(s, row.input), 0);
    EXPECT_EQ(row.stored(s), row.expected);
    EXPECT_EQ(s->params_changed, changes ? 1u : 0u);
    if (row.dirty) {
      // Compares with exactly 1, so a setter that put any other nonzero value in the dirty word
      // would fail as well.
      EXPECT_EQ(*row.dirty(s), changes ? 1u : 0u);
    }
    s->params_changed = 0;
    if (row.dirty) *row.dirty(s) = 0;
    // Repeats the raw input, not the clamped one. This passes only if the setter compares after
    // clamping: an enhancer boost of 500 is stored as 384, and the second 500 must count as 384
    // again and leave both marks at 0.
    EXPECT_EQ(row.set(s, row.input), 0);
    EXPECT_EQ(s->params_changed, 0u);
    if (row.dirty) {
      EXPECT_EQ(*row.dirty(s), 0u);
    }
  }
}

// The table row for the mode reads only the data bass copy; this test covers the second copy in
// the virtual bass record. Expecting both dirty words to be 1 relies on neither record starting in
// mode 3.
TEST(ParameterSetters, BassModeGoesToBothGeneratorsAndMarksEach) {
  Core core(make_info(48000, 1, 0, 2));
  vek_cpdp_state* s = core.get();
  s->params_changed = 0;
  s->data_bass.dirty = s->virtual_bass.dirty = 0;
  EXPECT_EQ(vek_cpdp_virtual_bass_mode_set(s, 3), 0);
  EXPECT_EQ(s->data_bass.mode_req, 3u);
  EXPECT_EQ(s->virtual_bass.mode_req, 3u);
  EXPECT_EQ(s->data_bass.dirty, 1u);
  EXPECT_EQ(s->virtual_bass.dirty, 1u);
  // The flag stays at 1 although two records changed: it is a flag, not a count of changes.
  EXPECT_EQ(s->params_changed, 1u);
}

TEST(ParameterSetters, CompressorTuningClampsEveryValue) {
  Core core(make_info(48000, 1, 0, 1));
  vek_cpdp_state* s = core.get();
  // Each of the seven slots has its own range, and the two inputs push it past both ends. From the
  // stored values the ranges are 0 to 1, -384 to 384, -1600 to 0, 16 to 128, 0 to 192, and 1 to
  // 1000 for the last two. In slot 0 a -1 is stored as 0, unlike the enable setters in the table,
  // which turn negative input into 1.
  const int32_t high[7] = {5, 500, 10, 200, 300, 5000, 5000};
  const int32_t low[7] = {-1, -500, -2000, 0, -1, 0, -7};
  const int32_t high_stored[7] = {1, 384, 0, 128, 192, 1000, 1000};
  const int32_t low_stored[7] = {0, -384, -1600, 16, 0, 1, 1};
  EXPECT_EQ(vek_cpdp_virtual_bass_compressor_tuning_set(s, high), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s->data_bass.compressor_req[i], high_stored[i]) << i;
  // Runs on the state left by the high values, so every slot has to move from its upper end to its
  // lower one.
  EXPECT_EQ(vek_cpdp_virtual_bass_compressor_tuning_set(s, low), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(s->data_bass.compressor_req[i], low_stored[i]) << i;
  s->params_changed = 0;
  s->data_bass.dirty = 0;
  // The low array still differs from what is stored, for instance -500 against -384, so this
  // repeat also shows that the comparison uses clamped values. The null call after it must return
  // 0 too, and one pair of checks covers both calls.
  EXPECT_EQ(vek_cpdp_virtual_bass_compressor_tuning_set(s, low), 0);
  EXPECT_EQ(vek_cpdp_virtual_bass_compressor_tuning_set(s, nullptr), 0);
  EXPECT_EQ(s->params_changed, 0u);
  EXPECT_EQ(s->data_bass.dirty, 0u);
}

// The gain arrays hold 4 harmonic, 6 hybrid and 3 sub-gains: a larger count
// reads no further (the arrays below are exactly that long), a count of 0 or
// a missing array changes nothing.
TEST(ParameterSetters, GainArraysAreCappedAtTheirSizes) {
  Core core(make_info(48000, 1, 0, 1));
  vek_cpdp_state* s = core.get();
  // The first two entries of each array lie beyond the upper and lower limit, and the rest are in
  // range and must come through untouched.
  const std::vector<int32_t> harmonics = {3000, -3000, 7, -9};
  const std::vector<int32_t> hybrids = {600, -600, 1, 2, 3, 4};
  const std::vector<int32_t> subs = {100, -500, 5};
  EXPECT_EQ(vek_cpdp_virtual_bass_harmgains_set(s, 1000, harmonics.data()), 0);
  // The largest 32-bit count also guards the cap against signed arithmetic: read as a signed
  // number it would be -1, pass a "less than 6" test and copy nothing.
  EXPECT_EQ(vek_cpdp_virtual_bass_hybgains_set(s, 0xFFFFFFFFu, hybrids.data()), 0);
  EXPECT_EQ(vek_cpdp_virtual_bass_subgains_set(s, 7, subs.data()), 0);
  // The limits differ by array: harmonics run from -2080 to 480, hybrids from -480 to 480, and
  // sub-gains from -480 to 96.
  const int32_t harmonics_stored[4] = {480, -2080, 7, -9};
  const int32_t hybrids_stored[6] = {480, -480, 1, 2, 3, 4};
  const int32_t subs_stored[3] = {96, -480, 5};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s->data_bass.harmonic_gains_req[i], harmonics_stored[i]) << i;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s->data_bass.hybrid_gains_req[i], hybrids_stored[i]) << i;
  // Sub-gains live in the virtual bass record, the other two arrays in the data bass record, which
  // is why the end of this test checks two dirty words.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s->virtual_bass.sub_gains_req[i], subs_stored[i]) << i;
  // A shorter count leaves the entries after it as they were.
  const int32_t one = -100;
  // Only one integer is readable behind this pointer, so the setter must honour the count and not
  // assume a full array of three.
  EXPECT_EQ(vek_cpdp_virtual_bass_subgains_set(s, 1, &one), 0);
  EXPECT_EQ(s->virtual_bass.sub_gains_req[0], -100);
  // Still the clamped -500 from the earlier full call.
  EXPECT_EQ(s->virtual_bass.sub_gains_req[1], -480);
  s->params_changed = 0;
  // The calls above marked both records, so the words are cleared before the calls that must
  // change nothing.
  s->data_bass.dirty = s->virtual_bass.dirty = 0;
  EXPECT_EQ(vek_cpdp_virtual_bass_harmgains_set(s, 0, harmonics.data()), 0);
  // A missing array with a nonzero count is accepted like a count of 0: the setter returns 0 and
  // does not report an error.
  EXPECT_EQ(vek_cpdp_virtual_bass_hybgains_set(s, 6, nullptr), 0);
  EXPECT_EQ(vek_cpdp_virtual_bass_subgains_set(s, 3, nullptr), 0);
  EXPECT_EQ(s->params_changed, 0u);
  EXPECT_EQ(s->data_bass.dirty, 0u);
  EXPECT_EQ(s->virtual_bass.dirty, 0u);
}

}  // namespace
