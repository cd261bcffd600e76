"""Generates device/ltrt3d_coefs.cpp: the coefficient records of the Lt/Rt 3D
decoder for 5.1.2, 5.1.4, 7.1.2 and 7.1.4 output (passive gains, delay mixes,
19-row pan matrices).

Fixed values: the quoted passive gains, every delay mix and the quoted pan
rows (5.1.2 rows 0, 2, 9, 14). Designed here:
- right-hand outputs mirror left ones: passive gains with the input pairs
  swapped and conjugated, pan rows of the mirrored ring position, the second
  delay mix negated; LFE zero; rows 9-13 feed only heights, the others only
  ear level.
- the missing 5.1.2 pan rows: the smallest entries (least squares with a
  small ridge) that give the wanted pan gains for the settled directions of
  left-only, right-only, in-phase, anti-phase and pure quadrature input.
- 7.1.4: centre as 5.1.2's; the side surround's passive gains point between
  left and left back and are scaled so that the total passive power per
  input equals 5.1.2's; pan columns read as 5.1.2's (left, centre), the
  surround column shared by side and back (each 1/sqrt 2 of it), the height
  column by front and rear heights (each 1/sqrt 2 of it).
- 5.1.4 and 7.1.2: 7.1.4's values of the outputs they have.

Run from the repository root:  /usr/bin/python3 tools/gen/ltrt3d_coefs.py
"""
import numpy as np

from genlib import float_array, write_source

SQH = np.float64(np.float32(0.70710677))


def curve_a(x):
    if x >= 0.4:
        v = x - 0.75
        return 0.8142505 + 0.7754767 * v + v * v * (-0.14770985 + 0.08440562 * v)
    if x >= 0.2:
        v = 8 * (x - 0.3)
        return 0.4231703 + 0.12594354 * v + 0.015625 * v * v * (-0.47978494 + 0.08567588 * v)
    if x >= 0.15:
        v = 8 * (x - 0.15)
        return 0.25792518 + 0.1535269 * v + 0.125 * v * v * (-0.1462161 + 0.05222003 * v)
    v = 8 * (x - 0.1)
    return 0.19306977 + 0.17238373 * v + 0.125 * v * v * (-0.24626246 + 0.13192633 * v)


def curve_b(x):
    if x >= 0.4:
        v = x - 0.75
        return 0.7841651 + 0.88365394 * v + v * v * (-0.091220036 + 0.04682003 * v)
    if x >= 0.2:
        v = 8 * (x - 0.3)
        return 0.3614821 + 0.12729506 * v + 0.015625 * v * v * (-0.26281464 + 0.04215422 * v)
    if x >= 0.15:
        v = 8 * (x - 0.15)
        return 0.20121948 + 0.14171791 * v + 0.125 * v * v * (-0.07314806 + 0.0234652 * v)
    v = 8 * (x - 0.1)
    return 0.14283866 + 0.15090087 * v + 0.125 * v * v * (-0.11683179 + 0.05621779 * v)


def ring_pan(x, y, z):
    r = np.hypot(x, y)
    e = 1.0 if z > SQH else -1.0 if z < -SQH else (z / r if r > abs(z) else np.copysign(1.0, z))
    h = r / abs(z) if abs(z) >= r else 1.0
    W = curve_a(1 - abs(e))
    U = curve_a(e) if e > 0 else 0.0
    L = curve_a(-e) if e < 0 else 0.0
    Zu = Zl = 0.0
    if h < U:
        U, Zu = curve_b(h), curve_b(1 - h)
    if h < L:
        L, Zl = curve_b(h), curve_b(1 - h)
    phi = np.arctan2(y, x) if r > 4 * 2.0 ** -12 else 0.0
    an = [1 / 9] + [(2 / 9) * np.sqrt((9 - 2 * n) / 9) for n in range(1, 5)]
    ring9 = [0.5 * W * (an[0] + sum(an[n] * np.cos(n * (phi - 2 * np.pi * i / 9)) for n in range(1, 5)))
             for i in range(9)]

    def five(S, Z):
        out = []
        for i in range(5):
            t = 2 * np.pi * i / 5
            a1, a2 = 0.4 * np.sqrt(0.6), 0.4 * np.sqrt(0.2)
            out.append(0.2 * (0.575 * Z + 0.5 * S) + 0.5 * S * a1 * np.cos(phi - t)
                       + (-0.575 * Z) * a2 * np.cos(2 * t) + 0.5 * S * a2 * np.cos(2 * (phi - t)))
        return out
    return np.array(ring9 + five(U, Zu) + five(L, Zl))


