"""Generates device/ngcs_configs.cpp: the eleven stage configurations of the
steering upmixer (A_NGCS_CONFIG_0 .. A_NGCS_CONFIG_10) with their steering
segments, phase turns, centre spreading and mix matrices.

Segments, phase turns, centre spreading, overlaps (rho) and configuration 0's
mix matrices are fixed values. The mix matrices of configurations 1 to 10 are
designed here after configuration 0's pattern:
- every output plays a role: front (the stage's own input pair), centre,
  surround, back or height; each role has a left-hand template row per set
  (steady/transient, decorrelated/plain), taken from configuration 0 for
  front, centre and surround. Steady rows spread the residuals over every
  output with the decorrelated columns; transient rows keep them mostly in
  the inputs' own outputs; heights receive only what the matrices give them.
- a right-hand row is its left mirror's with columns 0 and 1 swapped and
  column 3 negated; a centre row has equal residual columns and no
  decorrelated part. A 4-column set drops column 4.
- each matrix is scaled to squared Frobenius norm 2 (with the mirror rule,
  each plain column then has unit norm: each residual keeps its power);
- the transient matrix T is moved within the plane of itself and the steady
  matrix S so that <S, T> / 2 equals the configuration's rho exactly
  (T = rho S + sqrt(1 - rho^2) W, W the part of T orthogonal to S, scaled to
  norm^2 2). Configuration 4's transient matrices are its steady ones.

Run from the repository root:  /usr/bin/python3 tools/gen/ngcs_tables.py
"""
import numpy as np

from genlib import f32_literal, write_source

SEGMENT_MATRICES = {
    1: (0.125, 0, -0.125, 0.1767767),
    2: (0.1767767, -0.125, 0, 0.125),
    3: (0.2211568, -0.254038, 0.125, 0),
    4: (0.119252, 0.2109872, 0.2109872, 0.1192521),
    5: (0, 0.125, -0.2540381, 0.2211569),
    6: (0.6813565, -0.7507913, 0.5286943, -0.4243547),
    7: (0.3085298, 0.3976188, 0.3976188, 0.3085298),
    8: (-0.4243539, 0.5286936, -0.7507902, 0.6813556),
    9: (0.125, 0, 0, 0.125),
    10: (0, 0.125, 0.125, 0),
    11: (0.125, 0, -0.2165064, 0.25),
    12: (0.2165063, -0.125, -0.125, 0.2165063),
    13: (0.25, -0.2165064, 0, 0.125),
}

# (upper bound, output pair, matrix) per segment.
SEG_A = [(256, (0, 1), 1), (512, (1, 2), 2), (679, (2, 4), 3), (856, (4, 3), 4), (1024, (3, 0), 5)]
SEG_B = [(256, (0, 1), 1), (512, (1, 2), 2), (679, (2, 4), 3), (727, (4, 6), 6), (808, (6, 5), 7),
         (856, (5, 3), 8), (1024, (3, 0), 5)]
SEG_C = [(170, (0, 2), 11), (341, (2, 3), 12), (512, (3, 1), 13), (1024, (1, 0), 10)]
SEG_D = [(512, (0, 1), 9), (679, (1, 3), 3), (727, (3, 5), 6), (808, (5, 4), 7), (856, (4, 2), 8),
         (1024, (2, 0), 5)]
SEG_E = [(512, (0, 1), 9), (679, (1, 3), 3), (856, (3, 2), 4), (1024, (2, 0), 5)]
SEG_F = [(512, (0, 1), 9), (1024, (1, 0), 10)]
SEGMENT_LISTS = {"A": SEG_A, "B": SEG_B, "C": SEG_C, "D": SEG_D, "E": SEG_E, "F": SEG_F}

