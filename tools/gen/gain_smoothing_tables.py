"""Generates content/tables/gain_smoothing_tables.cpp: the gain calculation's
excitation smoothing rows, six floats per partition {C0 decay of the held
value, C1 offset of the new value, C2 rise pole, C3 = 1 - C2, C4 fall pole,
C5 = 1 - C4}, 20 rows per rate family (32 kHz: 19 rows and a zero row).

- 48 kHz: rows 0, 10 and 15..19 are given data; rows 1..9 and 11..14 are
  linear in the partition index between them.
- 44.1 and 32 kHz (F): from the 48 kHz row of the same partition, so that
  each coefficient keeps its time in seconds: C0 times 48000 / F, the poles
  C2 and C4 to the power 48000 / F, C3 and C5 their complements, in double
  precision. C1 has no such rule; it is linear in the partition index through
  the family's given rows 0 and 15. The script checks that every given row
  comes out within 2e-6 and that the rows change monotonically.

Run from the repository root:  /usr/bin/python3 tools/gen/gain_smoothing_tables.py
"""
import numpy as np

from genlib import float_array, write_source

ROWS_48K = {
    0: (-0.001038951, -0.1164601, 0.9396958, 0.06030422, 0.9808576, 0.01914242),
    10: (-0.002337908, -0.09000934, 0.8693895, 0.1306105, 0.9574392, 0.04256075),
    15: (-0.005609811, -0.0623728, 0.7147348, 0.2852652, 0.9008996, 0.09910043),
}
# family: (rate, partitions, given rows)
FAMILIES = {
    "48K": (48000, 20, ROWS_48K),
    "44K": (44100, 20, {
        0: (-0.001130831, -0.1136748, 0.934541, 0.06545892, 0.9791825, 0.02081755),
        15: (-0.006105918, -0.05978263, 0.6938189, 0.3061811, 0.8926232, 0.1073768),
    }),
    "32K": (32000, 19, {
        0: (-0.001558426, -0.1031727, 0.9109215, 0.08907854, 0.9714242, 0.02857576),
        15: (-0.008414717, -0.05018074, 0.604251, 0.395749, 0.8550954, 0.1449046),
    }),
}


def through(knots, b):
    """The value at partition b of the line through the knots {index: value},
    held beyond the last knot."""
    keys = sorted(knots)
    if b >= keys[-1]:
        return knots[keys[-1]]
    for lo, hi in zip(keys, keys[1:]):
        if lo <= b <= hi:
            return knots[lo] + (knots[hi] - knots[lo]) * (b - lo) / (hi - lo)
    raise ValueError(b)


def rows_48k():
    return [[through({k: v[i] for k, v in ROWS_48K.items()}, b) for i in range(6)] for b in range(20)]


def family_rows(rate, partitions, given):
    base = rows_48k()
    e = 48000.0 / rate
    rows = []
    for b in range(partitions):
        c0, _, c2, _, c4, _ = base[b]
        c1 = through({k: v[1] for k, v in given.items()}, b)
        p2, p4 = c2 ** e, c4 ** e
        rows.append([c0 * e, c1, p2, 1.0 - p2, p4, 1.0 - p4])
    return rows


def main():
    body = 'extern "C" {\n\n'
    for name, (rate, n, given) in FAMILIES.items():
        rows = rows_48k() if rate == 48000 else family_rows(rate, n, given)
        for b, want in given.items():
            for i in range(6):
                assert abs(rows[b][i] - want[i]) <= 2e-6, (name, b, i, rows[b][i], want[i])
        for i in range(6):
            d = np.diff([r[i] for r in rows])
            assert np.all(d >= -1e-12) or np.all(d <= 1e-12), (name, i)
        flat = [np.float32(v) for r in rows for v in r] + [np.float32(0.0)] * (6 * (20 - n))
        body += float_array("VEK_CPDP_PVT_A_GAIN_SMOOTHING_" + name, flat, per_line=6) + "\n"
    body += "}  // extern \"C\"\n"
    write_source("content/tables/gain_smoothing_tables.cpp", "tools/gen/gain_smoothing_tables.py", body,
                 includes=("tables/gain_smoothing_tables.h",))


if __name__ == "__main__":
    main()
