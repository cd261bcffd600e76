// Public setters of the dialogue enhancer, rs, upmixers, peak limiter, height
// filters, leveler and IEQ, system gains, hearing protection, steering
// switches and virtualizers: each maps its argument to the stored form and
// runs the common setter protocol.
#include <algorithm>
#include <cmath>

#include "config_changes.h"
#include "fast_math.h"
#include "params.h"
#include "setter.h"

using vek::core::set_requested;

namespace {

// Signed clamp of an argument whose stored slot is unsigned.
uint32_t clamp_u32(int32_t v, int32_t lo, int32_t hi) { return static_cast<uint32_t>(std::clamp(v, lo, hi)); }

// A 1/16 dB value clamped and converted to norm_log (a product, not a quotient).
float norm_log(int32_t v, int32_t lo, int32_t hi) {
  // The clamp works on whole 1/16 dB steps before the conversion, so the bounds the setters pass
  // read directly as decibels: -2080 is -130 dB and 480 is 30 dB. A request of 600 against an
  // upper bound of 480 is stored as 30 dB.
  return vek::core::steps_to_norm_log(std::clamp(v, lo, hi));
}

// Negative values count as on. Folding every nonzero value to 1 also means that two spellings of
// "on" compare equal when a request is checked against the stored word.
uint32_t switch_of(int32_t v) { return v != 0 ? 1u : 0u; }

// Any integer is stored as given; the slot keeps its bits.
uint32_t as_given(int32_t v) { return static_cast<uint32_t>(v); }

// Anything outside the pair falls to 2 rather than to the nearer value, so 0 is stored as 2, not
// 1.
uint32_t mode_1_or_2(int32_t v) { return v == 1 || v == 2 ? static_cast<uint32_t>(v) : 2u; }

// An out-of-range value selects 0 instead of saturating: 3 becomes 0, not 2.
uint32_t height_mode(uint32_t v) { return v <= 2 ? v : 0u; }

// A Q15 fraction of R that puts R x word / 32768 on the nearer bound.
uint32_t fraction_for(float bound, float r) {
  // With r = 100 and a bound of 4 this is 4 / 100 x 32768 = 1310.72, stored as 1311.
  const float q = std::nearbyint(bound / r * 32768.0f);  // ties to even
  // At r = 4 and a bound of 4 the quotient is exactly 32768, one more than a Q15 word holds, so it
  // is cut to 32767 and the product ends just under the bound.
  return static_cast<uint32_t>(static_cast<int32_t>(std::clamp(q, -32768.0f, 32767.0f)));
}

// The eight stored words of a rendering configuration (NULL: the defaults).
void map_rendering_config(const int32_t* config, uint32_t out[8]) {
  // The defaults pass through the same limits as a caller's values. A non-null pointer must give
  // eight readable integers.
  const int32_t* c = config != nullptr ? config : vek::core::kDefaultRenderingConfig;
  // R is limited first because the three fractions below are checked against the clamped R, not
  // against the one that was passed.
  const int32_t r = std::clamp(c[0], 4, 160);
  const float rf = static_cast<float>(r);
  out[0] = static_cast<uint32_t>(r);
  for (int k = 3; k >= 1; --k) {
    const int32_t w = std::clamp(c[k], 820, 32767);
    const float x = static_cast<float>(w) * 0.000030517578125f * rf;
    // The product of fraction and R decides, not the fraction alone. With R = 100, a word of 16384
    // gives 50 and is kept, while 820 gives about 2.5 and is replaced by 1311. With R = 160 the
    // same 820 gives just over 4 and stays.
    out[k] = x < 4.0f ? fraction_for(4.0f, rf) : x > 160.0f ? fraction_for(160.0f, rf) : static_cast<uint32_t>(w);
  }
  out[4] = switch_of(c[4]);
  // The cast comes before the limit, so a negative word turns into a huge unsigned one and is
  // stored as 3, not 0.
  for (int k = 5; k < 8; ++k) out[k] = std::min(static_cast<uint32_t>(c[k]), 3u);
}

// Stores all eight words when any differs and raises the configuration's
// changed word, which the block pipeline consumes once the configuration is
// effective.
int32_t set_rendering_config(vek_cpdp_state* s, uint32_t (&stored)[8][2], uint32_t& config_changed,
                             const int32_t* config) {
  uint32_t words[8];
  // The mapping happens before the mutex is taken, so the caller's array is read outside the lock
  // and must not change until the call returns.
  map_rendering_config(config, words);
  return vek::core::under_core_mutex(s, [&] {
    bool same = true;
    // The comparison uses mapped words and the requested column. Two different inputs that map to
    // the same words are therefore no change, and a second call before the commit is measured
    // against the last request, not the effective setting.
    for (int k = 0; k < 8; ++k) same = same && stored[k][VEK_REQ] == words[k];
    if (same) return;
    // All eight words are replaced under one lock, so a commit cannot pick up a mixture of two
    // configurations.
    for (int k = 0; k < 8; ++k) stored[k][VEK_REQ] = words[k];
    vek::core::raise_config_change(config_changed);
    s->virtualizer.dirty = 1;
    // Without this, update_control returns at its first test and the new words stay mere requests.
    s->params_changed = 1;
  });
}

}  // namespace

