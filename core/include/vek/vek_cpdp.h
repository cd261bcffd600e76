/* The processing core's public C API: sizing, lifecycle, setters and capability
 * queries.
 *
 * The core owns no heap memory. A caller sizes the persistent and scratch
 * blocks for an init record, lets vek_cpdp_init lay the core out in the
 * persistent block (any alignment) and passes the returned state to every call.
 * Unsupported (sample rate, flavour) pairs give 0 from both queries and NULL
 * from init, which then writes nothing. */
#ifndef VEK_CPDP_H
#define VEK_CPDP_H

#include <stdint.h>

#include "vek/export.h"
#include "vek/vek_cpdp_types.h"

VEK_EXTERN_C_BEGIN

/* The core handle; it lies inside the caller's persistent block. */
typedef struct vek_cpdp_state vek_cpdp_state;

/* Init record, filled by the caller; the core keeps a copy. */
typedef struct vek_cpdp_init_info {
  uint64_t sample_rate;                 /* 32000, 44100, 48000, 88200, 96000, 176400, 192000 */
  uint32_t flavour;                     /* 0 legacy, 1 low latency; ignored above 48 kHz */
  uint32_t mi_process_disable;          /* non-zero: no content classifier */
  uint32_t mi_binaural_enable;          /* non-zero: binaural detection */
  uint32_t virtual_bass_process_enable; /* 0 none, 1 data bass, 2 virtual bass */
  uint32_t max_output_channels;         /* used clamped to 2..12 */
  uint32_t processing_variant;          /* 0 full, 1 no device processing, 2 no virtualization */
} vek_cpdp_init_info;

/* "KELVA v1.6.1". */
VEK_API const char* vek_cpdp_get_version(void);

/* Bytes of persistent memory for the record; 0 when unsupported or NULL. */
VEK_API uint64_t vek_cpdp_query_memory(const vek_cpdp_init_info* info);

/* Bytes of scratch memory every process call needs; 0 when unsupported or NULL. */
VEK_API uint64_t vek_cpdp_query_scratch(const vek_cpdp_init_info* info);

/* Lays the core out in memory (at least vek_cpdp_query_memory bytes) and
 * returns the state inside it; NULL for an unsupported record or NULL input. */
VEK_API vek_cpdp_state* vek_cpdp_init(const vek_cpdp_init_info* info, void* memory);

/* Forgets every signal history; every setting stays. Not concurrent with any
 * other call on the same state. */
VEK_API void vek_cpdp_clear(vek_cpdp_state* state);

/* Closes the core and returns the result of destroying its mutex. The caller
 * then frees both memory blocks. */
VEK_API int32_t vek_cpdp_shutdown(vek_cpdp_state* state);

/* Requests output mode 0..15 and, with a matrix, a custom mix of the mode's C
 * channels onto n_custom outputs: C rows of n_custom Q14 gains (16384 = 1.0,
 * clamped to 0..16384), the gain of processing channel p to output o at
 * p * n_custom + o. A mode above 15, one that virtualization variant 2 lacks
 * (it takes the plain mode of the same layout) or one with more channels than
 * the limit (12 with a matrix, else the maximum output channels) becomes mode
 * 1; a matrix with more outputs than the maximum output channels is ignored.
 * The request takes effect at the next prepare. Returns 0. */
VEK_API int32_t vek_cpdp_output_mode_set(vek_cpdp_state* state, vek_cpdp_output_mode mode, uint32_t n_custom,
                                         const int32_t* matrix);

/* Audio passes in calls of 1 to 8 blocks (a block is 256, 512 or 1024 frames
 * by rate), each a prepare followed by a process on the same thread.
 *
 * vek_cpdp_prepare describes the PCM input of the next process call: blocks x
 * block frames per channel, 1, 2, 6, 8, 10 or 12 channels of sample type 3 to
 * 8, channel c starting at input->channel[c]; the samples must stay valid
 * until that process call. Side inputs, each NULL when absent: steering, five
 * Q31 weights in the low 32 bits of each word (a word of -1 marks the set as
 * absent); downmix, four Q15 fold-down gains; custom_drc, a 17-word custom DRC
 * profile; orientation, a 3 x 3 Q14 matrix (16384 = 1.0) that must stay valid
 * until the process call (NULL: identity). Pending settings take effect here:
 * prepare waits for the core mutex when the input format word or channel
 * count changed, else it only tries it and leaves them for a later call while
 * a setter holds it. Returns the channel count the process call will write,
 * or 0 for input it does not accept; after 0, process does nothing. */
