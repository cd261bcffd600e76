// Tables of the speaker virtualizer's crosstalk stage, by rate index (48, 44.1,
// 32 kHz) and grid angle (6, 8, 10, 12, 15, 20, 25, 30 degrees). Matrix rows:
// per band four floats, direct (re, im) then cross (re, im).
#pragma once

#include <cstdint>

extern const float* const SV_XTC_MTX_COEFF_TAB[3][8];
extern const float* const SV_SPK_MTX_COEFF_TAB[3][8];
extern const float* const SV_FRONT_EQ_TAB[3];
extern const uint32_t SV_AMB_EXT_BAND_NUM[3][8];
