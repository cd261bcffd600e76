"""Per-rate tables of the headphone renderer's geometry: the band centre
frequencies and the LFE band filters. Writes device/headphone/rate_tables.cpp.

Run from the repository root with Debian's python3 (python3-numpy):
    /usr/bin/python3 tools/gen/kestrin_rate_tables.py
Deterministic.

Band centres: the hybrid band centres of each rate in Hz, the same values the
built-in tunings are designed at (the 48 kHz table scaled by rate/48000).

LFE band filters: 16 real gains for hybrid bands 0..15. The 48 kHz table is
given; the table of every other rate keeps its response in hertz. The filter
bank's bands scale with the rate, so band k of rate r sits at c_k r / 48000
where c_k is its 48 kHz centre; it takes the 48 kHz gain curve at that
frequency. The curve interpolates the 48 kHz gains linearly over their
centres. Bands 0 and 1 (and 2 and 3) share a centre, so each member of a pair
follows its own curve through its own gain and the single bands beside it; a
band below the first centre keeps that centre's gain, a band above the last
takes 0 beyond the next centre the 48 kHz table would have.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genlib  # noqa: E402
from headphone_tunings import band_centres  # noqa: E402

OUT = "device/headphone/rate_tables.cpp"
RATES = [(32000, "SR32K"), (44100, "SR44K1"), (46034, "SR46034"), (46080, "SR46080"), (48000, "SR48K"),
         (51200, "SR51K2")]
LFE_48K = [2.6029, 1.807418, 0.6593424, -0.02758559, -0.1058033, -0.06995092, 0.07490564, -0.009198099,
           0.003490146, -0.01586008, -0.000723022, 0.001881896, -0.0004217354, 0.00003292528, 0.0000317398,
           0.000000580377]
LFE_BANDS = 16


def lfe_table(rate):
    if rate == 48000:
        return np.array(LFE_48K)
    c = band_centres(48000)
    g = np.array(LFE_48K)
    # One curve per pair member: its own point at the shared centre, the single bands after.
    singles_x = list(c[4:LFE_BANDS + 1])
    singles_y = list(g[4:LFE_BANDS]) + [0.0]
    curves = [([c[0], c[2]] + singles_x, [g[0], g[2]] + singles_y),
              ([c[1], c[3]] + singles_x, [g[1], g[3]] + singles_y)]
    mean = ([c[0], c[2]] + singles_x, [(g[0] + g[1]) / 2, (g[2] + g[3]) / 2] + singles_y)
    out = []
    for k, ck in enumerate(band_centres(rate)[:LFE_BANDS]):
        x, y = curves[k % 2] if k < 4 else mean
        out.append(np.interp(ck, x, y, left=y[0], right=0.0))
    return np.array(out)


def main():
    body = "// Band centres and LFE band filters of the headphone renderer by rate; see the generator's header.\n"
    body += '#include "vek/kestrin_geometry.h"\n\nextern "C" {\n\n'
    for rate, name in RATES:
        body += genlib.float_array("VEK_CPDP_PVT_A_KESTRIN_BAND_CENTRES_" + name, band_centres(rate), 6,
                                   "const float") + "\n"
    for rate, name in RATES:
        body += genlib.float_array("VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_" + name, lfe_table(rate), 4,
                                   "const float") + "\n"
    body += "}  // extern \"C\"\n"
    genlib.write_source(OUT, "tools/gen/kestrin_rate_tables.py", body, includes=())


if __name__ == "__main__":
    main()
