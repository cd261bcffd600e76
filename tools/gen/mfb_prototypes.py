"""Prototype and twiddle tables of the d10ad complex-modulated filter bank.

Writes dsp/tables/mfb_d10ad_tables.cpp. Run from the repository root with
Debian's python3 (python3-numpy, python3-scipy):

    /usr/bin/python3 tools/gen/mfb_prototypes.py

It takes about a minute on one core and is deterministic (BLAS runs on one
thread; nothing is random). It prints, for every prototype, the reconstruction
error of every analysis/synthesis pairing the prototype serves, measured by
running the bank's formulas in double precision on the rounded float32 table,
and the stopband figures of the prototype.

The bank
--------
An M-band prototype is a window of 10M taps, p(t) for t = mM + n (block m,
position n). The tables hold it in the grouped layout
P[40 floor(n/4) + 4m + n mod 4] = p(mM + n). Analysis and synthesis multiply by
the same window and modulate at the band centres (k + 1/2) pi / M. Worked
through, an impulse at position j of a block reaches the output only at lags
that are fixed modulo 2M, and its response is a sum of products of the
window's polyphase sequences v_j[m] = p(mM + j), m = 0..9:

- current analysis with the symmetric synthesis, and legacy analysis with the
  legacy synthesis (an orthogonal pair, delay 9M = 576 at M = 64): for every
  position j,  sum_m v_j[m] v_j[m + 2r] = 1 for r = 0 and 0 for r = 1..4.
  The legacy pair reads each block time-reversed, so the legacy table is the
  same window with every block reversed; the conditions only permute the
  positions, so either table reconstructs with either pair.
- current analysis with the even_0 synthesis (a low-delay pair, delay 4M):
  for every pair of positions j, j' = M-1-j, the even-indexed terms of the
  convolution v_j * v_j' vanish except the term at index 14, which is 1.

The residual of these conditions is the impulse response error at position j,
so its energy per position is the reconstruction error in dB.

Design
------
Both kinds minimise the weighted stopband energy
    E = int_{w >= pi/M} |H|^2 + 10 int_{w >= 1.5 pi/M} |H|^2 + 30 int_{w >= 3 pi/M} |H|^2
of the prototype's response H (the band signals feed level estimators, so the
leakage from distant bands matters most) plus a penalty on the squared
residuals above, by Levenberg-Marquardt. The penalty weight is raised per
position until every position reconstructs with an error of at most -80 dB.
Exact reconstruction would cost about 10 dB of stopband for the low-delay
window; -80 dB is far below what the float32 arithmetic of the bank resolves
in practice and 20 dB below the -60 dB the bank promises.

- P4_319SC (M = 64, low delay): starts from the 8-band low-delay prototype
  (which the processing core uses as given, for analysis only) interpolated to
  64 bands by a cubic spline.
- P4_319SC_128M, P4_319SC_256M: the 64-band window interpolated block by block
  (a cubic spline over the positions of each block); the conditions vary
  smoothly with the position, so these reconstruct as well as the 64-band
  window without further refinement (checked below).
- P64QRV301 (M = 64, orthogonal): a linear-phase window, p(t) = p(10M-1-t),
  starting from a Kaiser-windowed sinc.
- P64QRV301_LEGACY: P64QRV301 with each block reversed, so that the legacy
  analysis, which reverses its input blocks, sees the same window.

Twiddles: w[n] = e^(-i pi n / (2M)) (the O tables) and e^(-i pi (2n+1) / (4M))
(the E tables), grouped as four real parts followed by the four imaginary
parts of the same four positions.
"""
import os

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import sys  # noqa: E402

import numpy as np  # noqa: E402
import scipy.linalg as sla  # noqa: E402
from scipy.interpolate import CubicSpline  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genlib  # noqa: E402

PR_TARGET_DB = -80.0
STOPBAND_WEIGHTS = ((1.0, 1.0), (1.5, 10.0), (3.0, 30.0))  # (edge in pi/M, weight)

