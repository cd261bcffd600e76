// The core handle and its field groups, in their documented order.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "vek/bass.h"
#include "vek/dialogue_enhancer.h"
#include "vek/hp_height.h"
#include "vek/kestrin.h"
#include "vek/ltrt3d.h"
#include "vek/mi_vek.h"
#include "vek/ngcs.h"
#include "vek/rs.h"
#include "vek/speaker_virtualizer.h"
#include "vek/surround_compressor.h"
#include "vek/vek_cpdp.h"
#include "vek/vek_cpdp_end_chain.h"
#include "vek/vek_cpdp_hybrid.h"
#include "vek/vek_cpdp_mfb.h"
#include "vek/vek_cpdp_rate_config.h"
#include "vek/vek_cpdp_records.h"
#include "vek/virt_chain.h"
#include "vek/visualizer.h"
#include "vek/volume_and_ieq.h"

namespace vek::core {

constexpr uint32_t kMaxChannels = 12;
constexpr uint32_t kSpeakerAngles = 13;
constexpr uint32_t kMaxRingLength = 6;  // slots of delay of the library hybrid bank

// Input side of the band domain: filter-bank analysis, hybrid split and the
// ring that delays the filter-bank bands by the split's delay.
struct AnalysisSide {
  void* bank_memory;
  void* split_memory;                                // the split, then the delay ring
  mfb_rcp10km_ana_state* bank;                       // analysis bank for 12 channels
  zyl_hybrid_analysis_handle* hybrid[kMaxChannels];  // library hybrid analysis (legacy mode)
  nyquist_filters_844_state* split;                  // the core's hybrid split (otherwise)
  uint32_t hybrid_bands;                             // M + 13
  uint32_t ring_length;                              // D: 6 in legacy mode, else 3
  zyl_cplx** ring[kMaxRingLength];                   // per entry: 12 vectors of M values
  uint32_t ring_position;
};

// Speaker virtualizer: crosstalk stage, five channel groups, the coefficient
// sets of both angle tables and the per-angle working records.
struct SpeakerVirtualizer {
  asv_state* crosstalk;
  sv_state* pair[5];
  sv_channel_group_state group[5];
  sv_coefs* sets[2][kSpeakerAngles];
  sv_coefs* working[kSpeakerAngles];
  uint32_t angles[2][kSpeakerAngles];
  uint32_t angle_range[2][2];
  uint32_t current_angle[2];
};

// Upper-band delay line of the bass module above 48 kHz.
struct UpperBandDelay {
  zyl_cplx* vectors[17][kMaxChannels];
  uint32_t length;   // blocks: 8 (data bass) or 17 (virtual bass); 0 when absent
  uint32_t position;
};

}  // namespace vek::core

struct vek_upmix_mode;

// The wrappers of the core mutex. Init, lock, unlock and trylock give 0 on
// success and 1 on failure, trylock 2 when the mutex is held; destroy gives
// the system's code. Kind 0 makes a normal mutex, 2 a recursive one.
extern "C" {
int32_t VEK_CPDP_PVT_cmtx_init(pthread_mutex_t* mutex, int32_t kind);
int32_t VEK_CPDP_PVT_cmtx_lock(pthread_mutex_t* mutex);
int32_t VEK_CPDP_PVT_cmtx_unlock(pthread_mutex_t* mutex);
int32_t VEK_CPDP_PVT_cmtx_trylock(pthread_mutex_t* mutex);
int32_t VEK_CPDP_PVT_cmtx_destroy(pthread_mutex_t* mutex);
}

