/* The d10ad filter bank: a complex-modulated (odd-stacked) analysis and
 * synthesis bank of M bands with a prototype of 10M taps, one M-point complex
 * FFT per slot and channel.
 *
 * Analysis turns each slot of M real samples per channel into M complex band
 * values; band k covers k fs/(2M) .. (k+1) fs/(2M) and carries an analytic
 * signal. Synthesis turns M band values back into M samples. The bank keeps no
 * pointer to its tables: the prototype P (10M floats) and the twiddles T (2M
 * floats) are passed to every process call and must belong to the instance's M.
 *
 * Table layouts (four-lane groups):
 *   prototype: coefficient of component m (0..9) at block position n is
 *              P[40 floor(n/4) + 4m + n mod 4];
 *   twiddles:  w[n] = T[8 floor(n/4) + n mod 4] + i T[8 floor(n/4) + 4 + n mod 4].
 *
 * Pairings that reconstruct their input (error below -60 dB, gain 1):
 *   legacy analysis + legacy_extra_latency synthesis, P64QRV301_LEGACY, TWID64O: 577 samples
 *   legacy analysis + legacy synthesis, the same tables:                         576 samples
 *   current analysis + even_0 synthesis, P4_319SC* with the E twiddles of M:     4M samples
 *   current analysis + symmetric synthesis, P64QRV301 or P64QRV301_LEGACY with
 *     either 64-band twiddle table:                                              576 samples
 *
 * M must be a multiple of 4 (8 for the even and symmetric synthesis) for which
 * the transforms provide a forward kernel. Memory belongs to the caller: the
 * queries give the bytes including alignment slack, init lays the state out at
 * any address. Instances hold no locks; scratch may be shared between
 * instances that do not run at the same time.
 */
#ifndef VEK_ZYL_MFB_D10AD_H
#define VEK_ZYL_MFB_D10AD_H

#include <stdint.h>

#include "vek/export.h"
#include "vek/zyl_fft.h"

VEK_EXTERN_C_BEGIN

/* Analysis state. Each channel's history holds 9 blocks of M samples used as a
 * ring: at slot counter c, block c mod 9 holds the oldest block. */
typedef struct mfb_rcp10km_ana_state {
  float** channel_history;  /* per channel 9M floats */
  const zyl_fft_pair* fft;  /* forward pair for M, or NULL */
  uint32_t slot_counter;    /* slots processed since init, shared by all channels */
} mfb_rcp10km_ana_state;

/* Synthesis state. Each channel holds nine vectors S_0..S_8 of M floats
 * (S_i at i*M) and, at 9M, the output sample the extra-latency synthesis
 * carries into the next slot. */
typedef struct mfb_rcp10km_syn_state {
  float** channel_state;    /* per channel 9M + 1 floats */
  const zyl_fft_pair* fft;  /* forward pair for M, or NULL */
} mfb_rcp10km_syn_state;

/* Bytes of persistent memory: analysis (36M + 39) channels + 86,
 * synthesis (36M + 43) channels + 78. */
VEK_API uint64_t ZYL_mfb_d10ad_analysisL_query_mem(uint32_t channels, uint32_t ignored, uint32_t bands);
VEK_API uint64_t ZYL_mfb_d10ad_synthesisCL_query_mem(uint32_t channels, uint32_t ignored, uint32_t bands);
/* Bytes of scratch per process call: 16M + 31 (two complex vectors of M). */
VEK_API uint64_t ZYL_mfb_d10ad_analysisL_query_scratch(uint32_t ignored0, uint32_t ignored1, uint32_t bands);
VEK_API uint64_t ZYL_mfb_d10ad_synthesisCL_query_scratch(uint32_t ignored0, uint32_t ignored1, uint32_t bands);

/* Lay the state out in memory (any alignment, query_mem bytes); the handle is
 * at the first 32-byte boundary. Histories and states are zeroed, the counter
 * is 0, the FFT pair is selected (radix-8 first, then radix-4). */
VEK_API mfb_rcp10km_ana_state* ZYL_CLmfb_d10ad_analysisL_init(uint32_t channels, uint32_t ignored,
                                                              uint32_t bands, void* memory);
VEK_API mfb_rcp10km_syn_state* ZYL_Lmfb_d10ad_synthesisCL_init(uint32_t channels, uint32_t ignored,
                                                               uint32_t bands, void* memory);
/* Zero one channel's history; the counter and other channels are unchanged. */
VEK_API void ZYL_mfb_d10ad_analysisL_reset_channel(mfb_rcp10km_ana_state* state, uint32_t bands,
                                                   uint32_t channel);
VEK_API void ZYL_CLmfb_d10ad_analysisL_close(mfb_rcp10km_ana_state* state);
VEK_API void ZYL_Lmfb_d10ad_synthesisCL_close(mfb_rcp10km_syn_state* state);
VEK_API void ZYL_load_mfb_d10ad_analysisL_filter_state(void);
VEK_API void ZYL_unload_mfb_d10ad_analysisL_filter_state(void);