# Left-hand template rows per role: residual a (own side), residual b, d0, d1, d2.
# Front, centre and surround are configuration 0's rows.
STEADY_DECORR = {
    "front": [0.549643, 0, -0.252718, -0.300889, 0.0856108],
    "centre": [0.25605, 0.25605, 0, 0, 0],
    "surround": [0.540897, -0.0976659, 0.188881, 0.25899, -0.2564],
    "back": [0.50, -0.09, -0.17, 0.24, 0.26],
    "height": [0.40, 0.10, 0.20, -0.22, 0.18],
}
TRANSIENT_DECORR = {
    "front": [0.848888, 0, -0.190483, -0.127505, -0.0179867],
    "centre": [0.395452, 0.395452, 0, 0, 0],
    "surround": [0.209838, -0.0378889, 0.0548197, 0.10975, -0.0981023],
    "back": [0.15, -0.03, -0.05, 0.08, 0.09],
    "height": [0.12, 0.02, 0.05, -0.06, 0.04],
}
STEADY_PLAIN = {
    "front": [0.692244, 0], "centre": [0.203954, 0.203954], "surround": [0.681228, -0.123005],
    "back": [0.62, -0.11], "height": [0.50, 0.08],
}
TRANSIENT_PLAIN = {
    "front": [0.932545, 0], "centre": [0.274754, 0.274754], "surround": [0.230517, -0.0416228],
    "back": [0.16, -0.03], "height": [0.13, 0.02],
}

# Configuration 0 as tuned.
CONFIG0 = {
    "steady_decorr": [[0.549643, 0, -0.252718, -0.300889, 0.0856108], [0.25605, 0.25605, 0, 0, 0],
                      [0, 0.549643, -0.252718, 0.300889, 0.0856108],
                      [0.540897, -0.0976659, 0.188881, 0.25899, -0.2564],
                      [-0.0976661, 0.540897, 0.188881, -0.25899, -0.2564]],
    "steady_plain": [[0.692244, 0], [0.203954, 0.203954], [0, 0.692244], [0.681228, -0.123005],
                     [-0.123005, 0.681228]],
    "transient_decorr": [[0.848888, 0, -0.190483, -0.127505, -0.0179867], [0.395452, 0.395452, 0, 0, 0],
                         [0, 0.848888, -0.190483, 0.127505, -0.0179869],
                         [0.209838, -0.0378889, 0.0548197, 0.10975, -0.0981023],
                         [-0.037889, 0.209838, 0.0548198, -0.10975, -0.0981023]],
    "transient_plain": [[0.932545, 0], [0.274754, 0.274754], [0, 0.932545], [0.230517, -0.0416228],
                        [-0.0416229, 0.230517]],
}

# Output roles in channel-map order: a role with two positions is a left/right
# pair, "centre" has one.
STEREO_5 = [("front", 0, 2), ("centre", 1), ("surround", 3, 4)]
CONFIGS = [
    # out, segments, columns, rho_decorr, rho_plain, phase turns, spread, roles
    (5, SEG_A, 5, 0.8339376, 0.8637398, [0, 0, 0, 1, -1], True, STEREO_5),
    (7, SEG_B, 5, 0.8044639, 0.8226602, [0, 0, 0, 1, -1, 1, -1], True, STEREO_5 + [("back", 5, 6)]),
    (7, SEG_A, 5, 0.7848234, 0.8321521, [0, 0, 0, 1, -1, 0, 0], True, STEREO_5 + [("height", 5, 6)]),
    (9, SEG_B, 5, 0.7780507, 0.8104953, [0, 0, 0, 1, -1, 1, -1, 0, 0], True,
     STEREO_5 + [("back", 5, 6), ("height", 7, 8)]),
    (4, SEG_C, 4, 1.0, 1.0, [0, 0, 0, 0], False, [("front", 0, 1), ("back", 2, 3)]),
    (6, SEG_D, 5, 0.7785464, 0.818626, [0, 0, 1, -1, 1, -1], False,
     [("front", 0, 1), ("surround", 2, 3), ("back", 4, 5)]),
    (4, SEG_E, 4, 0.8168012, 0.8580678, [0, 0, 1, -1], False, [("front", 0, 1), ("surround", 2, 3)]),
    (4, SEG_F, 4, 0.8149036, 0.8893522, [0, 0, 0, 0], False, [("front", 0, 1), ("height", 2, 3)]),
    (6, SEG_E, 4, 0.779164, 0.827472, [0, 0, 1, -1, 0, 0], False,
     [("front", 0, 1), ("surround", 2, 3), ("height", 4, 5)]),
    (6, SEG_C, 4, 0.8972682, 0.8943306, [0, 0, 0, 0, 0, 0], False,
     [("front", 0, 1), ("back", 2, 3), ("height", 4, 5)]),
    (8, SEG_D, 5, 0.7544992, 0.8077794, [0, 0, 1, -1, 1, -1, 0, 0], False,
     [("front", 0, 1), ("surround", 2, 3), ("back", 4, 5), ("height", 6, 7)]),
]


