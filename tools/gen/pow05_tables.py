"""Generates dsp/tables/pow05_tables.cpp: the four bit-field tables of ZYL_Lpow05I16.

ZYL_Lpow05I16(x) returns 0.5^(x / 32768) for the 15 low bits of x as the product
of four table entries, one per bit field (bits 0-2, 3-6, 7-10, 11-14). Entry i of
the table of the field that starts at bit b is 0.5^((i * 2^b) / 32768), computed
in extended precision and rounded once to float32; entry 0 is exactly 1.0.

Run from the repository root:  /usr/bin/python3 tools/gen/pow05_tables.py
"""
import numpy as np

from genlib import float_array, write_source

FIELDS = [  # (table name, first bit, entries)
    ("kPow05Bits0To2", 0, 8),
    ("kPow05Bits3To6", 3, 16),
    ("kPow05Bits7To10", 7, 16),
    ("kPow05Bits11To14", 11, 16),
]


def table(first_bit, entries):
    ld = np.longdouble
    return [np.float32(ld(0.5) ** (ld(i << first_bit) / ld(32768))) for i in range(entries)]


def main():
    body = "namespace vek::dsp {\n\n"
    for name, bit, entries in FIELDS:
        body += float_array(name, table(bit, entries), per_line=4) + "\n"
    body += "}  // namespace vek::dsp\n"
    write_source("dsp/tables/pow05_tables.cpp", "tools/gen/pow05_tables.py", body,
                 includes=("tables/pow05_tables.h",))


if __name__ == "__main__":
    main()