VEK_API uint32_t vek_cpdp_prepare(vek_cpdp_state* state, uint32_t blocks, const vek_cpdp_pcm_buffer* input,
                                  vek_cpdp_channel_format input_format, const int64_t* steering,
                                  const int32_t* downmix, const int32_t* custom_drc, const int32_t* orientation);

/* As vek_cpdp_prepare for input already in the filter-bank domain, at 32 to
 * 48 kHz only: 4 to 32 slots (a multiple of 4; 4 slots per block) of at most
 * 64 bands (filter-bank bands 0 upwards) per channel. The buffer must stay
 * valid until the process call. */
VEK_API uint32_t vek_cpdp_prepare_cqmf(vek_cpdp_state* state, clvec_buffer* input,
                                       vek_cpdp_channel_format input_format, const int64_t* steering,
                                       const int32_t* downmix, const int32_t* custom_drc,
                                       const int32_t* orientation);

/* Processes the prepared blocks into output (room for blocks x block frames
 * per channel; channels above 12 are not written) with scratch of at least
 * vek_cpdp_query_scratch bytes at any alignment. Takes no lock. Returns the
 * steering weights of the last block; without a successful prepare, or for an
 * output sample type other than 3 to 8, it writes nothing and returns
 * {0x7fffffff, 0x7fffffff, 0, 0, 0x7fffffff}. */
VEK_API vek_cpdp_process_output vek_cpdp_process(vek_cpdp_state* state, const vek_cpdp_pcm_buffer* output,
                                                 void* scratch);

/* Parameter setters. Each clamps or maps its argument into its domain (it
 * never fails), stores it as the requested setting under the core mutex when
 * it differs from the stored one and returns 0; the settings take effect at
 * the next prepare. Levels and gains given in 1/16 dB are stored as norm_log
 * levels (1.0 = 130 dB). */

/* Dialogue enhancer: switch (non-zero = on, stored as given), amount 0..16,
 * ducking 0..16 (stored /16). */
VEK_API int32_t vek_cpdp_de_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_de_amount_set(vek_cpdp_state* state, int32_t amount);
VEK_API int32_t vek_cpdp_de_ducking_set(vek_cpdp_state* state, int32_t ducking);

/* rs band processor: switch (stored as given) and amount 0..16. */
VEK_API int32_t vek_cpdp_rs_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_rs_amount_set(vek_cpdp_state* state, int32_t amount);

/* Peak limiter peak 1..256, stored as a linear peak /256. */
VEK_API int32_t vek_cpdp_peak_limiter_peak_set(vek_cpdp_state* state, int32_t peak);

/* Surround boost, 1/16 dB 0..96. */
VEK_API int32_t vek_cpdp_surround_boost_set(vek_cpdp_state* state, int32_t boost);

/* Upmixer switches (0 or 1) and the Lt/Rt 3D decoder mode 0..2 (a larger mode
 * is ignored). */
VEK_API int32_t vek_cpdp_surround_decoder_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_surround_decoder_center_spreading_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_ltrt3d_decoder_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_ltrt3d_decoder_mode_set(vek_cpdp_state* state, uint32_t mode);

/* Front and rear height filter modes 0..2; any other value selects 0. */
VEK_API int32_t vek_cpdp_height_filter_mode_set(vek_cpdp_state* state, uint32_t mode);
VEK_API int32_t vek_cpdp_rear_height_filter_mode_set(vek_cpdp_state* state, uint32_t mode);

/* Volume leveler, volume modeler and intelligent equalizer: switches (0 or 1),
 * leveler amount 0..10, IEQ amount 0..16 (stored /16). */
VEK_API int32_t vek_cpdp_volume_modeler_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_ieq_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_volume_leveler_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_volume_leveler_amount_set(vek_cpdp_state* state, int32_t amount);
VEK_API int32_t vek_cpdp_volume_leveler_compressor_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_ieq_amount_set(vek_cpdp_state* state, int32_t amount);

/* The caller's IEQ curve: count (1..20) band centre frequencies in Hz, rising
 * strictly after clamping to 20..20000, with a target in 1/16 dB (-480..480)
 * each, interpolated onto the partition grid. An unusable list (no bands,
 * more than 20, not rising, or a NULL array) changes no target. */
