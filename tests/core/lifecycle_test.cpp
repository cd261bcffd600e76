// Init, clear and shutdown of the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core_state.h"
#include "core_test_support.h"
#include "layout.h"
#include "params.h"

namespace {

using vek::test::Core;
using vek::test::make_info;


TEST(Lifecycle, VersionText) { EXPECT_STREQ(vek_cpdp_get_version(), "KELVA v1.6.1"); }

// Init works on its own copy of the record and brings out-of-range fields into range there.
// Channel counts are held to 2..12, so 0 and 1 are stored as 2 and 20 as 12. A variant above 2
// falls back to 0 instead of being clamped to 2, as the rows with 3 and 0xFFFFFFFF show.
TEST(Lifecycle, InitClampsAndNormalisesItsRecordCopy) {
  struct Row { uint32_t channels, variant, stored_channels, stored_variant; };
  const Row rows[] = {{0, 0, 2, 0}, {1, 1, 2, 1}, {20, 2, 12, 2}, {8, 3, 8, 0}, {12, 0xFFFFFFFFu, 12, 0}};
  for (const Row& r : rows) {
    Core core(make_info(48000, 1, r.variant, 0, true, r.channels));
    ASSERT_NE(core.get(), nullptr);
    EXPECT_EQ(core->info.max_output_channels, r.stored_channels);
    EXPECT_EQ(core->info.processing_variant, r.stored_variant);
    EXPECT_EQ(core->info.sample_rate, 48000u);
  }
}

// Some flags must be down after init, because the defaults are already committed (params_changed,
// ieq_bands_dirty and both dirty flags). Others must still be up (output_config_changed,
// ieq_curve_changed, reset_request, requires_init). Every supported pair of rate and flavour is
// checked, since the rate tables differ between them.
TEST(Lifecycle, InitCommitsTheDefaults) {
  for (const auto& pair : vek::test::supported_pairs()) {
    Core core(make_info(pair.rate, pair.flavour));
    ASSERT_NE(core.get(), nullptr);
    EXPECT_EQ(core->params_changed, 0u);
    EXPECT_EQ(core->output_mode_eff, 1u);
    EXPECT_EQ(core->output_config_changed, 1u);
    EXPECT_EQ(core->input_format, 0x22u);
    EXPECT_EQ(core->external_weights_absent, 1u);
    EXPECT_EQ(core->steering.w[6], -1.0f);
    EXPECT_EQ(core->bass_leveler_memory, 0xFFFFFFFFu);
    EXPECT_EQ(core->leveler.qz.ieq_curve_changed, 1u);
    EXPECT_EQ(core->leveler.qz.ieq_bands_dirty, 0u);
    EXPECT_EQ(core->leveler.qz.leveler_amount[VEK_EFF], 7u);
    EXPECT_EQ(core->leveler.qz.ieq_amount[VEK_EFF], 0.625f);
    EXPECT_EQ(core->leveler.reset_request, 1u);
    EXPECT_NE(core->ieq_preset_record, nullptr);
    EXPECT_EQ(core->sysgains.dirty, 0u);
    // The factor is 1/2080, so the expected value is about 0.0692. EXPECT_EQ on floats is exact,
    // so the expected side has to be the same float product and not a rounded decimal.
    EXPECT_EQ(core->sysgains.volmax_boost[VEK_EFF], 144 * 0.00048076923f);
    EXPECT_EQ(core->hearing.effective.window, 30u);
    EXPECT_EQ(core->hearing.effective.release, 2500u);
    EXPECT_EQ(core->peak_eff, 1.0f);
    EXPECT_EQ(core->virtualizer.sv_mode[VEK_EFF], 2u);
    EXPECT_EQ(core->virtualizer.hp_config[0][VEK_EFF], 103u);
    EXPECT_EQ(core->process_optimizer.dirty, 0u);
    EXPECT_EQ(core->rs->amount, 0.0f);
    // Equal leveler targets with the compressor off.
    EXPECT_EQ(core->leveler_target_term, (0.0f + 12 * 0.00048076923f) * -0.4452066f);
    // m is a quarter of the block length: 256 samples give 64, and then 80 gains per channel are
    // compared. The loop uses ASSERT so that one wrong table doesn't print hundreds of failures.
    const uint32_t m = core->rate->samples_per_block / 4;
    for (uint32_t c = 0; c < 12; ++c)
      for (uint32_t b = 0; b < m + 16; ++b) ASSERT_EQ(core->process_optimizer.band_gains[c][b], 1.0f);
    // The renderer's direct path holds the default headphone configuration.
    EXPECT_EQ(core->renderer->direct->custom_distances[0], 103.0f / 256.0f);
    // The shift is done on the integer before the division: 32568 >> 2 is 8142, and 8142 / 32768
    // is about 0.2485. Dividing first would give a different value if the low two bits were ever
    // set.
    EXPECT_EQ(core->renderer->direct->custom_distances[3], static_cast<float>(32568 >> 2) / 32768.0f);
    EXPECT_EQ(core->renderer->requires_init, 1u);
    EXPECT_EQ(core->visualizer->custom_count, 0xFFFFFFFFu);
  }
}

// Two opposite records are compared: variant 0 with virtual bass and the classifier, and variant 2
// with data bass and no classifier. Modules that a record excludes must be null pointers, which is
// what other code tests before it touches them. A core holds its end chain either directly or
// inside virt_chain, and the two pointers are checked as alternatives.
TEST(Lifecycle, VariantsAndSwitchesDecideWhichModulesExist) {
  Core full(make_info(48000, 1, 0, 2, true));
  EXPECT_NE(full->virt_chain, nullptr);
  EXPECT_EQ(full->end_chain, nullptr);
  EXPECT_NE(full->audio_optimizer, nullptr);
  EXPECT_NE(full->classifier, nullptr);
  EXPECT_NE(full->virtual_bass_module, nullptr);
  EXPECT_EQ(full->bass_latency, 4u);
  Core plain(make_info(48000, 1, 2, 1, false));
  EXPECT_EQ(plain->virt_chain, nullptr);
  EXPECT_NE(plain->end_chain, nullptr);
  EXPECT_EQ(plain->audio_optimizer, nullptr);
  EXPECT_EQ(plain->classifier, nullptr);
  EXPECT_EQ(plain->renderer, nullptr);
  EXPECT_EQ(plain->height, nullptr);
  EXPECT_EQ(plain->speaker_virtualizer, nullptr);
  EXPECT_EQ(plain->surround_compressor, nullptr);
  EXPECT_NE(plain->data_bass_module, nullptr);
  EXPECT_EQ(plain->bass_latency, 2u);
  // Binaural detection alone keeps the classifier.
  vek_cpdp_init_info binaural = make_info(96000, 0, 1, 0, false);
  // The classifier object serves two switches. With only the binaural one set it must still be
  // built, but with classifier_enable at 0, so the pointer alone doesn't tell whether
  // classification is on.
  binaural.mi_binaural_enable = 1;
  Core b(binaural);
  EXPECT_NE(b->classifier, nullptr);
  EXPECT_EQ(b->classifier->binaural_enable, 1u);
  EXPECT_EQ(b->classifier->classifier_enable, 0u);
  // Rows follow the 48, 96 and 192 kHz of rates, and columns are bass process 0, 1 and 2. Virtual
  // bass at 96 kHz is latency[1][2], which is 2.
  const uint32_t latency[3][3] = {{0, 2, 4}, {0, 1, 2}, {0, 1, 1}};  // by samples per block, bass process
  const uint64_t rates[3] = {48000, 96000, 192000};
  for (int r = 0; r < 3; ++r)
    for (uint32_t bass = 0; bass < 3; ++bass) {
      Core c(make_info(rates[r], 1, 1, bass));
      EXPECT_EQ(c->bass_latency, latency[r][bass]) << rates[r] << " bass " << bass;
      // The upper-band delay exists only with a bass process and above 48 kHz. Its length depends
      // on the process and not on the rate: 8 for data bass and 17 for virtual bass at both 96 and
      // 192 kHz.
      EXPECT_EQ(c->upper_delay.length, rates[r] == 48000 || bass == 0 ? 0u : (bass == 1 ? 8u : 17u));
    }
  EXPECT_EQ(full->tuning.room, VEK_CPDP_PVT_vek_cpdp_get_default_room_tuning_coef(48000));
  EXPECT_EQ(VEK_CPDP_PVT_vek_cpdp_get_default_room_tuning_coef(176400),
            VEK_CPDP_PVT_vek_cpdp_get_default_room_tuning_coef(44100));
  // A rate that no table knows, here 12345, gets the same coefficient as 96000, so the lookup
  // answers for unknown rates as well.
  EXPECT_EQ(VEK_CPDP_PVT_vek_cpdp_get_default_pca_tuning_coef(96000),
            VEK_CPDP_PVT_vek_cpdp_get_default_pca_tuning_coef(12345));
  EXPECT_NE(VEK_CPDP_PVT_vek_cpdp_get_default_pca_tuning_coef(32000),
            VEK_CPDP_PVT_vek_cpdp_get_default_pca_tuning_coef(48000));
}

// Writes a pattern over the signal histories that clear must forget.
void scribble_history(vek_cpdp_state* s) {
  // The history sizes depend on rate and flavour, so they come from the layout code instead of
  // being repeated here.
  const vek::core::AnalysisBytes a = vek::core::analysis_bytes(s->rate, s->info.flavour);
  std::memset(s->analysis.bank_memory, 0x5A, a.bank);
  // The ring lies directly behind the split memory, so one memset of both sizes covers the two.
  std::memset(s->analysis.split_memory, 0x5A, a.split + a.ring);
  s->analysis.ring_position = 2;
  for (int i = 0; i < 3; ++i) std::memset(s->upmixer->stages[i], 0x5A, VEK_NGCS_UPMIXER_STATE_BYTES);
  s->rs->tracked_level[3] = 0.5f;
  s->rs->raw_gain[7] = 0.25f;
  s->rs->amount_smoothed = 0.5f;
  std::fill_n(s->leveler_state->equalizer->spectrum, 20, 3.0f);
  std::fill_n(s->leveler_state->equalizer->gain, 20, 3.0f);
  // Init leaves both flags at 1. Zeroing them here means that clear has to bring back whatever the
  // settled copy holds for them.
  s->leveler.reset_request = 0;
  s->leveler.qz.ieq_curve_changed = 0;
  // Variant 2 builds neither this module nor the speaker virtualizer, hence the null tests.
  if (s->surround_compressor != nullptr) s->surround_compressor->partition_level[4] = 0.1f;
  if (s->speaker_virtualizer != nullptr) s->speaker_virtualizer->pair[2]->side_level[5] = 9.0f;
  // Index 11 is the last of 12 channels, so a clear that stops early is noticed. With a length of
  // 0 the loop does nothing, and the position below stays 0 because there is no slot to point at.
  for (uint32_t k = 0; k < s->upper_delay.length; ++k) s->upper_delay.vectors[k][11][0] = {1.0f, 2.0f};
  s->upper_delay.position = s->upper_delay.length > 0 ? 1 : 0;
  // When there is no direct end chain it is reached through virt_chain, so one of the two pointers
  // has to be set.
  vek_cpdp_end_chain_state* chain = s->end_chain != nullptr ? s->end_chain : s->virt_chain->end_chain;
  // The synthesis lines, the extra-latency synthesis's carried sample included.
  const uint32_t m = s->rate->samples_per_block / 4;
  // Each channel holds 9 * m values plus the one carried sample; with m at 64 that is 577.
  for (uint32_t c = 0; c < chain->channels; ++c) std::fill_n(chain->synthesis->channel_state[c], 9 * m + 1, 0.5f);
  chain->main_limiter_gain = -0.5f;
  chain->woofer_limiter_gain = -0.25f;
  for (qzlim_state* l : {chain->main_limiter, chain->woofer_limiter}) {
    l->previous_peak = 2.0f;
    l->previous_gain = 0.5f;
    l->history_index = 1;
    l->slow_gain = 0.7f;
    l->gain = 0.4f;
    l->smoothed_gain = 0.3f;
    // This is the very last sample of the delay line, so a clear that covers fewer channels or a
    // shorter window leaves it behind.
    l->delay[l->max_channels * l->window_length - 1] = 0.1f;
  }
  hearing_protection_state* hp = chain->hearing_protection;
  // The last slot is marked for the same reason: it shows whether the whole ring is reset.
  hp->ring[hp->slot_count - 1] = 0.5f;
  hp->ring_index = 3;
  hp->slot_accumulator = 0.2f;
  hp->block_counter = 4;
  hp->first_slot = 0;
  hp->rms = hp->previous_rms = 0.3f;
  hp->gain = hp->hold_gain = hp->desired_gain = 0.6f;
  hp->gain_step = hp->gain_target = hp->chosen_coefficient = 0.01f;
}

// Changes requested settings and commits them, as setters and prepare would.
void change_settings(vek_cpdp_state* s) {
  // Requests go into the requested fields only. The effective ones change in update_control below,
  // which is why each group's dirty flag is raised next to its request.
  s->de_enable_req = 1;
  s->de_amount_req = 9;
  // The amount counts in sixteenths: 16 becomes the 1.0 asserted at the end of this function.
  s->rs_amount_req = 16;
  s->output_mode_req = 3;
  s->sysgains.pregain[VEK_REQ] = -0.25f;
  s->sysgains.dirty = 1;
  s->virtualizer.start_band[VEK_REQ] = 5;
  s->virtualizer.dirty = 1;
  s->hearing.requested.enable = 1;
  s->hearing.dirty = 1;
  s->leveler.qz.leveler_enable[VEK_REQ] = 1;
  s->mi.ieq[VEK_REQ] = 1;
  s->params_changed = 1;
  update_control(s);
  // These asserts prove that the commit took place. A fatal failure leaves only this helper, and
  // the calling test carries on.
  ASSERT_EQ(s->de_enable_eff, 1u);
  ASSERT_EQ(s->rs->amount, 1.0f);
}

// The whole memory block is compared byte for byte: a copy is taken once the settings are
// committed, the histories are overwritten, and clear must lead back to exactly that copy. New
// state in the core is therefore covered by the comparison, but it tests clear only if
// scribble_history also writes to it.
TEST(Lifecycle, ClearKeepsEverySettingAndRestoresFreshHistories) {
  for (const auto& pair : vek::test::supported_pairs()) {
    for (uint32_t variant = 0; variant <= 2; ++variant) {
      for (uint32_t bass = 0; bass <= 2; ++bass) {
        // The classifier is off exactly when data bass is chosen, so both classifier states are
        // covered without another loop.
        const vek_cpdp_init_info info = make_info(pair.rate, pair.flavour, variant, bass, bass != 1);
        Core core(info);
        ASSERT_NE(core.get(), nullptr);
        change_settings(core.get());
        // This has to be a copy by value; a reference would follow the scribbling and the
        // comparison would prove nothing.
        const std::vector<uint8_t> settled = core.bytes();
        scribble_history(core.get());
        // Guards against an empty test: if the scribbling changed nothing, a clear that does
        // nothing would pass too.
        ASSERT_NE(core.bytes(), settled);
        vek_cpdp_clear(core.get());
        const std::vector<uint8_t>& now = core.bytes();
        size_t first = 0;
        while (first < now.size() && now[first] == settled[first]) ++first;
        // Scanning for the first difference gives its position, which a plain vector comparison
        // would not. The index is made signed before 3 is subtracted, so a difference at byte 0
        // prints as -3 and doesn't wrap around.
        EXPECT_EQ(first, now.size()) << vek::test::describe(info) << ": byte " << first << " of the block ("
                                     << static_cast<ptrdiff_t>(first) - 3 << " into the core) differs";
        // Equal bytes alone would also hold if the changes had never been made, so three of the
        // changed values are checked by number.
        EXPECT_EQ(core->de_amount_eff, 9u);
        EXPECT_EQ(core->output_mode_eff, 3u);
        EXPECT_EQ(core->sysgains.pregain[VEK_EFF], -0.25f);
      }
    }
  }
}

TEST(Lifecycle, ShutdownReturnsTheMutexDestruction) {
  Core core(make_info(44100, 0));
  EXPECT_EQ(VEK_CPDP_PVT_cmtx_trylock(&core->mutex), 0);
  EXPECT_EQ(VEK_CPDP_PVT_cmtx_trylock(&core->mutex), 2);  // normal mutex: busy, not recursive
  // The mutex is released before the core goes out of scope, because destroying a locked pthread
  // mutex is undefined.
  EXPECT_EQ(VEK_CPDP_PVT_cmtx_unlock(&core->mutex), 0);
  // A null core gives an error code here, while clear has no result and only has to return.
  EXPECT_EQ(vek_cpdp_shutdown(nullptr), EINVAL);
  vek_cpdp_clear(nullptr);
}

// The second argument of init selects the kind of mutex: 2 makes it recursive and 0 normal. The
// same thread can take the recursive one twice and must then unlock it twice before it is
// destroyed. On the normal one the second attempt returns 2, which is the wrapper's own busy code
// and not the errno value.
TEST(Lifecycle, MutexWrappersReportTheirResults) {
  pthread_mutex_t m;
  ASSERT_EQ(VEK_CPDP_PVT_cmtx_init(&m, 2), 0);
  EXPECT_EQ(VEK_CPDP_PVT_cmtx_lock(&m), 0);
  EXPECT_EQ(VEK_CPDP_PVT_cmtx_trylock(&m), 0);  // recursive
  EXPECT_EQ(VEK_CPDP_PVT_cmtx_unlock(&m), 0);
  EXPECT_EQ(VEK_CPDP_PVT_cmtx_unlock(&m), 0);
  EXPECT_EQ(VEK_CPDP_PVT_cmtx_destroy(&m), 0);
  ASSERT_EQ(VEK_CPDP_PVT_cmtx_init(&m, 0), 0);
  EXPECT_EQ(VEK_CPDP_PVT_cmtx_lock(&m), 0);
  EXPECT_EQ(VEK_CPDP_PVT_cmtx_trylock(&m), 2);
  EXPECT_EQ(VEK_CPDP_PVT_cmtx_unlock(&m), 0);
  EXPECT_EQ(VEK_CPDP_PVT_cmtx_destroy(&m), 0);
}

// These queries don't apply the fallback that init does. Variant 3 reports nothing as supported,
// although a core initialised with 3 runs as variant 0 with everything present. Callers who want
// the answer for a real core have to pass the stored variant.
TEST(Lifecycle, CapabilityQueriesReadTheVariantAsGiven) {
  const uint32_t variants[] = {0, 1, 2, 3};
  const uint32_t device[] = {1, 0, 0, 0}, virt[] = {1, 1, 0, 0}, optimizer[] = {1, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(vek_cpdp_pvt_device_processing_supported(variants[i]), device[i]);
    EXPECT_EQ(vek_cpdp_pvt_virtualization_supported(variants[i]), virt[i]);
    // The surround compressor exists in the same variants as virtualization, so the virt row
    // serves for both.
    EXPECT_EQ(vek_cpdp_pvt_surround_compressor_supported(variants[i]), virt[i]);
    EXPECT_EQ(vek_cpdp_pvt_audio_optimizer_supported(variants[i]), optimizer[i]);
  }
}

}  // namespace