def atan_turn(u, v):
    if u == 0 and v == 0:
        return 0.0
    p = lambda t: t * (0.16864013671875 - 0.043182373046875 * t)
    r = p(abs(v) / abs(u)) if abs(v) < abs(u) else 0.25 - p(abs(u) / abs(v))
    if u < 0:
        r = 0.5 - r
    if v < 0:
        r = -r
    return 2 * r


def radius_curve(rho):
    if rho < 0.5:
        return 0.63661975 * rho + 0.10610329 * rho ** 3 + 0.047746483 * rho ** 5
    if rho < 0.75:
        v = rho - 0.6
        return 0.40966552 + 0.7957747 * v + 0.3730194 * v * v
    if rho < 0.9:
        v = 2 * (rho - 0.8)
        return 0.5903345 + 0.5305165 * v + 0.29473138 * v * v
    if rho < 0.95:
        v = 2 * (rho - 0.9)
        return 0.71286744 + 0.730253 * v + 0.8647733 * v * v
    v = 8 * (rho - 0.97)
    return 0.84366816 + 0.32733798 * v + 0.33578452 * v * v


def pan_values(nc, nd, ns):
    """The 19 ring values of the panning direction of a settled direction."""
    d = np.array([nc, nd, ns], float) / 4
    d = d / np.linalg.norm(d)
    x, y, z = d
    D = max(abs(z) / 2, np.hypot(x / 2, y / 2), 0.35355339)
    xh, yh, zh = x / 2 / D, y / 2 / D, z / 2 / D
    rho = min(np.hypot(xh, yh), 1.0)
    az = atan_turn(x, y)
    r1 = radius_curve(rho)
    u = abs(zh)
    e1, e2 = 0.5 * (1 - u) + 0.4 * u, 0.9 * (1 - u) + 0.8 * u
    A = abs(az)
    A1 = 0.25 * A / e1 if A < e1 else 0.25 + 0.5 * (A - e1) / (e2 - e1) if A < e2 else \
        0.75 + 0.25 * (A - e2) / (1 - e2)
    phi = np.pi * (A1 if az > 0 else -A1)
    c1, s1 = np.cos(phi), np.sin(phi)
    M = max(abs(c1), abs(s1))
    N = max(r1 * M, abs(zh) * M)
    X2, Y2, Z2 = r1 * c1 / N, r1 * s1 / N, zh * M / N
    sigma = np.sin(np.pi / 2 * max(abs(X2), abs(Y2)))
    az2 = atan_turn(X2, Y2)
    u = abs(Z2)
    f1 = 0.2857143 * (1 - u) + (0.25 if Z2 > 0 else 0.4) * u
    f2 = 0.85714287 * (1 - u) + (0.75 if Z2 > 0 else 0.8) * u
    A = abs(az2)
    A2 = 4 * f1 * A if A < 0.25 else f1 + 2 * (A - 0.25) * (f2 - f1) if A < 0.75 else \
        f2 + 4 * (1 - f2) * (A - 0.75)
    psi = np.pi * (A2 if az2 > 0 else -A2)
    v = np.array([sigma * np.cos(psi), sigma * np.sin(psi), Z2])
    v = v / np.linalg.norm(v)
    return ring_pan(*v)


def mirror_row(r):
    if r < 9:
        return (9 - r) % 9
    base = 9 if r < 14 else 14
    return base + (5 - (r - base)) % 5


