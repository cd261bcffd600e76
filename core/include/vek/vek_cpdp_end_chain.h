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

/* Bytes of one end chain for the rate record and channel count. */
uint64_t VEK_CPDP_PVT_vek_cpdp_end_chain_query_memory(const vek_cpdp_rate_config* rate, uint32_t channels);
/* Scratch of one process call: 16 M + 31 bytes. */
uint64_t VEK_CPDP_PVT_vek_cpdp_end_chain_query_scratch(const vek_cpdp_rate_config* rate);
vek_cpdp_end_chain_state* VEK_CPDP_PVT_vek_cpdp_end_chain_init(void* memory, uint32_t channels,
                                                               const vek_cpdp_rate_config* rate);
/* Closes the hybrid synthesis instances; frees nothing. */
void VEK_CPDP_PVT_vek_cpdp_end_chain_close(vek_cpdp_end_chain_state* chain);
/* Lays the hybrid and filter-bank synthesis out again with zero histories. */
void VEK_CPDP_PVT_reset_filters(vek_cpdp_end_chain_state* chain, uint32_t bands);
/* Both limiters back to silence and unity gain, both readings 0. */
void VEK_CPDP_PVT_qzlim_clear(vek_cpdp_end_chain_state* chain);
/* The hearing protection's history reset. */
void VEK_CPDP_PVT_hearing_protection_clear(vek_cpdp_end_chain_state* chain);

#ifdef __cplusplus
}
#endif

#endif /* VEK_CPDP_END_CHAIN_H */
