"""Generates classifier/feature_tables.cpp: the band tables and clip weights
that the classifier's feature framework hands every feature.

- Bass band counts per rate row (48, 44.1, 32 kHz and two spare rows).
- Sub-band edges: 9 hybrid-band edges per row; the reciprocal row holds
  1 / (edge[k + 1] - edge[k]) for the 8 sub-bands, rounded once to float32.
- Clip weights over the 32 frames of a clip, oldest first: the Hamming weights
  w[j] = 0.75 - 0.25 cos(pi j / 31) (sum 24) and the step weights, 24 zeros
  then 8 ones (sum 8); each computed in extended precision and rounded once.

Run from the repository root:  /usr/bin/python3 tools/gen/feature_tables.py
"""
import numpy as np

from genlib import f32_literal, float_array, write_source

BASS_BANDS = [4, 4, 6, 4, 4]
EDGES = [
    [0, 5, 10, 15, 18, 20, 23, 28, 34],
    [0, 6, 12, 15, 18, 21, 24, 29, 36],
    [0, 7, 14, 17, 20, 24, 29, 36, 45],
    [0, 5, 10, 15, 18, 21, 24, 28, 34],
    [0, 5, 10, 15, 19, 21, 25, 30, 36],
]


def main():
    ld = np.longdouble
    pi = ld("3.14159265358979323846264338327950288")
    hamming = [np.float32(ld(0.75) - ld(0.25) * np.cos(pi * ld(j) / ld(31))) for j in range(32)]
    step = [0.0] * 24 + [1.0] * 8
    body = 'extern "C" {\n\n'
    body += "const uint32_t VEK_CPDP_PVT_spec_bassband_bins_hcqmf_tab[5] = {%s};\n\n" % ", ".join(
        str(b) for b in BASS_BANDS)
    body += "const uint32_t VEK_CPDP_PVT_spec_subband_bins_hcqmf_tab[5][9] = {\n"
    for row in EDGES:
        body += "    {%s},\n" % ", ".join(str(e) for e in row)
    body += "};\n\n"
    body += "const float VEK_CPDP_PVT_spec_subband_reciprocal_hcqmf_tab[5][8] = {\n"
    for row in EDGES:
        recip = [np.float32(ld(1) / ld(row[k + 1] - row[k])) for k in range(8)]
        body += "    {%s},\n" % ", ".join(f32_literal(r) for r in recip)
    body += "};\n\n"
    body += float_array("VEK_CPDP_PVT_hamming_weight_frm32_tab", hamming, per_line=4) + "\n"
    body += float_array("VEK_CPDP_PVT_step_weight_frm32_tab", step, per_line=8) + "\n"
    body += "}  // extern \"C\"\n"
    write_source("classifier/feature_tables.cpp", "tools/gen/feature_tables.py", body,
                 includes=("feature_tables.h",))


if __name__ == "__main__":
    main()