VEK_API int32_t vek_cpdp_ieq_bands_set(vek_cpdp_state* state, uint32_t count, const uint32_t* frequencies,
                                       const int32_t* targets);

/* System gains in 1/16 dB: pre-, post- and system gain -2080..480,
 * calibration and volume-maximiser boost 0..192, volume modeler calibration
 * -320..320, leveler output and input targets -640..0. */
VEK_API int32_t vek_cpdp_pregain_set(vek_cpdp_state* state, int32_t gain);
VEK_API int32_t vek_cpdp_postgain_set(vek_cpdp_state* state, int32_t gain);
VEK_API int32_t vek_cpdp_system_gain_set(vek_cpdp_state* state, int32_t gain);
VEK_API int32_t vek_cpdp_calibration_boost_set(vek_cpdp_state* state, int32_t boost);
VEK_API int32_t vek_cpdp_volmax_boost_set(vek_cpdp_state* state, int32_t boost);
VEK_API int32_t vek_cpdp_volume_modeler_calibration_set(vek_cpdp_state* state, int32_t calibration);
VEK_API int32_t vek_cpdp_volume_leveler_out_target_set(vek_cpdp_state* state, int32_t target);
VEK_API int32_t vek_cpdp_volume_leveler_in_target_set(vek_cpdp_state* state, int32_t target);

/* Hearing protection: switch, RMS window 1..30 s, attenuation target in
 * 1/16 dB -1280..0, attack and release 200..6000 ms. */
VEK_API int32_t vek_cpdp_hearing_protection_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_hearing_protection_rms_averaging_time_win_len_set(vek_cpdp_state* state, int32_t seconds);
VEK_API int32_t vek_cpdp_hearing_protection_rms_attenuation_target_set(vek_cpdp_state* state, int32_t target);
VEK_API int32_t vek_cpdp_hearing_protection_attenuation_attack_time_set(vek_cpdp_state* state, int32_t ms);
VEK_API int32_t vek_cpdp_hearing_protection_attenuation_release_time_set(vek_cpdp_state* state, int32_t ms);

/* Classifier steering switches, stored as given (non-zero = on); in effect
 * only while steering is available. */
VEK_API int32_t vek_cpdp_mi2ieq_steering_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_mi2qz_leveler_steering_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_mi2dialog_enhancer_steering_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_mi2surround_compressor_steering_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_mi2adaptive_virtualizer_steering_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_mi2virtualizer_binaural_steering_enable_set(vek_cpdp_state* state, int32_t enable);

/* Virtualizers: speaker angles up to 30 degrees, start band (a partition, at
 * most 18 at 32 kHz and 19 otherwise), speaker virtualizer start bin up to
 * 76, headphone steerer source distance 4..64, modes 1 or 2 (any other value
 * selects 2). */
VEK_API int32_t vek_cpdp_virtualizer_front_speaker_angle_set(vek_cpdp_state* state, uint32_t degrees);
VEK_API int32_t vek_cpdp_virtualizer_surround_speaker_angle_set(vek_cpdp_state* state, uint32_t degrees);
VEK_API int32_t vek_cpdp_virtualizer_rear_surround_speaker_angle_set(vek_cpdp_state* state, uint32_t degrees);
VEK_API int32_t vek_cpdp_virtualizer_height_speaker_angle_set(vek_cpdp_state* state, uint32_t degrees);
VEK_API int32_t vek_cpdp_virtualizer_rear_height_speaker_angle_set(vek_cpdp_state* state, uint32_t degrees);
VEK_API int32_t vek_cpdp_virtualizer_start_band_set(vek_cpdp_state* state, uint32_t partition);
VEK_API int32_t vek_cpdp_advanced_speaker_virtualizer_start_bin_set(vek_cpdp_state* state, uint32_t band);
VEK_API int32_t vek_cpdp_headphone_virtualizer_steerer_source_distance_set(vek_cpdp_state* state, int32_t distance);
VEK_API int32_t vek_cpdp_headphone_virtualizer_mode_set(vek_cpdp_state* state, int32_t mode);
VEK_API int32_t vek_cpdp_speaker_virtualizer_mode_set(vek_cpdp_state* state, int32_t mode);