/* Analysis of slots x channels blocks: in[s][c] points to M samples of slot s,
 * channel c; out[s][c] receives M band values. Slots in order, channels in
 * order within a slot; the counter advances once per slot, also when channels
 * is 0. scratch: query_scratch bytes, any alignment. */
VEK_API void ZYL_CLmfb_d10ad_analysisL(mfb_rcp10km_ana_state* state, const float* prototype,
                                       const float* twiddles, void* scratch, uint32_t channels,
                                       uint32_t slots, uint32_t bands, zyl_cplx*** out,
                                       const float*** in);
/* The legacy analysis: blocks read time-reversed, its own band mapping. */
VEK_API void ZYL_CLmfb_d10ad_analysisL_legacy(mfb_rcp10km_ana_state* state, const float* prototype,
                                              const float* twiddles, void* scratch, uint32_t channels,
                                              uint32_t slots, uint32_t bands, zyl_cplx*** out,
                                              const float*** in);
/* The legacy analysis with a post-twiddle table Q of four floats per band
 * pair k = 0..M/2-1 (2M floats): X[2k] = i (Q[4k] + i Q[4k+1]) conj(Y[k]) and
 * X[2k+1] = -i (Q[4k+2] + i Q[4k+3]) Y[M-1-k]; all factors -1 give the legacy
 * analysis. */
VEK_API void ZYL_CLmfb_d10ad_analysisL_legacy_twiddle(mfb_rcp10km_ana_state* state,
                                                      const float* prototype, const float* twiddles,
                                                      const float* post_twiddles, void* scratch,
                                                      uint32_t channels, uint32_t slots,
                                                      uint32_t bands, zyl_cplx*** out,
                                                      const float*** in);

/* Synthesis of slots x channels: in[s][c] points to M band values, out[s][c]
 * receives M samples. even_1..even_3 rotate the even_0 result by i, -1, -i
 * before the polyphase filter. legacy_extra_latency is the legacy synthesis
 * emitted one sample later. */
#define ZYL_MFB_D10AD_DECLARE_SYNTHESIS(NAME)                                                     \
  VEK_API void NAME(mfb_rcp10km_syn_state* state, const float* prototype, const float* twiddles, \
                    void* scratch, uint32_t channels, uint32_t slots, uint32_t bands,              \
                    float*** out, const zyl_cplx*** in);
ZYL_MFB_D10AD_DECLARE_SYNTHESIS(ZYL_Lmfb_d10ad_synthesisCL_even_0)
ZYL_MFB_D10AD_DECLARE_SYNTHESIS(ZYL_Lmfb_d10ad_synthesisCL_even_1)
ZYL_MFB_D10AD_DECLARE_SYNTHESIS(ZYL_Lmfb_d10ad_synthesisCL_even_2)
ZYL_MFB_D10AD_DECLARE_SYNTHESIS(ZYL_Lmfb_d10ad_synthesisCL_even_3)
ZYL_MFB_D10AD_DECLARE_SYNTHESIS(ZYL_Lmfb_d10ad_synthesisCL_symmetric)
ZYL_MFB_D10AD_DECLARE_SYNTHESIS(ZYL_Lmfb_d10ad_synthesisCL_legacy)
ZYL_MFB_D10AD_DECLARE_SYNTHESIS(ZYL_Lmfb_d10ad_synthesisCL_legacy_extra_latency)
#undef ZYL_MFB_D10AD_DECLARE_SYNTHESIS

/* Prototypes (generated by tools/gen/mfb_prototypes.py). */
VEK_API extern const float ZYL_MFB_D10AD_P64QRV301_LEGACY[640];
VEK_API extern const float ZYL_MFB_D10AD_P64QRV301[640];
VEK_API extern const float ZYL_MFB_D10AD_P4_319SC[640];
VEK_API extern const float ZYL_MFB_D10AD_P4_319SC_128M[1280];
VEK_API extern const float ZYL_MFB_D10AD_P4_319SC_256M[2560];
/* Twiddles: O tables w[n] = e^(-i pi n/(2M)), E tables w[n] = e^(-i pi (2n+1)/(4M)). */
VEK_API extern const float ZYL_MFB_TWID64O[128];
VEK_API extern const float ZYL_MFB_TWID64E[128];
VEK_API extern const float ZYL_MFB_TWID128E[256];
VEK_API extern const float ZYL_MFB_TWID256E[512];

/* The 8-band low-delay prototype and its twiddles, which the processing core
 * hands to the current analysis for its 8-band instance. Linked into the
 * library only, not exported. */
extern const float ZYL_MFB_D10AD_P4_319SC_8[80];
extern const float ZYL_MFB_TWID8O[16];

VEK_EXTERN_C_END

#endif /* VEK_ZYL_MFB_D10AD_H */
