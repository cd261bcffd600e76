// Parameter records of the core: band interpolation, the records' defaults and
// their commit steps. Internal to the core.
#pragma once

#include <cstdint>

#include "core_state.h"

extern "C" {

// Band interpolation.
void VEK_CPDP_PVT_vek_interp_init(vek_interp* r);
uint32_t VEK_CPDP_PVT_vek_interp_configure(vek_interp* r, const uint32_t* grid, uint32_t target_count,
                                           const uint32_t* freqs, uint32_t band_count, uint32_t fmin,
                                           uint32_t fmax, uint32_t max_bands);
uint32_t VEK_CPDP_PVT_vek_interp_int_test(const vek_interp* r, int32_t* out, const int32_t* values, int32_t lo,
                                          int32_t hi);
uint32_t VEK_CPDP_PVT_vek_interp_boolean_test(const vek_interp* r, uint32_t* out, const uint32_t* flags);

// Array clamp utilities.
uint32_t VEK_CPDP_PVT_vek_utilities_update_clip_unsigned(const uint32_t* source, uint32_t count, int32_t force,
                                                         uint32_t low, uint32_t high, uint32_t* destination);
uint32_t VEK_CPDP_PVT_vek_utilities_update_clip_signed(const int32_t* source, uint32_t count, int32_t force,
                                                       int32_t low, int32_t high, int32_t* destination);

// Virtualizer, system gains, leveler, MI switches, hearing protection.
void vek_cpdp_pvt_virtualizer_param_init(vek_cpdp_virtualizer_params* record);
void vek_cpdp_pvt_virtualizer_update_control(vek_cpdp_virtualizer_params* record, const uint32_t* partition_end);
void vek_cpdp_pvt_sysgains_init(vek_cpdp_sysgains_params* record);
void vek_cpdp_pvt_sysgains_update_control(vek_cpdp_sysgains_params* record);
// record is the first member of vek_cpdp_leveler_settings; the pipeline words behind it are set too.
void vek_cpdp_pvt_qz_params_init(vek_cpdp_qz_params* record, const uint32_t* partition_frequencies,
                                 uint32_t partition_count);
void vek_cpdp_pvt_mi_param_init(vek_cpdp_mi_params* record);
void vek_cpdp_pvt_mi_update_control(vek_cpdp_mi_params* record, int32_t steering_available,
                                    int32_t binaural_available);
void vek_cpdp_pvt_hearing_protection_param_init(vek_cpdp_hearing_protection_params* record);
void vek_cpdp_pvt_hearing_protection_update_control(vek_cpdp_hearing_protection_params* record);

// Headphone-renderer tuning: the rate's built-in records, the decoded size of
// a serialized tuning (0 when it is rejected), and the decoder.
const kestrin_room_tuning* VEK_CPDP_PVT_vek_cpdp_get_default_room_tuning_coef(uint64_t sample_rate);
const kestrin_pca_tuning* VEK_CPDP_PVT_vek_cpdp_get_default_pca_tuning_coef(uint64_t sample_rate);
uint64_t VEK_CPDP_PVT_vek_cpdp_hpvirt_tuning_query_memory(const void* tuning, uint64_t tuning_bytes);
uint32_t VEK_CPDP_PVT_vek_cpdp_hpvirt_tuning_deserialize(const void* tuning, uint64_t tuning_bytes,
                                                         const kestrin_room_tuning** room,
                                                         const kestrin_pca_tuning** pca,
                                                         const kestrin_speaker_tuning** speaker, void* memory);

// Optimizers.
uint64_t VEK_CPDP_PVT_vek_pvt_audio_optimizer_param_query_memory(uint32_t channels);
vek_cpdp_audio_optimizer_params* VEK_CPDP_PVT_vek_pvt_audio_optimizer_param_init(const uint32_t* grid,
                                                                                 uint32_t point_count,
                                                                                 uint32_t channels, void* memory);
void VEK_CPDP_PVT_vek_pvt_optimizer_configure(vek_cpdp_audio_optimizer_params* record, uint32_t band_count,
                                              const uint32_t* freqs, const int32_t* const* gains);
void VEK_CPDP_PVT_vek_pvt_audio_optimizer_update_control(vek_cpdp_audio_optimizer_params* record);
uint32_t VEK_CPDP_PVT_vek_pvt_audio_optimizer_param_is_enabled(const vek_cpdp_audio_optimizer_params* record);
float** VEK_CPDP_PVT_vek_pvt_audio_optimizer_param_get_interp_gains(vek_cpdp_audio_optimizer_params* record);

// Bass enhancer, regulator, equalizers, bass extraction and DRC, data and virtual bass.
void VEK_CPDP_PVT_vek_pvt_bass_enhancer_param_init(vek_cpdp_bass_enhancer_params* record, const uint32_t* grid,
                                                   uint32_t point_count);
void bass_enhancer_configure(vek_cpdp_bass_enhancer_params* record);
void VEK_CPDP_PVT_vek_pvt_bass_enhancer_update_control(vek_cpdp_bass_enhancer_params* record);
void VEK_CPDP_PVT_vek_pvt_regulator_params_init(vek_cpdp_regulator_params* record, const uint32_t* grid,
                                                uint32_t point_count);
void VEK_CPDP_PVT_vek_pvt_regulator_params_update_control(vek_cpdp_regulator_params* record,
                                                          vek_cpdp_regulator_tuning_info* info);
void VEK_CPDP_PVT_vek_pvt_regulator_tuning_info_init(vek_cpdp_regulator_tuning_info* info, uint32_t part);
// woofer 1 selects the woofer curves, any other value the main curves.
void VEK_CPDP_PVT_regulator_configure(vek_cpdp_regulator_params* record, uint32_t band_count, const uint32_t* freqs,
                                      const int32_t* level1, const int32_t* level2, const uint32_t* flags,
                                      uint32_t woofer);
void VEK_CPDP_PVT_vek_pvt_graphic_equalizer_param_init(vek_cpdp_graphic_equalizer_params* record,
                                                       const uint32_t* grid, uint32_t point_count);
void VEK_CPDP_PVT_vek_pvt_graphic_equalizer_configure(vek_cpdp_graphic_equalizer_params* record,
                                                      uint32_t band_count, const uint32_t* freqs,
                                                      const int32_t* gains);
void VEK_CPDP_PVT_vek_pvt_graphic_equalizer_update_control(vek_cpdp_graphic_equalizer_params* record);
uint64_t vek_cpdp_pvt_complex_equalizer_param_query_memory(uint32_t n);
vek_cpdp_complex_equalizer_params* vek_cpdp_pvt_complex_equalizer_param_init(uint32_t n, void* memory);
void vek_cpdp_pvt_complex_equalizer_update_control(vek_cpdp_complex_equalizer_params* record, uint32_t n,
                                                   uint32_t partition_count, const uint32_t* partition_ends);
void vek_cpdp_pvt_bass_extraction_param_init(vek_cpdp_bass_extraction_params* record);
void vek_pvt_bass_mbdrc_param_init(vek_cpdp_bass_mbdrc_params* record);
// Stores the bands whose raw levels ascend, clamped; returns the number of stored fields that changed.
uint32_t vek_pvt_bass_mbdrc_configure(vek_cpdp_bass_mbdrc_params* record, const int32_t* const bands[8]);
void vek_cpdp_bass_mbdrc_convert_params(const vek_cpdp_bass_mbdrc_band_tuning* tuning,
                                        vek_cpdp_bass_mbdrc_band_params* out, uint64_t band_rate);
void vek_pvt_bass_mbdrc_update_control(vek_cpdp_bass_mbdrc_params* record, uint64_t band_rate);
void vek_cpdp_pvt_data_bass_params_init(vek_cpdp_data_bass_params* record, uint64_t band_rate);
void vek_cpdp_pvt_data_bass_update_control(vek_cpdp_state* state);
void vek_pvt_data_bass_update_gain_shift(vek_cpdp_data_bass_params* record);
void vek_cpdp_pvt_virtual_bass_params_init(vek_cpdp_virtual_bass_params* record, uint64_t band_rate);
void vek_cpdp_pvt_virtual_bass_update_control(vek_cpdp_state* state);

// Commits requested settings; the caller holds the core mutex.
void update_control(vek_cpdp_state* state);

}  // extern "C"

