// Public setters: clamps, stored forms, the changed flag and dirty words, the
// effective values after a commit, the defaults after init, the rendering
// configurations, the IEQ bands and the headphone tuning loader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core_state.h"
#include "core_test_support.h"
#include "layout.h"
#include "params.h"
#include "params_test_support.h"
#include "tuning_blob.h"

namespace {

using vek::test::commit;
using vek::test::Core;
using vek::test::make_info;

// A 1/16 dB value as norm_log: the product with the float nearest 1/2080.
double nl(int32_t v) { return static_cast<double>(static_cast<float>(v) * 0.00048076923f); }

// Every scalar setter through one signature.
using Setter = int32_t (*)(vek_cpdp_state*, int64_t);
// Declared without a body so that a function of another shape fails to compile instead of being
// called with a wrong argument type. The specialisation below picks out the type of the setter's
// second parameter.
template <class>
struct ArgOf;
template <class A>
struct ArgOf<int32_t (*)(vek_cpdp_state*, A)> {
  using type = A;
};
// Gives each setter the common Setter signature by narrowing the 64-bit input to the setter's own
// parameter type. For an unsigned 32-bit parameter -3 wraps to 4294967293, which is why some table
// rows expect huge values or the upper clamp for negative input.
template <auto F>
int32_t call(vek_cpdp_state* s, int64_t v) {
  return F(s, static_cast<typename ArgOf<decltype(F)>::type>(v));
}

using Field = double (*)(const vek_cpdp_state*);
using Dirty = const uint32_t* (*)(const vek_cpdp_state*);

// A lambda without captures converts to the plain function pointer the table stores. Double holds
// each 32-bit integer and each float exactly, so one comparison serves both kinds of field.
#define FIELD(expr) [](const vek_cpdp_state* s) { return static_cast<double>(s->expr); }
#define DIRTY(expr) [](const vek_cpdp_state* s) -> const uint32_t* { return &s->expr; }
// A null result tells the test that the setting has no dirty word of its own, and its dirty checks
// are skipped.
#define NO_DIRTY [](const vek_cpdp_state*) -> const uint32_t* { return nullptr; }

// Stored and effective are separate because a commit can change the form: a start band of 1 is
// stored as 1 and takes effect as band 2.
struct Case {
  int64_t input;
  double stored;     // requested value after the call
  double effective;  // effective value after the next commit
};

// One setter with the accessors needed to check it. A case is compared with the value the previous
// case left, so reordering cases can alter which calls count as a change.
struct Row {
  const char* name;
  Setter set;
  Field requested;
  Field effective;
  Dirty dirty;
  double default_value;
  std::vector<Case> cases;  // applied in order to one core
};

// The value of -1 after wrapping to 32 bits; kU32Max - 2 is -3.
constexpr double kU32Max = 4294967295.0;

// Cases run on a 48 kHz core in processing variant 0 with the classifier, so
// steering is available and binaural steering is not (no external weights).
const std::vector<Row>& setter_table() {
  // Out-of-range input is handled differently from setter to setter: amounts are clamped,
  // ltrt3d_decoder_mode ignores the call, height_filter_mode falls back to 0 and
  // headphone_virtualizer_mode to 2, while de_enable keeps the raw word. Scaling differs too:
  // ducking is v / 16, so 3 gives 0.1875, and the peak is v / 256 after clamping to 1..256, so 0
  // gives 0.00390625. The steering switches keep the raw request and commit 0 or 1. Binaural
  // steering commits 0 on this core whatever was asked.
  static const std::vector<Row> rows = {
      {"de_enable", call<vek_cpdp_de_enable_set>, FIELD(de_enable_req), FIELD(de_enable_eff), NO_DIRTY, 0,
       {{5, 5, 5}, {1, 1, 1}, {-3, kU32Max - 2, kU32Max - 2}, {0, 0, 0}}},
      {"de_amount", call<vek_cpdp_de_amount_set>, FIELD(de_amount_req), FIELD(de_amount_eff), NO_DIRTY, 0,
       {{-1, 0, 0}, {17, 16, 16}, {9, 9, 9}}},
      {"de_ducking", call<vek_cpdp_de_ducking_set>, FIELD(de_ducking_req), FIELD(de_ducking_eff), NO_DIRTY, 0,
       {{17, 1.0, 1.0}, {-5, 0, 0}, {8, 0.5, 0.5}, {3, 0.1875, 0.1875}}},
      {"rs_enable", call<vek_cpdp_rs_enable_set>, FIELD(rs_enable_req), FIELD(rs_enable_eff), NO_DIRTY, 0,
       {{7, 7, 7}, {0, 0, 0}}},
      {"rs_amount", call<vek_cpdp_rs_amount_set>, FIELD(rs_amount_req), FIELD(rs_amount_eff), NO_DIRTY, 0,
       {{20, 16, 16}, {-2, 0, 0}, {4, 4, 4}}},
      {"peak_limiter_peak", call<vek_cpdp_peak_limiter_peak_set>, FIELD(peak_req), FIELD(peak_eff), NO_DIRTY, 1.0,
       {{0, 0.00390625, 0.00390625}, {300, 1.0, 1.0}, {128, 0.5, 0.5}}},
      {"surround_boost", call<vek_cpdp_surround_boost_set>, FIELD(surround_boost_req), FIELD(surround_boost_eff),
       NO_DIRTY, 0, {{97, nl(96), nl(96)}, {-1, 0, 0}, {48, nl(48), nl(48)}}},
      {"surround_decoder_enable", call<vek_cpdp_surround_decoder_enable_set>, FIELD(surround_decoder_enable_req),
       FIELD(surround_decoder_enable_eff), NO_DIRTY, 1, {{0, 0, 0}, {5, 1, 1}}},
      {"surround_decoder_center_spreading_enable", call<vek_cpdp_surround_decoder_center_spreading_enable_set>,
       FIELD(centre_spreading_enable_req), FIELD(centre_spreading_enable_eff), NO_DIRTY, 0, {{-1, 1, 1}, {0, 0, 0}}},
      {"ltrt3d_decoder_enable", call<vek_cpdp_ltrt3d_decoder_enable_set>, FIELD(ltrt3d_enable_req),
       FIELD(ltrt3d_enable_eff), NO_DIRTY, 0, {{2, 1, 1}}},
      // A mode above 2 (a negative one among them) is ignored.
      {"ltrt3d_decoder_mode", call<vek_cpdp_ltrt3d_decoder_mode_set>, FIELD(ltrt3d_mode_req), FIELD(ltrt3d_mode_eff),
       NO_DIRTY, 2, {{1, 1, 1}, {3, 1, 1}, {-1, 1, 1}, {2, 2, 2}, {0, 0, 0}}},
      {"height_filter_mode", call<vek_cpdp_height_filter_mode_set>, FIELD(front_height_mode_req),
       FIELD(front_height_mode_eff), NO_DIRTY, 0, {{2, 2, 2}, {3, 0, 0}, {1, 1, 1}, {-1, 0, 0}}},
      {"rear_height_filter_mode", call<vek_cpdp_rear_height_filter_mode_set>, FIELD(rear_height_mode_req),
       FIELD(rear_height_mode_eff), NO_DIRTY, 0, {{1, 1, 1}, {7, 0, 0}}},
      {"volume_modeler_enable", call<vek_cpdp_volume_modeler_enable_set>,
       FIELD(leveler.qz.volume_modeler_enable[VEK_REQ]), FIELD(leveler.qz.volume_modeler_enable[VEK_EFF]), NO_DIRTY,
       0, {{5, 1, 1}, {1, 1, 1}, {0, 0, 0}}},
      {"ieq_enable", call<vek_cpdp_ieq_enable_set>, FIELD(leveler.qz.ieq_enable[VEK_REQ]),
       FIELD(leveler.qz.ieq_enable[VEK_EFF]), NO_DIRTY, 0, {{5, 1, 1}, {1, 1, 1}}},
      {"volume_leveler_enable", call<vek_cpdp_volume_leveler_enable_set>, FIELD(leveler.qz.leveler_enable[VEK_REQ]),
       FIELD(leveler.qz.leveler_enable[VEK_EFF]), NO_DIRTY, 0, {{-1, 1, 1}}},
      {"volume_leveler_amount", call<vek_cpdp_volume_leveler_amount_set>, FIELD(leveler.qz.leveler_amount[VEK_REQ]),
       FIELD(leveler.qz.leveler_amount[VEK_EFF]), NO_DIRTY, 7, {{11, 10, 10}, {-1, 0, 0}, {3, 3, 3}}},
      {"volume_leveler_compressor_enable", call<vek_cpdp_volume_leveler_compressor_enable_set>,
       FIELD(leveler.qz.leveler_compressor_enable[VEK_REQ]), FIELD(leveler.qz.leveler_compressor_enable[VEK_EFF]),
       NO_DIRTY, 0, {{9, 1, 1}, {0, 0, 0}}},
      {"ieq_amount", call<vek_cpdp_ieq_amount_set>, FIELD(leveler.qz.ieq_amount[VEK_REQ]),
       FIELD(leveler.qz.ieq_amount[VEK_EFF]), NO_DIRTY, 0.625, {{17, 1.0, 1.0}, {-1, 0, 0}, {8, 0.5, 0.5}}},
      {"pregain", call<vek_cpdp_pregain_set>, FIELD(sysgains.pregain[VEK_REQ]), FIELD(sysgains.pregain[VEK_EFF]),
       DIRTY(sysgains.dirty), 0, {{481, nl(480), nl(480)}, {-3000, -1.0, -1.0}, {-16, nl(-16), nl(-16)}}},
      {"postgain", call<vek_cpdp_postgain_set>, FIELD(sysgains.postgain[VEK_REQ]), FIELD(sysgains.postgain[VEK_EFF]),
       DIRTY(sysgains.dirty), 0, {{-2081, -1.0, -1.0}, {100, nl(100), nl(100)}}},
      {"system_gain", call<vek_cpdp_system_gain_set>, FIELD(sysgains.system_gain[VEK_REQ]),
       FIELD(sysgains.system_gain[VEK_EFF]), DIRTY(sysgains.dirty), 0,
       {{480, 0.23076923f, 0.23076923f}, {-2081, -1.0, -1.0}}},
      {"calibration_boost", call<vek_cpdp_calibration_boost_set>, FIELD(sysgains.calibration_boost[VEK_REQ]),
       FIELD(sysgains.calibration_boost[VEK_EFF]), DIRTY(sysgains.dirty), 0,
       {{193, nl(192), nl(192)}, {-1, 0, 0}, {16, nl(16), nl(16)}}},
      {"volmax_boost", call<vek_cpdp_volmax_boost_set>, FIELD(sysgains.volmax_boost[VEK_REQ]),
       FIELD(sysgains.volmax_boost[VEK_EFF]), DIRTY(sysgains.dirty), 0.06923077f,
       {{0, 0, 0}, {500, nl(192), nl(192)}, {144, 0.06923077f, 0.06923077f}}},
      {"volume_modeler_calibration", call<vek_cpdp_volume_modeler_calibration_set>,
       FIELD(sysgains.vm_calibration[VEK_REQ]), FIELD(sysgains.vm_calibration[VEK_EFF]), DIRTY(sysgains.dirty), 0,
       {{321, nl(320), nl(320)}, {-321, nl(-320), nl(-320)}}},
      {"volume_leveler_out_target", call<vek_cpdp_volume_leveler_out_target_set>,
       FIELD(sysgains.leveler_out_target[VEK_REQ]), FIELD(sysgains.leveler_out_target[VEK_EFF]),
       DIRTY(sysgains.dirty), -0.15384616f, {{1, 0, 0}, {-641, nl(-640), nl(-640)}, {-320, -0.15384616f, -0.15384616f}}},
      {"volume_leveler_in_target", call<vek_cpdp_volume_leveler_in_target_set>,
       FIELD(sysgains.leveler_in_target[VEK_REQ]), FIELD(sysgains.leveler_in_target[VEK_EFF]),
       DIRTY(sysgains.dirty), -0.15384616f, {{5, 0, 0}, {-700, nl(-640), nl(-640)}}},
      {"hearing_protection_enable", call<vek_cpdp_hearing_protection_enable_set>, FIELD(hearing.requested.enable),
       FIELD(hearing.effective.enable), DIRTY(hearing.dirty), 0, {{3, 1, 1}, {0, 0, 0}}},
      {"hearing_protection_rms_averaging_time_win_len",
       call<vek_cpdp_hearing_protection_rms_averaging_time_win_len_set>, FIELD(hearing.requested.window),
       FIELD(hearing.effective.window), DIRTY(hearing.dirty), 30, {{0, 1, 1}, {31, 30, 30}, {10, 10, 10}}},
      {"hearing_protection_rms_attenuation_target", call<vek_cpdp_hearing_protection_rms_attenuation_target_set>,
       FIELD(hearing.requested.target), FIELD(hearing.effective.target), DIRTY(hearing.dirty), 0,
       {{-2000, -0.61538464f, -0.61538464f}, {100, 0, 0}, {-160, nl(-160), nl(-160)}}},
      {"hearing_protection_attenuation_attack_time", call<vek_cpdp_hearing_protection_attenuation_attack_time_set>,
       FIELD(hearing.requested.attack), FIELD(hearing.effective.attack), DIRTY(hearing.dirty), 1000,
       {{199, 200, 200}, {6001, 6000, 6000}, {1000, 1000, 1000}}},
      {"hearing_protection_attenuation_release_time", call<vek_cpdp_hearing_protection_attenuation_release_time_set>,
       FIELD(hearing.requested.release), FIELD(hearing.effective.release), DIRTY(hearing.dirty), 2500,
       {{100, 200, 200}, {7000, 6000, 6000}}},
      {"mi2ieq_steering_enable", call<vek_cpdp_mi2ieq_steering_enable_set>, FIELD(mi.ieq[VEK_REQ]),
       FIELD(mi.ieq[VEK_EFF]), NO_DIRTY, 0, {{5, 5, 1}, {0, 0, 0}, {-1, kU32Max, 1}}},
      {"mi2qz_leveler_steering_enable", call<vek_cpdp_mi2qz_leveler_steering_enable_set>, FIELD(mi.leveler[VEK_REQ]),
       FIELD(mi.leveler[VEK_EFF]), NO_DIRTY, 0, {{2, 2, 1}}},
      {"mi2dialog_enhancer_steering_enable", call<vek_cpdp_mi2dialog_enhancer_steering_enable_set>,
       FIELD(mi.dialogue_enhancer[VEK_REQ]), FIELD(mi.dialogue_enhancer[VEK_EFF]), NO_DIRTY, 0, {{2, 2, 1}}},
      {"mi2surround_compressor_steering_enable", call<vek_cpdp_mi2surround_compressor_steering_enable_set>,
       FIELD(mi.surround_compressor[VEK_REQ]), FIELD(mi.surround_compressor[VEK_EFF]), NO_DIRTY, 0, {{2, 2, 1}}},
      {"mi2adaptive_virtualizer_steering_enable", call<vek_cpdp_mi2adaptive_virtualizer_steering_enable_set>,
       FIELD(mi.adaptive_virtualizer[VEK_REQ]), FIELD(mi.adaptive_virtualizer[VEK_EFF]), NO_DIRTY, 0, {{2, 2, 1}}},
      {"mi2virtualizer_binaural_steering_enable", call<vek_cpdp_mi2virtualizer_binaural_steering_enable_set>,
       FIELD(mi.binaural[VEK_REQ]), FIELD(mi.binaural[VEK_EFF]), NO_DIRTY, 0, {{3, 3, 0}}},
      {"virtualizer_front_speaker_angle", call<vek_cpdp_virtualizer_front_speaker_angle_set>,
       FIELD(virtualizer.front_angle[VEK_REQ]), FIELD(virtualizer.front_angle[VEK_EFF]), DIRTY(virtualizer.dirty), 10,
       {{31, 30, 30}, {20, 20, 20}, {-1, 30, 30}}},
      {"virtualizer_surround_speaker_angle", call<vek_cpdp_virtualizer_surround_speaker_angle_set>,
       FIELD(virtualizer.surround_angle[VEK_REQ]), FIELD(virtualizer.surround_angle[VEK_EFF]),
       DIRTY(virtualizer.dirty), 10, {{-1, 30, 30}, {0, 0, 0}}},
      {"virtualizer_rear_surround_speaker_angle", call<vek_cpdp_virtualizer_rear_surround_speaker_angle_set>,
       FIELD(virtualizer.rear_surround_angle[VEK_REQ]), FIELD(virtualizer.rear_surround_angle[VEK_EFF]),
       DIRTY(virtualizer.dirty), 10, {{45, 30, 30}, {12, 12, 12}}},
      {"virtualizer_height_speaker_angle", call<vek_cpdp_virtualizer_height_speaker_angle_set>,
       FIELD(virtualizer.height_angle[VEK_REQ]), FIELD(virtualizer.height_angle[VEK_EFF]), DIRTY(virtualizer.dirty),
       10, {{30, 30, 30}, {100, 30, 30}}},
      {"virtualizer_rear_height_speaker_angle", call<vek_cpdp_virtualizer_rear_height_speaker_angle_set>,
       FIELD(virtualizer.rear_height_angle[VEK_REQ]), FIELD(virtualizer.rear_height_angle[VEK_EFF]),
       DIRTY(virtualizer.dirty), 10, {{31, 30, 30}, {5, 5, 5}}},
      // Effective: the first hybrid band of the partition (48 kHz ends).
      {"virtualizer_start_band", call<vek_cpdp_virtualizer_start_band_set>, FIELD(virtualizer.start_band[VEK_REQ]),
       FIELD(virtualizer.start_band[VEK_EFF]), DIRTY(virtualizer.dirty), 0,
       {{25, 19, 54}, {1, 1, 2}, {0, 0, 0}, {-1, 19, 54}, {10, 10, 18}}},
      {"advanced_speaker_virtualizer_start_bin", call<vek_cpdp_advanced_speaker_virtualizer_start_bin_set>,
       FIELD(virtualizer.start_bin[VEK_REQ]), FIELD(virtualizer.start_bin[VEK_EFF]), DIRTY(virtualizer.dirty), 6,
       {{77, 76, 76}, {30, 30, 30}, {-1, 76, 76}}},
      {"headphone_virtualizer_steerer_source_distance",
       call<vek_cpdp_headphone_virtualizer_steerer_source_distance_set>, FIELD(virtualizer.source_distance[VEK_REQ]),
       FIELD(virtualizer.source_distance[VEK_EFF]), DIRTY(virtualizer.dirty), 4,
       {{3, 4, 4}, {65, 64, 64}, {-7, 4, 4}, {33, 33, 33}}},
      {"headphone_virtualizer_mode", call<vek_cpdp_headphone_virtualizer_mode_set>,
       FIELD(virtualizer.hp_mode[VEK_REQ]), FIELD(virtualizer.hp_mode[VEK_EFF]), DIRTY(virtualizer.dirty), 2,
       {{0, 2, 2}, {1, 1, 1}, {3, 2, 2}, {1, 1, 1}, {2, 2, 2}}},
      {"speaker_virtualizer_mode", call<vek_cpdp_speaker_virtualizer_mode_set>, FIELD(virtualizer.sv_mode[VEK_REQ]),
       FIELD(virtualizer.sv_mode[VEK_EFF]), DIRTY(virtualizer.dirty), 2, {{1, 1, 1}, {-1, 2, 2}}},
  };
  return rows;
}

// One core runs through the whole table. A case must therefore end with the changed flag and dirty
// word clear, or the next case would be blamed for what this one left.
TEST(Setters, StoreTheirClampedFormAndCommitIt) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  ASSERT_NE(s, nullptr);
  for (const Row& row : setter_table()) {
    for (const Case& c : row.cases) {
      const std::string where = std::string(row.name) + " input " + std::to_string(c.input);
      ASSERT_EQ(s->params_changed, 0u) << where;
      // Read before the call, because whether the call counts as a change depends on the value
      // already stored. Mode 3 after mode 1 leaves 1 in place, so no flag is expected.
      const double before = row.requested(s);
      EXPECT_EQ(row.set(s, c.input), 0) << where;
      EXPECT_EQ(row.requested(s), c.stored) << where;
      const uint32_t changed = before != c.stored ? 1u : 0u;
      EXPECT_EQ(s->params_changed, changed) << where;
      if (const uint32_t* dirty = row.dirty(s)) {
        // The record's dirty word follows the changed flag exactly here, since the previous commit
        // cleared both.
        EXPECT_EQ(*dirty, changed) << where;
      }
      commit(s);
      EXPECT_EQ(row.effective(s), c.effective) << where;
      if (const uint32_t* dirty = row.dirty(s)) {
        EXPECT_EQ(*dirty, 0u) << where;
      }
      // The same value again changes nothing.
      EXPECT_EQ(row.set(s, c.input), 0) << where;
      // The comparison is made on the stored form: a repeated surround boost of 97 clamps to 96
      // again and matches, even though 97 itself was never stored.
      EXPECT_EQ(s->params_changed, 0u) << where;
      if (const uint32_t* dirty = row.dirty(s)) {
        EXPECT_EQ(*dirty, 0u) << where;
      }
    }
  }
}

