// Version, memory queries, init, clear, shutdown, capability queries and the
// mutex wrappers of the processing core.
#include <cerrno>
#include <cstring>

#include "analysis_bank.h"
#include "layout.h"
#include "params.h"
#include "vek/zyl_dsp.h"

using vek::core::Carver;
using vek::core::Config;
using vek::core::Regions;

namespace {

// Speaker angles of the two tables of the speaker virtualizer, in degrees.
const uint32_t kSpeakerAngles[2][vek::core::kSpeakerAngles] = {
    {10, 11, 12, 13, 14, 15, 17, 18, 20, 22, 25, 27, 30},
    {10, 14, 19, 24, 28, 33, 38, 42, 52, 61, 71, 80, 90}};
// Each pair is the first and last entry of the matching row of kSpeakerAngles, so a change to an
// end of a row has to be made here too.
const uint32_t kSpeakerAngleRange[2][2] = {{10, 30}, {10, 90}};

// Lays the speaker virtualizer out: crosstalk stage, five pair states, the
// coefficient sets of both angle tables and the per-angle working records
// (set k of the first table with the partition smoothing table).
void init_speaker_virtualizer(vek_cpdp_state* s, const Regions& r) {
  vek::core::SpeakerVirtualizer* v = r.speaker_virtualizer;
  std::memset(v, 0, sizeof *v);
  const vek_cpdp_rate_config* rate = s->rate;
  const uint32_t band_rate = static_cast<uint32_t>(rate->band_rate);
  // Every pair state is built in its own carved region, and its group keeps the same pointer in
  // integer form as the handle. Of the 14 set regions per group, 0 to 12 match the 13 table angles
  // and the last one, 13, holds the interpolated set.
  for (int g = 0; g < 5; ++g) {
    v->pair[g] = VEK_CPDP_PVT_sv_init(20, r.sv_pair[g]);
    v->group[g].handle = reinterpret_cast<uintptr_t>(v->pair[g]);
    for (int i = 0; i < 13; ++i) v->group[g].set_memory[i] = r.sv_group_sets[g][i];
    v->group[g].interpolated_memory = r.sv_group_sets[g][13];
  }
  for (int t = 0; t < 2; ++t) {
    for (uint32_t k = 0; k < vek::core::kSpeakerAngles; ++k) {
      v->angles[t][k] = kSpeakerAngles[t][k];
      // The generator gets the table angle negated, next to a fixed -10. The last entry of the
      // first table thus gives {-30, -10}, and the last of the second {-90, -10}.
      const int32_t angles[2] = {-static_cast<int32_t>(kSpeakerAngles[t][k]), -10};
      v->sets[t][k] = VEK_CPDP_PVT_sv_coefs_gen(VEK_CPDP_HYBRID_BANDS, 20,
                                                VEK_CPDP_PVT_A_VEK_CPDP_HCQMF_NORMALIZED_FREQUENCIES,
                                                rate->band_frequencies, rate->partition_ends, band_rate, angles, 0,
                                                rate->speaker_virtualizer, r.sv_sets[t][k]);
    }
    v->angle_range[t][0] = kSpeakerAngleRange[t][0];
    v->angle_range[t][1] = kSpeakerAngleRange[t][1];
    // 10 degrees is the lower end of both ranges, so the starting angle is valid for either table.
    v->current_angle[t] = 10;
  }
  for (uint32_t k = 0; k < vek::core::kSpeakerAngles; ++k) {
    sv_coefs* w = VEK_CPDP_PVT_sv_coefs_init(VEK_CPDP_HYBRID_BANDS, 20, r.sv_working[k]);
    // The working record owns a copy and does not point into the set, so changing it leaves the
    // table's coefficients intact. If the generator returned null, the record simply stays as
    // sv_coefs_init left it.
    const sv_coefs* from = v->sets[0][k];
    if (from != nullptr) {
      std::memcpy(w->coef_xx, from->coef_xx, VEK_CPDP_HYBRID_BANDS * sizeof(zyl_cplx));
      std::memcpy(w->coef_xy, from->coef_xy, VEK_CPDP_HYBRID_BANDS * sizeof(zyl_cplx));
      // The two cutoffs belong to the copied spectra and have to travel with them.
      w->cutoff_band = from->cutoff_band;
      w->cutoff_partition = from->cutoff_partition;
    }
    v->working[k] = w;
  }
  v->crosstalk = VEK_CPDP_PVT_asv_init(20, band_rate, 10, r.crosstalk);
  s->speaker_virtualizer = v;
}

// Silences the delay line of the upper bands without touching its length or its vector pointers,
// so both must be set before the first call. Init and clear share it.
void zero_upper_delay(vek_cpdp_state* s) {
  // The lowest 64 filter-bank bands are carried by the 77 hybrid bands, so each vector holds only
  // the rest: 1024 samples per block would give 256 - 64 = 192. The subtraction is unsigned, so
  // the block must have at least 256 samples.
  const uint32_t bands = s->rate->samples_per_block / 4 - 64;
  for (uint32_t k = 0; k < s->upper_delay.length; ++k)
    for (zyl_cplx* vec : s->upper_delay.vectors[k]) zyl_CLzeroCLU_flex(vec, bands);
  s->upper_delay.position = 0;
}

// Settings held directly in the state, the per-call side inputs and the
// pipeline words, at their defaults.
void init_state_defaults(vek_cpdp_state* s) {
  // Requested and effective values start out equal, so no setting begins with a difference between
  // what was asked for and what is in force.
  s->output_mode_req = s->output_mode_eff = 1;
  s->custom_count_req = s->custom_count_eff = 0;
  s->custom_flag_req = s->custom_flag_eff = 0;
  std::memset(s->custom_matrix_req, 0, sizeof s->custom_matrix_req);
  std::memset(s->custom_matrix_eff, 0, sizeof s->custom_matrix_eff);
  s->output_config_changed = 1;
  s->surround_decoder_enable_eff = s->surround_decoder_enable_req = 1;
  s->centre_spreading_enable_eff = s->centre_spreading_enable_req = 0;
  s->ltrt3d_enable_eff = s->ltrt3d_enable_req = 0;
  s->ltrt3d_mode_eff = s->ltrt3d_mode_req = 2;
  s->de_enable_eff = s->de_enable_req = 0;
  s->de_amount_eff = s->de_amount_req = 0;
  s->de_ducking_eff = s->de_ducking_req = 0.0f;
  s->rs_enable_eff = s->rs_enable_req = 0;
  s->rs_amount_eff = s->rs_amount_req = 0;
  s->surround_boost_eff = s->surround_boost_req = 0.0f;
  s->leveler_target_term = 0.0f;
  s->peak_eff = s->peak_req = 1.0f;
  s->front_height_mode_req = s->front_height_mode_eff = 0;
  s->rear_height_mode_req = s->rear_height_mode_eff = 0;
  s->woofer_channel_eff = s->woofer_channel_req = 3;
  s->woofer_regulator_enable_req = s->woofer_regulator_enable_eff = 0;
  s->sv_mode_applied = 0;
  s->input_format = 0x22;
  s->input_channels = 2;
  s->input.channels = 2;
  s->band_input = nullptr;
  s->external_weights_absent = 1;
  const float weights[7] = {1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f};
  std::memcpy(s->steering.w, weights, sizeof weights);
  const float downmix[4] = {0.3535f, 0.5f, 0.25f, 0.0f};
  std::memcpy(s->downmix_coefs, downmix, sizeof downmix);
  // The tuning choice reads the sample rate from s->info, which therefore has to be filled before
  // this function runs.
  s->tuning.room = VEK_CPDP_PVT_vek_cpdp_get_default_room_tuning_coef(s->info.sample_rate);
  s->tuning.pca = VEK_CPDP_PVT_vek_cpdp_get_default_pca_tuning_coef(s->info.sample_rate);
  s->tuning.speaker = nullptr;
  s->loaded_tuning = nullptr;
  s->mixer[0] = s->mixer[1] = nullptr;
  s->mixer_mask = 0;
  s->upmix_mode = nullptr;
  s->last_headphone_renderer = 0;
  s->leveler_gain = 0.0f;
  // The classifier is optional and must already be built when this runs. The info word says
  // "disable" while the call expects "enable", hence the inversion: 0 becomes 1, any other value
  // becomes 0.
  if (s->classifier != nullptr)
    VEK_CPDP_PVT_mi_vek_set_enable(s->classifier, s->info.mi_process_disable == 0 ? 1u : 0u,
                                   s->info.mi_binaural_enable != 0 ? 1u : 0u);
}

// Needs s->rate and s->info in place. Modules that work on partitions get the partition
// frequencies and their count from the rate record; the two that depend on timing get the band
// rate.
void init_parameter_records(vek_cpdp_state* s, const Regions& r) {
  const vek_cpdp_rate_config* rate = s->rate;
  vek_cpdp_pvt_virtualizer_param_init(&s->virtualizer);
  vek_cpdp_pvt_sysgains_init(&s->sysgains);
  vek_cpdp_pvt_mi_param_init(&s->mi);
  vek_cpdp_pvt_qz_params_init(&s->leveler.qz, rate->partition_frequencies, rate->partition_count);
  vek_cpdp_pvt_bass_extraction_param_init(&s->bass_extraction);
  vek_pvt_bass_mbdrc_param_init(&s->bass_mbdrc);
  VEK_CPDP_PVT_vek_pvt_bass_enhancer_param_init(&s->bass_enhancer, rate->partition_frequencies,
                                                rate->partition_count);
  vek_cpdp_pvt_data_bass_params_init(&s->data_bass, rate->band_rate);
  vek_cpdp_pvt_virtual_bass_params_init(&s->virtual_bass, rate->band_rate);
  VEK_CPDP_PVT_vek_pvt_regulator_params_init(&s->regulator, rate->partition_frequencies, rate->partition_count);
  // The record is cleared once, before both of its entries (0 and 1) are initialised; clearing it
  // later would wipe them.
  std::memset(&s->regulator_info, 0, sizeof s->regulator_info);
  VEK_CPDP_PVT_vek_pvt_regulator_tuning_info_init(&s->regulator_info, 0);
  VEK_CPDP_PVT_vek_pvt_regulator_tuning_info_init(&s->regulator_info, 1);
  // A null pointer is how the other variants say that they have no audio optimizer; the public
  // setters test for it and do nothing then.
  s->audio_optimizer = s->info.processing_variant == 0
                           ? VEK_CPDP_PVT_vek_pvt_audio_optimizer_param_init(rate->partition_frequencies,
                                                                             rate->partition_count,
                                                                             s->info.max_output_channels,
                                                                             r.audio_optimizer)
                           : nullptr;
  VEK_CPDP_PVT_vek_pvt_graphic_equalizer_param_init(&s->graphic_eq, rate->partition_frequencies,
                                                    rate->partition_count);
  s->complex_eq = vek_cpdp_pvt_complex_equalizer_param_init(s->info.max_output_channels, r.complex_eq);
  s->visualizer = VEK_CPDP_PVT_visualizer_init(r.visualizer, static_cast<uint32_t>(rate->band_rate));
  vek_cpdp_pvt_hearing_protection_param_init(&s->hearing);
}

}  // namespace

