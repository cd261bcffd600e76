/* The core's hybrid split of filter-bank bands 0, 1 and 2 and the hybrid
 * synthesis wrapper that turns hybrid slots back into filter-bank slots.
 *
 * The split: band 0 into 8 and bands 1 and 2 into 4 hybrid values per slot, a
 * polyphase FIR of T complex taps followed by an unscaled forward FFT of 8 or
 * 4 points. Its 16 outputs take these positions (A, B, C: the FFTs of bands 0,
 * 1, 2; * marks a conjugate):
 *   0 A0   1 A7*  2 A1   3 A6*  4 A2   5 B1   6 A3   7 A4
 *   8 B2   9 A5  10 B3  11 C3  12 B0  13 C0  14 C1  15 C2
 * which is the arrangement of the library hybrid bank's 8+4+4 mode with
 * reordering, so its synthesis rebuilds the bands. A hybrid slot of the core
 * holds these 16 values and then filter-bank bands 3 to M - 1, M + 13 bands.
 *
 * Internal interface of the library, usable from C. */
#ifndef VEK_CPDP_HYBRID_H
#define VEK_CPDP_HYBRID_H

#include <stdint.h>

#include "vek/vek_cpdp_rate_config.h"
#include "vek/vek_cpdp_types.h"
#include "vek/zyl_hybrid.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Split state for a number of channels, in caller memory. */
typedef struct nyquist_filters_844_state {
  zyl_cplx** history;         /* per channel: T - 1 past slots of bands 0, 1, 2, oldest first */
  const zyl_fft_pair* fwd8;   /* 8-point forward pair, or NULL */
  const zyl_fft_pair* fwd4;   /* 4-point forward pair, or NULL */
} nyquist_filters_844_state;

/* Bytes for the state of the channels at taps T: ((T - 1) 24 + 39) channels + 86. */
uint64_t VEK_CPDP_PVT_nyquist_filters_844_query_memory(uint32_t channels, uint32_t taps);
/* The state at the first 32-byte boundary of memory with zeroed histories; with
 * 0 channels only the FFT pairs are stored. */
nyquist_filters_844_state* VEK_CPDP_PVT_nyquist_filters_844_init(void* memory, uint32_t channels, uint32_t taps);
/* Zeroes one channel's history. */
void VEK_CPDP_PVT_nyquist_filters_844_reset_channel(nyquist_filters_844_state* state, uint32_t taps,
                                                    uint32_t channel);
/* Does nothing. */
void VEK_CPDP_PVT_nyquist_filters_844_close(nyquist_filters_844_state* state);
/* One slot of one channel: in holds bands 0, 1, 2; writes the 16 positions of
 * out. The set's taps must be those of init; channel below init's count. */
void VEK_CPDP_PVT_nyquist_filters_844_analyse_channel(nyquist_filters_844_state* state,
                                                      const nyquist_filters_844_set* set, uint32_t channel,
                                                      zyl_cplx* out, const zyl_cplx* in);
/* Bands 0, 1, 2 of one slot from its 16 hybrid values (no state). */
void VEK_CPDP_PVT_nyquist_filters_844_synthesise_channel(zyl_cplx* out, const zyl_cplx* in);

/* Shape of a hybrid slot. */
typedef struct hybrid_filter_setup {
  uint32_t hybrid_values; /* 16 */
  uint32_t hybrid_bands;  /* M + 13 */
  uint32_t split_bands;   /* 3 */
  uint32_t delay;         /* 6 slots */
} hybrid_filter_setup;

/* Hybrid synthesis configuration {channels, mode, M}; the core passes mode 1. */
typedef struct hybrid_filter_synthesis_config {
  uint32_t channels;
  uint32_t mode;
  uint32_t bands;
} hybrid_filter_synthesis_config;

typedef struct hybrid_filter_synthesis_state {
  uint32_t channels;
  uint32_t mode;
  uint32_t bands; /* M */
  hybrid_filter_setup setup;
  zyl_hybrid_synthesis_handle** handles; /* one per channel, opened with mode | 4 */
} hybrid_filter_synthesis_state;

/* Bytes of the wrapper for config->channels channels: 37 channels + 61. */
uint64_t VEK_CPDP_PVT_hybrid_filter_synthesis_query_memory(const hybrid_filter_synthesis_config* config);
/* The state at the first 8-byte boundary of memory, then its handle table and
 * one library synthesis handle per channel. */
hybrid_filter_synthesis_state* VEK_CPDP_PVT_hybrid_filter_synthesis_init(const hybrid_filter_synthesis_config* config,
                                                                         void* memory);
/* In place, for the first slots of every channel of the buffer (at most the
 * state's channels; slots of at least M + 13 values): bands 0 to 2 from the
 * 16 hybrid values, bands 3 to M - 1 moved down behind them; the buffer's
 * band count becomes M, also when there is nothing to convert. */
void VEK_CPDP_PVT_hybrid_filter_synthesis_process(hybrid_filter_synthesis_state* state, clvec_buffer* buffer,
                                                  uint32_t slots);
/* Closes the library handles; frees nothing. */
void VEK_CPDP_PVT_hybrid_filter_synthesis_close(hybrid_filter_synthesis_state* state);
/* For mode 1 fills the setup {16, M + 13, 3, 6}; otherwise leaves it alone. */
void VEK_CPDP_PVT_hybrid_filter_get_setup(hybrid_filter_setup* setup, uint32_t mode, uint32_t bands);

#ifdef __cplusplus
}
#endif

#endif /* VEK_CPDP_HYBRID_H */
