// The d10ad analyses with every band value times a gain, applied in the pass
// that writes the bands, for the processing core: it keeps its band domain at
// half amplitude, and a gain of 0.5 there costs no pass of its own. For a gain
// that is a power of two the result is the exported analysis' times the gain,
// bit for bit, unless a value falls into the subnormal range.
//
// Internal C++ header: not part of the C interface of the library.
#pragma once

#include <cstdint>

#include "vek/zyl_mfb_d10ad.h"

namespace vek::dsp {

// ZYL_CLmfb_d10ad_analysisL and ZYL_CLmfb_d10ad_analysisL_legacy with the gain.
void d10ad_analysis_with_gain(mfb_rcp10km_ana_state* state, const float* prototype, const float* twiddles,
                              void* scratch, uint32_t channels, uint32_t slots, uint32_t bands, zyl_cplx*** out,
                              const float*** in, float gain);
void d10ad_analysis_legacy_with_gain(mfb_rcp10km_ana_state* state, const float* prototype, const float* twiddles,
                                     void* scratch, uint32_t channels, uint32_t slots, uint32_t bands,
                                     zyl_cplx*** out, const float*** in, float gain);

}  // namespace vek::dsp