# The 8-band low-delay prototype of the processing core's data bass, in stored order.
P4_319SC_8 = [
    9.3863011e-05, 8.05145683e-05, -7.75065637e-05, -0.000254626677,
    -0.000770611456, -0.00121059665, -0.00165268942, -0.00196069386,
    0.000875365862, 0.00200088182, 0.0030675258, 0.00403016526,
    0.00672212616, 0.00705524953, 0.00755769247, 0.00829704572,
    0.00640163431, 0.000716726878, -0.00833270513, -0.0211154576,
    -0.12356808, -0.140689686, -0.150610596, -0.150186285,
    0.084552817, 0.180318609, 0.287546247, 0.401790589,
    0.88305825, 0.924304068, 0.939406812, 0.927861929,
    0.561944008, 0.459465951, 0.359875232, 0.267680526,
    -0.000468558079, -0.0149233583, -0.0218351875, -0.0230358951,
    -0.000371597183, -0.000406148814, -0.000415943709, -0.000510671118,
    -0.00200228882, -0.00170420029, -0.00107430015, -0.000184516321,
    0.00486058882, 0.00553895812, 0.00605535507, 0.00642755674,
    0.00920957141, 0.0100360261, 0.01030163, 0.00934381969,
    -0.0376337133, -0.0574291982, -0.0795079023, -0.102278918,
    -0.136493653, -0.107153587, -0.0606284477, 0.00353467301,
    0.517750978, 0.629597366, 0.731370509, 0.817449152,
    0.890907168, 0.831346869, 0.75325346, 0.661604404,
    0.186551139, 0.118928425, 0.0657841489, 0.0265906155,
    -0.0201421324, -0.0148531627, -0.00889492966, -0.00382518093,
]

SIGN = np.array([1, 1, -1, -1, 1, 1, -1, -1, 1, 1], dtype=float)


# --- layouts -----------------------------------------------------------------

