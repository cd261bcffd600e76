"""Shared helpers of the table generators in tools/gen/: twiddle values, the
table writers, and the stopband energy and penalised Levenberg-Marquardt step
of the filter-bank prototype designs.

Twiddle values are computed in extended precision (numpy.longdouble) after an
exact reduction of the angle to the first quadrant, then rounded once to
float32. Multiples of a quarter turn therefore give exact 0.0 and +-1.0, and
every other value is the float32 nearest to the exact one. twiddle() stores
every zero as +0.0; twiddle_signed_zeros() gives each zero the sign of the
double-precision value it stands for.

Run the generators with Debian's python3 (python3-numpy) from the repository
root, e.g.  /usr/bin/python3 tools/gen/fft_tables.py
"""
import math
import os

import numpy as np

LD = np.longdouble
TWO_PI = LD(2) * LD("3.14159265358979323846264338327950288")


def _quarter(num, den):
    """cos and sin of 2*pi*num/den in long double, exact at quarter turns."""
    num %= den
    # quadrant q and remainder r with angle = q*pi/2 + 2*pi*r/den, 0 <= r < den/4
    q = (4 * num) // den
    r4 = 4 * num - q * den          # 4*r, an integer, 0 <= r4 < den
    if r4 == 0:
        c, s = LD(1), LD(0)
    else:
        a = TWO_PI * LD(r4) / LD(4 * den)
        c, s = np.cos(a), np.sin(a)
    for _ in range(q):               # rotate by a quarter turn: (c, s) -> (-s, c)
        c, s = -s, c
    return c, s


def cos_sin(num, den):
    """float32 values of cos and sin of 2*pi*num/den; zeros are +0.0."""
    c, s = _quarter(num, den)
    fc, fs = np.float32(c), np.float32(s)
    return (fc if fc != 0 else np.float32(0.0)), (fs if fs != 0 else np.float32(0.0))


def twiddle(num, den):
    """Forward twiddle W = (cos a, -sin a) with a = 2*pi*num/den, zeros +0.0."""
    c, s = cos_sin(num, den)
    ms = -s
    return c, (ms if ms != 0 else np.float32(0.0))


def twiddle_signed_zeros(num, den):
    """Forward twiddle W = (cos a, -sin a), a = 2*pi*num/den, each part the float32
    nearest to the exact value. A part that is exactly zero (a a multiple of pi/2)
    keeps the sign of the double-precision value it stands for: -sin 0 and
    -sin pi are -0.0, cos(pi/2) is +0.0, cos(3 pi/2) is -0.0."""
    num %= den
    c, s = _quarter(num, den)
    parts = []
    for exact, double in ((c, math.cos(2 * math.pi * num / den)), (-s, -math.sin(2 * math.pi * num / den))):
        if exact == 0:
            parts.append(np.float32(math.copysign(0.0, double)))
            continue
        f = np.float32(exact)
        # the long double value is a few units of 2^-64 off the exact one; it
        # must not lie so close to a float32 rounding boundary that it matters
        below = np.nextafter(f, np.float32(-2))
        above = np.nextafter(f, np.float32(2))
        for g in (below, above):
            mid = (LD(f) + LD(g)) / 2
            assert abs(exact - mid) > abs(exact) * LD(2) ** -58, (num, den)
        parts.append(f)
    # the zeros follow the quarter-turn rule
    quadrant, rest = divmod(4 * num, den)
    if rest == 0:
        want = {0: (1.0, -0.0), 1: (0.0, -1.0), 2: (-1.0, -0.0), 3: (-0.0, 1.0)}[quadrant]
        for got, w in zip(parts, want):
            assert got == w and math.copysign(1.0, float(got)) == math.copysign(1.0, w), (num, den)
    return parts[0], parts[1]


def f32_literal(x):
    """A C++ float literal that reads back as exactly x."""
    x = np.float32(x)
    if x == 0:
        return "-0.0f" if np.signbit(x) else "0.0f"
    text = "%.9g" % float(x)
    if "e" not in text and "." not in text:
        text += ".0"
    return text + "f"


def float_array(name, values, per_line=6, qualifiers="const float", align=None):
    vals = [f32_literal(v) for v in values]
    lines = []
    for i in range(0, len(vals), per_line):
        lines.append("    " + ", ".join(vals[i:i + per_line]) + ",")
    head = qualifiers + " " + name + "[%d] = {" % len(vals)
    if align:
        head = "alignas(%d) " % align + head
    return head + "\n" + "\n".join(lines) + "\n};\n"


def split_quad(values):
    """(re, im) pairs, a multiple of four of them, in split-quad layout: each
    group of four values as its four real parts, then its four imaginary parts."""
    assert len(values) % 4 == 0
    out = []
    for q in range(0, len(values), 4):
        out += [v[0] for v in values[q:q + 4]]
        out += [v[1] for v in values[q:q + 4]]
    return out


def stopband_gram(N, M, weights):
    """Q with p'Qp = the sum over (edge, weight) in weights of weight times the
    energy of the response of the N taps p beyond edge * pi/M (per unit of pi)."""
    d = np.arange(1, N, dtype=float)
    col = np.zeros(N)
    for edge, weight in weights:
        ws = edge * np.pi / M
        col[0] += weight * (np.pi - ws) / np.pi
        col[1:] -= weight * np.sin(ws * d) / (np.pi * d)
    return col[np.abs(np.arange(N)[:, None] - np.arange(N)[None, :])]


def penalty_lm(x, Q, cond, S, muv, solve, iters, tol=1e-12):
    """Minimise x'S'QSx + sum_i muv_i C_i(Sx)^2 by Levenberg-Marquardt, with C
    the residuals cond.residual(p) of conditions on the window p = Sx and
    cond.jacobian(p) their derivatives; x are the free values. solve(A, b)
    solves for the step (A is positive definite)."""
    Qx = S.T @ Q @ S

    def cost(v):
        C = cond.residual(S @ v)
        return v @ Qx @ v + np.sum(muv * C * C)

    lam, f = 1e-3, cost(x)
    for _ in range(iters):
        C = cond.residual(S @ x)
        J = cond.jacobian(S @ x) @ S
        g = 2 * Qx @ x + 2 * J.T @ (muv * C)
        H = 2 * Qx + 2 * (J * muv[:, None]).T @ J
        dg = np.diag(np.diag(H))
        while True:
            step = solve(H + lam * dg, -g)
            fn = cost(x + step)
            if fn < f:
                x, lam = x + step, max(lam / 3, 1e-12)
                break
            lam *= 4
            if lam > 1e12:
                return x
        done = (f - fn) < tol * f
        f = fn
        if done:
            break
    return x


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _write(path, text):
    with open(os.path.join(ROOT, path), "w") as f:
        f.write(text)
    print("wrote", path)


def write_source(path, generator, body, includes=("fft_tables.h",)):
    text = "// Generated by %s; do not edit.\n" % generator
    for inc in includes:
        text += '#include "%s"\n' % inc
    text += "\n" + body
    _write(path, text)


def write_header(path, generator, description, arrays):
    """A header declaring the float arrays (name, values) that a source of the
    same generator defines; description: comment lines after the first."""
    text = "// Generated by %s; do not edit.\n" % generator
    text += "".join("// %s\n" % line for line in description)
    text += "#pragma once\n\n"
    for name, vals in arrays:
        text += "extern const float %s[%d];\n" % (name, len(vals))
    _write(path, text)
