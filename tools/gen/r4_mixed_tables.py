"""Twiddle data of the radix-4 family's kernels for the lengths that are not powers of two.

Writes transforms/r4_mixed_tables.h and transforms/tables/r4_mixed_tables.cpp.
Run from the repository root with Debian's python3 (python3-numpy):
    /usr/bin/python3 tools/gen/r4_mixed_tables.py

Value rule (six decimals). A twiddle W_m^e, a = 2 pi e / m, is stored as its
forward value (cos a, -sin a); each part is the exact value rounded to six
decimal places and then converted to the nearest float32, e.g. sin(pi/3) is
stored as 0.866025 and cos(pi/12) as 0.965926. A part whose exact value is zero
keeps the sign of the value it stands for: -sin 0, -sin pi and cos(3 pi/2) are
-0.0, cos(pi/2) is +0.0.

Shapes. Every array serves one pass of radix R over sub-transforms of length L
(m = R L) and holds W_m^(t k) for t = 1 .. R-1 (blocks, increasing t) and
k = 0 .. L-1 (increasing k):
- zyl_r4_twiddle_table_L<m>, split-quad layout: the real part of entry (t, k) at
  float index 2 L (t-1) + 8 floor(k/4) + k mod 4, the imaginary part 4 floats
  later. Tables for L15, L18, L30, L45 and L90 are interleaved instead: entry
  (t-1) L + k as a (re, im) pair.
- zyl_r4_twiddle_const_W<m>: the same split-quad shape, for the passes whose
  twiddles are constant vectors of the code.
- zyl_r4_twiddle_const_W<N>_s: the constant vectors of the last pass of an
  N-point scaled kernel that folds 1/N into its twiddles: each part is
  float32(w * float32(1/N)) computed in float32, w the six-decimal value.
"""
import os
import sys
from fractions import Fraction

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genlib  # noqa: E402

# (name, m, radix, layout)
TABLES = [
    ("zyl_r4_twiddle_table_L15", 15, 3, "interleaved"),
    ("zyl_r4_twiddle_table_L18", 18, 3, "interleaved"),
    ("zyl_r4_twiddle_table_L30", 30, 5, "interleaved"),
    ("zyl_r4_twiddle_table_L45", 45, 3, "interleaved"),
    ("zyl_r4_twiddle_table_L90", 90, 5, "interleaved"),
    ("zyl_r4_twiddle_table_L72", 72, 3, "split"),
    ("zyl_r4_twiddle_table_L80", 80, 5, "split"),
    ("zyl_r4_twiddle_table_L96", 96, 4, "split"),
    ("zyl_r4_twiddle_table_L120", 120, 5, "split"),
    ("zyl_r4_twiddle_table_L128", 128, 4, "split"),
    ("zyl_r4_twiddle_table_L144", 144, 4, "split"),
    ("zyl_r4_twiddle_table_L160", 160, 5, "split"),
    ("zyl_r4_twiddle_table_L180", 180, 5, "split"),
    ("zyl_r4_twiddle_table_L192", 192, 3, "split"),
    ("zyl_r4_twiddle_table_L192_R4", 192, 4, "split"),
    ("zyl_r4_twiddle_table_L240", 240, 5, "split"),
    ("zyl_r4_twiddle_table_L256", 256, 4, "split"),
    ("zyl_r4_twiddle_table_L288", 288, 4, "split"),
    ("zyl_r4_twiddle_table_L320", 320, 5, "split"),
    ("zyl_r4_twiddle_table_L360", 360, 5, "split"),
    ("zyl_r4_twiddle_table_L384", 384, 4, "split"),
    ("zyl_r4_twiddle_table_L480", 480, 5, "split"),
    ("zyl_r4_twiddle_table_L576", 576, 4, "split"),
    ("zyl_r4_twiddle_table_L640", 640, 5, "split"),
    ("zyl_r4_twiddle_table_L720", 720, 5, "split"),
    ("zyl_r4_twiddle_table_L768", 768, 3, "split"),
    ("zyl_r4_twiddle_table_L960", 960, 5, "split"),
]

# Constant vectors (m, radix). W72 is not listed: the passes that hold W72 as
# constants read the same values from zyl_r4_twiddle_table_L72.
CONSTS = [(12, 3), (16, 4), (20, 5), (24, 3), (32, 4), (36, 3), (40, 5), (48, 4), (60, 3), (64, 4)]

# Last passes that fold 1/N into their constant vectors: (N = m, radix).
SCALED_CONSTS = [(12, 3), (20, 5), (24, 3), (36, 3), (40, 5), (48, 4), (60, 3)]


def nearest_f32(x):
    """The float32 nearest to the exact rational x (ties to even)."""
    f = np.float32(float(x))
    best = f
    for g in (np.nextafter(f, np.float32(-2)), np.nextafter(f, np.float32(2))):
        dg, db = abs(Fraction(float(g)) - x), abs(Fraction(float(best)) - x)
        if dg < db or (dg == db and (g.view(np.uint32) & 1) == 0):
            best = g
    return best


def six_decimal(v):
    """float32 of the long double v rounded to six decimal places."""
    exact = Fraction(*v.as_integer_ratio()) * 10**6
    # a value this close to a rounding boundary could round either way in long double
    assert abs(abs(exact) % 1 - Fraction(1, 2)) > Fraction(1, 10**9), v
    rounded = round(exact)
    assert rounded != 0, v
    return nearest_f32(Fraction(rounded, 10**6))


def twiddle(e, m):
    """Six-decimal forward twiddle (cos a, -sin a), a = 2 pi e / m."""
    e %= m
    quadrant, rest = divmod(4 * e, m)
    if rest == 0:
        # exact quarter turns: (cos, -sin) and the sign each zero keeps
        return {0: (np.float32(1), np.float32(-0.0)),
                1: (np.float32(0.0), np.float32(-1)),
                2: (np.float32(-1), np.float32(-0.0)),
                3: (np.float32(-0.0), np.float32(1))}[quadrant]
    c, s = genlib._quarter(e, m)  # long double, angle reduced exactly to the first quadrant
    return six_decimal(c), six_decimal(-s)


def entries(m, radix):
    L = m // radix
    return [[twiddle(t * k, m) for k in range(L)] for t in range(1, radix)]


def shaped(m, radix, layout):
    out = []
    for block in entries(m, radix):
        if layout == "split":
            out += genlib.split_quad(block)
        else:
            for re, im in block:
                out += [re, im]
    return out


def scaled(values, n):
    s = np.float32(1) / np.float32(n)
    return [np.float32(np.float32(v) * s) for v in values]


def main():
    arrays = []
    for name, m, radix, layout in TABLES:
        arrays.append((name, shaped(m, radix, layout)))
    for m, radix in CONSTS:
        arrays.append(("zyl_r4_twiddle_const_W%d" % m, shaped(m, radix, "split")))
    for n, radix in SCALED_CONSTS:
        arrays.append(("zyl_r4_twiddle_const_W%d_s" % n, scaled(shaped(n, radix, "split"), n)))

    body = "\n".join(genlib.float_array(name, vals, align=32) for name, vals in arrays)
    genlib.write_source("transforms/tables/r4_mixed_tables.cpp", "tools/gen/r4_mixed_tables.py", body,
                        includes=("r4_mixed_tables.h",))
    genlib.write_header("transforms/r4_mixed_tables.h", "tools/gen/r4_mixed_tables.py",
                        ["Six-decimal twiddles of the radix-4 kernels of the lengths that are not",
                         "powers of two (the generator's header describes values and shapes).",
                         "Internal to the transforms; not exported from the library."], arrays)


if __name__ == "__main__":
    main()
