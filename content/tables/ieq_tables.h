// The generated rows of the intelligent equalizer's tuning and the band
// smoother's scales (tools/gen/ieq_tables.py); rows are 20 floats, zero past
// the partition count.
#pragma once

extern "C" {
extern const float VEK_CPDP_PVT_A_IEQ_W0_48K[20], VEK_CPDP_PVT_A_IEQ_RISE_48K[20];
extern const float VEK_CPDP_PVT_A_IEQ_W0_44K[20], VEK_CPDP_PVT_A_IEQ_RISE_44K[20];
extern const float VEK_CPDP_PVT_A_IEQ_W0_32K[20], VEK_CPDP_PVT_A_IEQ_RISE_32K[20];
extern const float VEK_CPDP_PVT_A_BAND_SMOOTHER_SCALE_20[20], VEK_CPDP_PVT_A_BAND_SMOOTHER_SCALE_19[20];
}