# Settled directions {nc, nd, ns} and the wanted 5.1.2 pan gains of the
# left-hand columns (left 0, centre 2, left surround 4, left height 6).
CASES = [
    ((0, 1, 0), {0: 0.977, 2: 0.106, 4: 0.0, 6: 0.0}),      # left only
    ((0, -1, 0), {0: 0.0, 4: 0.0}),                          # right only
    ((1, 0, 0), {0: 0.152, 2: 0.926, 4: 0.0}),               # in phase
    ((-1, 0, 0), {0: 0.0, 2: 0.0, 4: 0.576}),                # anti-phase
    ((0, 0, 1), {6: 0.591}),                                 # quadrature up
    ((0, 0, -1), {0: 0.463, 2: 0.0, 4: 0.0}),                # quadrature down
]
QUOTED_512 = {
    0: [0.0209, 0.0209, 0.6452, 0, 0.0057, 0.0057, 0, 0],
    2: [0.5677, 0.0038, -0.0255, 0, 0.0422, 0.0070, 0, 0],
    9: [0, 0, 0, 0, 0, 0, 0.3282, 0.3282],
    14: [0.0360, 0.0360, 0.5474, 0, -0.0228, -0.0228, 0, 0],
}
MIRROR_512 = [1, 0, 2, 3, 5, 4, 7, 6]


def design_pan_512():
    P = np.full((19, 8), np.nan)
    for r, row in QUOTED_512.items():
        P[r] = row
        P[mirror_row(r)] = [row[MIRROR_512[o]] for o in range(8)]
    P[:, 3] = 0
    P[9:14, :6] = 0
    P[:9, 6:] = 0
    P[14:, 6:] = 0
    pv = {c: pan_values(*c) for c, _ in CASES}
    for col, mcol in ((0, 1), (2, 2), (4, 5), (6, 7)):
        unknown = [r for r in range(19) if np.isnan(P[r, col])]
        # Centre is its own mirror: tie each row to its mirror row.
        if col == mcol:
            groups = sorted({tuple(sorted((r, mirror_row(r)))) for r in unknown})
        else:
            groups = [(r,) for r in unknown]
        A, b = [], []
        for c, want in CASES:
            if col not in want:
                continue
            p = pv[c]
            known = sum(P[r, col] * p[r] for r in range(19) if not np.isnan(P[r, col]))
            A.append([4 * sum(p[r] for r in g) for g in groups])
            b.append(want[col] - 4 * known)
        lam = 1e-3
        A = np.vstack([np.array(A), np.sqrt(lam) * np.eye(len(groups))])
        b = np.concatenate([np.array(b), np.zeros(len(groups))])
        sol = np.linalg.lstsq(A, b, rcond=None)[0]
        for g, v in zip(groups, sol):
            for r in g:
                P[r, col] = v
        for r in range(19):
            P[mirror_row(r), mcol] = P[r, col]
    assert not np.isnan(P).any()
    return P


def mirror_passive(pg):
    return [pg[2], -pg[3], pg[0], -pg[1]]


ZERO4 = [0.0, 0.0, 0.0, 0.0]


def passive_512():
    left = [0.53129, -0.2063, 0.1482, -0.07112]
    centre = [0.35705, 0.05938, 0.35705, -0.05938]
    ls = [-0.0347, -0.55593, -0.12434, 0.25806]
    lh = [0.4018, -0.28119, 0.28326, 0.20035]
    return [left, mirror_passive(left), centre, ZERO4, ls, mirror_passive(ls), lh, mirror_passive(lh)]


def input_power(pgs):
    """Total passive power from the left input and from the right input."""
    a = np.array(pgs)
    return np.sum(a[:, 0] ** 2 + a[:, 1] ** 2), np.sum(a[:, 2] ** 2 + a[:, 3] ** 2)


