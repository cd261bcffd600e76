"""Generates device/virtual_bass_tables.cpp: the two coefficient records of the
virtual bass (standard and low-latency filter bank) with their tables.

Both records share the 64-value analysis window, the sub-gain compensation of
the orders 2, 3 and 4, the 8-value synthesis window and the two modulation
shift tables; they differ in the band-0 and band-1 compensation weights of
the harmonic bins 8 to 23 and in their three phase adjustments.

The positive modulation shift entry k is exp(-i 5 pi k / 32), k = 0 .. 39,
the phase of a delay of 2.5 samples of the 32-value synthesis for harmonic bin
k, computed in extended precision and rounded once to float32. The negative
shift table (bins -8 .. -1) and every other table are the tuned values, kept
as they were measured: the negative shifts lie a few units of 1e-6 off the
same formula and are not recomputed from it.

Run from the repository root:  /usr/bin/python3 tools/gen/virtual_bass_tables.py
"""
import numpy as np

from genlib import f32_literal, float_array, twiddle, write_source

ANALYSIS_WINDOW = [
    0.0102748014, 0.0174201149, 0.021614993, 0.0225421656, 0.0209289454, 0.0165460277, 0.0100807203, 0.00171591376,
    -0.00766688306, -0.0177195929, -0.0274296012, -0.0363540463, -0.043428462, -0.0481974743, -0.0496238507,
    -0.0473191775,
    -0.0403510071, -0.0284684841, -0.0109084845, 0.012386092, 0.0419596434, 0.0776325464, 0.119701028, 0.167731002,
    0.221688464, 0.280811489, 0.344815731, 0.412707627, 0.48399052, 0.557487607, 0.632546902, 0.707870066,
    0.782719374, 0.855747283, 0.926203191, 0.992765069, 1.05474186, 1.1109091, 1.16070426, 1.20306194,
    1.23760653, 1.26348639, 1.28055871, 1.28821659, 1.28657115, 1.2752856, 1.25474477, 1.22488105,
    1.18634367, 1.13931978, 1.08469641, 1.02287817, 0.954944551, 0.881471634, 0.803679943, 0.722260416,
    0.63851583, 0.553190291, 0.467610806, 0.382511705, 0.299177796, 0.218295008, 0.141019493, 0.067905128,
]

SUBGAIN_COMPENSATION = [2.0, 1.63299322, 1.41421354]

SYNTHESIS_WINDOW = [0.0480161756, 0.510715246, 0.866121709, 0.850693226, 0.50053972, 0.118603729, -0.0334597118,
                    0.00121333427]

MOD_SHIFT_NEG = [
    (-0.707109153, -0.707104385), (-0.956941307, -0.290281415), (-0.980784595, 0.195093676),
    (-0.773008287, 0.634395957), (-0.382680237, 0.923880875), (0.0980205759, 0.995184362),
    (0.555573106, 0.831467688), (0.881922901, 0.471393675),
]

COMPENSATION = {
    "kBand0Compensation": [
        0.999710321, 1, 0.998943508, 0.992486894, 0.975257099, 0.941483021, 0.886433065, 0.807783067,
        0.706702232, 0.58832252, 0.461315095, 0.336490065, 0.224645346, 0.134190097, 0.0692186579, 0.0285360217],
    "kBand0CompensationLowLatency": [
        0.994191885, 0.994275689, 0.994054794, 0.9918378, 0.984145522, 0.965528488, 0.929493845, 0.870674253,
        0.787380338, 0.683085144, 0.565809965, 0.445674777, 0.332150042, 0.232679889, 0.153007656, 0.0985532999],
    "kBand1Compensation": [
        0.00634680968, 0.0290078036, 0.0698416084, 0.134841144, 0.225184545, 0.336853236, 0.461511195, 0.588400424,
        0.706702113, 0.807679772, 0.886066139, 0.94046706, 0.972879648, 0.987598121, 0.989831626, 0.984306633],
    "kBand1CompensationLowLatency": [
        0.0778523907, 0.0985532328, 0.153007612, 0.232679844, 0.332150042, 0.445674777, 0.565809906, 0.683085084,
        0.787380338, 0.870674193, 0.929493845, 0.965528429, 0.984145522, 0.9918378, 0.994054794, 0.99427563],
}

C = 0.70710677
# (pre, post band 0, post band 1) of the standard and the low-latency bank
PHASES = {
    "VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS": ((-C, -C), (-C, C), (C, -C)),
    "VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS_LL": ((-C, C), (-C, -C), (-1.0, 0.0)),
}


def complex_array(name, values):
    lines = ["    {%s, %s}," % (f32_literal(re), f32_literal(im)) for re, im in values]
    return "const zyl_cplx %s[%d] = {\n%s\n};\n" % (name, len(values), "\n".join(lines))


def mod_shift_pos():
    # exp(-i 2 pi (5k) / 64)
    return [twiddle(5 * k, 64) for k in range(40)]


def record(name, band0, band1):
    pre, post0, post1 = PHASES[name]
    pair = lambda p: "{%s, %s}" % (f32_literal(p[0]), f32_literal(p[1]))
    return ("const virtual_bass_coefs %s = {\n"
            "    kAnalysisWindow, kSubgainCompensation, kSynthesisWindow, kModShiftPos, kModShiftNeg,\n"
            "    %s, %s,\n"
            "    %s, %s, %s};\n" % (name, band0, band1, pair(pre), pair(post0), pair(post1)))


def main():
    assert len(ANALYSIS_WINDOW) == 64 and all(len(v) == 16 for v in COMPENSATION.values())
    assert int(np.argmax(ANALYSIS_WINDOW)) == 43
    body = "namespace {\n\n"
    body += float_array("kAnalysisWindow", ANALYSIS_WINDOW) + "\n"
    body += float_array("kSubgainCompensation", SUBGAIN_COMPENSATION) + "\n"
    body += float_array("kSynthesisWindow", SYNTHESIS_WINDOW) + "\n"
    body += complex_array("kModShiftPos", mod_shift_pos()) + "\n"
    body += complex_array("kModShiftNeg", MOD_SHIFT_NEG) + "\n"
    for name, values in COMPENSATION.items():
        body += float_array(name, values) + "\n"
    body += "}  // namespace\n\n"
    body += 'extern "C" {\n\n'
    body += record("VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS", "kBand0Compensation", "kBand1Compensation") + "\n"
    body += record("VEK_CPDP_PVT_A_VIRTUAL_BASS_COEFS_LL", "kBand0CompensationLowLatency",
                   "kBand1CompensationLowLatency")
    body += '\n}  // extern "C"\n'
    write_source("device/virtual_bass_tables.cpp", "tools/gen/virtual_bass_tables.py", body,
                 includes=("vek/bass.h",))


if __name__ == "__main__":
    main()
