"""The data bass's interpolation prototype VEK_CPDP_PVT_PROTO_COEF.

Writes device/data_bass_tables.cpp. Run from the repository root with Debian's
python3 (python3-numpy):

    /usr/bin/python3 tools/gen/data_bass_tables.py

Deterministic; runs in a few seconds and prints the figures it designed to.

What the table does
-------------------
The data bass raises the lowest hybrid bands to integer powers at eight times
the slot rate. Each source band's sequence (one complex value per slot) is
zero-stuffed 8-fold and filtered with the 80 complex taps C[0..79]:
y[8s + k] = sum_m x[s - m] C[8m + k]. A hybrid band carries its tone at the
tone's own frequency, aliased to the slot rate; the filter has to pick the
one alias the tone really has and drop the other seven.

All rates share the table: in cycles per interpolated sample the source bands
(hybrid bands 0, 2, 4, 6, 7, 9) are centred at (2q + 1)/128, q = 0..5, and
together cover 0 .. 12/128 (0 .. 562.5 Hz at 48 kHz, where the interpolated
rate is 6 kHz). Their images lie k/8 further on, so the stopband is
16/128 .. 124/128 and the two gaps of 4/128 are free transition bands.

Design: weighted least squares on a dense grid, desired response
8 e^(-i 2 pi f D) in the passband (the 8 undoes the zero-stuffing, so a tone
leaves with its hybrid value's magnitude) and 0 in the stopband, for the least
delay D (in interpolated samples) whose float32 table keeps the whole
passband within +-0.3 dB and the whole stopband 43 dB down. The criterion is
the whole source range, not only the band centres, because a tone between two
centres reaches both bands and must come out right in each.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genlib  # noqa: E402

TAPS = 80
GRID = 8192
PASS_END = 12 / 128        # passband 0 .. 12/128 (and a hair below 0)
STOP = (16 / 128, 124 / 128)
PASS_DB = 0.3
STOP_DB = -43.0
WEIGHTS = (3.0, 10.0, 30.0, 100.0)

f = (np.arange(GRID) + 0.5) / GRID           # cycles per sample, 0 .. 1
f_signed = np.where(f > 0.5, f - 1.0, f)
in_pass = f <= PASS_END
in_stop = (f >= STOP[0]) & (f <= STOP[1])
basis = np.exp(-2j * np.pi * np.outer(f, np.arange(TAPS)))


def design(delay, weight):
    target = 8.0 * np.exp(-2j * np.pi * f_signed * delay)
    w = np.where(in_pass, 1.0, np.where(in_stop, weight, 0.0))
    rows = w > 0
    h, *_ = np.linalg.lstsq(basis[rows] * w[rows, None], (target * in_pass)[rows] * w[rows], rcond=None)
    return h.astype(np.complex64)


def figures(h):
    gain = 20 * np.log10(np.abs(basis @ h.astype(np.complex128)) / 8 + 1e-300)
    return np.max(np.abs(gain[in_pass])), np.max(gain[in_stop])


def centre_figures(h):
    """Per source band: gain at the centre and the strongest of its 7 images."""
    n = np.arange(TAPS)
    resp = lambda x: abs(np.sum(h.astype(np.complex128) * np.exp(-2j * np.pi * x * n))) / 8
    rows = []
    for q in range(6):
        c = (2 * q + 1) / 128
        rows.append((20 * np.log10(resp(c)), max(20 * np.log10(resp(c + k / 8)) for k in range(1, 8))))
    return rows


def main():
    for delay in range(TAPS):
        for weight in WEIGHTS:
            h = design(delay, weight)
            p, s = figures(h)
            if p <= PASS_DB and s <= STOP_DB:
                print("delay %d samples (%.3f slots), stop weight %g" % (delay, delay / 8, weight))
                print("passband ripple %.3f dB, stopband %.1f dB" % (p, s))
                for q, (g, img) in enumerate(centre_figures(h)):
                    print("source band %d: centre %+.3f dB, images %.1f dB" % (q, g, img))
                body = ("// The data bass's 8-fold interpolation prototype, delay %d interpolated samples.\n"
                        "extern \"C\" {\n\nalignas(32) const zyl_cplx VEK_CPDP_PVT_PROTO_COEF[%d] = {\n"
                        % (delay, TAPS))
                pairs = ["{%s, %s}" % (genlib.f32_literal(v.real), genlib.f32_literal(v.imag)) for v in h]
                for i in range(0, TAPS, 3):
                    body += "    " + ", ".join(pairs[i:i + 3]) + ",\n"
                body += "};\n\n}  // extern \"C\"\n"
                genlib.write_source("device/data_bass_tables.cpp", "tools/gen/data_bass_tables.py", body,
                                    includes=("vek/vek_cpdp_rate_config.h",))
                return
    raise SystemExit("no delay meets the figures")


if __name__ == "__main__":
    main()
