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

/* Channel count of output mode 0..15; 0 for any other value. */
VEK_API uint32_t vek_cpdp_get_process_channels(vek_cpdp_output_mode mode);
/* Setters. Each clamps its argument into its domain, stores it as the
 * requested value under the core mutex when it differs, and returns 0; the
 * value takes effect at the next prepare that obtains the mutex. */

/* Limiter peak 1..256, stored as the linear fraction peak / 256 (default 256). */
VEK_API int32_t vek_cpdp_peak_limiter_peak_set(vek_cpdp_state* state, int32_t peak);
/* Hearing protection on (non-zero) or off (default off). */
VEK_API int32_t vek_cpdp_hearing_protection_enable_set(vek_cpdp_state* state, int32_t enable);
/* RMS window in seconds, 1..30 (default 30). */
VEK_API int32_t vek_cpdp_hearing_protection_rms_averaging_time_win_len_set(vek_cpdp_state* state,
                                                                           int32_t seconds);
/* RMS target in 1/16 dB, -1280..0 (default 0). */
VEK_API int32_t vek_cpdp_hearing_protection_rms_attenuation_target_set(vek_cpdp_state* state, int32_t target);
/* Attack and release times in ms, 200..6000 (defaults 1000 and 2500). */
VEK_API int32_t vek_cpdp_hearing_protection_attenuation_attack_time_set(vek_cpdp_state* state, int32_t ms);
VEK_API int32_t vek_cpdp_hearing_protection_attenuation_release_time_set(vek_cpdp_state* state, int32_t ms);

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

VEK_EXTERN_C_END

#endif /* VEK_CPDP_H */
