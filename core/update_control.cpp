// The parameter commit: requested settings become effective, in one step,
// while the caller holds the core mutex.
#include <algorithm>
#include <cstring>

#include "config_changes.h"
#include "fast_math.h"
#include "params.h"
#include "vek/vek_cpdp_band.h"

namespace {

void commit_output_config(vek_cpdp_state* s) {
  s->custom_flag_eff = s->custom_flag_req;
  // output_config_changed is raised for real differences only, and this function never clears it,
  // so a change stays visible until its consumer has handled it.
  if (s->output_mode_req != s->output_mode_eff) {
    s->output_mode_eff = s->output_mode_req;
    s->output_config_changed = 1;
  }
  if (s->custom_count_req != s->custom_count_eff) {
    s->custom_count_eff = s->custom_count_req;
    s->output_config_changed = 1;
  }
  // The requested mode is compared because the virtualizer's own update runs later in
  // update_control. An applied mode of 0 skips the test.
  if (s->sv_mode_applied != 0 && (s->output_mode_eff == 10 || s->output_mode_eff == 11) &&
      s->sv_mode_applied != s->virtualizer.sv_mode[VEK_REQ])
    s->output_config_changed = 1;
  if (s->custom_flag_eff != 0) {
    // The count uses the mode and channel count made effective just above, so those copies must
    // come first. The cap of 144 bounds the copy: 12 channels by 14 would give 168 entries, of
    // which 144 are copied.
    const uint32_t count = std::min(vek_cpdp_get_process_channels(s->output_mode_eff) * s->custom_count_eff, 144u);
    for (uint32_t i = 0; i < count; ++i) {
      // The comparison must precede the copy, which would otherwise erase the difference.
      if (s->custom_matrix_eff[i] != s->custom_matrix_req[i]) s->output_config_changed = 1;
      s->custom_matrix_eff[i] = s->custom_matrix_req[i];
    }
  }
}

void commit_process_optimizer(vek_cpdp_state* s) {
  vek_cpdp_process_optimizer_params& p = s->process_optimizer;
  // The enable is taken over before the dirty test, so a mere switch does not rebuild the gains.
  p.enable = p.requested_enable;
  if (p.dirty == 0) return;
  int32_t e_max = 0;
  // Starting from 0 means the common exponent is never negative, even when all channel shifts are.
  for (int32_t e : p.channel_shift) e_max = std::max(e_max, e);
  const uint32_t length = ((s->rate->samples_per_block / 4) + 16) & ~3u;
  const uint32_t partitions = s->rate->partition_count;
  for (uint32_t c = 0; c < 12; ++c) {
    float* g = p.band_gains[c];
    if (partitions == 0) {
      std::fill(g, g + length, 0.0f);
      continue;
    }
    // Channels are brought to one common exponent: with e_max = 5, a channel with shift 2 is
    // scaled by 2^-3 and one with shift 5 keeps its gains. The difference is capped at 60.
    const float factor = vek::core::exp2_int(-std::min(e_max - p.channel_shift[c], 60));
    uint32_t band = 0;
    float value = 0.0f;
    for (uint32_t q = 0; q < partitions; ++q) {
      value = p.partition_gains[c][q] * factor;
      // Partition ends are exclusive and must ascend within the gain row. Ends of 4 and 10 give
      // bands 0 to 3 the first gain and bands 4 to 9 the second.
      for (; band < s->rate->partition_ends[q]; ++band) g[band] = value;
    }
    // Bands past the last partition repeat its gain, so no stale values remain in the used length.
    for (; band < length; ++band) g[band] = value;
  }
  p.common_shift = static_cast<uint32_t>(e_max);
  p.dirty = 0;
}

}  // namespace

