"""Prototype and cosine tables of the QMF analysis and synthesis banks.

Writes dsp/tables/qmf_tables.cpp. Run from the repository root with Debian's
python3 (python3-numpy):

    /usr/bin/python3 tools/gen/qmf_tables.py

It takes about a minute on one core and is deterministic (BLAS runs on one
thread; the test noise comes from a seeded generator). For every design it
prints the stopband figures and the reconstruction error of the real and the
complex path in every twiddle mode, measured by running the banks' kernels in
double precision on the rounded float32 tables.

The bank
--------
An M-band bank with overlap P reads a window of 2PM samples: the new block and
the 2P-1 blocks before it. Row r of a row-form table (2P rows of M floats)
weighs block t-(2P-1)+r. The analysis forms the sums A (odd rows) and B (even
rows, negated for P = 4), stores them reversed as z[M-1-n] = A[n],
z[2M-1-n] = B[n] and modulates
    X[k] = (0.5/M) sum_j z[j] cos(pi (2k+1)(j - 3M/2) / (2M)).
The synthesis modulates u[j] = 2 sum_k X[k] cos(pi (2k+1)(j - M/2) / (2M)),
j < 2M, and filters: out_t = 2 sum_r s_r w_r u_(t-r)[(r mod 2) M + n] with
s_r = -1 on the even rows of P = 4 and +1 elsewhere.

Because the cosines repeat with period 4M (with a sign at 2M), both sides are a
cosine-modulated bank over the whole window once each row carries the sign
of its period: (-1)^floor(r/2) for P = 5, (-1)^ceil(r/2) for P = 4 (where the
negated rows add their own sign). With those row signs, one prototype g of
2PM taps, symmetric about PM (g[t] = g[2PM - t], g[0] = 0), serves both
sides: the synthesis rows hold g[rM + n], the analysis rows g[rM + n + 1]. The
system then has the delay 2PM - M + 1 (577 at M = 64, P = 5).

Reconstruction conditions
-------------------------
With sum_k cos((k+1/2) pi u / M) cos((k+1/2) pi v / M) = (M/2)(chi(u-v) +
chi(u+v)), chi(w) = (-1)^(w / 2M) when 2M divides w and 0 otherwise, the
response at lag l to an impulse at block position j is a sum of products
g[a] g[b] over the slots that see both: one term (chi(u+v)) that depends on the
lag only, the transfer, and one (chi(u-v)) that depends on j, the aliasing. The
real path reconstructs when the transfer is a unit impulse at the delay and the
aliasing cancels; the complex path adds the sine-modulated bank, whose
aliasing has the opposite sign, so it needs only the transfer condition. For
P = 4 the transfer of g with g comes out negated, and the negated even rows of
the P = 4 synthesis supply the -1 that turns it back.

Design
------
The prototype minimises the weighted stopband energy
    E = int_{w >= pi/M} |G|^2 + 10 int_{w >= 1.5 pi/M} |G|^2 + 30 int_{w >= 3 pi/M} |G|^2
plus a penalty on the squared residuals of the conditions, by
Levenberg-Marquardt, starting from a Kaiser-windowed sinc; the penalty weight
per block position is raised until every position reconstructs within -90 dB
(the bound the bank promises is -60 dB; float32 arithmetic resolves about
-130 dB). Tables of one M and P share one design: P5 and P5_p64qrv301 at 64
bands, P5_32 and P5_p64qrv301_32 at 32 bands.

Plain forms hold the first PM + 2P taps of g (beyond its centre PM, so they
determine g).

Cosine tables, grouped by four (four first values, then the four second
values of the same indices):
  zyl_cos_<N>_full             0.5 sin(k pi / 2N), 0.5 cos(k pi / 2N), k < N
  zyl_cos_<N>_full_scl         the same times 1/N
  zyl_cos_<N>_full_twiddle     sin((2k+1) pi / 4N), -cos((2k+1) pi / 4N), k < N/2
  zyl_cos_<N>_ast_mini_twiddle sin(a_k), cos(a_k), a_k = c (2k+1) pi, k < N,
                               c = 7/256, 3/256, 1/256, 1/768 for N = 8, 16, 32, 48
"""
import os