namespace vek::core {
// The band list the curve records start from before a caller gives one.
inline constexpr uint32_t kDefaultBandCount = 10;
inline constexpr uint32_t kDefaultBands[kDefaultBandCount] = {32, 64, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
// The rendering configuration of both virtualizers at init and for a NULL one.
inline constexpr int32_t kDefaultRenderingConfig[8] = {103, 32568, 11164, 5090, 0, 3, 3, 3};
// Integer band interpolation onto the grid, clamped to lo..hi; writes only the
// entries that differ and reports whether any did. The named interpolation
// function fuses the second product into the sum, the modules' copies do not.
uint32_t interp_int(const vek_interp* r, int32_t* out, const int32_t* values, int32_t lo, int32_t hi, bool fused);
// Process optimizer defaults: unity gains, no layout, dirty.
void process_optimizer_init(vek_cpdp_process_optimizer_params* record, float* const band_gains[12],
                            uint32_t band_gain_count);
// The work of the process optimizer's bands setter, without the lock: the
// layout, the interpolated 1/16 dB gains per partition and their amplitudes;
// an unusable list returns every channel to unity. Sets the dirty word when
// anything changed.
void process_optimizer_configure(vek_cpdp_process_optimizer_params* record, const vek_cpdp_rate_config* rate,
                                 uint32_t band_count, const uint32_t* freqs, const int32_t* gains);
}  // namespace vek::core