TEST(Setters, DefaultsAfterInit) {
  // Three cores that differ in rate, flavour and processing variant share one set of defaults.
  for (const auto& info : {make_info(48000, 1), make_info(32000, 0, 1), make_info(96000, 1, 2, 2, false, 2)}) {
    Core core(info);
    vek_cpdp_state* s = core.get();
    ASSERT_NE(s, nullptr);
    for (const Row& row : setter_table()) {
      EXPECT_EQ(row.requested(s), row.default_value) << row.name << " " << vek::test::describe(info);
      // No commit has been made by the test, so init has to put the defaults into the effective
      // values as well.
      EXPECT_EQ(row.effective(s), row.default_value) << row.name << " " << vek::test::describe(info);
    }
    for (int k = 0; k < 8; ++k) {
      // Headphone and speaker rendering start from the same eight words. The requested side is
      // read for one and the effective side for the other.
      const uint32_t want[8] = {103, 32568, 11164, 5090, 0, 3, 3, 3};
      EXPECT_EQ(s->virtualizer.hp_config[k][VEK_REQ], want[k]) << k;
      EXPECT_EQ(s->virtualizer.sv_config[k][VEK_EFF], want[k]) << k;
    }
    EXPECT_EQ(s->process_optimizer.requested_enable, 0u);
    EXPECT_EQ(s->params_changed, 0u);
  }
}

