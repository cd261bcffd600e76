"""Generates core/tables/qzlim_tables.cpp: ramp tables and coefficient records
of the look-ahead peak limiter.

Ramp tables VEK_CPDP_PVT_a_qzlim_win_<W>, W = 32, 40, 64, 128, 256:
    w[i] = min(round(32768 sin^2(pi (i + 1/2) / (2 W))), 32767) / 32768
for i = 0..W-1, so that w[i] + w[W-1-i] = 1 (except the end pair at W = 256).

Coefficient records, one per (W, rate) pair, five floats a, 1 - a, b, 1 - b, c in
multiples of 1/32768, with D = W / rate the window's duration in seconds:
    a = round(32768 2^(-D / 0.040)) / 32768   slow gain attack, 40 ms per halving
    b = round(32768 2^(-D / 0.160)) / 32768   slow gain release, 160 ms per halving
    c = round(32768 2^(-D / 0.005)) / 32768   fast gain release smoothing, 5 ms
The pair whose window lasts 32/88200 s (W = 32 at 88200 Hz, W = 64 at
176400 Hz) carries the tuned record {32562, 206, 32716, 52, 31159} / 32768
instead. VEK_CPDP_PVT_ap_qzlim_coefs_<W> holds the nine record pointers in rate
order 192000, 176400, 96000, 88200, 64000, 48000, 44100, 32000, 24000 Hz; the
W = 128 table has none for 44100, 32000 and 24000 Hz, the W = 256 table only
192000, 176400 and 96000 Hz.

Values are computed with Python's exact rationals and 50-digit decimals, so no
rounding case depends on binary floating point.

Run from the repository root:  /usr/bin/python3 tools/gen/qzlim_tables.py
"""
import decimal
from fractions import Fraction

from genlib import float_array, write_source

WINDOWS = [32, 40, 64, 128, 256]
RATES = [192000, 176400, 96000, 88200, 64000, 48000, 44100, 32000, 24000]
MISSING = {128: {44100, 32000, 24000}, 256: {88200, 64000, 48000, 44100, 32000, 24000}}
TUNED_DURATION = Fraction(32, 88200)
TUNED_RECORD = [32562, 206, 32716, 52, 31159]

decimal.getcontext().prec = 50
D = decimal.Decimal


def round_half_up(x):
    return int((x + D("0.5")).to_integral_value(rounding=decimal.ROUND_FLOOR))


def sin_squared(num, den):
    """sin^2(pi num / den) by its Taylor series in 50-digit decimals."""
    pi = D("3.14159265358979323846264338327950288419716939937510")
    x = pi * D(num) / D(den)
    term, total, k = x, D(0), 1
    while abs(term) > D("1e-45"):
        total += term
        term = -term * x * x / D((k + 1) * (k + 2))
        k += 2
    return total * total


def ramp(w):
    return [min(round_half_up(D(32768) * sin_squared(2 * i + 1, 4 * w)), 32767) for i in range(w)]


def halving(duration, half_life):
    """round(32768 2^(-duration / half_life))"""
    exponent = D(duration.numerator) / D(duration.denominator) / D(half_life)
    return round_half_up(D(32768) * (D(2) ** -exponent))


def record(w, rate):
    duration = Fraction(w, rate)
    if duration == TUNED_DURATION:
        return TUNED_RECORD
    a, b, c = halving(duration, "0.040"), halving(duration, "0.160"), halving(duration, "0.005")
    return [a, 32768 - a, b, 32768 - b, c]


def main():
    body = 'extern "C" {\n\n'
    for w in WINDOWS:
        body += float_array("VEK_CPDP_PVT_a_qzlim_win_%d" % w, [v / 32768 for v in ramp(w)],
                            per_line=6, align=32)
        body += "\n"
    for w in WINDOWS:
        names = []
        for rate in RATES:
            if rate in MISSING.get(w, ()):
                names.append("nullptr")
                continue
            name = "kCoefs%d_%d" % (w, rate)
            body += float_array(name, [v / 32768 for v in record(w, rate)], per_line=5,
                                qualifiers="static const float")
            names.append(name)
        body += "const float* const VEK_CPDP_PVT_ap_qzlim_coefs_%d[9] = {\n" % w
        body += "".join("    %s,\n" % n for n in names) + "};\n\n"
    body += '}  // extern "C"\n'
    write_source("core/tables/qzlim_tables.cpp", "tools/gen/qzlim_tables.py", body,
                 includes=("vek/qzlim.h",))


if __name__ == "__main__":
    main()