extern "C" {

// The value is not folded to 0 or 1: 5 is stored as 5. The commit and the upmix choice only test
// it against zero, so any nonzero value enables.
int32_t vek_cpdp_de_enable_set(vek_cpdp_state* s, int32_t v) { return set_requested(s, s->de_enable_req, as_given(v)); }
int32_t vek_cpdp_de_amount_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->de_amount_req, clamp_u32(v, 0, 16));
}
int32_t vek_cpdp_de_ducking_set(vek_cpdp_state* s, int32_t v) {
  // The two factors multiply to 1/16, so the range 0 to 16 becomes 0.0 to 1.0; 8 is stored as 0.5.
  return set_requested(s, s->de_ducking_req, static_cast<float>(std::clamp(v, 0, 16)) * 0.000030517578125f * 2048.0f);
}

int32_t vek_cpdp_rs_enable_set(vek_cpdp_state* s, int32_t v) { return set_requested(s, s->rs_enable_req, as_given(v)); }
int32_t vek_cpdp_rs_amount_set(vek_cpdp_state* s, int32_t v) {
  // Kept as an integer; update_control hands it to the rs module again at every commit, changed or
  // not.
  return set_requested(s, s->rs_amount_req, clamp_u32(v, 0, 16));
}

int32_t vek_cpdp_peak_limiter_peak_set(vek_cpdp_state* s, int32_t v) {
  // The unit is 1/256, so 256 is stored as 1.0. The lower bound of 1 keeps the stored peak above
  // zero.
  return set_requested(s, s->peak_req, static_cast<float>(std::clamp(v, 1, 256)) * 0.00390625f);
}

int32_t vek_cpdp_surround_boost_set(vek_cpdp_state* s, int32_t v) {
  // The range is 0 to 6 dB; a negative request means no boost.
  return set_requested(s, s->surround_boost_req, norm_log(v, 0, 96));
}

int32_t vek_cpdp_surround_decoder_enable_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->surround_decoder_enable_req, switch_of(v));
}
int32_t vek_cpdp_surround_decoder_center_spreading_enable_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->centre_spreading_enable_req, switch_of(v));
}
int32_t vek_cpdp_ltrt3d_decoder_enable_set(vek_cpdp_state* s, int32_t v) {
  // While this switch is effective it takes precedence: choose_upmix then never reaches the
  // surround decoder's plans, even for input the Lt/Rt decoder cannot use.
  return set_requested(s, s->ltrt3d_enable_req, switch_of(v));
}
// Unlike the height filter modes, a bad value keeps the previous mode. Mode 0 is accepted, but
// choose_upmix has a plan only for 1 (5.1.2) and 2 (7.1.4).
int32_t vek_cpdp_ltrt3d_decoder_mode_set(vek_cpdp_state* s, uint32_t v) {
  if (v > 2) return 0;  // not a mode: ignored without locking
  return set_requested(s, s->ltrt3d_mode_req, v);
}

int32_t vek_cpdp_height_filter_mode_set(vek_cpdp_state* s, uint32_t v) {
  return set_requested(s, s->front_height_mode_req, height_mode(v));
}
int32_t vek_cpdp_rear_height_filter_mode_set(vek_cpdp_state* s, uint32_t v) {
  return set_requested(s, s->rear_height_mode_req, height_mode(v));
}

int32_t vek_cpdp_volume_modeler_enable_set(vek_cpdp_state* s, int32_t v) {
  // The leveler and IEQ switches pass no group flag, since update_control copies them at each
  // commit without testing one.
  return set_requested(s, s->leveler.qz.volume_modeler_enable[VEK_REQ], switch_of(v));
}
int32_t vek_cpdp_ieq_enable_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->leveler.qz.ieq_enable[VEK_REQ], switch_of(v));
}
int32_t vek_cpdp_volume_leveler_enable_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->leveler.qz.leveler_enable[VEK_REQ], switch_of(v));
}
int32_t vek_cpdp_volume_leveler_amount_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->leveler.qz.leveler_amount[VEK_REQ], clamp_u32(v, 0, 10));
}
int32_t vek_cpdp_volume_leveler_compressor_enable_set(vek_cpdp_state* s, int32_t v) {
  // Besides switching the compressor, a nonzero value makes the next commit set
  // leveler_target_term to -1, whatever the two targets are.
  return set_requested(s, s->leveler.qz.leveler_compressor_enable[VEK_REQ], switch_of(v));
}
int32_t vek_cpdp_ieq_amount_set(vek_cpdp_state* s, int32_t v) {
  // Stored in sixteenths, so 16 becomes 1.0 and 4 becomes 0.25.
  return set_requested(s, s->leveler.qz.ieq_amount[VEK_REQ], static_cast<float>(std::clamp(v, 0, 16)) * 0.0625f);
}