TEST(Setters, StartBandStopsAtTheLastPartitionOfTheRate) {
  // The limit is the partition count minus one: 18 at 32 kHz and 19 at the other two rates.
  for (const auto& [rate, last] : {std::pair{32000, 18u}, std::pair{44100, 19u}, std::pair{192000, 19u}}) {
    Core core(make_info(static_cast<uint64_t>(rate), rate == 192000 ? 0 : 1));
    vek_cpdp_virtualizer_start_band_set(core.get(), 25);
    EXPECT_EQ(core->virtualizer.start_band[VEK_REQ], last) << rate;
    commit(core.get());
    // The end of the partition before is the first band of the last partition; last is at least 18
    // here, so last - 1 is a valid index.
    EXPECT_EQ(core->virtualizer.start_band[VEK_EFF], core->rate->partition_ends[last - 1]) << rate;
  }
}

// A repeated setter before the commit simply overwrites the request, so the angle ends at 25 and
// not 20, and the mode set in between is not lost.
TEST(Setters, EveryVirtualizerChangeBeforeACommitTakesEffectInIt) {
  Core core(make_info(48000, 1));
  vek_cpdp_virtualizer_front_speaker_angle_set(core.get(), 20);
  vek_cpdp_headphone_virtualizer_mode_set(core.get(), 1);
  vek_cpdp_virtualizer_front_speaker_angle_set(core.get(), 25);
  commit(core.get());
  EXPECT_EQ(core->virtualizer.front_angle[VEK_EFF], 25u);
  EXPECT_EQ(core->virtualizer.hp_mode[VEK_EFF], 1u);
}