extern "C" void update_control(vek_cpdp_state* s) {
  if (s->params_changed == 0) return;
  const vek_cpdp_rate_config* rate = s->rate;
  // Steering is allowed when media intelligence processing is not disabled, or when external
  // weights are present.
  const int32_t steering = s->info.mi_process_disable == 0 ? 1 : (s->external_weights_absent == 0 ? 1 : 0);
  const int32_t binaural = s->info.mi_binaural_enable != 0 ? 1 : (s->external_weights_absent == 0 ? 1 : 0);

  commit_output_config(s);
  s->surround_decoder_enable_eff = s->surround_decoder_enable_req;
  s->centre_spreading_enable_eff = s->centre_spreading_enable_req;
  s->ltrt3d_enable_eff = s->ltrt3d_enable_req;
  s->ltrt3d_mode_eff = s->ltrt3d_mode_req;
  vek_cpdp_pvt_bass_extraction_update_control(&s->bass_extraction, rate->band_frequencies,
                                              static_cast<uint32_t>(rate->band_rate));
  s->surround_boost_eff = s->surround_boost_req;

  // The clear belongs to the on-to-off transition, which can only be seen before the effective
  // switch is overwritten on the next line.
  if (s->de_enable_eff != 0 && s->de_enable_req == 0) VEK_CPDP_PVT_de_clear(s->dialogue_enhancer);
  s->de_enable_eff = s->de_enable_req;
  s->de_amount_eff = s->de_amount_req;
  s->de_ducking_eff = s->de_ducking_req;

  if (s->rs_enable_eff != 0 && s->rs_enable_req == 0) VEK_CPDP_PVT_rs_clear_state(s->rs, rate->band_rate);
  s->rs_amount_eff = s->rs_amount_req;
  s->rs_enable_eff = s->rs_enable_req;
  VEK_CPDP_PVT_rs_set_amount(s->rs, static_cast<int32_t>(s->rs_amount_eff));

  vek_cpdp_pvt_mi_update_control(&s->mi, steering, binaural);
  if (s->info.processing_variant < 2) {
    vek_cpdp_pvt_virtualizer_update_control(&s->virtualizer, rate->partition_ends);
    // The rendering configurations raised so far are effective now.
    vek::core::note_committed_change(s->virtualizer.hp_config_changed, s->hp_config_committed);
    vek::core::note_committed_change(s->virtualizer.sv_config_changed, s->sv_config_committed);
  }

  if (s->info.processing_variant == 0) {
    VEK_CPDP_PVT_vek_pvt_graphic_equalizer_update_control(&s->graphic_eq);
    vek_cpdp_pvt_complex_equalizer_update_control(s->complex_eq, s->info.max_output_channels, rate->partition_count,
                                                  rate->partition_ends);
    VEK_CPDP_PVT_vek_pvt_bass_enhancer_update_control(&s->bass_enhancer);
    VEK_CPDP_PVT_vek_pvt_regulator_params_update_control(&s->regulator, &s->regulator_info);
    s->woofer_regulator_enable_eff = s->woofer_regulator_enable_req;
    s->woofer_channel_eff = s->woofer_channel_req;
    s->bass_mbdrc.enable = s->bass_mbdrc.requested_enable;
    vek_pvt_bass_mbdrc_update_control(&s->bass_mbdrc, rate->band_rate);
    VEK_CPDP_PVT_vek_pvt_audio_optimizer_update_control(s->audio_optimizer);
  }

  s->front_height_mode_eff = s->front_height_mode_req;
  s->rear_height_mode_eff = s->rear_height_mode_req;
  // This has to run before the leveler term below, which reads the effective input and output
  // targets.
  vek_cpdp_pvt_sysgains_update_control(&s->sysgains);

  vek_cpdp_qz_params& qz = s->leveler.qz;
  qz.leveler_compressor_enable[VEK_EFF] = qz.leveler_compressor_enable[VEK_REQ];
  const float in = s->sysgains.leveler_in_target[VEK_EFF];
  const float out = s->sysgains.leveler_out_target[VEK_EFF];
  // An input target above the output target, or an enabled compressor, selects the fixed value -1.
  // Otherwise the term grows with the gap: equal targets give 12 steps times the factor, and an
  // input 8 steps lower gives 20.
  s->leveler_target_term = (in > out || qz.leveler_compressor_enable[VEK_REQ] != 0)
                               ? -1.0f
                               : (out - in + 12 * vek::core::kNormLogPerStep) * -0.4452066f;

  if (s->info.virtual_bass_process_enable == 2) vek_cpdp_pvt_virtual_bass_update_control(s);
  if (s->info.virtual_bass_process_enable == 1) vek_cpdp_pvt_data_bass_update_control(s);

  qz.volume_modeler_enable[VEK_EFF] = qz.volume_modeler_enable[VEK_REQ];
  qz.leveler_enable[VEK_EFF] = qz.leveler_enable[VEK_REQ];
  qz.leveler_amount[VEK_EFF] = qz.leveler_amount[VEK_REQ];
  qz.ieq_enable[VEK_EFF] = qz.ieq_enable[VEK_REQ];
  qz.ieq_amount[VEK_EFF] = qz.ieq_amount[VEK_REQ];

  vek_cpdp_pvt_hearing_protection_update_control(&s->hearing);
  s->peak_eff = s->peak_req;

  // The preset is regenerated only when the targets changed. The local array requires a partition
  // count of at most 20.
  if (qz.ieq_bands_dirty != 0) {
    float targets[20];
    for (uint32_t p = 0; p < rate->partition_count; ++p)
      targets[p] = vek::core::steps_to_norm_log(qz.ieq_targets[p]);
    s->ieq_preset_record =
        VEK_CPDP_PVT_volume_and_ieq_preset_init_generate(targets, rate->partition_count, s->ieq_preset_memory);
    qz.ieq_bands_dirty = 0;
    qz.ieq_curve_changed = 1;
  }

  commit_process_optimizer(s);
  // Cleared last, still under the caller's mutex, so a setter cannot slip in between the copies
  // and this reset.
  s->params_changed = 0;
}
