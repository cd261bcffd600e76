/* The processing core's complex-modulated filter bank.
 *
 * The core runs the library's d10ad bank (vek/zyl_mfb_d10ad.h) under its own
 * names: every function below computes exactly what its library twin computes,
 * with the same arguments in the same order, and the core's tables are the
 * library's tables. States, memory formulas, table layouts and the band domain
 * are those of the library bank; the synthesis memory holds, per channel, the
 * output sample that the extra-latency synthesis carries into the next slot.
 *
 * Use by the core: per slot the current analysis (the legacy analysis in
 * legacy mode: 64 bands and flavour 0), per block of 4 slots the even_0
 * synthesis (the legacy extra-latency synthesis in legacy mode), with the
 * prototype and twiddles of the rate record. The per-call driver runs the
 * analyses through the bank's variants with a gain (vek/mfb_d10ad_gain.h),
 * which write the half-amplitude band domain directly. The data bass runs the
 * current analysis on an 8-band instance.
 *
 * Internal interface of the library, usable from C. */
#ifndef VEK_CPDP_MFB_H
#define VEK_CPDP_MFB_H

#include <stdint.h>

#include "vek/zyl_mfb_d10ad.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The core's tables are the library bank's tables. */
#define VEK_CPDP_PVT_MFB_RCP10KM_P64QRV301_LEGACY ZYL_MFB_D10AD_P64QRV301_LEGACY
#define VEK_CPDP_PVT_MFB_RCP10KM_P4_319SC ZYL_MFB_D10AD_P4_319SC
#define VEK_CPDP_PVT_MFB_RCP10KM_P4_319SC_128M ZYL_MFB_D10AD_P4_319SC_128M
#define VEK_CPDP_PVT_MFB_RCP10KM_P4_319SC_256M ZYL_MFB_D10AD_P4_319SC_256M
#define VEK_CPDP_PVT_MFB_RCP10KM_P4_319SC_8 ZYL_MFB_D10AD_P4_319SC_8
#define VEK_CPDP_PVT_MFB_TWID64O ZYL_MFB_TWID64O
#define VEK_CPDP_PVT_MFB_TWID64E ZYL_MFB_TWID64E
#define VEK_CPDP_PVT_MFB_TWID128E ZYL_MFB_TWID128E
#define VEK_CPDP_PVT_MFB_TWID256E ZYL_MFB_TWID256E
#define VEK_CPDP_PVT_MFB_TWID8O ZYL_MFB_TWID8O

/* Analysis (36M + 39) channels + 86 bytes, synthesis (36M + 43) channels + 78. */
uint64_t VEK_CPDP_PVT_mfb_rcp10km_ana_query_mem(uint32_t channels, uint32_t ignored, uint32_t bands);
uint64_t VEK_CPDP_PVT_mfb_rcp10km_syn_query_mem(uint32_t channels, uint32_t ignored, uint32_t bands);
/* 16M + 31 bytes. */
uint64_t VEK_CPDP_PVT_mfb_rcp10km_ana_query_scratch(uint32_t ignored0, uint32_t ignored1, uint32_t bands);
uint64_t VEK_CPDP_PVT_mfb_rcp10km_syn_query_scratch(uint32_t ignored0, uint32_t ignored1, uint32_t bands);

mfb_rcp10km_ana_state* VEK_CPDP_PVT_mfb_rcp10km_ana_init(uint32_t channels, uint32_t ignored, uint32_t bands,
                                                         void* memory);
mfb_rcp10km_syn_state* VEK_CPDP_PVT_mfb_rcp10km_syn_init(uint32_t channels, uint32_t ignored, uint32_t bands,
                                                         void* memory);
void VEK_CPDP_PVT_mfb_rcp10km_ana_reset_channel(mfb_rcp10km_ana_state* state, uint32_t bands, uint32_t channel);
void VEK_CPDP_PVT_mfb_rcp10km_ana_close(mfb_rcp10km_ana_state* state);
void VEK_CPDP_PVT_mfb_rcp10km_syn_close(mfb_rcp10km_syn_state* state);

/* in[slot][channel]: M samples; out[slot][channel]: M band values. */
void VEK_CPDP_PVT_mfb_rcp10km_ana_process(mfb_rcp10km_ana_state* state, const float* prototype,
                                          const float* twiddles, void* scratch, uint32_t channels, uint32_t slots,
                                          uint32_t bands, zyl_cplx*** out, const float*** in);
void VEK_CPDP_PVT_mfb_rcp10km_ana_process_legacy(mfb_rcp10km_ana_state* state, const float* prototype,
                                                 const float* twiddles, void* scratch, uint32_t channels,
                                                 uint32_t slots, uint32_t bands, zyl_cplx*** out,
                                                 const float*** in);
void VEK_CPDP_PVT_mfb_rcp10km_ana_process_legacy_twiddle(mfb_rcp10km_ana_state* state, const float* prototype,
                                                         const float* twiddles, const float* post_twiddles,
                                                         void* scratch, uint32_t channels, uint32_t slots,
                                                         uint32_t bands, zyl_cplx*** out, const float*** in);

/* in[slot][channel]: M band values; out[slot][channel]: M samples. */
#define VEK_CPDP_MFB_DECLARE_SYNTHESIS(NAME)                                                                  \
  void NAME(mfb_rcp10km_syn_state* state, const float* prototype, const float* twiddles, void* scratch,     \
            uint32_t channels, uint32_t slots, uint32_t bands, float*** out, const zyl_cplx*** in);
VEK_CPDP_MFB_DECLARE_SYNTHESIS(VEK_CPDP_PVT_mfb_rcp10km_syn_process_even_0)
VEK_CPDP_MFB_DECLARE_SYNTHESIS(VEK_CPDP_PVT_mfb_rcp10km_syn_process_even_1)
VEK_CPDP_MFB_DECLARE_SYNTHESIS(VEK_CPDP_PVT_mfb_rcp10km_syn_process_even_2)
VEK_CPDP_MFB_DECLARE_SYNTHESIS(VEK_CPDP_PVT_mfb_rcp10km_syn_process_even_3)
VEK_CPDP_MFB_DECLARE_SYNTHESIS(VEK_CPDP_PVT_mfb_rcp10km_syn_process_symmetric)
VEK_CPDP_MFB_DECLARE_SYNTHESIS(VEK_CPDP_PVT_mfb_rcp10km_syn_process_legacy)
VEK_CPDP_MFB_DECLARE_SYNTHESIS(VEK_CPDP_PVT_mfb_rcp10km_syn_process_legacy_extra_latency)
#undef VEK_CPDP_MFB_DECLARE_SYNTHESIS

#ifdef __cplusplus
}
#endif

#endif /* VEK_CPDP_MFB_H */