struct vek_cpdp_state {
  // 1. Init record (clamped channel limit, normalised variant).
  vek_cpdp_init_info info;
  // 2. Rate record.
  const vek_cpdp_rate_config* rate;
  // 3. The core mutex (normal type).
  pthread_mutex_t mutex;
  // 4. Input description.
  vek_cpdp_pcm_buffer input;
  uint32_t input_format;
  uint32_t input_channels;
  clvec_buffer* band_input;
  uint32_t blocks;
  uint32_t prepared_channels;      // result of the last prepare; 0 disarms process
  uint32_t analysis_reopen_pending;  // band-domain input seen, no PCM prepare has reopened since
  // 5. Output configuration, directly held settings and parameter records.
  uint32_t output_mode_req, output_mode_eff;
  uint32_t custom_count_req, custom_count_eff;
  uint32_t custom_flag_req, custom_flag_eff;
  float custom_matrix_req[144];
  float custom_matrix_eff[144];
  uint32_t output_config_changed;
  uint32_t surround_decoder_enable_eff, surround_decoder_enable_req;
  uint32_t centre_spreading_enable_eff, centre_spreading_enable_req;
  uint32_t ltrt3d_enable_eff, ltrt3d_enable_req;
  uint32_t ltrt3d_mode_eff, ltrt3d_mode_req;
  uint32_t de_enable_eff, de_enable_req;
  uint32_t de_amount_eff, de_amount_req;
  float de_ducking_eff, de_ducking_req;
  uint32_t rs_enable_eff, rs_enable_req;
  uint32_t rs_amount_eff, rs_amount_req;
  float surround_boost_eff, surround_boost_req;
  float leveler_target_term;
  float peak_eff, peak_req;
  uint32_t front_height_mode_req, front_height_mode_eff;
  uint32_t rear_height_mode_req, rear_height_mode_eff;
  uint32_t woofer_channel_eff, woofer_channel_req;
  uint32_t woofer_regulator_enable_req, woofer_regulator_enable_eff;
  vek_cpdp_virtualizer_params virtualizer;
  uint32_t sv_mode_applied;  // speaker-virtualizer mode the pipeline last applied
  // Raise counts of the rendering configurations' changed words that the
  // last commit made effective (config_changes.h); 0 when none is due.
  uint32_t hp_config_committed, sv_config_committed;
  vek_cpdp_sysgains_params sysgains;
  vek_cpdp_leveler_settings leveler;
  vek_cpdp_mi_params mi;
  vek_cpdp_hearing_protection_params hearing;
  vek_cpdp_bass_enhancer_params bass_enhancer;
  vek_cpdp_regulator_params regulator;
  vek_cpdp_regulator_tuning_info regulator_info;
  vek_cpdp_graphic_equalizer_params graphic_eq;
  vek_cpdp_bass_extraction_params bass_extraction;
  vek_cpdp_bass_mbdrc_params bass_mbdrc;
  vek_cpdp_data_bass_params data_bass;
  vek_cpdp_virtual_bass_params virtual_bass;
  vek_cpdp_process_optimizer_params process_optimizer;
  vek_cpdp_audio_optimizer_params* audio_optimizer;  // variant 0 only
  vek_cpdp_complex_equalizer_params* complex_eq;
  // 6. Per-call side inputs.
  mi_vek_steering_weights steering;
  uint32_t external_weights_absent;
  float downmix_coefs[4];
  // 7.
  uint32_t params_changed;
  // 8. Module states and pipeline words.
  vek::core::AnalysisSide analysis;
  ngcs_handle* upmixer;
  ltrt3d_cqmf_state* ltrt3d;
  mi_vek_state* classifier;
  surround_compressor_state* surround_compressor;
  vek_cpdp_de_state* dialogue_enhancer;
  void* ieq_preset_memory;
  ::ieq_preset* ieq_preset_record;
  void* leveler_memory;
  vek_cpdp_volume_and_ieq_state* leveler_state;
  rs_state* rs;
  void* height_memory;
  hp_height_state* height;
  void* tuning_memory;  // serialized headphone-renderer tuning, 70823 bytes
  void* renderer_memory;
  kestrin_state* renderer;
  kestrin_tuning_refs tuning;
  const void* loaded_tuning;
  vek::core::SpeakerVirtualizer* speaker_virtualizer;
  data_bass_state* data_bass_module;
  virtual_bass_state* virtual_bass_module;
  vek::core::UpperBandDelay upper_delay;
  vek_cpdp_end_chain_state* end_chain;  // variants 1 and 2
  virt_chain_state* virt_chain;         // variant 0
  void* virt_chain_memory;
  void* mixer_memory[2];  // custom-matrix mixer, upmix-stage mixer
  void* mixer[2];         // handles, none until built
  uint32_t mixer_mask;    // silent mask of the last custom-mixer build
  visualizer_state* visualizer;
  const int32_t* orientation_matrix;
  const vek_upmix_mode* upmix_mode;  // plan of the last block, none after init
  uint32_t bass_transition_counter;
  uint32_t bass_transition_active;
  uint32_t bass_latency;
  uint32_t last_headphone_renderer;
  uint32_t bass_leveler_memory;
  float leveler_gain;
};