for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import sys  # noqa: E402

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genlib  # noqa: E402

PR_TARGET_DB = -90.0
STOPBAND_WEIGHTS = ((1.0, 1.0), (1.5, 10.0), (3.0, 30.0))  # (edge in pi/M, weight)
LD = np.longdouble


# --- signs and table forms -------------------------------------------------------

def row_signs(P):
    """The sign each row of a row-form table carries relative to g."""
    if P == 5:
        return np.array([(-1) ** (r // 2) for r in range(2 * P)], dtype=float)
    return np.array([(-1) ** ((r + 1) // 2) for r in range(2 * P)], dtype=float)


def transfer_sign(P):
    """The sign of the transfer term at the delay with g on both sides."""
    return 1.0 if P % 2 == 1 else -1.0


def synthesis_rows(g, M, P):
    return (g.reshape(2 * P, M) * row_signs(P)[:, None]).reshape(-1)


def analysis_rows(g, M, P):
    shifted = np.concatenate([g[1:], [0.0]])  # g[2PM] = g[0] = 0
    return (shifted.reshape(2 * P, M) * row_signs(P)[:, None]).reshape(-1)


def plain_form(g, M, P):
    return g[:P * M + 2 * P]


# --- reconstruction conditions ---------------------------------------------------

class Conditions:
    """Residuals of the response to an impulse at every block position j and at
    every lag where the transfer or the aliasing term can be non-zero; the
    residual is a sum of signed products g[a] g[b] minus the target."""

    def __init__(self, M, P):
        L = 2 * P * M
        delay = L - M + 1
        rows, ia, ib, sign, target, group = [], [], [], [], [], []
        for j in range(M):
            for lag in range(4 * P * M):
                transfer = (lag - M - 1) % (2 * M) == 0
                alias = (lag + 1 + 2 * j) % (2 * M) == 0
                if not (transfer or alias):
                    continue
                terms = {}
                for t in range(2 * P + 2):
                    a, b = t * M + M - 1 - j, j + lag - t * M
                    if not (0 <= a < L and 0 <= b < L):
                        continue
                    s = 0
                    if transfer:
                        s += (-1) ** (((lag - M - 1) // (2 * M)) % 2)
                    if alias:
                        s += (-1) ** (((2 * t * M - 1 - 2 * j - lag) // (2 * M)) % 2)
                    if s:
                        terms[(a, b)] = terms.get((a, b), 0) + s
                want = transfer_sign(P) if lag == delay else 0.0
                if not terms and want == 0.0:
                    continue
                row = len(target)
                target.append(want)
                group.append(j)
                for (a, b), s in terms.items():
                    rows.append(row)
                    ia.append(a)
                    ib.append(b)
                    sign.append(float(s))
        self.rows, self.ia, self.ib = np.array(rows), np.array(ia), np.array(ib)
        self.sign, self.target, self.group = np.array(sign), np.array(target), np.array(group)
        self.count = len(target)
        self.L = L
        self.M = M

    def residual(self, g):
        return np.bincount(self.rows, self.sign * g[self.ia] * g[self.ib], self.count) - self.target

    def jacobian(self, g):
        J = np.zeros((self.count, self.L))
        np.add.at(J, (self.rows, self.ia), self.sign * g[self.ib])
        np.add.at(J, (self.rows, self.ib), self.sign * g[self.ia])
        return J

    def error_db(self, g):
        """Squared residual energy per block position, in dB."""
        e = np.bincount(self.group, self.residual(g) ** 2, self.M)
        return 10 * np.log10(np.maximum(e, 1e-300))


def design(M, P):
    L = 2 * P * M
    half = P * M
    # g[t] = g[2PM - t] for t = 1 .. PM; g[0] = 0.
    S = np.zeros((L, half))
    for t in range(1, half + 1):
        S[t, t - 1] = 1.0
        S[L - t, t - 1] = 1.0
    cond = Conditions(M, P)
    t = np.arange(L) - half
    g0 = np.sinc(t / (2.0 * M)) * np.kaiser(L + 1, 7.0)[:L]
    g0[0] = 0.0
    x = g0[1:half + 1].copy()
    # Scale so that the transfer at the delay is about one.
    at_delay = np.flatnonzero(cond.target)
    transfer = cond.residual(S @ x)[at_delay] + cond.target[at_delay]
    x *= np.sqrt(np.mean(cond.target[at_delay] / transfer))
    Q = genlib.stopband_gram(L, M, STOPBAND_WEIGHTS)
    mu = np.full(M, 1e3)
    for _ in range(10):
        x = genlib.penalty_lm(x, Q, cond, S, mu[cond.group], np.linalg.solve, iters=200)
        if cond.error_db(S @ x).max() <= PR_TARGET_DB + 6:
            break
        mu *= 10
    for _ in range(12):
        err = cond.error_db(S @ x)
        if err.max() <= PR_TARGET_DB:
            break
        mu *= np.maximum(10 ** ((err - PR_TARGET_DB) / 10), 1.0) * 1.5
        x = genlib.penalty_lm(x, Q, cond, S, mu[cond.group], np.linalg.solve, iters=200)
    g = S @ x
    assert cond.error_db(g).max() <= PR_TARGET_DB + 1, "design missed the reconstruction target"
    return g


# --- cosine tables -----------------------------------------------------------------

def _sin_cos(num, den):
    """Long double sin and cos of 2 pi num / den."""
    c, s = genlib._quarter(num, den)
    return s, c


def cos_full(N, scale):
    vals = []
    for k in range(N):
        s, c = _sin_cos(k, 4 * N)
        vals.append((np.float32(LD(0.5) * s / LD(scale)), np.float32(LD(0.5) * c / LD(scale))))
    return vals


def cos_full_twiddle(N):
    vals = []
    for k in range(N // 2):
        s, c = _sin_cos(2 * k + 1, 8 * N)
        vals.append((np.float32(s), np.float32(-c)))
    return vals


MINI_STEP = {8: (7, 512), 16: (3, 512), 32: (1, 512), 48: (1, 1536)}  # c = num / (den / 2)


def cos_mini_twiddle(N):
    num, den = MINI_STEP[N]
    vals = []
    for k in range(N):
        s, c = _sin_cos(num * (2 * k + 1), den)
        vals.append((np.float32(s), np.float32(c)))
    return vals


def pairs_to_complex(vals):
    """An entry (first, second) stands for second + i first."""
    return np.array([complex(float(b), float(a)) for a, b in vals])


# --- the banks' kernels in double precision, batched over signals -----------------

def window_sums(blocks, ana, M, P):
    """A (odd rows) and B (even rows, negated for P = 4); blocks[r] is the block
    row r weighs, shape [batch, M]."""
    w = ana.reshape(2 * P, M)
    A = sum(w[r] * blocks[r] for r in range(1, 2 * P, 2))
    B = sum(w[r] * blocks[r] for r in range(0, 2 * P, 2))
    return A, (-B if P == 4 else B)


def forward_real(z, M):
    h = M // 2
    j = np.arange(2 * M)
    k = np.arange(M)
    C = np.cos(np.pi * (2 * k[:, None] + 1) * (j[None, :] - 3 * h) / (2 * M))
    return (0.5 / M) * z @ C.T


def inverse_real(X, M):
    j = np.arange(2 * M)
    k = np.arange(M)
    C = np.cos(np.pi * (2 * k[:, None] + 1) * (j[None, :] - M / 2) / (2 * M))
    return 2 * X @ C


def post_twiddles(M, mode, tables):
    """The unit factor of every band in a twiddle mode, or None."""
    if mode == 0:
        return None
    if mode == 8:
        t = tables.get(("mini", M))
        return None if t is None else pairs_to_complex(t)
    t = tables[("twiddle", 64 if M == 64 else 32)]
    if len(t) < M // 2:
        return None
    q = pairs_to_complex(t)[:M // 2]
    out = np.empty(M, dtype=complex)
    out[0::2] = q
    out[1::2] = np.conj(q)
    return out


def forward_complex(d, M, twiddle):
    Y = np.fft.fft(d, axis=-1)
    m = np.arange(M // 2)
    X = np.empty_like(Y)
    X[..., 2 * m] = np.conj(Y[..., m])
    X[..., 2 * m + 1] = Y[..., M - 1 - m]
    return X if twiddle is None else X * twiddle


def inverse_complex(X, M, twiddle):
    if twiddle is not None:
        X = X * np.conj(twiddle)
    m = np.arange(M // 2)
    W = np.empty_like(X)
    W[..., m] = np.conj(X[..., 2 * m])
    W[..., M - 1 - m] = X[..., 2 * m + 1]
    return np.fft.fft(W, axis=-1)


def analysis(x, ana, M, P, complex_mode=None, tables=None):
    """Real analysis (complex_mode None) or complex analysis in a twiddle mode."""
    batch, total = x.shape
    slots = total // M
    hist = [np.zeros((batch, M)) for _ in range(2 * P - 1)]  # oldest first
    out = np.zeros((batch, slots, M), dtype=float if complex_mode is None else complex)
    if complex_mode is not None:
        scl = pairs_to_complex(tables[("full_scl", M)])  # 0.5/M e^(i pi i / 2M)
        tw = post_twiddles(M, complex_mode, tables)
    for c in range(slots):
        new = x[:, c * M:(c + 1) * M]
        blocks = hist + [new]
        A, B = window_sums(blocks, ana, M, P)
        hist = hist[1:] + [new]
        if complex_mode is None:
            z = np.concatenate([A[:, ::-1], B[:, ::-1]], axis=1)
            out[:, c] = forward_real(z, M)
        else:
            d = (A[:, ::-1] - 1j * B[:, ::-1]) * np.conj(scl)
            out[:, c] = forward_complex(d, M, tw)
    return out


def synthesis(X, syn, M, P, complex_mode=None, tables=None):
    batch, slots, _ = X.shape
    w = syn.reshape(2 * P, M)
    s = np.array([-1.0 if (P == 4 and r % 2 == 0) else 1.0 for r in range(2 * P)])
    S = [np.zeros((batch, M)) for _ in range(2 * P - 1)]
    out = np.zeros((batch, slots * M))
    if complex_mode is not None:
        full = pairs_to_complex(tables[("full", M)])  # 0.5 e^(i pi n / 2M)
        tw = post_twiddles(M, complex_mode, tables)
    for c in range(slots):
        if complex_mode is None:
            u = inverse_real(X[:, c], M)
            e, o = u[:, :M], u[:, M:]
        else:
            F = inverse_complex(X[:, c], M, tw)
            rot = 2 * F * np.conj(full)  # e^(-i pi n / 2M) F
            e, o = -rot.real, -rot.imag
        v = [e if r % 2 == 0 else o for r in range(2 * P)]
        y = 2 * (S[0] + s[0] * w[0] * v[0])
        S = [S[i + 1] + s[i + 1] * w[i + 1] * v[i + 1] for i in range(2 * P - 2)] + \
            [s[2 * P - 1] * w[2 * P - 1] * v[2 * P - 1]]
        out[:, c * M:(c + 1) * M] = y
    return out


def reconstruction_db(ana, syn, M, P, mode, tables):
    """(worst impulse error over all block positions, noise error), in dB."""
    delay = 2 * P * M - M + 1
    slots = 4 * P + 2
    x = np.zeros((M, slots * M))
    x[np.arange(M), np.arange(M)] = 1.0
    y = synthesis(analysis(x, ana, M, P, mode, tables), syn, M, P, mode, tables)
    want = np.zeros_like(y)
    want[np.arange(M), np.arange(M) + delay] = 1.0
    impulse = 10 * np.log10(np.max(np.sum((y - want) ** 2, axis=1)))
    rng = np.random.default_rng(1)
    n = rng.standard_normal((1, 40 * M))
    y = synthesis(analysis(n, ana, M, P, mode, tables), syn, M, P, mode, tables)
    ref = n[0, 20 * M - delay:40 * M - delay]
    err = y[0, 20 * M:] - ref
    noise = 10 * np.log10(np.sum(err ** 2) / np.sum(ref ** 2))
    return impulse, noise


def stopband_figures(g, M):
    """Peak response beyond 1, 1.5, 2, 3 and 8 times pi/M relative to DC."""
    nf = 1 << 18
    H = np.abs(np.fft.rfft(g, nf))
    w = np.arange(len(H)) * (2 * M / nf)
    h0 = abs(np.sum(g))
    return [20 * np.log10(H[w >= e].max() / h0) for e in (1.0, 1.5, 2.0, 3.0, 8.0)]


# --- output ----------------------------------------------------------------------

DESIGNS = ((64, 4), (32, 4), (64, 5), (32, 5), (48, 5), (16, 5), (8, 5))
# (table name stem, M, P)
PROTOTYPES = (
    ("zyl_qmf_filter_coeff_P4", 64, 4),
    ("zyl_qmf_filter_coeff_P4_32", 32, 4),
    ("zyl_qmf_filter_coeff_P5", 64, 5),
    ("zyl_qmf_filter_coeff_P5_32", 32, 5),
    ("zyl_qmf_filter_coeff_P5_p64qrv301", 64, 5),
    ("zyl_qmf_filter_coeff_P5_p64qrv301_32", 32, 5),
    ("zyl_qmf_filter_coeff_P5_p64qrv301_48", 48, 5),
    ("zyl_qmf_filter_coeff_P5_p64qrv301_16", 16, 5),
    ("zyl_qmf_filter_coeff_P5_p64qrv301_8", 8, 5),
)


def cosine_tables():
    tables = {}
    for N in (8, 16, 32, 48, 64):
        tables[("full", N)] = cos_full(N, 1)
        tables[("full_scl", N)] = cos_full(N, N)
    for N in (32, 64):
        tables[("twiddle", N)] = cos_full_twiddle(N)
    for N in (8, 16, 32, 48):
        tables[("mini", N)] = cos_mini_twiddle(N)
    return tables


def cosine_table_name(key):
    kind, N = key
    return {"full": "zyl_cos_%d_full", "full_scl": "zyl_cos_%d_full_scl",
            "twiddle": "zyl_cos_%d_full_twiddle", "mini": "zyl_cos_%d_ast_mini_twiddle"}[kind] % N


def main():
    tables = cosine_tables()
    designs = {}
    for M, P in DESIGNS:
        g = design(M, P)
        designs[(M, P)] = g
        ana = np.asarray(analysis_rows(g, M, P), dtype=np.float32).astype(float)
        syn = np.asarray(synthesis_rows(g, M, P), dtype=np.float32).astype(float)
        peaks = stopband_figures(g, M)
        print("M = %2d, P = %d: stopband peak beyond 1, 1.5, 2, 3, 8 pi/M: %s dB" % (
            M, P, ", ".join("%.1f" % v for v in peaks)))
        for mode in (None, 0, 8, 1):
            imp, noise = reconstruction_db(ana, syn, M, P, mode, tables)
            print("    %-12s worst impulse error %.1f dB, noise error %.1f dB" % (
                "real" if mode is None else "complex, mode %d" % mode, imp, noise))
            assert imp < -80 and noise < -80, "reconstruction requirement missed"

    body = ""
    for name, M, P in PROTOTYPES:
        g = designs[(M, P)]
        body += genlib.float_array(name, plain_form(g, M, P), per_line=6, align=32) + "\n"
        body += genlib.float_array(name + "_vec_syn", synthesis_rows(g, M, P), per_line=6, align=32) + "\n"
        body += genlib.float_array(name + "_vec_ana", analysis_rows(g, M, P), per_line=6, align=32) + "\n"
    for key, vals in tables.items():
        body += genlib.float_array(cosine_table_name(key), genlib.split_quad(vals), per_line=8,
                                   align=32) + "\n"
    genlib.write_source("dsp/tables/qmf_tables.cpp", "tools/gen/qmf_tables.py",
                        body.rstrip("\n") + "\n", includes=("vek/zyl_qmf.h",))


if __name__ == "__main__":
    main()