def mirror(row):
    r = list(row)
    r[0], r[1] = r[1], r[0]
    if len(r) > 3:
        r[3] = -r[3]
    return r


def assemble(templates, roles, out_count, columns):
    m = np.zeros((out_count, columns))
    for role in roles:
        row = templates[role[0]][:columns]
        m[role[1]] = row
        if len(role) == 3:
            m[role[2]] = mirror(row)
    return m * np.sqrt(2.0 / (m ** 2).sum())


def with_overlap(steady, transient, rho):
    if rho >= 1.0:
        return steady.copy()
    w = transient - ((steady * transient).sum() / 2.0) * steady
    w *= np.sqrt(2.0 / (w ** 2).sum())
    return rho * steady + np.sqrt(1.0 - rho * rho) * w


def design(index):
    out, _, columns, rho_d, rho_p, _, _, roles = CONFIGS[index]
    if index == 0:
        return {k: np.array(v, dtype=float) for k, v in CONFIG0.items()}
    sd = assemble(STEADY_DECORR, roles, out, columns)
    sp = assemble(STEADY_PLAIN, roles, out, 2)
    td = with_overlap(sd, assemble(TRANSIENT_DECORR, roles, out, columns), rho_d)
    tp = with_overlap(sp, assemble(TRANSIENT_PLAIN, roles, out, 2), rho_p)
    return {"steady_decorr": sd, "steady_plain": sp, "transient_decorr": td, "transient_plain": tp}


def floats(values, per_line=6):
    vals = [f32_literal(np.float32(v)) for v in values]
    return ",\n".join("    " + ", ".join(vals[i:i + per_line]) for i in range(0, len(vals), per_line))


def main():
    body = ["namespace {\n\n"]
    body.append("// Every stereo-input stage spreads its centre output (position 1) into the\n"
                "// outputs at positions 0 and 2.\n")
    body.append("const ngcs_centre_spread kCentreSpread = {1u, 2u, {0u, 2u, 0u, 0u}, "
                "{0.125f, 0.125f, 0.0f, 0.0f}};\n\n")
    # One set of segment arrays per segment list, named by the list.
    for tag, segs in SEGMENT_LISTS.items():
        gains = [v for _, _, k in segs for v in SEGMENT_MATRICES[k]]
        body.append("const float kSegmentGains%s[%d] = {\n%s\n};\n" % (tag, len(gains), floats(gains, 4)))
        body.append("const uint32_t kSegmentPairs%s[%d] = {%s};\n" % (
            tag, 2 * len(segs), ", ".join("%du, %du" % p for _, p, _ in segs)))
        body.append("const uint32_t kSegmentBounds%s[%d] = {%s};\n\n" % (
            tag, len(segs), ", ".join("%du" % b for b, _, _ in segs)))
    records = []
    for i, (out, segs, columns, rho_d, rho_p, turns, spread, _) in enumerate(CONFIGS):
        m = design(i)
        tag = next(t for t, v in SEGMENT_LISTS.items() if v is segs)
        body.append("const int32_t kPhaseTurns%d[%d] = {%s};\n" % (i, out, ", ".join(str(t) for t in turns)))
        for key in ("steady_decorr", "steady_plain", "transient_decorr", "transient_plain"):
            name = "k%s%d" % ("".join(p.capitalize() for p in key.split("_")), i)
            body.append("const float %s[%d] = {\n%s\n};\n" % (name, m[key].size, floats(m[key].ravel(),
                                                                                      m[key].shape[1])))
        body.append("\n")
        records.append(
            "const ngcs_upmixer_config A_NGCS_CONFIG_%d = {%du, %s, kSegmentGains%s, kSegmentPairs%s, "
            "kSegmentBounds%s, %du, kPhaseTurns%d, %du, kSteadyDecorr%d, kSteadyPlain%d, %s, %s, "
            "kTransientDecorr%d, kTransientPlain%d};\n" % (
                i, out, "&kCentreSpread" if spread else "nullptr", tag, tag, tag, len(segs), i, columns, i, i,
                f32_literal(np.float32(rho_d)), f32_literal(np.float32(rho_p)), i, i))
    body.append("}  // namespace\n\nextern \"C\" {\n\n")
    body.extend(records)
    body.append("\n}  // extern \"C\"\n")
    write_source("device/ngcs_configs.cpp", "tools/gen/ngcs_tables.py", "".join(body), includes=("vek/ngcs.h",))


if __name__ == "__main__":
    main()