extern "C" {

const char* vek_cpdp_get_version(void) { return "KELVA v1.6.1"; }

// Runs the same carving as vek_cpdp_init, but from a null base, so it only counts. Because both
// share carve_persistent, a new region added there changes the size and the layout together. A
// null or rejected info gives 0.
uint64_t vek_cpdp_query_memory(const vek_cpdp_init_info* info) {
  Config config;
  if (info == nullptr || !vek::core::make_config(*info, &config)) return 0;
  Carver counter(nullptr);
  Regions regions;
  vek::core::carve_persistent(counter, config, &regions);
  return counter.used();
}

// The scratch size is separate from the persistent size and is not contained in it. As above, 0
// means that the info was null or refused.
uint64_t vek_cpdp_query_scratch(const vek_cpdp_init_info* info) {
  Config config;
  if (info == nullptr || !vek::core::make_config(*info, &config)) return 0;
  return vek::core::scratch_bytes(config);
}

// Builds the whole state inside the caller's block, which must hold at least the bytes
// vek_cpdp_query_memory reports for the same info. Null is returned before anything is written to
// that block.
vek_cpdp_state* vek_cpdp_init(const vek_cpdp_init_info* info, void* memory) {
  Config c;
  if (info == nullptr || memory == nullptr || !vek::core::make_config(*info, &c)) return nullptr;
  ZYL_dsplib_init();
  Carver carver(memory);
  Regions r;
  vek::core::carve_persistent(carver, c, &r);
  vek_cpdp_state* s = r.state;
  // Modules that the configuration leaves out are never assigned below, so this clearing is what
  // makes their pointers null for the tests in clear and shutdown.
  std::memset(s, 0, sizeof *s);
  const vek_cpdp_rate_config* rate = c.rate;
  const uint32_t m = c.bands();
  s->info = *info;
  // The channel count and variant that make_config settled on replace the caller's values, because
  // later code reads them from s->info and must agree with the regions carved from c.
  s->info.max_output_channels = c.channels;
  s->info.processing_variant = c.variant;
  s->rate = rate;
  s->analysis.bank_memory = r.bank;
  s->analysis.split_memory = r.split;
  // The call receives nothing but the state, so the rate and both memory pointers have to be
  // stored first.
  analysis_filterbank_open(s);

  // Steering upmixer: the record, the table of stage pointers and three zeroed stages.
  s->upmixer = vek::core::align_ptr<ngcs_handle>(r.upmixer, 32);
  // The stage pointers live in a region of their own, and the upmixer only refers to that table.
  // It has to be linked before the reset below runs.
  ngcs_upmixer_state** table = vek::core::align_ptr<ngcs_upmixer_state*>(r.upmixer_table, 8);
  for (int i = 0; i < 3; ++i) table[i] = vek::core::align_ptr<ngcs_upmixer_state>(r.upmixer_states[i], 32);
  s->upmixer->stages = table;
  s->upmixer->last_decorr_switch = 0;
  VEK_CPDP_PVT_ngcs_reset(s->upmixer, &VEK_CPDP_PVT_VEK_CPDP_NGCS_MEMORY_INFO);

  s->ltrt3d = VEK_CPDP_PVT_ltrt3d_cqmf_init(rate->band_rate, r.ltrt3d);
  if (c.classifier) {
    const mi_vek_init_params params = {rate->band_rate, 12, 1.0f, 1, c.binaural};
    s->classifier = VEK_CPDP_PVT_mi_vek_init(&params, r.classifier);
  }
  // Variants 0 and 1 have a surround compressor; in the others the pointer stays null.
  if (c.variant < 2)
    s->surround_compressor =
        VEK_CPDP_PVT_surround_compressor_init(static_cast<uint32_t>(rate->band_rate), r.surround_compressor);
  s->dialogue_enhancer = VEK_CPDP_PVT_de_init(static_cast<uint32_t>(rate->band_rate), r.dialogue_enhancer);
  s->ieq_preset_memory = r.ieq_preset;
  s->leveler_memory = r.leveler;
  s->leveler_state = VEK_CPDP_PVT_volume_and_ieq_init(rate->leveler, 0, rate->partition_count, r.leveler);
  s->rs = VEK_CPDP_PVT_rs_init(rate->rs, rate->band_rate, r.rs);

  // Height, renderer and speaker virtualizer exist for variants 0 and 1 only. vek_cpdp_clear
  // repeats this test instead of checking each pointer, so the two conditions must stay the same.
  if (c.variant < 2) {
    s->height_memory = r.height;
    s->height = VEK_CPDP_PVT_hp_height_init(r.height);
    s->tuning_memory = r.tuning;
    std::memset(r.tuning, 0, vek::core::kTuningMemoryBytes);
    s->renderer_memory = r.renderer;
    s->renderer = VEK_CPDP_PVT_kestrin_init(12, r.renderer);
    // The default headphone rendering configuration's source distances.
    static const int32_t kDefaultDistances[5] = {13184, 8192, 1272, 8142, 2791};
    VEK_CPDP_PVT_kestrin_source_dist_set(s->renderer, kDefaultDistances);
    init_speaker_virtualizer(s, r);
  }

  // At most one of the two bass modules is built: 1 selects the data bass, 2 the virtual bass, and
  // any other value leaves both pointers null.
  if (c.bass == 1)
    s->data_bass_module = VEK_CPDP_PVT_data_bass_init(rate->data_bass, c.channels, r.data_bass);
  if (c.bass == 2) s->virtual_bass_module = VEK_CPDP_PVT_virtual_bass_init(rate->virtual_bass, r.virtual_bass);
  s->upper_delay.length = r.upper_delay_length;
  // Copies the vector pointers, not samples. It has to precede zero_upper_delay, which writes
  // through them.
  std::memcpy(s->upper_delay.vectors, r.upper_delay, sizeof r.upper_delay);
  zero_upper_delay(s);
  const uint32_t spb = rate->samples_per_block;
  // Integer divisions: at 256 samples per block the virtual bass gives 1024 / 256 = 4 and the data
  // bass 448 / 256 + 1 = 2. Without a bass module the latency is 0.
  s->bass_latency = c.bass == 2 ? 1024 / spb : (c.bass == 1 ? 448 / spb + 1 : 0);

  // Exactly one of the two chain pointers gets set. In variant 0 the end chain sits inside the
  // virtualizer chain, so s->end_chain stays null there.
  if (c.variant == 0) {
    s->virt_chain_memory = r.chain;
    s->virt_chain = VEK_CPDP_PVT_vek_cpdp_virt_chain_init(r.chain, c.channels, rate);
  } else {
    s->end_chain = VEK_CPDP_PVT_vek_cpdp_end_chain_init(r.chain, c.channels, rate);
  }
  // Kind 0 is a normal, non-recursive mutex: a thread that locks it twice deadlocks, so code
  // holding it must not call a setter that locks it again.
  VEK_CPDP_PVT_cmtx_init(&s->mutex, 0);

  s->mixer_memory[0] = r.mixer[0];
  s->mixer_memory[1] = r.mixer[1];
  // Follows the module set-up because it passes the enable words on to the classifier.
  init_state_defaults(s);
  vek::core::process_optimizer_init(&s->process_optimizer, r.band_gains, m + 16);
  init_parameter_records(s, r);

  // Raised just before the first control pass, which comes last so that every module and parameter
  // record already exists.
  s->params_changed = 1;
  update_control(s);
  // Written after update_control, so this value stands whatever that call left in the field.
  s->bass_leveler_memory = 0xFFFFFFFFu;
  return s;
}

// Brings the signal histories back to silence while the state stays usable; modules are reset in
// place, in the memory init gave them. A null state is ignored.
void vek_cpdp_clear(vek_cpdp_state* s) {
  if (s == nullptr) return;
  const uint32_t m = s->rate->samples_per_block / 4;
  const uint64_t band_rate = s->rate->band_rate;
  analysis_filterbank_close(s);
  analysis_filterbank_open(s);

  // Finds the one end chain in use: variant 0 keeps it inside the virtualizer chain, the others
  // directly in the state. The limiter and hearing protection resets further down need it as well.
  vek_cpdp_end_chain_state* chain = s->end_chain;
  if (s->virt_chain != nullptr) {
    VEK_CPDP_PVT_vek_cpdp_virt_chain_clear(s->virt_chain);
    chain = s->virt_chain->end_chain;
  }
  // This rebuilds only the two synthesis stages with zero histories; the limiters and the hearing
  // protection of the chain are reset separately below.
  VEK_CPDP_PVT_reset_filters(chain, m);

  if (s->virtual_bass_module != nullptr) VEK_CPDP_PVT_virtual_bass_clear_buffer(s->virtual_bass_module);
  if (s->data_bass_module != nullptr) VEK_CPDP_PVT_data_bass_clear_buffer(s->data_bass_module);
  zero_upper_delay(s);

  if (s->classifier != nullptr) {
    VEK_CPDP_PVT_zyl_milib_reset(s->classifier->handle, 1, 1);
    VEK_CPDP_PVT_mi_vek_mapping_init(band_rate, &s->classifier->mapping);
  }

  // Same condition as in vek_cpdp_init, which is why the pointers used here need no null tests.
  if (s->info.processing_variant < 2) {
    for (sv_state* pair : s->speaker_virtualizer->pair) VEK_CPDP_PVT_sv_clear_center_state(pair, 20);
    VEK_CPDP_PVT_asv_reset(s->speaker_virtualizer->crosstalk, 20);
    VEK_CPDP_PVT_hp_height_fdn_allpass_reset(s->height->allpass);
    VEK_CPDP_PVT_hp_height_reverb_reset(s->height->reverb);
    // The object renderer starts its next block afresh: no reverberation tail.
    kestrin_requires_init_set(s->renderer, 1);
    VEK_CPDP_PVT_surround_compressor_reset(s->surround_compressor, static_cast<uint32_t>(band_rate));
  }

  VEK_CPDP_PVT_ngcs_reset(s->upmixer, &VEK_CPDP_PVT_VEK_CPDP_NGCS_MEMORY_INFO);
  VEK_CPDP_PVT_de_clear(s->dialogue_enhancer);
  VEK_CPDP_PVT_qzlim_clear(chain);
  VEK_CPDP_PVT_hearing_protection_clear(chain);
  VEK_CPDP_PVT_rs_clear_state(s->rs, band_rate);

  // The leveler is only asked to reset, through a flag, whereas the equalizer state is cleared at
  // once and is handed the address of its curve-changed word.
  s->leveler.reset_request = 1;
  VEK_CPDP_PVT_ieq_clear(s->leveler_state, &s->leveler.qz.ieq_curve_changed);
}

// Closes what init opened, skipping modules that were not built. The memory block is not released
// here, as it came from the caller. Null gives EINVAL; otherwise the result is that of destroying
// the mutex.
int32_t vek_cpdp_shutdown(vek_cpdp_state* s) {
  if (s == nullptr) return EINVAL;
  analysis_filterbank_close(s);
  if (s->end_chain != nullptr) VEK_CPDP_PVT_vek_cpdp_end_chain_close(s->end_chain);
  if (s->virt_chain != nullptr) VEK_CPDP_PVT_vek_cpdp_virt_chain_close(s->virt_chain);
  if (s->classifier != nullptr) VEK_CPDP_PVT_zyl_milib_close(s->classifier->handle);
  // The mutex goes last, and no thread may hold it or wait for it at this point.
  return VEK_CPDP_PVT_cmtx_destroy(&s->mutex);
}

// These four take the variant number, not a state, so they can be asked before init. Variant 0
// supports everything, variant 1 virtualization and the surround compressor, higher ones none of
// the four.
uint32_t vek_cpdp_pvt_device_processing_supported(uint32_t variant) { return variant == 0 ? 1u : 0u; }
uint32_t vek_cpdp_pvt_virtualization_supported(uint32_t variant) { return variant < 2 ? 1u : 0u; }
uint32_t vek_cpdp_pvt_surround_compressor_supported(uint32_t variant) { return variant < 2 ? 1u : 0u; }
uint32_t vek_cpdp_pvt_audio_optimizer_supported(uint32_t variant) { return variant == 0 ? 1u : 0u; }

// Multiples of 44100 share one table. Every rate not named, such as 96000, gets the 48 kHz table,
// so the result is never null.
const kestrin_room_tuning* VEK_CPDP_PVT_vek_cpdp_get_default_room_tuning_coef(uint64_t rate) {
  if (rate == 32000) return &KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR32KHZ;
  if (rate == 44100 || rate == 88200 || rate == 176400) return &KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR44K1HZ;
  return &KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR48KHZ;
}

// Maps rates just as the room lookup does; both are called with the same rate, so a rate added to
// one belongs in the other.
const kestrin_pca_tuning* VEK_CPDP_PVT_vek_cpdp_get_default_pca_tuning_coef(uint64_t rate) {
  if (rate == 32000) return &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR32KHZ;
  if (rate == 44100 || rate == 88200 || rate == 176400) return &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR44K1HZ;
  return &KESTRIN_HPVIRT_TUNING_PCA_COEF_SR48KHZ;
}

// Kind 0 asks for a normal mutex and 2 for a recursive one; any other value keeps the platform's
// default type. Every failure of pthread_mutex_init is reported as 1.
int32_t VEK_CPDP_PVT_cmtx_init(pthread_mutex_t* mutex, int32_t kind) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  if (kind == 0) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL);
  if (kind == 2) pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int rc = pthread_mutex_init(mutex, &attr);
  // POSIX lets the attributes go once the mutex is initialised; the mutex is not affected.
  pthread_mutexattr_destroy(&attr);
  return rc == 0 ? 0 : 1;
}

int32_t VEK_CPDP_PVT_cmtx_lock(pthread_mutex_t* mutex) { return pthread_mutex_lock(mutex) == 0 ? 0 : 1; }
int32_t VEK_CPDP_PVT_cmtx_unlock(pthread_mutex_t* mutex) { return pthread_mutex_unlock(mutex) == 0 ? 0 : 1; }

// Tells three outcomes apart: 0 when the lock was taken, 2 when it is already held, 1 for any
// other error. Testing only for non-zero would mix up the last two.
int32_t VEK_CPDP_PVT_cmtx_trylock(pthread_mutex_t* mutex) {
  const int rc = pthread_mutex_trylock(mutex);
  return rc == 0 ? 0 : (rc == EBUSY ? 2 : 1);
}

// Unlike the other wrappers, this one returns the raw pthread error code, which vek_cpdp_shutdown
// passes on.
int32_t VEK_CPDP_PVT_cmtx_destroy(pthread_mutex_t* mutex) { return pthread_mutex_destroy(mutex); }

}  // extern "C"
