"""Generates content/tables/ieq_tables.cpp: the per-rate rows of the
intelligent equalizer's tuning and the scales of the band smoother.

- VEK_CPDP_PVT_A_IEQ_W0_{48K,44K,32K}, VEK_CPDP_PVT_A_IEQ_RISE_{48K,44K,32K}:
  the per-partition gain-smoothing weight w0 and spectrum rise coefficient
  c_b. The 48 kHz rows are given data. A pole p per block of the 48 kHz
  family becomes p ** (48000 / F) at the family rate F, so that it keeps its
  time in seconds: the 44.1 kHz rows (20 partitions) and the 32 kHz rows (19
  partitions, the 20th entry 0) are the 48 kHz values of the same partition
  to that power, in double precision, rounded once to float32. The script
  checks that this gives the stated fall coefficients k within 1e-5 and the
  rows' stated end points within 1.5e-5 (they are given to five decimals;
  the 32 kHz w0 end, 0.98129, comes out 0.9812789), and that every row is
  monotone.
- VEK_CPDP_PVT_A_BAND_SMOOTHER_SCALE_{20,19}: s[b], the reciprocal of the sum
  of the nine-point window's taps that fall inside partitions 0 .. n - 1 at
  b, for n = 20 and n = 19 (the 20th entry 0), so that a constant passes the
  smoother unchanged at every partition.

Run from the repository root:  /usr/bin/python3 tools/gen/ieq_tables.py
"""
import numpy as np

from genlib import float_array, write_source

W0_48K = [0.99767, 0.99752, 0.99736, 0.99721, 0.997, 0.99675, 0.9965, 0.99627, 0.99593, 0.99549, 0.99483, 0.99391,
          0.99291, 0.99149, 0.98944] + [0.98748] * 5
RISE_48K = [0.67655, 0.69236, 0.70833, 0.72162, 0.73819, 0.75613, 0.77092, 0.78355, 0.79963, 0.81739, 0.83888,
            0.86155, 0.87989, 0.89886, 0.91774] + [0.93021] * 5
FALL_48K = 0.9926337
TAPS = [1.0, 0.7558391, 0.3252421, 0.0788359, 0.0105692]

# family: (rate, partitions, stated w0 ends, stated c_b ends, stated k)
FAMILIES = {
    "48K": (48000, 20, (0.99767, 0.98748), (0.67655, 0.93021), 0.9926337),
    "44K": (44100, 20, (0.99747, 0.98639), (0.65357, 0.92428), 0.9919848),
    "32K": (32000, 19, (0.99651, 0.98129), (0.55648, 0.89717), 0.9889709),
}


def same_time(values, rate, partitions):
    e = 48000.0 / rate
    return [np.float32(float(np.float32(v)) ** e) for v in values[:partitions]]


def padded(row):
    return row + [np.float32(0.0)] * (20 - len(row))


def monotone(row):
    d = np.diff(np.array(row, dtype=np.float64))
    return bool(np.all(d >= 0) or np.all(d <= 0))


def smoother_scales(n):
    taps = [float(np.float32(t)) for t in TAPS]
    scales = []
    for b in range(n):
        total = taps[0] + sum(t for j, t in enumerate(taps[1:], 1) if b + j < n) + \
            sum(t for j, t in enumerate(taps[1:], 1) if b >= j)
        scales.append(np.float32(1.0 / total))
    return scales


def main():
    body = 'extern "C" {\n\n'
    for name, (rate, n, w0_ends, rise_ends, k) in FAMILIES.items():
        w0 = same_time(W0_48K, rate, n)
        rise = same_time(RISE_48K, rate, n)
        fall = same_time([FALL_48K], rate, 1)[0]
        assert abs(fall - k) <= 1e-5, (name, fall, k)
        for row, ends in ((w0, w0_ends), (rise, rise_ends)):
            assert abs(row[0] - ends[0]) <= 1.5e-5 and abs(row[-1] - ends[1]) <= 1.5e-5, (name, row[0], row[-1])
            assert monotone(row), name
        body += float_array("VEK_CPDP_PVT_A_IEQ_W0_" + name, padded(w0)) + "\n"
        body += float_array("VEK_CPDP_PVT_A_IEQ_RISE_" + name, padded(rise)) + "\n"
    for n in (20, 19):
        body += float_array("VEK_CPDP_PVT_A_BAND_SMOOTHER_SCALE_%d" % n, padded(smoother_scales(n))) + "\n"
    body += "}  // extern \"C\"\n"
    write_source("content/tables/ieq_tables.cpp", "tools/gen/ieq_tables.py", body,
                 includes=("tables/ieq_tables.h",))


if __name__ == "__main__":
    main()
