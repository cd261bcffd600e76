"""Generates classifier/features/binaural_cue_tables.cpp: the band periods of
the classifier's binaural cue feature.

Per rate row (48, 44.1, 32 kHz) and hybrid band k = 0 .. 76, the period in
seconds of the band's centre frequency m_k * fs / 1024, that is the float32
nearest to the exact fraction 1024 / (m_k * fs), rounded once. m_k counts the
band centre in units of fs / 1024: the split lowest 16 bands take the listed
multiples, every higher band k the multiple 8k - 100 (the centre of QMF band
k - 12, at (k - 12.5) fs / 128). The script fails when a rounding lies too
close to a float32 tie to be sure of, or when a multiple is not positive.

Run from the repository root:  /usr/bin/python3 tools/gen/binaural_cue_tables.py
"""
import sys
from fractions import Fraction

import numpy as np

from genlib import f32_literal, write_source

RATES = [48000, 44100, 32000]
LOW_MULTIPLES = [1, 1, 3, 3, 5, 6, 7, 9, 10, 11, 14, 14, 18, 18, 22, 26]
BANDS = 77


def multiple(k):
    return LOW_MULTIPLES[k] if k < len(LOW_MULTIPLES) else 8 * k - 100


def nearest_f32(q):
    """The float32 nearest to the positive fraction q, chosen by exact
    comparison among the candidate and its two neighbours."""
    f = np.float32(float(q))
    candidates = [np.nextafter(f, np.float32(0)), f, np.nextafter(f, np.float32(np.inf))]
    distances = sorted((abs(Fraction(float(c)) - q), i) for i, c in enumerate(candidates))
    if distances[0][0] == distances[1][0]:
        sys.exit("tie rounding %s" % q)
    return candidates[distances[0][1]]


def period_row(fs):
    row = []
    for k in range(BANDS):
        m = multiple(k)
        if m <= 0:
            sys.exit("band %d: multiple %d is not positive" % (k, m))
        row.append(nearest_f32(Fraction(1024, m * fs)))
    return row


def main():
    body = 'extern "C" {\n\n'
    body += "const float VEK_CPDP_PVT_icsc_band_period_tab[3][77] = {\n"
    for fs in RATES:
        vals = [f32_literal(v) for v in period_row(fs)]
        body += "    {\n"
        for i in range(0, len(vals), 6):
            body += "        " + ", ".join(vals[i:i + 6]) + ",\n"
        body += "    },\n"
    body += "};\n\n"
    body += "}  // extern \"C\"\n"
    write_source("classifier/features/binaural_cue_tables.cpp", "tools/gen/binaural_cue_tables.py", body,
                 includes=("features/binaural_cues.h",))


if __name__ == "__main__":
    main()
