// The per-call driver: prepare and process. Internal declarations.
#pragma once

#include <cstdint>

#include "core_state.h"

extern "C" {
// The orientation the headphone renderer gets when the caller passes none.
extern const int32_t VEK_CPDP_PVT_A_IDENTITY_ORIENTATION[9];

// The part of prepare common to PCM and band-domain input: side inputs, the
// channel check, the parameter commit (waiting for the mutex only when the
// input format word or channel count changed), the analysis side's reopen or
// per-channel reset and the fold-down gains. Returns the output channel
// count, 0 for an input channel count other than 1, 2, 6, 8, 10 or 12 and
// for a format word whose total channel count is not the input's.
uint32_t prepare_metadata(vek_cpdp_state* state, uint32_t input_format, const int64_t* steering,
                          const int32_t* downmix, const int32_t* custom_drc, uint32_t reopen_request,
                          const int32_t* orientation);
}
