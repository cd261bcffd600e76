/* The core's end chain: band gain, hybrid and filter-bank synthesis, hearing
 * protection and peak limiting of one block. The core owns one instance in
 * processing variants 1 and 2; the post-virtualizer chain owns one in variant 0.
 * Internal interface of the library, usable from C. */
#ifndef VEK_CPDP_END_CHAIN_H
#define VEK_CPDP_END_CHAIN_H

#include <stdint.h>

#include "vek/hearing_protection.h"
#include "vek/qzlim.h"
#include "vek/vek_cpdp_hybrid.h"
#include "vek/vek_cpdp_mfb.h"
#include "vek/vek_cpdp_rate_config.h"
#include "vek/vek_cpdp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The effective hearing-protection settings (vek/vek_cpdp_records.h). */
struct vek_cpdp_hearing_protection_settings;

typedef struct vek_cpdp_end_chain_state {
  float main_limiter_gain;   /* norm_log, at most 0 */
  float woofer_limiter_gain; /* norm_log, at most 0 */
  uint32_t current_channels; /* channels of the last block synthesized; 0 after init */
  uint32_t channels;         /* channels the chain was built for */
  uint32_t bands;            /* M */
  uint32_t woofer_channel;
  void* hybrid_synthesis_memory;
  hybrid_filter_synthesis_state* hybrid_synthesis;
  void* synthesis_memory;
  mfb_rcp10km_syn_state* synthesis;
  qzlim_state* main_limiter;
  qzlim_state* woofer_limiter;
  uint32_t samples_per_block;
  hearing_protection_state* hearing_protection;
} vek_cpdp_end_chain_state;

/* Bytes of one end chain for the rate record and channel count (at most 12). */
uint64_t VEK_CPDP_PVT_vek_cpdp_end_chain_query_memory(const vek_cpdp_rate_config* rate, uint32_t channels);
/* Scratch of one process call: 16 M + 31 bytes. */
uint64_t VEK_CPDP_PVT_vek_cpdp_end_chain_query_scratch(const vek_cpdp_rate_config* rate);
/* Lays the chain out in memory (any alignment, query_memory bytes): hybrid and
 * filter-bank synthesis with zero histories, hearing protection (disabled),
 * both limiters (enabled), readings 0, no block seen yet. */
vek_cpdp_end_chain_state* VEK_CPDP_PVT_vek_cpdp_end_chain_init(void* memory, uint32_t channels,
                                                               const vek_cpdp_rate_config* rate);
/* One block of 4 slots: the final band gain (norm_log; exactly 0.0 means
 * none) on every channel whose bit in the input's mask is clear, the upper
 * bands merged back (above 48 kHz), hybrid and filter-bank synthesis into out
 * (legacy non-zero: the extra-latency synthesis), hearing protection on
 * stereo output, then the limiters: the woofer limiter on channel
 * woofer_channel when woofer_on is set and that channel is one of the block's,
 * the main limiter on all others. peak: the linear limiter peak, 1/256 .. 1.0
 * of full scale. scratch: at least query_scratch bytes, any alignment.
 * hearing: the effective settings. The block's channel count must not
 * exceed the chain's; a change of it resets the synthesis first. Rewrites the
 * input's upper-band record and the band buffers in place. */
void VEK_CPDP_PVT_vek_cpdp_end_chain_process(vek_cpdp_end_chain_state* chain, const vek_cpdp_rate_config* rate,
                                             vek_cpdp_end_chain_input* in, vek_cpdp_planar_buffer* out,
                                             uint32_t legacy, uint32_t woofer_on, uint32_t woofer_channel,
                                             const struct vek_cpdp_hearing_protection_settings* hearing, void* scratch,
                                             float gain, float peak);
/* The main limiter's reading of the last block (norm_log, at most 0); 0.0
 * while the hearing protection is enabled. */
float VEK_CPDP_PVT_vek_cpdp_end_chain_get_limiter_gain(const vek_cpdp_end_chain_state* chain);
/* The woofer limiter's reading of the last block (norm_log, at most 0). */
float vek_cpdp_end_chain_get_woofer_limiter_gain(const vek_cpdp_end_chain_state* chain);
/* Closes the hybrid synthesis instances; frees nothing. */
void VEK_CPDP_PVT_vek_cpdp_end_chain_close(vek_cpdp_end_chain_state* chain);
/* Lays the hybrid and filter-bank synthesis out again with zero histories;
 * the limiters and the hearing protection stay. */
void VEK_CPDP_PVT_reset_filters(vek_cpdp_end_chain_state* chain, uint32_t bands);
/* Both limiters back to silence and unity gain, both readings 0. */
void VEK_CPDP_PVT_qzlim_clear(vek_cpdp_end_chain_state* chain);
/* The hearing protection's history reset. */
void VEK_CPDP_PVT_hearing_protection_clear(vek_cpdp_end_chain_state* chain);

#ifdef __cplusplus
}
#endif

#endif /* VEK_CPDP_END_CHAIN_H */