int32_t vek_cpdp_ieq_bands_set(vek_cpdp_state* s, uint32_t count, const uint32_t* frequencies,
                               const int32_t* targets) {
  vek_cpdp_qz_params& qz = s->leveler.qz;
  const vek_cpdp_rate_config* rate = s->rate;
  // A list without targets is as unusable as one without frequencies.
  const uint32_t* freqs = targets != nullptr ? frequencies : nullptr;
  // The interpolator and ieq_targets have no separate requested and effective copies. They are
  // changed in place, so the whole operation has to hold the mutex that update_control also runs
  // under.
  return vek::core::under_core_mutex(s, [&] {
    const uint32_t result = VEK_CPDP_PVT_vek_interp_configure(&qz.interp, rate->partition_frequencies,
                                                              rate->partition_count, freqs, count, 20, 20000, 20);
    // A result of 2 short-circuits the interpolation, so targets is not read and the previous
    // curve stays. The dirty flag is raised only when the interpolation returns nonzero.
    if (result != 2 && vek::core::interp_int(&qz.interp, qz.ieq_targets, targets, -480, 480, false) != 0)
      qz.ieq_bands_dirty = 1;
    // This tests the flag rather than this call's outcome, so a change still pending from an
    // earlier call also asks for a commit.
    if (qz.ieq_bands_dirty != 0) s->params_changed = 1;
  });
}

int32_t vek_cpdp_pregain_set(vek_cpdp_state* s, int32_t v) {
  // The last argument is the dirty word shared by the whole system gain group, so that a change to
  // one gain can mark the group. The range is -130 to 30 dB.
  return set_requested(s, s->sysgains.pregain[VEK_REQ], norm_log(v, -2080, 480), &s->sysgains.dirty);
}
int32_t vek_cpdp_postgain_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->sysgains.postgain[VEK_REQ], norm_log(v, -2080, 480), &s->sysgains.dirty);
}
int32_t vek_cpdp_system_gain_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->sysgains.system_gain[VEK_REQ], norm_log(v, -2080, 480), &s->sysgains.dirty);
}
int32_t vek_cpdp_calibration_boost_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->sysgains.calibration_boost[VEK_REQ], norm_log(v, 0, 192), &s->sysgains.dirty);
}
int32_t vek_cpdp_volmax_boost_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->sysgains.volmax_boost[VEK_REQ], norm_log(v, 0, 192), &s->sysgains.dirty);
}
int32_t vek_cpdp_volume_modeler_calibration_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->sysgains.vm_calibration[VEK_REQ], norm_log(v, -320, 320), &s->sysgains.dirty);
}
int32_t vek_cpdp_volume_leveler_out_target_set(vek_cpdp_state* s, int32_t v) {
  // Both leveler targets lie in -40 to 0 dB. The commit derives leveler_target_term from the pair,
  // so changing either one changes that term.
  return set_requested(s, s->sysgains.leveler_out_target[VEK_REQ], norm_log(v, -640, 0), &s->sysgains.dirty);
}
int32_t vek_cpdp_volume_leveler_in_target_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->sysgains.leveler_in_target[VEK_REQ], norm_log(v, -640, 0), &s->sysgains.dirty);
}

int32_t vek_cpdp_hearing_protection_enable_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->hearing.requested.enable, switch_of(v), &s->hearing.dirty);
}
int32_t vek_cpdp_hearing_protection_rms_averaging_time_win_len_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->hearing.requested.window, clamp_u32(v, 1, 30), &s->hearing.dirty);
}
int32_t vek_cpdp_hearing_protection_rms_attenuation_target_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->hearing.requested.target, norm_log(v, -1280, 0), &s->hearing.dirty);
}
int32_t vek_cpdp_hearing_protection_attenuation_attack_time_set(vek_cpdp_state* s, int32_t v) {
  // Attack and release share the limits 200 to 6000, so a request of 0 gives the shortest time,
  // not an instant change.
  return set_requested(s, s->hearing.requested.attack, clamp_u32(v, 200, 6000), &s->hearing.dirty);
}
int32_t vek_cpdp_hearing_protection_attenuation_release_time_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->hearing.requested.release, clamp_u32(v, 200, 6000), &s->hearing.dirty);
}