// Rendering configurations.

struct RenderingRow {
  // The eight words as the caller passes them, signed so that negative input can be tried.
  std::vector<int32_t> config;
  std::vector<uint32_t> stored;
};

TEST(RenderingConfig, MapsTheEightWords) {
  // The first word R is clamped to 4..160, the next three to 820..32767, the fifth becomes 0 or 1,
  // and the last three become 3 when negative or above 3. A fraction is raised when R x word /
  // 32768 is below 4. At R = 4 that needs 32768, which is capped at 32767; at R = 160 the word 820
  // gives about 4.004 and stays.
  const RenderingRow rows[] = {
      {{4, 820, 820, 820, 7, 9, 9, 9}, {4, 32767, 32767, 32767, 1, 3, 3, 3}},
      {{200, 100, 40000, 32767, 0, -1, 2, 4}, {160, 820, 32767, 32767, 0, 3, 2, 3}},
      // 10 x 820 / 32768 is below 4: the fraction becomes round(4 / 10 x 32768).
      {{10, 820, 32767, 20000, -5, 0, 1, 3}, {10, 13107, 32767, 20000, 1, 0, 1, 3}},
      {{0, 32767, 16384, 8192, 1, 3, 3, 3}, {4, 32767, 32767, 32767, 1, 3, 3, 3}},
  };
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  // Both setters get the same input and must store the same words, each in its own configuration.
  for (const RenderingRow& row : rows) {
    vek_cpdp_advanced_headphone_virtualizer_rendering_config_set(s, row.config.data());
    vek_cpdp_advanced_speaker_virtualizer_rendering_config_set(s, row.config.data());
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(s->virtualizer.hp_config[k][VEK_REQ], row.stored[static_cast<size_t>(k)]) << row.config[0] << " " << k;
      EXPECT_EQ(s->virtualizer.sv_config[k][VEK_REQ], row.stored[static_cast<size_t>(k)]) << row.config[0] << " " << k;
    }
  }
}

