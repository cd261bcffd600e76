// The core's filter bank: its names call the library's d10ad bank, so both
// compute the same values from one implementation.
#include "vek/vek_cpdp_mfb.h"

extern "C" {

// The wrapper adds no bytes of its own, so the library's size is the whole requirement for an
// analysis state. The init below hands its memory straight on, so size the block with the same
// channels, ignored and bands values that init will get.
uint64_t VEK_CPDP_PVT_mfb_rcp10km_ana_query_mem(uint32_t channels, uint32_t ignored, uint32_t bands) {
  return ZYL_mfb_d10ad_analysisL_query_mem(channels, ignored, bands);
}

// Synthesis is sized by its own library query. The analysis figure can't stand in for it, even
// with equal channels and bands.
uint64_t VEK_CPDP_PVT_mfb_rcp10km_syn_query_mem(uint32_t channels, uint32_t ignored, uint32_t bands) {
  return ZYL_mfb_d10ad_synthesisCL_query_mem(channels, ignored, bands);
}

// Both ignored arguments are still forwarded in their positions, so whether they matter is left to
// the library.
uint64_t VEK_CPDP_PVT_mfb_rcp10km_ana_query_scratch(uint32_t ignored0, uint32_t ignored1, uint32_t bands) {
  return ZYL_mfb_d10ad_analysisL_query_scratch(ignored0, ignored1, bands);
}

uint64_t VEK_CPDP_PVT_mfb_rcp10km_syn_query_scratch(uint32_t ignored0, uint32_t ignored1, uint32_t bands) {
  return ZYL_mfb_d10ad_synthesisCL_query_scratch(ignored0, ignored1, bands);
}

// The returned pointer is the library's own state, not a wrapper around it. It can therefore go
// directly to the reset, close and process calls here, and whatever the library returns reaches
// the caller unchecked.
mfb_rcp10km_ana_state* VEK_CPDP_PVT_mfb_rcp10km_ana_init(uint32_t channels, uint32_t ignored, uint32_t bands,
                                                         void* memory) {
  return ZYL_CLmfb_d10ad_analysisL_init(channels, ignored, bands, memory);
}

mfb_rcp10km_syn_state* VEK_CPDP_PVT_mfb_rcp10km_syn_init(uint32_t channels, uint32_t ignored, uint32_t bands,
                                                         void* memory) {
  return ZYL_Lmfb_d10ad_synthesisCL_init(channels, ignored, bands, memory);
}

// Takes the band count again from the caller, which must be the one given at init; nothing here
// looks it up or compares it.
void VEK_CPDP_PVT_mfb_rcp10km_ana_reset_channel(mfb_rcp10km_ana_state* state, uint32_t bands, uint32_t channel) {
  ZYL_mfb_d10ad_analysisL_reset_channel(state, bands, channel);
}

void VEK_CPDP_PVT_mfb_rcp10km_ana_close(mfb_rcp10km_ana_state* state) { ZYL_CLmfb_d10ad_analysisL_close(state); }
void VEK_CPDP_PVT_mfb_rcp10km_syn_close(mfb_rcp10km_syn_state* state) { ZYL_Lmfb_d10ad_synthesisCL_close(state); }

// Analysis turns real samples into complex bands, so in is float and out is zyl_cplx. The output
// table comes before the input table, as in the library call.
void VEK_CPDP_PVT_mfb_rcp10km_ana_process(mfb_rcp10km_ana_state* state, const float* prototype,
                                          const float* twiddles, void* scratch, uint32_t channels, uint32_t slots,
                                          uint32_t bands, zyl_cplx*** out, const float*** in) {
  ZYL_CLmfb_d10ad_analysisL(state, prototype, twiddles, scratch, channels, slots, bands, out, in);
}

void VEK_CPDP_PVT_mfb_rcp10km_ana_process_legacy(mfb_rcp10km_ana_state* state, const float* prototype,
                                                 const float* twiddles, void* scratch, uint32_t channels,
                                                 uint32_t slots, uint32_t bands, zyl_cplx*** out,
                                                 const float*** in) {
  ZYL_CLmfb_d10ad_analysisL_legacy(state, prototype, twiddles, scratch, channels, slots, bands, out, in);
}

// Differs from the plain legacy form by post_twiddles, which sits between twiddles and scratch.
// All three pointers convert to void*, so a swap with scratch could compile unnoticed.
void VEK_CPDP_PVT_mfb_rcp10km_ana_process_legacy_twiddle(mfb_rcp10km_ana_state* state, const float* prototype,
                                                         const float* twiddles, const float* post_twiddles,
                                                         void* scratch, uint32_t channels, uint32_t slots,
                                                         uint32_t bands, zyl_cplx*** out, const float*** in) {
  ZYL_CLmfb_d10ad_analysisL_legacy_twiddle(state, prototype, twiddles, post_twiddles, scratch, channels, slots,
                                           bands, out, in);
}

// Stamps out one forwarding function per synthesis variant. All share this signature, so a caller
// can hold any of them in one function pointer type. The types mirror analysis: complex bands in,
// real samples out.
#define VEK_CPDP_MFB_SYNTHESIS(NAME, LIBRARY)                                                                \
  void NAME(mfb_rcp10km_syn_state* state, const float* prototype, const float* twiddles, void* scratch,    \
            uint32_t channels, uint32_t slots, uint32_t bands, float*** out, const zyl_cplx*** in) {       \
    LIBRARY(state, prototype, twiddles, scratch, channels, slots, bands, out, in);                         \
  }
// The variant is fixed by the function called, with no run-time selection here. The expansions lie
// inside the extern "C" block and so keep unmangled names.
VEK_CPDP_MFB_SYNTHESIS(VEK_CPDP_PVT_mfb_rcp10km_syn_process_even_0, ZYL_Lmfb_d10ad_synthesisCL_even_0)
VEK_CPDP_MFB_SYNTHESIS(VEK_CPDP_PVT_mfb_rcp10km_syn_process_even_1, ZYL_Lmfb_d10ad_synthesisCL_even_1)
VEK_CPDP_MFB_SYNTHESIS(VEK_CPDP_PVT_mfb_rcp10km_syn_process_even_2, ZYL_Lmfb_d10ad_synthesisCL_even_2)
VEK_CPDP_MFB_SYNTHESIS(VEK_CPDP_PVT_mfb_rcp10km_syn_process_even_3, ZYL_Lmfb_d10ad_synthesisCL_even_3)
VEK_CPDP_MFB_SYNTHESIS(VEK_CPDP_PVT_mfb_rcp10km_syn_process_symmetric, ZYL_Lmfb_d10ad_synthesisCL_symmetric)
VEK_CPDP_MFB_SYNTHESIS(VEK_CPDP_PVT_mfb_rcp10km_syn_process_legacy, ZYL_Lmfb_d10ad_synthesisCL_legacy)
VEK_CPDP_MFB_SYNTHESIS(VEK_CPDP_PVT_mfb_rcp10km_syn_process_legacy_extra_latency,
                       ZYL_Lmfb_d10ad_synthesisCL_legacy_extra_latency)
#undef VEK_CPDP_MFB_SYNTHESIS

}  // extern "C"
