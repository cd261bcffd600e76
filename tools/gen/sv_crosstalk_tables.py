"""Generates device/speaker_virtualizer_tables.cpp: the crosstalk, speaker and
front-equalizer tables of the speaker virtualizer's crosstalk stage.

For each band-table rate (48, 44.1, 32 kHz), grid angle (6, 8, 10, 12, 15, 20,
25, 30 degrees) and band below the end of the stage's last group:
- speaker matrix (p, q): the rigid-sphere head model's near- and far-ear
  responses of a speaker at the grid angle (head radius 0.09 m, 343 m/s,
  first-order head shadow, far-ear delay) at the band centre, scaled to
  |p|^2 + |q|^2 = 1;
- crosstalk matrix (h, x): per mode, h +- x = 1.1 conj(p +- q) / (|p +- q|^2 + 0.1),
  a regularised inverse of the speaker matrix, blended linearly to the
  identity over the last group so that its last entry is (1, 0), (0, 0).
Front equalizer: a smooth curve per rate through the values it must hold
(48 kHz: 1.037, 1.036, 1.033, 1.033, 1.018, 0.9563 in bands 0-5, 0.9175 at
band 76; 32 kHz ending at 0.8196; 44.1 kHz between the two), entries 77-79 0.

Run from the repository root:  /usr/bin/python3 tools/gen/sv_crosstalk_tables.py
"""
import numpy as np

from genlib import f32_literal, write_source
from rate_tables import PARTITION_ENDS, normalized_frequencies

RATES = [48000, 44100, 32000]  # by the stage's rate index
ANGLES = [6, 8, 10, 12, 15, 20, 25, 30]
GROUPS = {
    48000: [16, 14, 13, 12, 11, 10, 9, 8],
    44100: [16, 15, 13, 12, 12, 10, 10, 9],
    32000: [16, 14, 13, 13, 11, 10, 9, 8],
}
EQ_START = [1.037, 1.036, 1.033, 1.033, 1.018, 0.9563]
EQ_END = {48000: 0.9175, 44100: (0.9175 + 0.8196) / 2, 32000: 0.8196}


def head(theta, nu, rate):
    h = float(rate // 2)
    w = 476.3889 / h
    q = np.deg2rad(theta) / 4
    s = np.sin(4 * q)
    a, b = 0.25 + 0.25 * s, 0.25 - 0.25 * s
    z = np.exp(-2j * np.pi * nu)
    delay = h * 0.72 / 343.0 * (q + 0.25 * s)
    near = (w + a) + (w - a) * z
    far = ((w + b) + (w - b) * z) * np.exp(-2j * np.pi * delay * nu)
    return near, far


def speaker(theta, nu, rate):
    p, q = head(theta, nu, rate)
    n = np.sqrt(abs(p) ** 2 + abs(q) ** 2)
    return p / n, q / n


def crosstalk(p, q):
    s, d = p + q, p - q
    hs = 1.1 * np.conj(s) / (abs(s) ** 2 + 0.1)
    hd = 1.1 * np.conj(d) / (abs(d) ** 2 + 0.1)
    return (hs + hd) / 2, (hs - hd) / 2


def matrices(rate, angle_index):
    ends = PARTITION_ENDS[rate]
    last = GROUPS[rate][angle_index]
    lo, hi = (ends[last - 1] if last > 0 else 0), ends[last]
    nus = normalized_frequencies()
    spk, xtc = [], []
    for b in range(hi):
        p, q = speaker(ANGLES[angle_index], float(nus[b]), rate)
        h, x = crosstalk(p, q)
        if b >= lo:
            t = (b - lo + 1) / (hi - lo)
            h, x = (1 - t) * h + t, (1 - t) * x
        spk.append((p, q))
        xtc.append((h, x))
    return spk, xtc


def front_eq(rate):
    g = list(EQ_START)
    for b in range(6, 77):
        t = (b - 5) / 71
        g.append(EQ_START[5] + (EQ_END[rate] - EQ_START[5]) * (0.5 - 0.5 * np.cos(np.pi * t)))
    return g + [0.0, 0.0, 0.0]


def floats(values):
    vals = [f32_literal(np.float32(v)) for v in values]
    return "\n".join("    " + ", ".join(vals[i:i + 8]) + "," for i in range(0, len(vals), 8))


def pairs(rows):
    out = []
    for a, b in rows:
        out += [a.real, a.imag, b.real, b.imag]
    while len(out) % 8:  # each array padded to a multiple of 32 bytes
        out.append(0.0)
    return out


def main():
    body = ["namespace {\n"]
    names = {"XTC": [], "SPK": []}
    for r, rate in enumerate(RATES):
        for a in range(len(ANGLES)):
            spk, xtc = matrices(rate, a)
            for tag, rows in (("SPK", spk), ("XTC", xtc)):
                name = "k%s_%d_%d" % (tag, rate, ANGLES[a])
                values = pairs(rows)
                body.append("alignas(32) const float %s[%d] = {\n%s\n};\n" % (name, len(values), floats(values)))
                names[tag].append(name)
        body.append("alignas(32) const float kEQ_%d[80] = {\n%s\n};\n" % (rate, floats(front_eq(rate))))
    body.append("}  // namespace\n")
    for tag, table in (("XTC", "SV_XTC_MTX_COEFF_TAB"), ("SPK", "SV_SPK_MTX_COEFF_TAB")):
        rows = ",\n".join("    {%s}" % ", ".join(names[tag][r * 8:(r + 1) * 8]) for r in range(3))
        body.append("const float* const %s[3][8] = {\n%s,\n};\n" % (table, rows))
    body.append("const float* const SV_FRONT_EQ_TAB[3] = {%s};\n" % ", ".join("kEQ_%d" % r for r in RATES))
    groups = ",\n".join("    {%s}" % ", ".join("%du" % g for g in GROUPS[r]) for r in RATES)
    body.append("const uint32_t SV_AMB_EXT_BAND_NUM[3][8] = {\n%s,\n};\n" % groups)
    write_source("device/speaker_virtualizer_tables.cpp", "tools/gen/sv_crosstalk_tables.py", "\n".join(body),
                 includes=("speaker_virtualizer_tables.h",))
    # The band-0 speaker row at 48 kHz and 6 degrees maps to the given crosstalk row.
    p, q = (0.7309 + 0.007582j), (0.681 - 0.04445j)
    h, x = crosstalk(p, q)
    assert abs(h - (0.6315 - 0.2624j)) < 1e-4 and abs(x - (0.1099 + 0.2817j)) < 1e-4, (h, x)


if __name__ == "__main__":
    main()