/* Rendering configurations of 8 words, NULL for the defaults
 * {103, 32568, 11164, 5090, 0, 3, 3, 3}: word 0 a value R 4..160, words 1-3
 * Q15 fractions 820..32767 moved so that R x word / 32768 lies within 4..160
 * where 32767 allows it, word 4 a switch, words 5-7 at most 3. */
VEK_API int32_t vek_cpdp_advanced_headphone_virtualizer_rendering_config_set(vek_cpdp_state* state,
                                                                             const int32_t* config);
VEK_API int32_t vek_cpdp_advanced_speaker_virtualizer_rendering_config_set(vek_cpdp_state* state,
                                                                           const int32_t* config);

/* Loads a serialized headphone-renderer tuning of bytes bytes, or the rate's
 * default tuning when tuning is NULL. 0 when the tuning is installed (or the
 * defaults restored); 1 when it is rejected (malformed, too large, for another
 * rate, without a room or HRTF section, or in processing variant 2), which
 * changes nothing. Takes no lock: no other call on the same state may run
 * meanwhile. */
VEK_API int32_t vek_cpdp_advanced_headphone_virtualizer_tuning_set(vek_cpdp_state* state, const void* tuning,
                                                                   uint64_t bytes);

/* Optimizers. The audio optimizer exists only in processing variant 0 (the
 * setters do nothing in the others): gains holds one pointer per output
 * channel to count values in 1/16 dB, or NULL for a channel without gains.
 * The process optimizer always has 12 channels: gains holds 12 x count values,
 * channel c's band b at c * count + b. Bands follow the IEQ band rules, gains
 * are clamped to -480..480; an unusable band list keeps the audio optimizer's
 * gains and returns the process optimizer to unity. */
VEK_API int32_t vek_cpdp_audio_optimizer_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_audio_optimizer_bands_set(vek_cpdp_state* state, uint32_t count,
                                                   const uint32_t* frequencies, const int32_t* const* gains);
VEK_API int32_t vek_cpdp_process_optimizer_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_process_optimizer_bands_set(vek_cpdp_state* state, uint32_t count,
                                                     const uint32_t* frequencies, const int32_t* gains);

/* Visualizer read-outs in 1/16 dB. vis_bands_get writes the partition count
 * (19 or 20), the partition centre frequencies in Hz and the partitions'
 * gains and excitations; a NULL pointer is skipped. vis_custom_bands_get
 * regroups them into count (1..20) bands given by their centre frequencies:
 * ascending, only the first at most 20 Hz, all but the last below 20000 Hz;
 * any other request, or a NULL output, writes nothing. Both return 0. */
VEK_API int32_t vek_cpdp_vis_bands_get(vek_cpdp_state* state, uint32_t* count, uint32_t* frequencies,
                                       int32_t* gains, int32_t* excitations);
VEK_API int32_t vek_cpdp_vis_custom_bands_get(vek_cpdp_state* state, uint32_t count, const uint32_t* frequencies,
                                              int32_t* gains, int32_t* excitations);

/* Channel count of output mode 0..15; 0 for any other value. */
VEK_API uint32_t vek_cpdp_get_process_channels(vek_cpdp_output_mode mode);

/* Capability queries on an unnormalised processing variant. */
VEK_API uint32_t vek_cpdp_pvt_device_processing_supported(uint32_t variant);
VEK_API uint32_t vek_cpdp_pvt_virtualization_supported(uint32_t variant);
VEK_API uint32_t vek_cpdp_pvt_surround_compressor_supported(uint32_t variant);
VEK_API uint32_t vek_cpdp_pvt_audio_optimizer_supported(uint32_t variant);

/* Bass extraction into the LFE channel. Both setters take effect at the next
 * prepare and return 0. The enable is on for any non-zero value; the cutoff is
 * read as an unsigned frequency in Hz and clamped to 45..500 (a negative value
 * gives 500). */
VEK_API int32_t vek_cpdp_bass_extraction_enable_set(vek_cpdp_state* state, int32_t enable);
VEK_API int32_t vek_cpdp_bass_extraction_cutoff_frequency_set(vek_cpdp_state* state, int32_t hz);

/* Parameter setters. Each locks the core mutex, clamps its value, stores it
 * only when it differs from the requested one, marks the change for the next
 * prepare and returns 0 (the mutex release). Gains and levels are in 1/16 dB.
 * Array arguments are read only up to the counts given and only when present:
 * a missing array changes nothing. */

