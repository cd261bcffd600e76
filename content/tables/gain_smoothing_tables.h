// The gain calculation's excitation smoothing rows per rate family
// (tools/gen/gain_smoothing_tables.py): six floats per partition, 20 rows,
// zero past the partition count.
#pragma once

extern "C" {
extern const float VEK_CPDP_PVT_A_GAIN_SMOOTHING_48K[120], VEK_CPDP_PVT_A_GAIN_SMOOTHING_44K[120],
    VEK_CPDP_PVT_A_GAIN_SMOOTHING_32K[120];
}