// Wherever 32767 allows it, R x word / 32768 lies within 4..160 up to half a
// step of the fraction; elsewhere the word is the clamped input.
TEST(RenderingConfig, FractionsKeepTheirProductInRange) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  // Words on both sides of the two clamp limits, with several in between so that the raising rule
  // applies for some R and not for others.
  const int32_t words[] = {-5, 0, 819, 820, 1000, 3277, 6553, 13107, 26000, 32767, 40000};
  for (int32_t r = 4; r <= 160; ++r) {
    for (int32_t w : words) {
      const int32_t config[8] = {r, w, w, w, 0, 0, 0, 0};
      vek_cpdp_advanced_speaker_virtualizer_rendering_config_set(s, config);
      const double clamped = std::min(std::max(w, 820), 32767);
      // The smallest fraction that brings the product to 4, rounded to a whole step and capped at
      // the largest word.
      const double lowest = std::min(std::nearbyint(4.0 * 32768.0 / r), 32767.0);
      // For R = 8 the word 13107 gives 3.2, so 4 x 32768 / 8 = 16384 is expected in its place; for
      // R = 10 it gives just under 4 and 13107 is also the rounded result.
      const double want = r * clamped / 32768.0 < 4.0 ? lowest : clamped;
      for (int k = 1; k <= 3; ++k) {
        const double got = s->virtualizer.sv_config[k][VEK_REQ];
        ASSERT_EQ(got, want) << "R " << r << " word " << w;
        // R = 4 is left out because the cap decides there: 4 x 32767 / 32768 is about 3.99988,
        // just under the bound used below.
        if (r > 4) {
          // Rounding moves the fraction by at most half a step, which changes the product by at
          // most R x 0.5 / 32768 = R / 65536.
          ASSERT_GE(r * got / 32768.0, 4.0 - r / 65536.0) << "R " << r << " word " << w;
        }
      }
    }
  }
}

TEST(RenderingConfig, RaisesItsChangedWordOnlyOnChange) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  // Both changed words are cleared by hand so that a later 1 can only come from the calls in this
  // test.
  s->virtualizer.hp_config_changed = 0;
  s->virtualizer.sv_config_changed = 0;
  vek_cpdp_advanced_headphone_virtualizer_rendering_config_set(s, nullptr);  // the defaults: no change
  EXPECT_EQ(s->params_changed, 0u);
  EXPECT_EQ(s->virtualizer.hp_config_changed, 0u);
  const int32_t config[8] = {4, 820, 820, 820, 7, 9, 9, 9};
  EXPECT_EQ(vek_cpdp_advanced_headphone_virtualizer_rendering_config_set(s, config), 0);
  EXPECT_EQ(s->params_changed, 1u);
  EXPECT_EQ(s->virtualizer.dirty, 1u);
  EXPECT_EQ(s->virtualizer.hp_config_changed, 1u);
  // A headphone configuration marks the shared virtualizer record dirty but leaves the speaker's
  // own changed word alone.
  EXPECT_EQ(s->virtualizer.sv_config_changed, 0u);
  commit(s);
  EXPECT_EQ(s->virtualizer.hp_config[1][VEK_EFF], 32767u);
  EXPECT_EQ(s->virtualizer.hp_config_changed, 1u);  // the pipeline clears it, not the commit
  vek_cpdp_advanced_headphone_virtualizer_rendering_config_set(s, config);
  // The raw words differ from the stored ones, 7 against 1 for example, yet the call is no change
  // because the mapped words are compared.
  EXPECT_EQ(s->params_changed, 0u);
  // Null asks for the defaults. They now differ from the stored configuration, so this time the
  // same call counts as a change.
  vek_cpdp_advanced_headphone_virtualizer_rendering_config_set(s, nullptr);
  EXPECT_EQ(s->params_changed, 1u);
  EXPECT_EQ(s->virtualizer.hp_config[0][VEK_REQ], 103u);
}

// IEQ bands.

// Double-precision interpolation of one grid point: the two neighbouring
// bands mixed by their distance, before the floor.
double reference_interp(const std::vector<uint32_t>& f, const std::vector<int32_t>& v, double g) {
  // Targets are limited to -480..480 before they are mixed, not after. Midway between -500 and 200
  // this gives (-480 + 200) / 2 = -140, where mixing first would give -150.
  auto c = [&](size_t i) { return static_cast<double>(std::min(std::max(v[i], -480), 480)); };
  // A single band, or a point at or below the first band, takes the first target unmixed; the size
  // test also keeps the pair search away from a one-entry list.
  if (f.size() < 2 || g <= f.front()) return c(0);
  if (g >= f.back()) return c(f.size() - 1);
  size_t k = 0;
  while (!(f[k] <= g && g < f[k + 1])) ++k;
  // The lower band's share on a half scale: 0.5 at the lower frequency, falling to 0 at the upper
  // one. The two shares sum to 0.5, hence the factor 2 in the result.
  const double w = 0.5 * (f[k + 1] - g) / (f[k + 1] - f[k]);
  return 2.0 * (w * c(k) + (0.5 - w) * c(k + 1));
}

TEST(IeqBands, InterpolateTheTargetsOntoThePartitions) {
  // The first target is below the allowed range and 480 is exactly on its upper limit, so clamped
  // and unclamped values are mixed in one curve.
  const std::vector<uint32_t> freqs = {100, 400, 1000, 3000, 8000, 16000};
  const std::vector<int32_t> targets = {-500, 200, -130, 77, 480, -33};
  for (uint64_t rate : {32000u, 44100u, 48000u}) {
    Core core(make_info(rate, 1));
    vek_cpdp_state* s = core.get();
    EXPECT_EQ(vek_cpdp_ieq_bands_set(s, 6, freqs.data(), targets.data()), 0);
    EXPECT_EQ(s->leveler.qz.ieq_bands_dirty, 1u);
    EXPECT_EQ(s->params_changed, 1u);
    // The targets can be read before a commit because the setter interpolates at once; the commit
    // only has to announce the new curve.
    for (uint32_t p = 0; p < s->rate->partition_count; ++p) {
      const double want = reference_interp(freqs, targets, s->rate->partition_frequencies[p]);
      const int32_t got = s->leveler.qz.ieq_targets[p];
      // The pair of bounds allows for rounding next to a whole number: a mix of 80 may be floored
      // to 79 or 80, and elsewhere only one value fits.
      EXPECT_GE(got, std::floor(want - 1e-3)) << rate << " partition " << p;
      EXPECT_LE(got, std::floor(want + 1e-3)) << rate << " partition " << p;
    }
    // Cleared first so that the 1 seen after the commit is known to have been raised by it.
    s->leveler.qz.ieq_curve_changed = 0;
    commit(s);
    EXPECT_EQ(s->leveler.qz.ieq_bands_dirty, 0u);
    EXPECT_EQ(s->leveler.qz.ieq_curve_changed, 1u);
    // The same curve again changes nothing.
    vek_cpdp_ieq_bands_set(s, 6, freqs.data(), targets.data());
    EXPECT_EQ(s->params_changed, 0u);
  }
}