int32_t vek_cpdp_mi2ieq_steering_enable_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->mi.ieq[VEK_REQ], as_given(v));
}
int32_t vek_cpdp_mi2qz_leveler_steering_enable_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->mi.leveler[VEK_REQ], as_given(v));
}
int32_t vek_cpdp_mi2dialog_enhancer_steering_enable_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->mi.dialogue_enhancer[VEK_REQ], as_given(v));
}
int32_t vek_cpdp_mi2surround_compressor_steering_enable_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->mi.surround_compressor[VEK_REQ], as_given(v));
}
int32_t vek_cpdp_mi2adaptive_virtualizer_steering_enable_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->mi.adaptive_virtualizer[VEK_REQ], as_given(v));
}
int32_t vek_cpdp_mi2virtualizer_binaural_steering_enable_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->mi.binaural[VEK_REQ], as_given(v));
}

int32_t vek_cpdp_virtualizer_front_speaker_angle_set(vek_cpdp_state* s, uint32_t v) {
  // The argument is unsigned, so only an upper limit is needed; a negative number from a signed
  // caller wraps and is stored as 30.
  return set_requested(s, s->virtualizer.front_angle[VEK_REQ], std::min(v, 30u), &s->virtualizer.dirty);
}
int32_t vek_cpdp_virtualizer_surround_speaker_angle_set(vek_cpdp_state* s, uint32_t v) {
  return set_requested(s, s->virtualizer.surround_angle[VEK_REQ], std::min(v, 30u), &s->virtualizer.dirty);
}
int32_t vek_cpdp_virtualizer_rear_surround_speaker_angle_set(vek_cpdp_state* s, uint32_t v) {
  return set_requested(s, s->virtualizer.rear_surround_angle[VEK_REQ], std::min(v, 30u), &s->virtualizer.dirty);
}
int32_t vek_cpdp_virtualizer_height_speaker_angle_set(vek_cpdp_state* s, uint32_t v) {
  return set_requested(s, s->virtualizer.height_angle[VEK_REQ], std::min(v, 30u), &s->virtualizer.dirty);
}
int32_t vek_cpdp_virtualizer_rear_height_speaker_angle_set(vek_cpdp_state* s, uint32_t v) {
  return set_requested(s, s->virtualizer.rear_height_angle[VEK_REQ], std::min(v, 30u), &s->virtualizer.dirty);
}
int32_t vek_cpdp_virtualizer_start_band_set(vek_cpdp_state* s, uint32_t v) {
  // The highest band depends on the sample rate: a request of 25 is stored as 18 at 32000 Hz and
  // as 19 at other rates.
  const uint32_t last = s->info.sample_rate == 32000 ? 18u : 19u;
  return set_requested(s, s->virtualizer.start_band[VEK_REQ], std::min(v, last), &s->virtualizer.dirty);
}
int32_t vek_cpdp_advanced_speaker_virtualizer_start_bin_set(vek_cpdp_state* s, uint32_t v) {
  return set_requested(s, s->virtualizer.start_bin[VEK_REQ], std::min(v, 76u), &s->virtualizer.dirty);
}
int32_t vek_cpdp_headphone_virtualizer_steerer_source_distance_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->virtualizer.source_distance[VEK_REQ], clamp_u32(v, 4, 64), &s->virtualizer.dirty);
}
int32_t vek_cpdp_headphone_virtualizer_mode_set(vek_cpdp_state* s, int32_t v) {
  return set_requested(s, s->virtualizer.hp_mode[VEK_REQ], mode_1_or_2(v), &s->virtualizer.dirty);
}
int32_t vek_cpdp_speaker_virtualizer_mode_set(vek_cpdp_state* s, int32_t v) {
  // This mode has a second reader: in output modes 10 and 11, commit_output_config compares it
  // with the applied mode and raises output_config_changed when they differ.
  return set_requested(s, s->virtualizer.sv_mode[VEK_REQ], mode_1_or_2(v), &s->virtualizer.dirty);
}

int32_t vek_cpdp_advanced_headphone_virtualizer_rendering_config_set(vek_cpdp_state* s, const int32_t* config) {
  // The headphone and speaker configurations have separate changed words, so raising one does not
  // mark the other, though both share the virtualizer's dirty flag.
  return set_rendering_config(s, s->virtualizer.hp_config, s->virtualizer.hp_config_changed, config);
}
int32_t vek_cpdp_advanced_speaker_virtualizer_rendering_config_set(vek_cpdp_state* s, const int32_t* config) {
  return set_rendering_config(s, s->virtualizer.sv_config, s->virtualizer.sv_config_changed, config);
}

}  // extern "C"