def grouped_index(M):
    """index[m, n] of p(mM + n) in the grouped table."""
    n = np.arange(M)
    m = np.arange(10)[:, None]
    return 40 * (n // 4) + 4 * m + n % 4


def to_grouped(p):
    M = len(p) // 10
    table = np.empty(10 * M)
    table[grouped_index(M)] = p.reshape(10, M)
    return table


def from_grouped(table):
    M = len(table) // 10
    return np.asarray(table, dtype=float)[grouped_index(M)].reshape(-1)


def twiddle_values(M, kind):
    """float32 (re, im) of w[n], n = 0..M-1."""
    if kind == "O":
        return [genlib.twiddle(n, 4 * M) for n in range(M)]
    return [genlib.twiddle(2 * n + 1, 8 * M) for n in range(M)]


def twiddle_table(M, kind):
    out = []
    vals = twiddle_values(M, kind)
    for g in range(0, M, 4):
        out += [v[0] for v in vals[g:g + 4]]
        out += [v[1] for v in vals[g:g + 4]]
    return out


def reverse_blocks(p):
    M = len(p) // 10
    return p.reshape(10, M)[:, ::-1].reshape(-1)


# --- the bank's formulas, batched over signals, in double precision ----------

def analysis(flavour, table, tw, x):
    """x: [batch, slots*M] real; returns [batch, slots, M] complex band values."""
    M = len(tw)
    p = np.asarray(table, dtype=float)[grouped_index(M)]
    w = np.array([complex(float(a), float(b)) for a, b in tw])
    batch, total = x.shape
    slots = total // M
    hist = np.zeros((9, batch, M))
    X = np.zeros((batch, slots, M), dtype=complex)
    k = np.arange(M // 2)
    for c in range(slots):
        block = x[:, c * M:(c + 1) * M]
        u = 0.5 * (block if flavour == "current" else block[:, ::-1])
        H = [hist[(c + m) % 9] for m in range(9)] + [u]
        A = sum(SIGN[m] * p[m] * H[m] for m in range(0, 10, 2))
        B = sum(SIGN[m] * p[m] * H[m] for m in range(1, 10, 2))
        hist[c % 9] = u
        y = w * (B + 1j * A) if flavour == "current" else w * (A + 1j * B)
        Y = np.fft.fft(y, axis=1) / M
        if flavour == "current":
            X[:, c, 2 * k] = Y[:, k]
            X[:, c, 2 * k + 1] = np.conj(Y[:, M - 1 - k])
        else:
            X[:, c, 2 * k] = -1j * np.conj(Y[:, k])
            X[:, c, 2 * k + 1] = 1j * Y[:, M - 1 - k]
    return X


def synthesis(flavour, table, tw, X):
    """X: [batch, slots, M]; returns [batch, slots*M]. Flavours even_0,
    symmetric, legacy and legacy_extra_latency (the legacy synthesis one
    sample later)."""
    if flavour == "legacy_extra_latency":
        y = synthesis("legacy", table, tw, X)
        return np.concatenate([np.zeros((y.shape[0], 1)), y[:, :-1]], axis=1)
    M = len(tw)
    p = np.asarray(table, dtype=float)[grouped_index(M)]
    q = p[:, ::-1] if flavour == "even_0" else p
    w = np.array([complex(float(a), float(b)) for a, b in tw])
    batch, slots, _ = X.shape
    k = np.arange(M // 2)
    S = np.zeros((9, batch, M))
    out = np.zeros((batch, slots * M))
    for c in range(slots):
        Xc = X[:, c]
        z = np.zeros((batch, M), dtype=complex)
        if flavour == "legacy":
            z[:, k] = 1j * Xc[:, 2 * k]
            z[:, M - 1 - k] = 1j * np.conj(Xc[:, 2 * k + 1])
        else:
            z[:, k] = np.conj(Xc[:, 2 * k])
            z[:, M - 1 - k] = Xc[:, 2 * k + 1]
        v = w * np.fft.fft(z, axis=1)
        cr, d = v.real, v.imag
        o = S.copy()
        if flavour == "even_0":
            y = 2 * (o[0] + q[9] * cr)
            terms = [q[8] * d, -q[7] * cr, -q[6] * d, q[5] * cr, q[4] * d, -q[3] * cr, -q[2] * d, q[1] * cr]
            last = q[0] * d
        elif flavour == "symmetric":
            y = 2 * (o[0] - q[0] * d)
            terms = [q[1] * cr, q[2] * d, -q[3] * cr, -q[4] * d, q[5] * cr, q[6] * d, -q[7] * cr, -q[8] * d]
            last = q[9] * cr
        else:  # legacy, output block written time-reversed
            y = (2 * (o[0] + q[0] * cr))[:, ::-1]
            terms = [-q[1] * d, -q[2] * cr, q[3] * d, q[4] * cr, -q[5] * d, -q[6] * cr, q[7] * d, q[8] * cr]
            last = -q[9] * d
        for i in range(8):
            S[i] = o[i + 1] + terms[i]
        S[8] = last
        out[:, c * M:(c + 1) * M] = y
    return out


def reconstruction_db(ana, syn, table, tw, delay, seed=1):
    """(worst impulse error over all block positions, noise error), in dB."""
    M = len(tw)
    # The response of every position lies within lags -(M-1) .. 19M-1.
    slots = 20
    x = np.zeros((M, slots * M))
    start = 0
    x[np.arange(M), start + np.arange(M)] = 1.0
    y = synthesis(syn, table, tw, analysis(ana, table, tw, x))
    want = np.zeros_like(y)
    want[np.arange(M), start + np.arange(M) + delay] = 1.0
    impulse = 10 * np.log10(np.max(np.sum((y - want) ** 2, axis=1)))
    rng = np.random.default_rng(seed)
    n = rng.standard_normal((1, 40 * M))
    y = synthesis(syn, table, tw, analysis(ana, table, tw, n))
    seg = slice(delay + 20 * M, 40 * M)
    err = y[0, seg] - n[0, slice(20 * M, 40 * M - delay)]
    noise = 10 * np.log10(np.sum(err ** 2) / np.sum(n[0, slice(20 * M, 40 * M - delay)] ** 2))
    return impulse, noise


# --- reconstruction conditions -------------------------------------------------

class Conditions:
    """Residuals C(p) of the reconstruction conditions, grouped per position
    (orthogonal) or position pair (low delay); C = sum over terms of
    p[a] p[b] minus the target, kept as index lists."""

    def __init__(self, M, kind):
        rows, ia, ib, target = [], [], [], []
        if kind == "orthogonal":
            positions = range(M)
            self.group = 5
        else:
            positions = range(M // 2)
            self.group = 10
        for j in positions:
            for r in range(self.group):
                row = len(target)
                if kind == "orthogonal":
                    idx = j + M * np.arange(10)
                    pairs = [(idx[m], idx[m + 2 * r]) for m in range(10 - 2 * r)]
                    target.append(1.0 if r == 0 else 0.0)
                else:
                    a = j + M * np.arange(10)
                    b = (M - 1 - j) + M * np.arange(10)
                    s = 2 * r
                    pairs = [(a[m], b[s - m]) for m in range(max(0, s - 9), min(9, s) + 1)]
                    target.append(1.0 if s == 14 else 0.0)
                for x, y in pairs:
                    rows.append(row)
                    ia.append(x)
                    ib.append(y)
        self.rows, self.ia, self.ib = np.array(rows), np.array(ia), np.array(ib)
        self.target = np.array(target)
        self.count = len(target)

    def residual(self, p):
        return np.bincount(self.rows, p[self.ia] * p[self.ib], self.count) - self.target

    def jacobian(self, p):
        J = np.zeros((self.count, len(p)))
        np.add.at(J, (self.rows, self.ia), p[self.ib])
        np.add.at(J, (self.rows, self.ib), p[self.ia])
        return J

    def error_db(self, p):
        C = self.residual(p).reshape(-1, self.group)
        return 10 * np.log10(np.sum(C ** 2, axis=1))


def penalty_lm(x, Q, cond, S, mu):
    """Minimise x'Qx + sum mu_g |C_g(Sx)|^2; x are the free values, S maps them
    to the window."""
    return genlib.penalty_lm(x, Q, cond, S, np.repeat(mu, cond.group),
                             lambda A, b: sla.solve(A, b, assume_a="pos"), iters=300)


def design(p0, kind, symmetric=False):
    """Refine the window p0 until every position reconstructs within PR_TARGET_DB."""
    N = len(p0)
    M = N // 10
    cond = Conditions(M, kind)
    if symmetric:
        S = np.zeros((N, N // 2))
        for t in range(N // 2):
            S[t, t] = S[N - 1 - t, t] = 1.0
        x = p0[:N // 2].copy()
        groups = np.arange(M // 2)  # the mirrored positions repeat these conditions
    else:
        S = np.eye(N)
        x = p0.copy()
        groups = np.arange(cond.count // cond.group)
    Q = genlib.stopband_gram(N, M, STOPBAND_WEIGHTS)
    mu = np.full(cond.count // cond.group, 1e2)
    # Continuation on the penalty weight, then per-position weights.
    for _ in range(12):
        x = penalty_lm(x, Q, cond, S, mu)
        err = cond.error_db(S @ x)[groups]
        if err.max() <= PR_TARGET_DB + 6:
            break
        mu *= 10
    for _ in range(12):
        err = cond.error_db(S @ x)
        if err[groups].max() <= PR_TARGET_DB:
            break
        mu *= np.maximum(10 ** ((err - PR_TARGET_DB) / 10), 1.0) * 1.5
        x = penalty_lm(x, Q, cond, S, mu)
    return S @ x


def spline_window(p, Msrc, Mdst):
    """The window as a cubic spline over the whole length (zero at both ends)."""
    xs = (np.arange(10 * Msrc) + 0.5) / Msrc
    spline = CubicSpline(np.concatenate([[0.0], xs, [10.0]]), np.concatenate([[0.0], p, [0.0]]))
    return spline((np.arange(10 * Mdst) + 0.5) / Mdst)


def spline_blocks(p, Msrc, Mdst):
    """Each block of the window as a cubic spline over its positions."""
    xs = (np.arange(Msrc) + 0.5) / Msrc
    xd = (np.arange(Mdst) + 0.5) / Mdst
    return np.concatenate([CubicSpline(xs, p[m * Msrc:(m + 1) * Msrc])(xd) for m in range(10)])


# --- figures -----------------------------------------------------------------

def stopband_figures(p):
    """Peak response beyond 1, 1.5, 2, 3 and 8 times pi/M relative to DC, the
    share of the band energy beyond pi/M (which aliases once a band is
    decimated), and the DC gain over M."""
    M = len(p) // 10
    nf = 1 << 18
    H = np.abs(np.fft.rfft(p, nf))
    w = np.arange(len(H)) * (2 * M / nf)  # in units of pi/M
    h0 = abs(np.sum(p))
    peaks = [20 * np.log10(H[w >= e].max() / h0) for e in (1.0, 1.5, 2.0, 3.0, 8.0)]
    alias = 10 * np.log10(np.sum(H[w >= 1.0] ** 2) / np.sum(H ** 2))
    return peaks, alias, h0 / M


def report(name, table, pairings, legacy_order=False):
    p = from_grouped(table)
    if legacy_order:  # the window the legacy analysis sees
        p = reverse_blocks(p)
    peaks, alias, gain = stopband_figures(p)
    print("%s (M = %d%s): DC gain %.4f M; stopband peak beyond 1, 1.5, 2, 3, 8 pi/M:"
          " %s dB; energy beyond pi/M %.1f dB" % (
              name, len(p) // 10, ", blocks as the legacy analysis reads them" if legacy_order else "", gain, ", ".join("%.1f" % v for v in peaks), alias))
    for ana, syn, tw, delay in pairings:
        imp, noise = reconstruction_db(ana, syn, table, tw, delay)
        print("    %-7s / %-20s delay %4d: worst impulse error %.1f dB, noise error %.1f dB" % (
            ana, syn, delay, imp, noise))
        assert imp < -75 and noise < -75, "reconstruction requirement missed"


def as_float32(p):
    return np.asarray(p, dtype=np.float32)


def main():
    p8 = from_grouped(P4_319SC_8)

    low_delay = {64: design(spline_window(p8, 8, 64), "low_delay")}
    for M in (128, 256):
        low_delay[M] = spline_blocks(low_delay[64], 64, M)

    N = 640
    t = np.arange(N) - (N - 1) / 2
    start = np.sinc(t / 128) * np.kaiser(N, 8.0)
    start *= np.sqrt(64 / np.sum(start ** 2))
    orthogonal = design(start, "orthogonal", symmetric=True)

    tables = [
        ("ZYL_MFB_D10AD_P64QRV301_LEGACY", as_float32(to_grouped(reverse_blocks(orthogonal)))),
        ("ZYL_MFB_D10AD_P64QRV301", as_float32(to_grouped(orthogonal))),
        ("ZYL_MFB_D10AD_P4_319SC", as_float32(to_grouped(low_delay[64]))),
        ("ZYL_MFB_D10AD_P4_319SC_128M", as_float32(to_grouped(low_delay[128]))),
        ("ZYL_MFB_D10AD_P4_319SC_256M", as_float32(to_grouped(low_delay[256]))),
    ]
    twiddles = [
        ("ZYL_MFB_TWID64O", 64, "O"), ("ZYL_MFB_TWID64E", 64, "E"),
        ("ZYL_MFB_TWID128E", 128, "E"), ("ZYL_MFB_TWID256E", 256, "E"),
        ("ZYL_MFB_TWID8O", 8, "O"),
    ]

    o64, e64 = twiddle_values(64, "O"), twiddle_values(64, "E")
    legacy_pairs = [("legacy", "legacy_extra_latency", o64, 577), ("legacy", "legacy", o64, 576),
                    ("legacy", "legacy", e64, 576),
                    ("current", "symmetric", o64, 576), ("current", "symmetric", e64, 576)]
    report("P64QRV301_LEGACY", tables[0][1], legacy_pairs, legacy_order=True)
    report("P64QRV301", tables[1][1], legacy_pairs[3:])
    for name, table in tables[2:]:
        M = len(table) // 10
        report(name[len("ZYL_MFB_D10AD_"):], table,
               [("current", "even_0", twiddle_values(M, "E"), 4 * M)])
    report("P4_319SC_8 (given; analysis only)", np.array(P4_319SC_8), [])

    body = ""
    for name, table in tables:
        body += genlib.float_array(name, table, per_line=6, align=32) + "\n"
    body += genlib.float_array("ZYL_MFB_D10AD_P4_319SC_8", P4_319SC_8, per_line=6, align=32) + "\n"
    for name, M, kind in twiddles:
        body += genlib.float_array(name, twiddle_table(M, kind), per_line=8, align=32) + "\n"
    genlib.write_source("dsp/tables/mfb_d10ad_tables.cpp", "tools/gen/mfb_prototypes.py",
                        body.rstrip("\n") + "\n", includes=("vek/zyl_mfb_d10ad.h",))


if __name__ == "__main__":
    main()
