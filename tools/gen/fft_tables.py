"""Twiddle and sine tables of the power-of-two FFT kernels and the real FFT.

Writes transforms/tables/fft_tables.cpp. Run from the repository root with
Debian's python3:   /usr/bin/python3 tools/gen/fft_tables.py

Tables (all float32, forward values W = (cos a, -sin a), zeros stored as +0.0):
- zyl_r4_bitrev_twiddle_table: 6 rows of 1024. For g = 0..1023, r(g) is g with
  its 10 bits reversed and theta = 2 pi r(g) / 4096; rows hold cos(m theta) and
  -sin(m theta) for m = 1, 2, 3. A kernel of N points reads the first N/4
  entries of each row.
- zyl_r8_twiddle_table_L<M>: W_M^(p k) for p = 1..r-1 and k = 0..L-1 (L = M/r),
  as r-1 blocks of L values in split-quad layout over k: the real part of
  entry (p, k) at float index 2L(p-1) + 8 floor(k/4) + k mod 4, the imaginary
  part 4 floats later.
- zyl_r4_rfft_twiddle_L<L>: sin(2 pi (j+1) / L) for j = 0 .. L/4-2, then one
  0.0 that no step reads (none for L = 8192).

Also writes transforms/tables/fft_object_tables.cpp, the tables of the generic
FFT object:
- zyl_fft_bitrev_twiddle_table: the radix-4 table's rule for 6 rows of 512:
  r(g) is g with its 9 bits reversed and theta = 2 pi r(g) / 2048 (so every
  row equals the first 512 entries of the radix-4 row), except that the -sin
  entries of index 0 are stored as -0.0.
- zyl_fft_real_twiddle_table (exported): sin(pi j / 4096) for j = 0 .. 2047,
  then cos(pi j / 4096) for j = 0 .. 2047.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genlib  # noqa: E402

# (M, radix of the pass that completes M-point transforms)
R8_TABLES = [(64, 8), (128, 4), (256, 4), (512, 8), (1024, 4), (2048, 4), (4096, 8)]
RFFT_LENGTHS = [8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192]


def bitrev(x, bits):
    r = 0
    for _ in range(bits):
        r = (r << 1) | (x & 1)
        x >>= 1
    return r


def r4_bitrev_table():
    rows = [[] for _ in range(6)]
    for g in range(1024):
        r = bitrev(g, 10)
        for m in (1, 2, 3):
            c, s = genlib.twiddle(m * r, 4096)
            rows[2 * m - 2].append(c)
            rows[2 * m - 1].append(s)
    return [v for row in rows for v in row]


def fft_object_bitrev_table():
    rows = [[] for _ in range(6)]
    for g in range(512):
        r = bitrev(g, 9)
        for m in (1, 2, 3):
            c, s = genlib.twiddle(m * r, 2048)
            if g == 0:
                s = genlib.np.float32(-0.0)  # -sin 0 keeps its sign here
            rows[2 * m - 2].append(c)
            rows[2 * m - 1].append(s)
    return [v for row in rows for v in row]


def fft_object_real_table():
    pairs = [genlib.cos_sin(j, 8192) for j in range(2048)]
    return [s for _, s in pairs] + [c for c, _ in pairs]


def r8_table(m, r):
    L = m // r
    out = []
    for p in range(1, r):
        out += genlib.split_quad([genlib.twiddle(p * k, m) for k in range(L)])
    assert len(out) == 2 * (r - 1) * L
    return out


def rfft_table(L):
    vals = [genlib.cos_sin(j + 1, L)[1] for j in range(L // 4 - 1)]
    if L != 8192:
        vals.append(0.0)
    return vals


def main():
    body = genlib.float_array("zyl_r4_bitrev_twiddle_table", r4_bitrev_table(), align=32)
    for m, r in R8_TABLES:
        body += "\n" + genlib.float_array("zyl_r8_twiddle_table_L%d" % m, r8_table(m, r), align=32)
    for L in RFFT_LENGTHS:
        body += "\n" + genlib.float_array("zyl_r4_rfft_twiddle_L%d" % L, rfft_table(L), align=32)
    genlib.write_source("transforms/tables/fft_tables.cpp", "tools/gen/fft_tables.py", body)

    body = genlib.float_array("zyl_fft_bitrev_twiddle_table", fft_object_bitrev_table(), align=32)
    body += "\n" + genlib.float_array("zyl_fft_real_twiddle_table", fft_object_real_table(), align=32)
    genlib.write_source("transforms/tables/fft_object_tables.cpp", "tools/gen/fft_tables.py", body,
                        includes=("fft_tables.h", "vek/zyl_fft_object.h"))


if __name__ == "__main__":
    main()