// With one band its frequency does not matter: each partition gets the target, here 900 limited to
// 480.
TEST(IeqBands, OneBandSetsEveryTarget) {
  Core core(make_info(48000, 1));
  const uint32_t freq = 1000;
  const int32_t target = 900;
  vek_cpdp_ieq_bands_set(core.get(), 1, &freq, &target);
  for (int32_t t : core->leveler.qz.ieq_targets) EXPECT_EQ(t, 480);
}

TEST(IeqBands, AnUnusableListChangesNoTarget) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  const uint32_t freqs[2] = {100, 1000};
  const int32_t targets[2] = {-100, 100};
  vek_cpdp_ieq_bands_set(s, 2, freqs, targets);
  // The good curve is committed before the bad requests so that the record is no longer dirty. A
  // dirty record would raise the changed flag even for a rejected list and spoil the checks below.
  commit(s);
  std::vector<int32_t> before(std::begin(s->leveler.qz.ieq_targets), std::end(s->leveler.qz.ieq_targets));
  std::vector<uint32_t> many(21);
  std::vector<int32_t> many_targets(21, 300);
  // Rising frequencies from 100 to 1100, acceptable apart from their number.
  for (uint32_t i = 0; i < 21; ++i) many[i] = 100 + 50 * i;
  const uint32_t equal[2] = {500, 500};
  const int32_t other[2] = {300, 300};
  struct Request {
    const char* what;
    uint32_t count;
    const uint32_t* freqs;
    const int32_t* targets;
  };
  // The arrays given with a count of 0 and the targets of 300 are usable in themselves, so storing
  // any part of a rejected request would show up as a changed target.
  const Request requests[] = {{"no bands", 0, nullptr, nullptr}, {"no bands, arrays given", 0, freqs, other},
                              {"21 bands", 21, many.data(), many_targets.data()},
                              {"equal frequencies", 2, equal, other}, {"no frequencies", 2, nullptr, other},
                              {"no targets", 2, freqs, nullptr}};
  for (const Request& r : requests) {
    // A rejected list still returns 0, so callers cannot recognise it by the result.
    EXPECT_EQ(vek_cpdp_ieq_bands_set(s, r.count, r.freqs, r.targets), 0) << r.what;
    EXPECT_EQ(std::vector<int32_t>(std::begin(s->leveler.qz.ieq_targets), std::end(s->leveler.qz.ieq_targets)),
              before)
        << r.what;
    EXPECT_EQ(s->params_changed, 0u) << r.what;
  }
}

// The setter raises the changed flag whenever the curve record is waiting for a commit, not only
// when its own input brings something new. Otherwise a curve could stay pending after the flag had
// been lost.
TEST(IeqBands, ADirtyCurveRaisesTheChangedFlagAgain) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  const uint32_t freqs[2] = {100, 1000};
  const int32_t targets[2] = {-100, 100};
  vek_cpdp_ieq_bands_set(s, 2, freqs, targets);
  s->params_changed = 0;  // as if another commit had cleared it without this record
  vek_cpdp_ieq_bands_set(s, 2, freqs, targets);
  EXPECT_EQ(s->params_changed, 1u);
  s->params_changed = 0;
  vek_cpdp_ieq_bands_set(s, 0, nullptr, nullptr);  // unusable, but the record is still dirty
  EXPECT_EQ(s->params_changed, 1u);
}

// Headphone tuning loader.

TEST(HeadphoneTuning, NullRestoresTheRatesDefaultTables) {
  struct RateRow {
    uint64_t rate;
    uint32_t flavour;
    uint32_t pca_rate;
  };
  // The HRTF table is chosen by base rate: 88200 and 176400 use the one for 44100, and 96000 and
  // 192000 the one for 48000.
  const RateRow rows[] = {{32000, 1, 32000}, {44100, 0, 44100}, {88200, 0, 44100}, {176400, 1, 44100},
                      {48000, 1, 48000}, {96000, 1, 48000}, {192000, 0, 48000}};
  for (const RateRow& row : rows) {
    Core core(make_info(row.rate, row.flavour));
    vek_cpdp_state* s = core.get();
    const auto* room = s->tuning.room;
    const auto* pca = s->tuning.pca;
    const auto* speaker = reinterpret_cast<const kestrin_speaker_tuning*>(&s->tuning);
    // The two tables are wiped so that finding the original pointers again proves that the call
    // selected them.
    s->tuning = {nullptr, nullptr, speaker};
    s->renderer->requires_init = 0;
    EXPECT_EQ(vek_cpdp_advanced_headphone_virtualizer_tuning_set(s, nullptr, 0), 0) << row.rate;
    EXPECT_EQ(s->tuning.room, room) << row.rate;
    EXPECT_EQ(s->tuning.pca, pca) << row.rate;
    EXPECT_EQ(s->tuning.pca, VEK_CPDP_PVT_vek_cpdp_get_default_pca_tuning_coef(row.pca_rate)) << row.rate;
    EXPECT_EQ(s->tuning.speaker, speaker) << row.rate;  // the third table stays
    EXPECT_EQ(s->renderer->requires_init, 1u) << row.rate;
    EXPECT_EQ(s->params_changed, 1u) << row.rate;
  }
  // Without a renderer (no virtualization) the defaults are still selected.
  Core plain(make_info(48000, 1, 2));
  // The renderer pointer is null in this variant, so the setter must not touch requires_init here.
  ASSERT_EQ(plain->renderer, nullptr);
  EXPECT_EQ(vek_cpdp_advanced_headphone_virtualizer_tuning_set(plain.get(), nullptr, 0), 0);
  EXPECT_EQ(plain->params_changed, 1u);
}

