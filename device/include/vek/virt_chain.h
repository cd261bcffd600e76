/* Post-virtualizer chain and the audio regulator it runs.
 * Internal interface of the library, usable from C. */
#ifndef VEK_VIRT_CHAIN_H
#define VEK_VIRT_CHAIN_H

#include <stdint.h>

#include "vek/arle.h"
#include "vek/vek_cpdp_end_chain.h"
#include "vek/vek_cpdp_rate_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bass multiband DRC: one smoothed gain per bass partition 0 to 7. */
typedef struct bass_mbdrc_state {
  float smoothed[8];
} bass_mbdrc_state;

/* The chain's record; its end chain lies 3396 bytes into its memory, the
 * leveler gains it keeps for the blocks without leveler behind the end chain. */
typedef struct virt_chain_state {
  uint32_t switches[3]; /* last main-regulator enable, woofer-regulator enable, speaker-distortion mode */
  uint32_t kept_gains_offset; /* bytes from this record to the 20 kept gains */
  arle_state* regulator;
  arle_state* woofer_regulator;
  bass_mbdrc_state* bass_drc;
  vek_cpdp_end_chain_state* end_chain;
} virt_chain_state;

#define VEK_VIRT_CHAIN_OWN_BYTES 3396u

/* Records of the processing core that the chain reads or updates. */
struct vek_cpdp_sysgains_params;
struct vek_cpdp_leveler_settings;
struct vek_cpdp_bass_mbdrc_band_params;
struct vek_cpdp_bass_mbdrc_params;
struct vek_cpdp_hearing_protection_settings;
struct vek_cpdp_volume_and_ieq_state;
struct ieq_preset;
struct mi_vek_steering_weights;

/* The regulator and equalizer settings of one block, built by the core. */
typedef struct vek_cpdp_virt_chain_params {
  /* Timbre preservation, postgain, boost limit, overdrive, 0.15400462. */
  const float* values;
  float level1[20];
  float level2[20];
  uint32_t band_flags[20];
  uint32_t stress_count;
  uint32_t sibilance_count;
  float stress[4];
  uint32_t distortion_slope; /* the f32 bits */
  uint32_t sibilance_enable;
  const float* sibilance[4]; /* six amounts each; only the first sibilance_count are set */
  uint32_t* regulator_count; /* receives the main regulator's group count */
  float* const* audio_optimizer_gains; /* per channel, or NULL while disabled */
  const float* graphic_eq_gains;       /* or NULL while disabled */
  const float* bass_enhancer_gains;    /* or NULL while disabled */
  uint32_t woofer_channel;
  uint32_t woofer_regulator_enable;
  float woofer_level1[20];
  float woofer_level2[20];
  uint32_t woofer_band_flags[20];
} vek_cpdp_virt_chain_params;

/* 63 bytes; init aligns to 32 bytes and zeroes the state. */
uint64_t VEK_CPDP_PVT_bass_mbdrc_query_memory(void);
bass_mbdrc_state* VEK_CPDP_PVT_bass_mbdrc_init(void* memory);
/* Partitions 0 to 7 of every channel: the static curve of each band record
 * on level - offset, the minimum over channels smoothed with the band's
 * attack and release, plus its make-up gain, added to levels and gains where
 * the band is enabled. */
void VEK_CPDP_PVT_bass_mbdrc_process(vek_cpdp_partition_levels* levels, vek_cpdp_partition_levels* gains,
                                     const struct vek_cpdp_bass_mbdrc_band_params* const bands[8],
                                     bass_mbdrc_state* state, float offset);

uint64_t VEK_CPDP_PVT_vek_cpdp_virt_chain_query_mem(const vek_cpdp_rate_config* rate, uint32_t channels);
/* Scratch of one process call for up to channels channels; flag: the core
 * runs its virtualizers (processing variant 0 or 1). */
uint64_t VEK_CPDP_PVT_vek_cpdp_virt_chain_query_scratch(const vek_cpdp_rate_config* rate, uint32_t channels,
                                                        uint32_t flag);
virt_chain_state* VEK_CPDP_PVT_vek_cpdp_virt_chain_init(void* memory, uint32_t channels,
                                                       const vek_cpdp_rate_config* rate);
/* Both regulators, the bass DRC and the kept leveler gains back to their
 * start; the end chain is the caller's to clear. */
void VEK_CPDP_PVT_vek_cpdp_virt_chain_clear(virt_chain_state* chain);
/* Closes the end chain's hybrid synthesis; frees nothing. */
void VEK_CPDP_PVT_vek_cpdp_virt_chain_close(virt_chain_state* chain);

/* One block of the full processing variant, from the rendered band buffer to
 * PCM in out: levels, leveler in steered mode, equalizers, bass DRC,
 * regulators, band gains and the chain's own end chain. The channels whose
 * bit in the block's mask is set are left out; a woofer channel left out has
 * no woofer path. boost and curve_shift make the broadband gain; ceiling and
 * extra_gain are the level offsets the levels are measured with, gain the
 * level the leveler starts from. levels: the core's level record followed by
 * its gain record, rows for 12 channels. scratch: query_scratch bytes. */
void VEK_CPDP_PVT_vek_cpdp_virt_chain_process(
    virt_chain_state* chain, const vek_cpdp_virt_chain_params* params, const vek_cpdp_rate_config* rate,
    vek_cpdp_end_chain_input* block, vek_cpdp_partition_levels* levels, vek_cpdp_planar_buffer* out,
    float* visualizer_levels, int32_t* visualizer_gains, float boost, float curve_shift, float ceiling,
    float gain, float extra_gain, float leveler_target, float peak, uint32_t regulator_enable,
    uint32_t speaker_distortion_enable, uint32_t legacy, int32_t* main_extra, int32_t* const* main_arrays,
    int32_t* woofer_extra, int32_t* woofer_array, uint32_t leveler_steered, uint32_t transition,
    const struct vek_cpdp_sysgains_params* system_gains, void* leveler_memory,
    struct vek_cpdp_leveler_settings* leveler_settings, struct vek_cpdp_volume_and_ieq_state** leveler_state,
    const struct ieq_preset* ieq_preset, struct mi_vek_steering_weights* steering,
    const uint32_t* steering_switches, float* leveler_gain, const float* dialogue_output,
    uint32_t complex_eq_enable, const uint32_t* complex_eq_shift, float* const* complex_eq_coefficients,
    const struct vek_cpdp_bass_mbdrc_params* bass_drc, float* const* complex_eq_levels, void* scratch,
    uint32_t leveler_steering, const struct vek_cpdp_hearing_protection_settings* hearing, float* scale);

#ifdef __cplusplus
}
#endif

#endif /* VEK_VIRT_CHAIN_H */
