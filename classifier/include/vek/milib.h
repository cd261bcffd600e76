/* The content classifier library: configuration check and sizes, open,
 * reset, close, switches and the per-slot process loop that turns band-domain
 * audio into seven class confidences. Internal interface, usable from C. */
#ifndef VEK_MILIB_H
#define VEK_MILIB_H

#include <stdint.h>

#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library's configuration: 39 words, the last a float. */
typedef struct zyl_milib_init_configuration {
  uint32_t sample_rate_index; /* 1 = 48 kHz, 2 = 44.1 kHz, 3 = 32 kHz */
  uint32_t block_size;        /* samples per call; a flush stands for block_size / 64 slots */
  uint32_t clip_length;       /* frames per clip, at most 48 */
  uint32_t mode;              /* 1 PCM, 2 bands with 48-frame clips, 3 bands (the core's) */
  uint32_t input_domain;      /* 1 PCM samples, 2 bands */
  uint32_t downmix_mode, pcm_channels, band_count, frame_skip, first_clip_frame;
  uint32_t sben_enable, sbpp_enable, sbsc_enable, mfcc_enable, resi_enable, zcr_enable, acorr_enable,
      chroma_enable, spec_flux_enable, reserved_enable, reserved_word, long_rhythm_enable, lfra_enable,
      hfra_enable, clip_weights_enable, icsc_enable, rap_enable, update_interval, classifier_decimation,
      model0_enable, model1_enable, model2_enable, model3_enable, model4_enable, binaural_enable,
      music_refine_enable, extra_scratch_enable, classifier_flag;
  float gate_level;
} zyl_milib_init_configuration;

/* Seven class confidences: speech, music, noise, a third class, the second
 * stage, binaural, and one always 0. */
typedef struct zyl_milib_confidences {
  float c[7];
} zyl_milib_confidences;

typedef struct zyl_milib_version_info {
  uint32_t major, minor, patch;
  uint64_t reserved;
} zyl_milib_version_info;

/* Result codes: 0 success, 1 to 15 configuration errors (see the check). */
enum {
  ZYL_MILIB_OK = 0,
  ZYL_MILIB_FLUSH_FINISHED = 16,
  ZYL_MILIB_NULL_ARGUMENT = 17
};

/* Twenty-one result words of the boosted classifier; words 3, 5, 7, 9, 18,
 * 13 and 20 are the confidences in their order. */
typedef struct classifier_result {
  float w[21];
} classifier_result;

struct mi_pre_state;
struct feature_state;
struct classifier_state;
struct mi_input_buffer;
struct clip_fea_vec;

/* The internal layer's record: its four stages and the result record. */
typedef struct mi_internal_state {
  struct mi_pre_state* spectrum;
  struct feature_state* features;
  struct classifier_state* classifier;
  struct mi_input_buffer* input;
  struct clip_fea_vec* clip_input;
  classifier_result result;
} mi_internal_state;

/* The public layer's handle, at the first 8-byte boundary of the memory. */
typedef struct zyl_milib_handle {
  uint32_t sample_rate_index;
  uint32_t fixed_three; /* 3; nothing reads it */
  uint32_t block_size;
  uint32_t input_domain;
  mi_internal_state* internal;
  zyl_milib_init_configuration config;
  uint32_t flush_countdown; /* flush calls left before a flush reports 16 */
} zyl_milib_handle;

#define VEK_MILIB_HANDLE_BYTES 191u         /* handle and its alignment slack */
#define VEK_MILIB_INTERNAL_STATE_BYTES 135u /* internal record and its slack */
#define VEK_MILIB_VIEW_SCRATCH_BYTES 517u   /* the one-slot view ahead of the internal scratch */

zyl_milib_version_info* VEK_CPDP_PVT_zyl_milib_get_version_info(zyl_milib_version_info* info);
/* Writes the defaults of a mode; mode 3's are the steering layer's configuration. */
void VEK_CPDP_PVT_zyl_milib_get_default_init(uint32_t mode, uint64_t sample_rate, uint32_t binaural,
                                             zyl_milib_init_configuration* config);
uint32_t VEK_CPDP_PVT_zyl_milib_get_delay_samples(int32_t mode);
/* 0 when the configuration is acceptable, else the code of the first rule it breaks. */
uint32_t mi_check_init_configuration(const zyl_milib_init_configuration* config);
uint32_t VEK_CPDP_PVT_zyl_milib_query_memory(const zyl_milib_init_configuration* config, uint64_t* memory,
                                             uint64_t* scratch);
uint32_t VEK_CPDP_PVT_zyl_milib_open(const zyl_milib_init_configuration* config, void* memory,
                                     zyl_milib_handle** handle_out);
void VEK_CPDP_PVT_zyl_milib_reset(zyl_milib_handle* handle, uint32_t legacy, uint32_t binaural);
/* Zeroes the library's stages and its handle; frees nothing. */
void VEK_CPDP_PVT_zyl_milib_close(zyl_milib_handle* handle);
void VEK_CPDP_PVT_zyl_milib_set_legacy_enable(zyl_milib_handle* handle, uint32_t enable);
void VEK_CPDP_PVT_zyl_milib_set_binaural_enable(zyl_milib_handle* handle, uint32_t enable);
/* One call: band input runs one slot step per slot; NULL bands flush
 * block_size / 64 silent slots. 0, 16 (flush finished) or 17 (NULL handle,
 * out or scratch). PCM input is taken but not analysed. */
uint32_t VEK_CPDP_PVT_zyl_milib_process(zyl_milib_handle* handle, const vek_cpdp_pcm_buffer* pcm,
                                        const clvec_buffer* bands, zyl_milib_confidences* out, void* scratch);

uint64_t VEK_CPDP_PVT_mi_internal_query_memory(const zyl_milib_init_configuration* config);
uint64_t VEK_CPDP_PVT_mi_internal_query_scratch(const zyl_milib_init_configuration* config);
mi_internal_state* VEK_CPDP_PVT_mi_internal_init(void* memory, const zyl_milib_init_configuration* config);
void VEK_CPDP_PVT_mi_internal_reset(mi_internal_state* state, const zyl_milib_init_configuration* config,
                                    uint32_t legacy, uint32_t binaural);
void VEK_CPDP_PVT_mi_internal_set_legacy_enable(mi_internal_state* state, uint32_t enable);
void VEK_CPDP_PVT_mi_internal_set_binaural_enable(mi_internal_state* state, uint32_t enable);
/* One slot step on a one-slot view of at most 3 channels. */
void VEK_CPDP_PVT_mi_internal_process(mi_internal_state* state, const clvec_buffer* view,
                                      zyl_milib_confidences* out, void* scratch);
void VEK_CPDP_PVT_mi_internal_close(mi_internal_state* state);

#ifdef __cplusplus
}
#endif

#endif /* VEK_MILIB_H */
