"""Twiddle data of the radix-8 family's kernels for the lengths that are not powers of two.

Writes transforms/r8_mixed_tables.h and transforms/tables/r8_mixed_tables.cpp.
Run from the repository root with Debian's python3 (python3-numpy):
    /usr/bin/python3 tools/gen/r8_mixed_tables.py

Value rule (nearest float32). A twiddle W_m^e, a = 2 pi e / m, is stored as its
forward value (cos a, -sin a); each part is the float32 nearest to the exact
value (genlib.twiddle_signed_zeros). A part whose exact value is zero keeps the
sign of the double-precision value it stands for: -sin 0, -sin pi and
cos(3 pi/2) are -0.0, cos(pi/2) is +0.0.

Shapes. Every array serves one pass of radix R over sub-transforms of length L
(m = R L) and holds W_m^(t k) for t = 1 .. R-1 (blocks, increasing t) and
k = 0 .. L-1 (increasing k) in split-quad layout: the real part of entry (t, k)
at float index 2 L (t-1) + 8 floor(k/4) + k mod 4, the imaginary part 4 floats
later.
- zyl_r8_twiddle_table_L<m>[_R<R>]: tables read by the longer middle passes and
  by every last pass. The suffix tells two tables of the same m apart.
- zyl_r8_twiddle_const_W<m>: the constant vectors of the short middle passes
  (L = 8 and, for W72, L = 24), held in registers for a whole pass.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genlib  # noqa: E402

# (name, m, radix)
TABLES = [
    ("zyl_r8_twiddle_table_L144", 144, 3),
    ("zyl_r8_twiddle_table_L192", 192, 8),
    ("zyl_r8_twiddle_table_L240", 240, 5),
    ("zyl_r8_twiddle_table_L320", 320, 8),
    ("zyl_r8_twiddle_table_L384", 384, 8),
    ("zyl_r8_twiddle_table_L576", 576, 8),
    ("zyl_r8_twiddle_table_L144_R6", 144, 6),
    ("zyl_r8_twiddle_table_L720", 720, 5),
    ("zyl_r8_twiddle_table_L192_R3", 192, 3),
    ("zyl_r8_twiddle_table_L768", 768, 4),
    ("zyl_r8_twiddle_table_L960", 960, 5),
    ("zyl_r8_twiddle_const_W24", 24, 3),
    ("zyl_r8_twiddle_const_W40", 40, 5),
    ("zyl_r8_twiddle_const_W48", 48, 6),
    ("zyl_r8_twiddle_const_W72", 72, 3),
]


def shaped(m, radix):
    L = m // radix
    assert L % 4 == 0
    out = []
    for t in range(1, radix):
        out += genlib.split_quad([genlib.twiddle_signed_zeros(t * k, m) for k in range(L)])
    assert len(out) == 2 * (radix - 1) * L
    return out


def main():
    arrays = [(name, shaped(m, radix)) for name, m, radix in TABLES]
    body = "\n".join(genlib.float_array(name, vals, align=32) for name, vals in arrays)
    genlib.write_source("transforms/tables/r8_mixed_tables.cpp", "tools/gen/r8_mixed_tables.py", body,
                        includes=("r8_mixed_tables.h",))
    genlib.write_header("transforms/r8_mixed_tables.h", "tools/gen/r8_mixed_tables.py",
                        ["Nearest-float32 twiddles of the radix-8 kernels of the lengths that are",
                         "not powers of two (the generator's header describes values and shapes).",
                         "Internal to the transforms; not exported from the library."], arrays)


if __name__ == "__main__":
    main()
