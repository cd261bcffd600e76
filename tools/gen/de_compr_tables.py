"""Generates content/tables/de_compr_tables.cpp: the dialogue enhancer's
legacy compressor tables, slopes and offsets, 17 rows (amount 0..16) of 20
partition values for each band-table rate (48, 44.1 and 32 kHz).

- 48 kHz: the given rows (slopes at amounts 0, 8 and 16, offsets at amounts
  0 to 4 and 16); the other rows are linear in the amount between them
  (slopes between rows 0, 8 and 16, offsets between rows 4 and 16).
- 44.1 and 32 kHz: every 48 kHz row interpolated at that rate's partition
  centre frequencies, linear in log frequency and held at the ends of the
  48 kHz grid. At 32 kHz partition 19 does not exist and is 0.
- Partition 0's offset is -0.144231 in every row of every rate.
The script checks the bounds the compressor relies on: slopes in
[-0.666656, 0] and never rising with the amount, offsets in [-0.178846, 0].

Run from the repository root:  /usr/bin/python3 tools/gen/de_compr_tables.py
"""
import numpy as np

from genlib import float_array, write_source

FREQS = {  # partition centre frequencies in Hz
    48000: [47, 141, 234, 328, 469, 656, 844, 1031, 1313, 1688, 2250, 3000, 3750, 4688, 5813, 7125, 9000,
            11250, 13875, 19688],
    44100: [43, 129, 215, 301, 431, 603, 775, 947, 1206, 1550, 2067, 2756, 3618, 4651, 5685, 7063, 8958,
            11025, 13781, 18777],
    32000: [31, 94, 188, 313, 438, 625, 875, 1125, 1375, 1750, 2250, 2875, 3625, 4500, 5750, 7250, 9000,
            11125, 14125],
}
TAG = {48000: "48K", 44100: "44K", 32000: "32K"}

SLOPES_48K = {
    0: [0] * 6 + [-0.0463867, -0.121246, -0.0993652, -0.126526, -0.173889, -0.107208, -0.153198, -0.210632]
       + [-0.229736] * 6,
    8: [0] * 6 + [-0.079834, -0.212555, -0.209503, -0.261749, -0.355103, -0.363708, -0.372284, -0.417175]
       + [-0.43631] * 6,
    16: [0] * 5 + [-0.0783691, -0.279083, -0.482269, -0.497986, -0.526611, -0.578735, -0.644379]
        + [-0.666656] * 8,
}
OFFSETS_48K = {
    4: [-0.144231, -0.125001, -0.110964, -0.109615, -0.0980769, -0.101923, -0.113462, -0.125, -0.113462,
        -0.128077, -0.132692, -0.150385, -0.154615, -0.163846, -0.173462, -0.175] + [-0.178846] * 3
       + [-0.171154],
    16: [-0.144231, -1.02639e-05, 0, 0, -5.34436e-09, -0.068574, -0.113462, -0.124332, -0.106996, -0.107518,
         -0.0901617, -0.092038, -0.0657505, -0.0588475, -0.0660488, -0.0675872] + [-0.0714334] * 3
        + [-0.0637411],
}
PARTITION0_OFFSET = -0.144231


def lerp_rows(given, first, last):
    """Rows first..last, linear in the amount between the given rows."""
    keys = sorted(given)
    rows = {}
    for k in range(first, last + 1):
        lo = max(g for g in keys if g <= k)
        hi = min(g for g in keys if g >= k)
        t = 0.0 if hi == lo else (k - lo) / (hi - lo)
        rows[k] = [(1 - t) * a + t * b for a, b in zip(given[lo], given[hi])]
    return rows


def tables_48k():
    slopes = lerp_rows(SLOPES_48K, 0, 16)
    offsets = {k: OFFSETS_48K[4] for k in range(4)}
    offsets.update(lerp_rows(OFFSETS_48K, 4, 16))
    return [slopes[k] for k in range(17)], [offsets[k] for k in range(17)]


def resample_row(row, rate):
    """A 48 kHz row at another rate's partition centres, linear in log
    frequency, held at the ends; zero beyond that rate's partitions."""
    x = np.log(np.array(FREQS[48000], dtype=float))
    f = np.log(np.array(FREQS[rate], dtype=float))
    out = list(np.interp(f, x, np.array(row, dtype=float)))
    return out + [0.0] * (20 - len(out))


def check(slopes, offsets, rate):
    s = np.array(slopes, dtype=np.float32)
    o = np.array(offsets, dtype=np.float32)
    assert s.shape == (17, 20) and o.shape == (17, 20), rate
    assert np.all(s <= 0) and np.all(s >= np.float32(-0.666656)), rate
    assert np.all(s[1:] <= s[:-1]), rate
    assert np.all(o <= 0) and np.all(o >= np.float32(-0.178846)), rate
    assert np.all(o[:, 0] == np.float32(PARTITION0_OFFSET)), rate
    if rate == 32000:
        assert np.all(s[:, 19] == 0) and np.all(o[:, 19] == 0)


def main():
    slopes48, offsets48 = tables_48k()
    body = 'extern "C" {\n\n'
    for rate in (48000, 44100, 32000):
        if rate == 48000:
            slopes, offsets = slopes48, offsets48
        else:
            slopes = [resample_row(r, rate) for r in slopes48]
            offsets = [resample_row(r, rate) for r in offsets48]
        offsets = [[PARTITION0_OFFSET] + r[1:] for r in offsets]
        check(slopes, offsets, rate)
        for name, rows in (("SLOPES", slopes), ("OFFSETS", offsets)):
            flat = [np.float32(v) + np.float32(0.0) for r in rows for v in r]  # no negative zeros
            body += float_array("VEK_CPDP_PVT_AA_COMPR_COEFS_%s_%s" % (name, TAG[rate]), flat, per_line=5)
            body += "\n"
    body += "}  // extern \"C\"\n"
    write_source("content/tables/de_compr_tables.cpp", "tools/gen/de_compr_tables.py", body,
                 includes=("tables/de_compr_tables.h",))


if __name__ == "__main__":
    main()
