"""Generates classifier/features/cepstrum_tables.cpp: the mel filter bank and
the cosine table of the classifier's cepstral feature.

- Filter bank, per rate row (48, 44.1, 32 kHz): 19 triangular filters over the
  77 hybrid bands. With mel(f) = 2595 log10(1 + f / 700), the band centre f_b
  and phi_b = 20 mel(f_b) / mel(8000), the weight of band b in filter k is
  max(0, min(phi_b - k, k + 2 - phi_b)), computed in double and rounded once
  to float32. Each entry holds the first band, the band count and 10 weight
  slots (unused slots 0). The script fails when a band with a positive weight
  falls outside its filter's bands or a filter has more than 10 bands.
- Cosine table: 76 entries sqrt(8/19) cos(pi i / 38), one period of the
  19-point cosine transform's kernel, scaled; exact zeros at quarter turns.

Run from the repository root:  /usr/bin/python3 tools/gen/cepstrum_tables.py
"""
import math
import sys

import numpy as np

from genlib import f32_literal, float_array, write_source

RATES = [48000.0, 44100.0, 32000.0]
FILTERS = [
    [(0, 5), (2, 5), (4, 5), (6, 5), (8, 5), (10, 5), (12, 4), (14, 3), (15, 3), (16, 3), (17, 3), (18, 3),
     (19, 4), (20, 4), (22, 4), (23, 5), (25, 5), (27, 5), (29, 6)],
    [(0, 5), (2, 5), (4, 6), (6, 6), (9, 5), (11, 4), (13, 4), (14, 4), (16, 3), (17, 3), (18, 3), (19, 3),
     (20, 3), (21, 4), (22, 5), (24, 5), (26, 5), (28, 6), (30, 7)],
    [(0, 6), (3, 6), (5, 7), (8, 6), (11, 5), (13, 4), (15, 3), (16, 3), (17, 4), (18, 4), (20, 3), (21, 4),
     (22, 5), (24, 5), (26, 6), (28, 7), (31, 7), (34, 7), (37, 9)],
]
# Band centres in units of fs / 128: the split lowest 16 bands, then b - 12.5.
LOW_CENTRES = [0.125, 0.125, 0.375, 0.375, 0.625, 0.75, 0.875, 1.125, 1.25, 1.375, 1.75, 1.75, 2.25, 2.25,
               2.75, 3.25]
BANDS = 77
SLOTS = 10


def mel(f):
    return 2595.0 * math.log10(1.0 + f / 700.0)


def centre(b, fs):
    c = LOW_CENTRES[b] if b < 16 else b - 12.5
    return c * fs / 128.0


def weight(b, k, fs):
    phi = 20.0 * mel(centre(b, fs)) / mel(8000.0)
    return max(0.0, min(phi - k, k + 2 - phi))


def filter_row(row):
    fs = RATES[row]
    entries = []
    for k, (first, count) in enumerate(FILTERS[row]):
        if count > SLOTS:
            sys.exit("rate row %d filter %d: %d bands exceed %d slots" % (row, k, count, SLOTS))
        for b in range(BANDS):
            if weight(b, k, fs) > 0.0 and not first <= b < first + count:
                sys.exit("rate row %d filter %d: band %d has a positive weight outside %d/%d" %
                         (row, k, b, first, count))
        weights = [np.float32(weight(first + m, k, fs)) for m in range(count)]
        entries.append((first, count, weights + [np.float32(0.0)] * (SLOTS - count)))
    return entries


def main():
    body = 'extern "C" {\n\n'
    body += "const mfcc_filter_entry VEK_CPDP_PVT_mfcc_filter_hcqmf_tab[3][19] = {\n"
    for row in range(len(RATES)):
        body += "    {\n"
        for first, count, weights in filter_row(row):
            body += "        {%d, %d, {%s}},\n" % (first, count, ", ".join(f32_literal(w) for w in weights))
        body += "    },\n"
    body += "};\n\n"
    ld = np.longdouble
    pi = ld("3.14159265358979323846264338327950288")
    root = np.sqrt(ld(8) / ld(19))
    # Quarter turns (i = 19, 57) are exact zeros; every other entry is the
    # extended-precision product rounded once.
    cosines = [np.float32(0.0) if i % 38 == 19 else np.float32(root * np.cos(pi * ld(i) / ld(38)))
               for i in range(76)]
    body += float_array("VEK_CPDP_PVT_mdct_cos_tab", cosines, per_line=4) + "\n"
    body += "}  // extern \"C\"\n"
    write_source("classifier/features/cepstrum_tables.cpp", "tools/gen/cepstrum_tables.py", body,
                 includes=("features/cepstrum.h",))


if __name__ == "__main__":
    main()
