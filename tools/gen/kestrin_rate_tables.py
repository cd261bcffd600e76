"""Per-rate tables of the headphone renderer's geometry: the band centre
frequencies and the LFE band filters. Writes device/headphone/rate_tables.cpp.

Run from the repository root with Debian's python3 (python3-numpy,
python3-scipy):
    /usr/bin/python3 tools/gen/kestrin_rate_tables.py
Deterministic.

Band centres: the hybrid band centres of each rate in Hz, the same values the
built-in tunings are designed at (the 48 kHz table scaled by rate/48000).

LFE band filters: 16 real gains for hybrid bands 0..15, applied between the
core's hybrid split and synthesis. The 48 kHz table is given; the table of
every other rate is fitted so that the band path at that rate keeps the 48 kHz
path's response in hertz. The hybrid bands' responses overlap and add with
their phases, so the gains are fitted against the measured responses of the
real path rather than read off the band centres. The data file
tools/gen/data/kestrin_lfe_responses.txt holds, for each rate and each
frequency of a logarithmic grid (8 Hz to 1600 Hz, steps of 2.5 %), the complex
output amplitude H_k(f) of a unit cosine through the filter-bank analysis,
the hybrid split, gain k alone set to 1, and the synthesis. It is written by
the test-support program tests/device/kestrin_lfe_measure.cpp (at 46034,
46080 and 51200 Hz, which have no rate record of the core's, it runs the
48 kHz record with the bands scaled by the rate):
    build/release/tests/device/kestrin_lfe_measure > tools/gen/data/kestrin_lfe_responses.txt
The path is linear, so a table g gives |sum_k g_k H_k(f)| at f. For each
rate the fit minimises the squared dB error against the 48 kHz response
wherever that lies above 26 dB below its peak (the test holds 1.5 dB above
the -20 dB point), plus the linear error below it so that the stopband stays
as low as the 48 kHz one, plus a small penalty on the distance from its
start, the 48 kHz gains interpolated over the band centres, which keeps gains
that barely reach the response from drifting; it reweights the dB errors a
few times towards a minimax fit. The generator prints each rate's worst dB
error, its stopband peak against the 48 kHz one, and its largest change from
the start.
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


DATA = "tools/gen/data/kestrin_lfe_responses.txt"
PASS_DB = -26.0
STOP_WEIGHT = 20.0
REG_WEIGHT = 0.5


def interpolated_table(rate):
    """The 48 kHz gains read off their band centres at the rate's centres: the fit's start."""
    c = band_centres(48000)
    g = np.array(LFE_48K)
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


def read_responses():
    """{rate: (frequencies, H[f, k])} from the measured data file."""
    rows = {}
    with open(DATA) as fh:
        for line in fh:
            rate, f, k, re, im = line.split()
            rows.setdefault(int(rate), {}).setdefault(float(f), [0j] * LFE_BANDS)[int(k)] = complex(float(re),
                                                                                                 float(im))
    out = {}
    for rate, by_f in rows.items():
        fs = sorted(by_f)
        out[rate] = (np.array(fs), np.array([by_f[f] for f in fs]))
    return out


def lfe_table(rate, responses):
    if rate == 48000:
        return np.array(LFE_48K)
    from scipy.optimize import least_squares
    f48, h48 = responses[48000]
    fr, hr = responses[rate]
    assert np.allclose(f48, fr)
    ref = np.abs(h48 @ np.array(LFE_48K))
    top = ref.max()
    passband = ref >= top * 10 ** (PASS_DB / 20)
    weights = np.ones(passband.sum())

    def residual(g):
        mag = np.abs(hr @ g)
        db = 20 * np.log10(np.maximum(mag[passband], 1e-12) / ref[passband])
        stop = STOP_WEIGHT * (mag[~passband] - ref[~passband]) / top
        return np.concatenate([weights * db, stop, REG_WEIGHT * (g - start)])

    start = interpolated_table(rate)
    g = start
    for _ in range(6):
        g = least_squares(residual, g, method="lm", xtol=1e-12, ftol=1e-12, max_nfev=20000).x
        err = np.abs(residual(g)[:passband.sum()] / weights)
        weights = weights * (1 + err / max(err.max(), 1e-9))
        weights /= weights.mean()
    mag = np.abs(hr @ g)
    worst = np.max(np.abs(20 * np.log10(mag[passband] / ref[passband])))
    stop = np.max(mag[~passband & (fr > fr[passband].max())]) / top
    stop48 = np.max(ref[~passband & (fr > fr[passband].max())]) / top
    print("%d Hz: worst %.3f dB above %.0f dB; stopband peak %.1f dB (48 kHz %.1f dB); largest change %.3f"
          % (rate, worst, PASS_DB, 20 * np.log10(stop), 20 * np.log10(stop48), np.max(np.abs(g - start))),
          file=sys.stderr)
    return g


def main():
    body = "// Band centres and LFE band filters of the headphone renderer by rate; see the generator's header.\n"
    body += '#include "vek/kestrin_geometry.h"\n\nextern "C" {\n\n'
    for rate, name in RATES:
        body += genlib.float_array("VEK_CPDP_PVT_A_KESTRIN_BAND_CENTRES_" + name, band_centres(rate), 6,
                                   "const float") + "\n"
    responses = read_responses()
    for rate, name in RATES:
        body += genlib.float_array("VEK_CPDP_PVT_A_KESTRIN_LFE_FILTER_" + name, lfe_table(rate, responses), 4,
                                   "const float") + "\n"
    body += "}  // extern \"C\"\n"
    genlib.write_source(OUT, "tools/gen/kestrin_rate_tables.py", body, includes=())


if __name__ == "__main__":
    main()