/* Bass enhancer: a low shelf over the partitions, applied after rendering. */
VEK_API int32_t vek_cpdp_bass_enhancer_enable_set(vek_cpdp_state* state, int32_t enable);
/* 0..384 (0..24 dB). */
VEK_API int32_t vek_cpdp_bass_enhancer_boost_set(vek_cpdp_state* state, int32_t boost);
/* Hz, 20..2000, taken as unsigned (a negative value becomes 2000). */
VEK_API int32_t vek_cpdp_bass_enhancer_cutoff_frequency_set(vek_cpdp_state* state, int32_t hz);
/* 2..64: the shelf falls over width/16 octaves. */
VEK_API int32_t vek_cpdp_bass_enhancer_width_set(vek_cpdp_state* state, int32_t width);

/* Regulator of the speaker output and its woofer instance. */
/* 0..192 (0..12 dB). */
VEK_API int32_t vek_cpdp_regulator_overdrive_set(vek_cpdp_state* state, int32_t value);
/* 0..16. */
VEK_API int32_t vek_cpdp_regulator_timbre_preservation_set(vek_cpdp_state* state, int32_t value);
/* 0..16. */
VEK_API int32_t vek_cpdp_regulator_distortion_slope_set(vek_cpdp_state* state, int32_t value);
/* min(count, 4) amounts in use, each 0..288; a count of 0 changes only the count. */
VEK_API int32_t vek_cpdp_regulator_stress_amount_set(vek_cpdp_state* state, uint32_t count, const int32_t* amounts);
VEK_API int32_t vek_cpdp_regulator_sibilance_suppress_enable_set(vek_cpdp_state* state, int32_t value);
/* min(count, 4) sets of six values, each -560..0. */
VEK_API int32_t vek_cpdp_regulator_sibilance_suppress_amounts_set(vek_cpdp_state* state, uint32_t count,
                                                                  const int32_t* const* sets);
VEK_API int32_t vek_cpdp_regulator_speaker_distortion_enable_set(vek_cpdp_state* state, int32_t value);
VEK_API int32_t vek_cpdp_regulator_enable_set(vek_cpdp_state* state, int32_t value);
/* 1..20 bands at strictly rising frequencies (clamped to 20..20000 Hz) with
 * two levels each (-2080..0) and a flag each, mapped onto the partitions; any
 * other list keeps the curves. */
VEK_API int32_t vek_cpdp_regulator_tuning_set(vek_cpdp_state* state, uint32_t band_count, const uint32_t* freqs,
                                              const int32_t* level1, const int32_t* level2, const uint32_t* flags);
VEK_API int32_t vek_cpdp_woofer_regulator_tuning_set(vek_cpdp_state* state, uint32_t band_count,
                                                     const uint32_t* freqs, const int32_t* level1,
                                                     const int32_t* level2, const uint32_t* flags);
/* Stored as given. */
VEK_API int32_t vek_cpdp_woofer_regulator_enable(vek_cpdp_state* state, uint32_t value);
/* Output channel of the woofer; an index at or above the maximum output
 * channels is ignored. */
VEK_API int32_t vek_cpdp_custom_woofer_channel_index_set(vek_cpdp_state* state, uint32_t index);
/* The regulator's report: count of arrays in use, point count (partitions),
 * per-partition arrays and the extra array, each value -2080..0. A null
 * argument is skipped. */
VEK_API int32_t vek_cpdp_regulator_tuning_info_get(vek_cpdp_state* state, uint32_t* count, uint32_t* points,
                                                   int32_t* const* arrays, int32_t* extra);
/* The woofer regulator's report; its count is always 1. */
VEK_API int32_t vek_cpdp_woofer_regulator_tuning_info_get(vek_cpdp_state* state, uint32_t* count, uint32_t* points,
                                                          int32_t* const* arrays, int32_t* extra);

/* Graphic equalizer: a user curve mapped onto the partitions. */
VEK_API int32_t vek_cpdp_graphic_equalizer_enable_set(vek_cpdp_state* state, int32_t enable);
/* 1..20 bands at strictly rising frequencies (clamped to 20..20000 Hz),
 * gains -576..576; any other list keeps the curve. */
