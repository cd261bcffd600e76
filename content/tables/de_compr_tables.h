// The dialogue enhancer's legacy compressor tables (tools/gen/de_compr_tables.py):
// per band-table rate 17 rows (amount 0..16) of 20 partition values.
#pragma once

extern "C" {
extern const float VEK_CPDP_PVT_AA_COMPR_COEFS_SLOPES_48K[340], VEK_CPDP_PVT_AA_COMPR_COEFS_SLOPES_44K[340],
    VEK_CPDP_PVT_AA_COMPR_COEFS_SLOPES_32K[340];
extern const float VEK_CPDP_PVT_AA_COMPR_COEFS_OFFSETS_48K[340], VEK_CPDP_PVT_AA_COMPR_COEFS_OFFSETS_44K[340],
    VEK_CPDP_PVT_AA_COMPR_COEFS_OFFSETS_32K[340];
}
