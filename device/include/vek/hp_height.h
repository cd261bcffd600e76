/* Headphone height virtualizer. Internal interface of the library, usable from C. */
#ifndef VEK_HP_HEIGHT_H
#define VEK_HP_HEIGHT_H

#include <stdint.h>

#include "vek/delay_line.h"
#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Four delay lines of one band vector per slot: the all-pass section's lines
 * hold the cascade's input and its three stage outputs (1, 2, 3, 3 slots), the
 * reverberation section's the four network lines (18, 23, 28, 32 slots). */
typedef struct hp_height_section {
  delay_line* lines[4];
} hp_height_section;

/* Coefficient record (56 bytes), one per rate family and output layout. Every
 * per-band array holds 80 values. */
typedef struct hp_height_coefs {
  const zyl_cplx* const* hrtf;            /* centre, then sum and difference per channel pair */
  const float* const* const* tap_weights; /* [2 ears][4 lines] -> 80 real weights */
  const zyl_cplx* const* line_gains;      /* [4] -> 80 complex gains */
  const float* const* feedback;           /* [4] rows of 4 */
  const zyl_cplx* input_gain;             /* 80 complex gains */
  const uint32_t* line_delays;            /* [4] slots */
  uint32_t tap_offset;
  float allpass_gain;
} hp_height_coefs;

typedef struct hp_height_state {
  hp_height_section* allpass; /* four delay lines: 1, 2, 3, 3 slots */
  hp_height_section* reverb;  /* four delay lines: 18, 23, 28, 32 slots */
  int32_t cached_parameter; /* VEK_HP_HEIGHT_NO_PARAMETER until the first block */
  float direct_gain;
  float send_gain;
} hp_height_state;

/* The cache's value before the first block; the gains are computed for every
 * call that passes it, so no parameter meets stale gains. */
#define VEK_HP_HEIGHT_NO_PARAMETER INT32_MIN

uint64_t VEK_CPDP_PVT_hp_height_fdn_allpass_query_memory(void);
uint64_t VEK_CPDP_PVT_hp_height_reverb_query_memory(void);
uint64_t VEK_CPDP_PVT_hp_height_query_memory(void);
/* 16 max(channels, 2) + 732 bytes. */
uint64_t VEK_CPDP_PVT_hp_height_query_scratch(int32_t channels);
hp_height_state* VEK_CPDP_PVT_hp_height_init(void* memory);
hp_height_section* VEK_CPDP_PVT_hp_height_fdn_allpass_init(void* memory);
hp_height_section* VEK_CPDP_PVT_hp_height_reverb_init(void* memory);
/* Reset the four lines of a section to zero with their lengths. */
void VEK_CPDP_PVT_hp_height_fdn_allpass_reset(hp_height_section* section);
void VEK_CPDP_PVT_hp_height_reverb_reset(hp_height_section* section);

/* One block: renders channels 0..n-1 (n >= 4; the centre in 2, the LFE in 3)
 * to the ears in channels 0 and 1 and sets the channel count to 2. The
 * parameter sets the direct and reverberation-send gains. */
void VEK_CPDP_PVT_hp_height_process(hp_height_state* state, const hp_height_coefs* record, clvec_buffer* buffer,
                                    void* scratch, int32_t parameter);

/* Gains of a parameter p: q = p / 16, r = 0.5 / sqrt(0.5 + 0.5 0.023412403 q^2),
 * direct 2 0.70762396 r (exactly 1 for p = 4), send 2 0.70710677 q r. */
void VEK_CPDP_PVT_calculate_hrtf_and_fdn_downmix_gains(int32_t parameter, float* direct, float* send);

/* Per-slot steps on 80-value band vectors x[c] of one slot. */
/* Direct filters into x[2] (left ear) and x[3] (right ear) and the
 * reverberation input m, from `channels` channels. */
void hp_height_hrtf_and_fdn_downmix_process(const hp_height_coefs* record, zyl_cplx* const* x, uint32_t channels,
                                            float direct, float send, zyl_cplx* m);
/* Three cascaded all-pass stages of delays 1, 2, 3 on the input; returns the
 * diffused vector, held in the section's last line. */
const zyl_cplx* VEK_CPDP_PVT_hp_height_fdn_allpass_process(hp_height_section* section, float gain,
                                                           const zyl_cplx* in);
/* One step of the four-line network fed by the diffused input. */
void VEK_CPDP_PVT_hp_height_reverb_process(hp_height_section* section, const hp_height_coefs* record,
                                           const zyl_cplx* in);
/* The four tap vectors: the (delays[j] - offset)-th most recent element of line j. */
void VEK_CPDP_PVT_hp_height_reverb_peek(hp_height_section* section, const uint32_t* delays, uint32_t offset,
                                        const zyl_cplx* out[4]);
/* The reverberation of m (diffusion, network, taps) into left and right. */
void VEK_CPDP_PVT_hp_height_fdn_process(hp_height_state* state, const hp_height_coefs* record, const zyl_cplx* m,
                                        zyl_cplx* left, zyl_cplx* right);
/* The reverberation of m, plus x[2] into x[0] and plus x[3] into x[1]. */
void hp_height_fdn_and_hrtfsum_process(hp_height_state* state, const hp_height_coefs* record, const zyl_cplx* m,
                                       zyl_cplx* const* x);
/* The reverberation of channel 2, slot by slot, added to channels 0 and 1. */
void VEK_CPDP_PVT_hp_height_fdn_ane_mixing_process(hp_height_state* state, const hp_height_coefs* record,
                                                   clvec_buffer* buffer);

/* The built-in records of the 32, 44.1 and 48 kHz families, by layout: 5.1
 * and 5.1.2; 7.1 and 7.1.2; 5.1.4; 7.1.4 and every other layout. */
extern const hp_height_coefs VEK_CPDP_PVT_A_HP_HEIGHT_COEFS_SR32K[4];
extern const hp_height_coefs VEK_CPDP_PVT_A_HP_HEIGHT_COEFS_SR44K1[4];
extern const hp_height_coefs VEK_CPDP_PVT_A_HP_HEIGHT_COEFS_SR48K[4];

#ifdef __cplusplus
}
#endif

#endif /* VEK_HP_HEIGHT_H */