TEST(HeadphoneTuning, ARejectedBlobChangesNothing) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  // A copy of the pointers only, which is enough to notice that another table was installed.
  const kestrin_tuning_refs before = s->tuning;
  s->renderer->requires_init = 0;
  const uint32_t blob[16] = {0x1234};  // wrong magic
  // The length argument is in bytes, 64 here. The result 1 means rejected, in contrast to the
  // settings above, which return 0 even when they ignore their input.
  EXPECT_EQ(vek_cpdp_advanced_headphone_virtualizer_tuning_set(s, blob, sizeof blob), 1);
  EXPECT_EQ(s->tuning.room, before.room);
  EXPECT_EQ(s->tuning.pca, before.pca);
  EXPECT_EQ(s->renderer->requires_init, 0u);
  EXPECT_EQ(s->params_changed, 0u);
}

// Two separate limits are checked: one on the decoded records in bytes and one on the delay
// network, whose size is 2696 x A + 2560 x (B + C) for all-pass total A, input slots B and delay
// slots C.
TEST(HeadphoneTuning, SizeLimitsHoldForEveryCount) {
  struct SizeRow {
    uint64_t bytes;
    uint32_t allpass_total, input_slots, delay_slots;
    bool fits;
  };
  // The pairs around each limit differ by one step. The huge counts need 64-bit arithmetic: 2560 x
  // 1677722 is 4294968320, which would look like 1024 if it were cut to 32 bits and would then
  // pass.
  const SizeRow rows[] = {
      {70823, 0, 0, 0, true},
      {70824, 0, 0, 0, false},
      {0, 32, 0, 0, true},             // 86272 bytes of network
      {0, 33, 0, 0, false},            // 88968
      {0, 0, 34, 0, true},             // 87040
      {0, 0, 17, 18, false},           // 89600
      {0, 0, 1677722, 0, false},       // 2560 x B wraps to 1024 in 32 bits
      {0, 0, 0xFFFFFFFFu, 1, false},   // B + C wraps to 0 in 32 bits
      {0, 1593089, 0, 0, false},       // 2696 x A wraps to 648 in 32 bits
      {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
  };
  for (const SizeRow& r : rows) {
    EXPECT_EQ(vek::core::tuning_fits(r.bytes, r.allpass_total, r.input_slots, r.delay_slots), r.fits)
        << r.bytes << " " << r.allpass_total << " " << r.input_slots << " " << r.delay_slots;
  }
}

TEST(HeadphoneTuning, QueryGivesTheDecodedSizeOfABlob) {
  struct SizeRow {
    uint32_t allpass, taps, components, phases, speakers;
    bool room, pca, speaker;
  };
  // The rows cover all sections together, single sections, and counts of zero, so that the fixed
  // and the per-entry parts of each size are both exercised.
  const SizeRow rows[] = {{3, 0, 36, 20, 0, true, true, false},
                      {0, 2, 1, 4, 3, true, true, true},
                      {5, 1, 0, 0, 0, true, false, false},
                      {0, 0, 0, 0, 2, false, false, true}};
  for (const SizeRow& row : rows) {
    vek::test::TuningWords t;
    if (row.room) {
      t.room = vek::test::plain_room(77);
      // The arrays must have the lengths that go with the counts: two per all-pass, and for each
      // tap one delay, 154 gains and 16 mixes.
      t.room->allpass_delays.assign(row.allpass, 1);
      t.room->allpass_gains.assign(row.allpass, 0);
      t.room->tap_delays.assign(row.taps, 0);
      t.room->tap_gains.assign(154 * row.taps, 0);
      t.room->tap_mixes.assign(16 * row.taps, 0);
    }
    if (row.pca) {
      t.pca = vek::test::plain_pca(48000);
      t.pca->components = row.components;
      // Each component brings 36 weights and 154 spectrum values for each ear.
      for (auto* w : {&t.pca->weights_left, &t.pca->weights_right}) w->assign(36 * row.components, 0);
      for (auto* w : {&t.pca->spectra_left, &t.pca->spectra_right}) w->assign(154 * row.components, 0);
      t.pca->kinds.assign(row.phases, 0);
    }
    if (row.speaker) t.speaker = vek::test::SpeakerWords{0, std::vector<vek::test::SpeakerEntry>(row.speakers)};
    const std::vector<uint32_t> blob = vek::test::encode(t);
    // A missing section adds nothing, not even its fixed part. The first row gives 8 x 3 + 9509 =
    // 9533 for the room and 1568 x 36 + 4 x 20 + 927 = 57455 for the HRTF data, 66988 bytes
    // together.
    const uint64_t room = row.room ? 8ull * row.allpass + 708ull * row.taps + 9509 : 0;
    const uint64_t pca = row.pca ? 1568ull * row.components + 4ull * row.phases + 927 : 0;
    const uint64_t speaker = row.speaker ? 2375 + 1483ull * row.speakers : 0;
    // The blob is a vector of 32-bit words while the length is in bytes, hence the factor 4.
    EXPECT_EQ(VEK_CPDP_PVT_vek_cpdp_hpvirt_tuning_query_memory(blob.data(), 4 * blob.size()), room + pca + speaker)
        << row.allpass << " " << row.components;
    // A blob cut short is rejected: no size.
    EXPECT_EQ(VEK_CPDP_PVT_vek_cpdp_hpvirt_tuning_query_memory(blob.data(), 4 * blob.size() - 1), 0u);
  }
}

// A tuning with room and HRTF records for the rate, and optionally speakers.
std::vector<uint32_t> tuning_blob(int32_t rate, bool speaker = false, uint32_t allpass_delay = 1) {
  // The smallest tuning these tests install: one all-pass and plain records. The all-pass delay is
  // left to the caller because it sets the network size, and so decides whether the network limit
  // is met.
  vek::test::TuningWords t;
  t.room = vek::test::plain_room(64);
  t.room->allpass_delays = {static_cast<int32_t>(allpass_delay)};
  t.room->allpass_gains = {24576};
  t.pca = vek::test::plain_pca(rate);
  if (speaker) t.speaker = vek::test::SpeakerWords{0, std::vector<vek::test::SpeakerEntry>(1)};
  return vek::test::encode(t);
}

// The range is half open, so a pointer to the first byte after the block does not count as inside.
bool inside(const void* p, const void* base, uint64_t bytes) {
  const auto* b = static_cast<const unsigned char*>(base);
  const auto* q = static_cast<const unsigned char*>(p);
  return q >= b && q < b + bytes;
}

TEST(HeadphoneTuning, AnAcceptedBlobInstallsItsRecords) {
  Core core(make_info(48000, 1));
  vek_cpdp_state* s = core.get();
  s->renderer->requires_init = 0;
  s->params_changed = 0;
  const std::vector<uint32_t> blob = tuning_blob(48000, true);
  ASSERT_EQ(vek_cpdp_advanced_headphone_virtualizer_tuning_set(s, blob.data(), 4 * blob.size()), 0);
  const uint64_t bytes = vek::core::kTuningMemoryBytes;
  // The installed pointers lead into the core's own tuning memory and not into the blob, so these
  // records do not depend on the blob's storage.
  EXPECT_TRUE(inside(s->tuning.room, s->tuning_memory, bytes));
  EXPECT_TRUE(inside(s->tuning.pca, s->tuning_memory, bytes));
  EXPECT_TRUE(inside(s->tuning.speaker, s->tuning_memory, bytes));
  EXPECT_EQ(s->tuning.room->bands, 64u);
  EXPECT_EQ(s->tuning.pca->sample_rate, 48000u);
  EXPECT_EQ(s->renderer->requires_init, 1u);
  EXPECT_EQ(s->params_changed, 1u);
  // A blob without speakers installs none.
  const std::vector<uint32_t> plain = tuning_blob(48000);
  // Installing a blob replaces all three pointers, so the earlier speaker table does not carry
  // over. Restoring the defaults with null behaves differently and leaves the speaker pointer as
  // it was.
  ASSERT_EQ(vek_cpdp_advanced_headphone_virtualizer_tuning_set(s, plain.data(), 4 * plain.size()), 0);
  EXPECT_EQ(s->tuning.speaker, nullptr);
}

// A valid tuning is installed first and its bytes are saved. Unchanged pointers alone would not be
// enough, since a blob decoded into the same memory before being refused would damage the tuning
// they point at.
TEST(HeadphoneTuning, RejectedBlobsLeaveTheInstalledTuning) {
  Core core(make_info(44100, 1));
  vek_cpdp_state* s = core.get();
  const std::vector<uint32_t> installed = tuning_blob(44100, true);
  ASSERT_EQ(vek_cpdp_advanced_headphone_virtualizer_tuning_set(s, installed.data(), 4 * installed.size()), 0);
  const kestrin_tuning_refs before = s->tuning;
  const auto* memory = static_cast<const unsigned char*>(s->tuning_memory);
  const std::vector<unsigned char> contents(memory, memory + vek::core::kTuningMemoryBytes);

  vek::test::TuningWords room_only;
  room_only.room = vek::test::plain_room(64);
  vek::test::TuningWords speaker_only;
  speaker_only.speaker = vek::test::SpeakerWords{0, std::vector<vek::test::SpeakerEntry>(1)};
  // The record limit is aimed at here: 9509 + 62720 + 927 = 73156 bytes, above the 70823 that
  // still fit, while the sections themselves are complete.
  vek::test::TuningWords too_large = {vek::test::plain_room(77), vek::test::plain_pca(44100), std::nullopt};
  too_large.pca->components = 40;  // 9509 + 1568 x 40 + 927 bytes
  for (auto* w : {&too_large.pca->weights_left, &too_large.pca->weights_right}) w->assign(36 * 40, 0);
  for (auto* w : {&too_large.pca->spectra_left, &too_large.pca->spectra_right}) w->assign(154 * 40, 0);
  struct BlobRow {
    const char* name;
    std::vector<uint32_t> blob;
    // Added to the blob's true byte length, so a row can present an intact blob as cut short.
    int64_t bytes_delta;
  };
  // Each row breaks one requirement: the HRTF rate must match the core, room and HRTF sections
  // must both be present, both size limits must hold and the length must cover the blob. The
  // fourth row needs 2696 x 31 + 5120 = 88696 bytes of network.
  const BlobRow rows[] = {
      {"another rate", tuning_blob(48000), 0},
      {"no HRTF section", vek::test::encode(room_only), 0},
      {"no room section", vek::test::encode(speaker_only), 0},
      {"network too large", tuning_blob(44100, false, 31), 0},  // 2696 x 31 + 2560 x 2 bytes
      {"records too large", vek::test::encode(too_large), 0},
      {"one byte short", installed, -1},
  };
  for (const BlobRow& row : rows) {
    // Reset for each row so that a flag raised by one rejected blob cannot hide behind the next.
    s->renderer->requires_init = 0;
    s->params_changed = 0;
    // The sum is made in signed arithmetic because the delta can be -1, then converted to the
    // unsigned length the setter takes.
    const uint64_t length = static_cast<uint64_t>(static_cast<int64_t>(4 * row.blob.size()) + row.bytes_delta);
    EXPECT_EQ(vek_cpdp_advanced_headphone_virtualizer_tuning_set(s, row.blob.data(), length), 1) << row.name;
    EXPECT_EQ(s->tuning.room, before.room) << row.name;
    EXPECT_EQ(s->tuning.pca, before.pca) << row.name;
    EXPECT_EQ(s->tuning.speaker, before.speaker) << row.name;
    EXPECT_EQ(std::memcmp(memory, contents.data(), contents.size()), 0) << row.name;
    EXPECT_EQ(s->renderer->requires_init, 0u) << row.name;
    EXPECT_EQ(s->params_changed, 0u) << row.name;
  }
  // The network limit alone: the same blob with a 30-slot all-pass fits.
  const std::vector<uint32_t> fits = tuning_blob(44100, false, 30);
  // 2696 x 30 + 5120 = 86000 bytes stay within the network limit, which shows that the size, and
  // not another property of that blob, caused the rejection above.
  EXPECT_EQ(vek_cpdp_advanced_headphone_virtualizer_tuning_set(s, fits.data(), 4 * fits.size()), 0);
}

// This variant has no renderer. A blob that a 48 kHz core of variant 0 would accept is refused
// with 1 and leaves the changed flag alone, while null still selects the default tables and
// returns 0.
TEST(HeadphoneTuning, VariantTwoRejectsBlobsButRestoresDefaults) {
  Core core(make_info(48000, 1, 2));
  vek_cpdp_state* s = core.get();
  const std::vector<uint32_t> blob = tuning_blob(48000);
  EXPECT_EQ(vek_cpdp_advanced_headphone_virtualizer_tuning_set(s, blob.data(), 4 * blob.size()), 1);
  EXPECT_EQ(s->params_changed, 0u);
  EXPECT_EQ(vek_cpdp_advanced_headphone_virtualizer_tuning_set(s, nullptr, 0), 0);
  EXPECT_EQ(s->tuning.pca, VEK_CPDP_PVT_vek_cpdp_get_default_pca_tuning_coef(48000));
}

}  // namespace
