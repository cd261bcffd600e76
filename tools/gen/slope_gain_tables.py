"""Generates core/tables/slope_gain_tables.cpp: the slope gain curves of the
virtual bass and their index VEK_CPDP_PVT_AAA_VEK_CPDP_SLOPE_GAIN_TAB_INFO.

The index is [rate group][slope][order]: rate groups 32 kHz (also any rate but
44.1 and 48 kHz), 44.1 kHz and 48 kHz; slope gains -1, -2, -3; transposer
orders 2, 3, 4. Each entry is {start, count, gains}. Gain i of an entry is the
amplitude of slope * log2(order) * log2((start + i) / (start - 1)) dB, that is
10^(that / 20), computed in extended precision and rounded once to float32:
each order's harmonics fall by |slope| dB per octave of the order, measured
from the band just below the curve's first band.

Run from the repository root:  /usr/bin/python3 tools/gen/slope_gain_tables.py
"""
import numpy as np

from genlib import float_array, write_source

# (name suffix, start band, counts for orders 2, 3, 4)
RATES = [
    ("32KHZ", 21, (14, 31, 49)),
    ("44KHZ", 15, (11, 23, 36)),
    ("48KHZ", 14, (10, 21, 33)),
]
SLOPES = (-1, -2, -3)
ORDERS = (2, 3, 4)


def curve(slope, order, start, count):
    ld = np.longdouble
    values = []
    for i in range(count):
        db = ld(slope) * np.log2(ld(order)) * np.log2(ld(start + i) / ld(start - 1))
        values.append(np.float32(ld(10) ** (db / ld(20))))
    return values


def name(rate, slope, order):
    return "kSlopeGain%sSlope%dOrder%d" % (rate, -slope, order)


def main():
    arrays = [float_array(name(rate, slope, order), curve(slope, order, start, count))
              for rate, start, counts in RATES for slope in SLOPES for order, count in zip(ORDERS, counts)]
    body = "namespace {\n\n" + "\n".join(arrays) + "\n}  // namespace\n\n"
    body += 'extern "C" const slope_gain_tab_info VEK_CPDP_PVT_AAA_VEK_CPDP_SLOPE_GAIN_TAB_INFO[3][3][3] = {\n'
    for rate, start, counts in RATES:
        body += "    {\n"
        for slope in SLOPES:
            body += "        {\n"
            for order, count in zip(ORDERS, counts):
                body += "            {%d, %d, %s},\n" % (start, count, name(rate, slope, order))
            body += "        },\n"
        body += "    },\n"
    body += "};\n"
    write_source("core/tables/slope_gain_tables.cpp", "tools/gen/slope_gain_tables.py", body,
                 includes=("vek/vek_cpdp_records.h",))


if __name__ == "__main__":
    main()