VEK_API int32_t vek_cpdp_graphic_equalizer_bands_set(vek_cpdp_state* state, uint32_t band_count,
                                                     const uint32_t* freqs, const int32_t* gains);

/* Complex equalizer: one complex coefficient per hybrid band and output
 * channel, 77 (real, imaginary) pairs in Q15 scaled by 2^shift. */
typedef struct vek_cpdp_complex_equalizer_block {
  int32_t coefficients[154];
} vek_cpdp_complex_equalizer_block;

VEK_API int32_t vek_cpdp_complex_equalizer_enable_set(vek_cpdp_state* state, int32_t enable);
/* One shift word (used up to 63) and one block or NULL (no equalization) per
 * output channel, for the maximum output channels. */
VEK_API void vek_cpdp_complex_equalizer_tuning_set(vek_cpdp_state* state, const uint32_t* shifts,
                                                   const int32_t* const* blocks);

/* Bass multiband DRC. */
VEK_API int32_t vek_cpdp_bass_mbdrc_enable_set(vek_cpdp_state* state, int32_t enable);
/* Eight bands of ten values: enable 0..1, level 1 -2080..0, gain 1
 * -2080..480, levels 2..4 -2080..0, gain 2 -2080..480, attack and release ms
 * 1..1000, gain 3 -2080..480. A band whose raw levels 1..4 do not ascend is
 * ignored. */
VEK_API int32_t vek_cpdp_bass_mbdrc_tuning_set(vek_cpdp_state* state, const int32_t* const bands[8]);

/* Bass generators: the mode is shared by data bass and virtual bass; the
 * blend, roll-off, harmonic, hybrid, mix frequency and compressor settings
 * are data bass's, the source, gain, slope, sub-gain and mix settings from
 * src_freqs to mix_freqs are virtual bass's. */
/* 0 off, 1..3; a larger mode is ignored. */
VEK_API int32_t vek_cpdp_virtual_bass_mode_set(vek_cpdp_state* state, uint32_t mode);
/* -32..32: the harmonics' blend factor blend/32. */
VEK_API int32_t vek_cpdp_virtual_bass_blend_linear_gain_set(vek_cpdp_state* state, int32_t blend);
/* -480..0 per octave. */
VEK_API int32_t vek_cpdp_virtual_bass_rolloff_gain_set(vek_cpdp_state* state, int32_t gain);
/* min(count, 4) harmonic gains, each -2080..480. */
VEK_API int32_t vek_cpdp_virtual_bass_harmgains_set(vek_cpdp_state* state, uint32_t count, const int32_t* gains);
/* min(count, 6) hybrid band gains, each -480..480. */
VEK_API int32_t vek_cpdp_virtual_bass_hybgains_set(vek_cpdp_state* state, uint32_t count, const int32_t* gains);
/* Hz: low limited to 375, high to 1500; ignored when low exceeds high. */
VEK_API int32_t vek_cpdp_virtual_bass_mix_frequency_set(vek_cpdp_state* state, uint32_t low, uint32_t high);
/* Enable 0..1, gain -384..384, threshold -1600..0, ratio 16..128 (16 = 1:1),
 * knee 0..192, attack and release ms 1..1000. */
VEK_API int32_t vek_cpdp_virtual_bass_compressor_tuning_set(vek_cpdp_state* state, const int32_t values[7]);
/* Hz: low 30..90, high 90..270. */
VEK_API int32_t vek_cpdp_virtual_bass_src_freqs_set(vek_cpdp_state* state, uint32_t low, uint32_t high);
/* -480..0. */
VEK_API int32_t vek_cpdp_virtual_bass_overall_gain_set(vek_cpdp_state* state, int32_t gain);
/* -3..0. */
VEK_API int32_t vek_cpdp_virtual_bass_slope_gain_set(vek_cpdp_state* state, int32_t slope);
/* min(count, 3) gains of the second, third and fourth order, each -480..96. */
VEK_API int32_t vek_cpdp_virtual_bass_subgains_set(vek_cpdp_state* state, uint32_t count, const int32_t* gains);
/* Hz: low limited to 375, high 281..938; ignored when low exceeds high. */
VEK_API int32_t vek_cpdp_virtual_bass_mix_freqs_set(vek_cpdp_state* state, uint32_t low, uint32_t high);

VEK_EXTERN_C_END

#endif /* VEK_CPDP_H */
