// The internal chain: fixed per-band gain curves applied to the channels of a
// block once it is in the output layout.
#pragma once

#include <cstdint>

#include "vek/vek_cpdp_types.h"

extern "C" {

// Multiplies the block's channels in place by their band gains and the height
// channels by the height curves: the front curve on the first two height
// channels, the rear curve on the others (the height count is bits 12-15 of
// the format word). Silent channels are skipped. Band gains and curves are
// linear, one per hybrid band; the upper-band vectors take the value of the
// highest hybrid band. Any of the curves and band_gains may be null; unused is
// not read. Returns the norm_log level of the factor 2^shift when band_gains is
// given, else 0.
float VEK_CPDP_PVT_vek_cpdp_internal_chain_process(const vek_cpdp_end_chain_input* block, const float* front_curve,
                                                   const float* rear_curve, const void* unused,
                                                   float* const* band_gains, int32_t shift);

}  // extern "C"
