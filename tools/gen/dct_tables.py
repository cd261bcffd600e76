"""Sine and cosine tables of the DCT-II, DCT-III and DCT-IV steps.

Writes transforms/tables/dct_tables.cpp: 248 exported float32 tables, each
32-byte aligned, the table for index N holding N entries j = 0 .. N-1. Run
from the repository root with Debian's python3:
    /usr/bin/python3 tools/gen/dct_tables.py

Families (angles reduced exactly, so cos(pi/2) is stored as +0.0):
- zyl_dct_twiddle_table16_L<N>          sin(pi j / (2N))
- zyl_dct_twiddle_table16_L<N>_cos      cos(pi j / (2N))
- zyl_dct_twiddle_table16_L<N>_1        0.5 sin(pi (4j+1) / (8N))
- zyl_dct_twiddle_table16_L<N>_2        0.5 cos(pi (4j+1) / (8N))
- zyl_dct_twiddle_table16_rev_L<N>      cos(pi j / (2N))
- zyl_dct_twiddle_table16_1_L<N>        sin(pi (j+1) / (2N))
- zyl_dct_twiddle_table16_rev_1_L<N>    cos(pi (j+1) / (2N))

Every entry is the float32 nearest to its value, except the entries listed in
OFFSETS_AT_N_MINUS_4: these published values sit a few units in the last place
away from the nearest float32 and are kept exactly, because callers may
compare against the exported data.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genlib  # noqa: E402

SIZES = [2, 4, 8, 12, 15, 16, 24, 30, 32, 36, 45, 48, 60, 64, 72, 90, 96, 120, 128, 144,
         180, 192, 240, 256, 288, 320, 360, 384, 480, 512, 576, 720, 768, 960, 1024]
COS_SIZES = sorted([n for n in SIZES if n != 2] + [640])
ALL_SIZES = sorted(SIZES + [640])

# (family suffix, N) -> offset in units in the last place of entry j = N - 4,
# positive above the nearest float32, negative below. Nineteen entries.
OFFSETS_AT_N_MINUS_4 = {
    ("L", 96): -1, ("L", 240): -1, ("L", 320): -1, ("L", 480): -1, ("L", 768): -1,
    ("L_1", 48): -1, ("L_1", 384): -1,
    ("L_1", 120): +1, ("L_1", 960): +1, ("L_1", 1024): +1,
    ("L_2", 48): +3,
    ("L_2", 96): +1, ("L_2", 240): +1, ("L_2", 960): +1,
    ("L_2", 120): -2, ("L_2", 192): -2,
    ("L_2", 384): +4,
    ("L_2", 480): +2,
    ("L_2", 1024): -1,
}
assert len(OFFSETS_AT_N_MINUS_4) == 19


def sin_of(num, den):
    """float32 of sin(2 pi num / den)."""
    return genlib.cos_sin(num, den)[1]


def cos_of(num, den):
    return genlib.cos_sin(num, den)[0]


HALF = np.float32(0.5)  # scaling by 0.5 is exact, so 0.5 * nearest = nearest of the half

# family suffix -> (symbol name pattern, entry j of the table of index N)
FAMILIES = {
    "L": ("zyl_dct_twiddle_table16_L%d", lambda j, n: sin_of(j, 4 * n)),
    "L_cos": ("zyl_dct_twiddle_table16_L%d_cos", lambda j, n: cos_of(j, 4 * n)),
    "L_1": ("zyl_dct_twiddle_table16_L%d_1", lambda j, n: HALF * sin_of(4 * j + 1, 16 * n)),
    "L_2": ("zyl_dct_twiddle_table16_L%d_2", lambda j, n: HALF * cos_of(4 * j + 1, 16 * n)),
    "rev_L": ("zyl_dct_twiddle_table16_rev_L%d", lambda j, n: cos_of(j, 4 * n)),
    "1_L": ("zyl_dct_twiddle_table16_1_L%d", lambda j, n: sin_of(j + 1, 4 * n)),
    "rev_1_L": ("zyl_dct_twiddle_table16_rev_1_L%d", lambda j, n: cos_of(j + 1, 4 * n)),
}
FAMILY_SIZES = {"L": SIZES, "L_cos": COS_SIZES, "L_1": SIZES, "L_2": SIZES,
                "rev_L": ALL_SIZES, "1_L": ALL_SIZES, "rev_1_L": ALL_SIZES}


def ulps_away(x, units):
    x = np.float32(x)
    toward = np.float32(np.inf) if units > 0 else np.float32(-np.inf)
    for _ in range(abs(units)):
        x = np.nextafter(x, toward)
    return x


def table(family, n):
    entry = FAMILIES[family][1]
    values = [entry(j, n) for j in range(n)]
    units = OFFSETS_AT_N_MINUS_4.get((family, n))
    if units is not None:
        values[n - 4] = ulps_away(values[n - 4], units)
    return values


def main():
    parts = []
    for family, (pattern, _) in FAMILIES.items():
        for n in FAMILY_SIZES[family]:
            parts.append(genlib.float_array(pattern % n, table(family, n), align=32))
    assert len(parts) == 248
    genlib.write_source("transforms/tables/dct_tables.cpp", "tools/gen/dct_tables.py",
                        "\n".join(parts), includes=("vek/zyl_dct.h",))


if __name__ == "__main__":
    main()