def passive_714():
    left = [0.45798, -0.07319, 0.14324, -0.07524]
    centre = passive_512()[2]
    lb = [-0.07227, -0.4098, -0.12, 0.23935]
    lfh = [0.2473, -0.08585, 0.14907, 0.06825]
    lrh = [0.16298, -0.20058, 0.11498, 0.11845]
    mid = np.array(left) + np.array(lb)
    mid = mid / np.linalg.norm(mid)
    rest = [left, mirror_passive(left), centre, ZERO4, ZERO4, ZERO4, lb, mirror_passive(lb),
            lfh, mirror_passive(lfh), lrh, mirror_passive(lrh)]
    # Side gain s with the left input's total power equal to 5.1.2's; the
    # side pair contributes s^2 times the side direction's power from both
    # of its outputs (its own and the mirror's other side).
    target = input_power(passive_512())[0]
    have = input_power(rest)[0]
    per = mid[0] ** 2 + mid[1] ** 2 + mid[2] ** 2 + mid[3] ** 2
    s = np.sqrt(max(target - have, 0) / per)
    ls = list(s * mid)
    rest[4], rest[5] = ls, mirror_passive(ls)
    p714, p512 = input_power(rest), input_power(passive_512())
    assert abs(p714[0] / p512[0] - 1) < 0.1 and abs(p714[1] / p512[1] - 1) < 0.1
    return rest


def pan_714(P512):
    P = np.zeros((19, 12))
    h = np.sqrt(0.5)
    for o in range(4):
        P[:, o] = P512[:, o]
    P[:, 4], P[:, 5] = h * P512[:, 4], h * P512[:, 5]
    P[:, 6], P[:, 7] = h * P512[:, 4], h * P512[:, 5]
    for o in (8, 10):
        P[:, o] = h * P512[:, 6]
    for o in (9, 11):
        P[:, o] = h * P512[:, 7]
    return P


DM1_512 = [-0.80902, -0.80902, 1, 0, 0.30902, 0.30902, 1, 1]
DM2_512 = [0.58779, -0.58779, 0, 0, -0.95106, 0.95106, 0, 0]
DM1_714 = [-0.22252, -0.22252, 1, 0, -0.90097, -0.90097, 0.62349, 0.62349, 0, 0, 0, 0]
DM2_714 = [0.97493, -0.97493, 0, 0, -0.43388, 0.43388, -0.78183, 0.78183, -1, 1, 1, -1]


def record(name, outputs, passive, dm1, dm2, pan):
    body = float_array("k%sPassive" % name, [v for o in outputs for v in passive[o]], 4, "constexpr float")
    body += float_array("k%sDelayMix1" % name, [dm1[o] for o in outputs], 6, "constexpr float")
    body += float_array("k%sDelayMix2" % name, [dm2[o] for o in outputs], 6, "constexpr float")
    body += float_array("k%sPan" % name, [pan[r, o] for r in range(19) for o in outputs],
                        len(outputs), "constexpr float")
    return body


def main():
    P512 = design_pan_512()
    pv = {c: pan_values(*c) for c, _ in CASES}
    for c, want in CASES:
        g = np.clip(4 * pv[c] @ P512, -1, 1)
        print(c, np.round(g, 3))
    pas512, pas714 = passive_512(), passive_714()
    P714 = pan_714(P512)
    out = "namespace {\n\n"
    out += record("C512", range(8), pas512, DM1_512, DM2_512, P512)
    out += record("C714", range(12), pas714, DM1_714, DM2_714, P714)
    out += record("C514", [0, 1, 2, 3, 4, 5, 8, 9, 10, 11], pas714, DM1_714, DM2_714, P714)
    out += record("C712", range(10), pas714, DM1_714, DM2_714, P714)
    out += "\n}  // namespace\n\nextern \"C\" {\n\n"
    for n in ("512", "514", "712", "714"):
        out += ("const ltrt3d_upmix_coefs VEK_CPDP_PVT_A_LTRT3D_UPMIX_COEFS_%s = {kC%sPassive, kC%sDelayMix1, "
                "kC%sDelayMix2, kC%sPan};\n" % (n, n, n, n, n))
    out += "\n}  // extern \"C\"\n"
    write_source("device/ltrt3d_coefs.cpp", "tools/gen/ltrt3d_coefs.py", out, includes=("vek/ltrt3d.h",))


if __name__ == "__main__":
    main()
