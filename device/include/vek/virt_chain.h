/* Post-virtualizer chain and the audio regulator it runs.
 * Internal interface of the library, usable from C. */
#ifndef VEK_VIRT_CHAIN_H
#define VEK_VIRT_CHAIN_H

#include <stdint.h>

#include "vek/vek_cpdp_end_chain.h"
#include "vek/vek_cpdp_rate_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Per-rate regulator tuning, referenced from the core's rate record. */
typedef struct arle_tuning {
  uint64_t sample_rate;
  uint32_t band_count;
  float threshold[6];   /* fast pair, slow pair, recovery pole pair */
  float excitation[10]; /* fast follower 5, slow follower 5 */
  float compressor[5];  /* release pole pair, attack pole pair, 0 */
  float distortion[5];
  uint32_t distortion_hold; /* blocks */
  float distortion_tail[6];
  const float* distortion_weights; /* [band_count] */
  float sibilance[6];
  float gain_smoothing[2];
  const void* distortion_set;
  const void* sibilance_set;
  const int32_t* band_frequencies; /* [band_count] Hz */
} arle_tuning;

typedef struct arle_state arle_state;

/* The chain's record; its end chain lies 3396 bytes into its memory. */
typedef struct virt_chain_state {
  uint32_t switches[3];
  arle_state* regulator;
  arle_state* woofer_regulator;
  void* bass_drc; /* 32 bytes */
  vek_cpdp_end_chain_state* end_chain;
} virt_chain_state;

#define VEK_VIRT_CHAIN_OWN_BYTES 3396u

/* 1639 bytes. */
uint64_t VEK_CPDP_PVT_arle_query_memory(void);
void VEK_CPDP_PVT_arle_clear_state(arle_state* state);

uint64_t VEK_CPDP_PVT_vek_cpdp_virt_chain_query_mem(const vek_cpdp_rate_config* rate, uint32_t channels);
virt_chain_state* VEK_CPDP_PVT_vek_cpdp_virt_chain_init(void* memory, uint32_t channels,
                                                       const vek_cpdp_rate_config* rate);

#ifdef __cplusplus
}
#endif

#endif /* VEK_VIRT_CHAIN_H */
