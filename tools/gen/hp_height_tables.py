"""Built-in coefficient records of the headphone height virtualizer, for the 32,
44.1 and 48 kHz families and the four layout records of each (5.1 and 5.1.2;
7.1 and 7.1.2; 5.1.4; 7.1.4 and the rest): writes device/hp_height_tables.cpp.

Run from the repository root with Debian's python3 (python3-numpy) and
mysofa2json (libmysofa-utils), after tools/gen/headphone_tunings.py, whose
HRTF model and measured set it imports:
    /usr/bin/python3 tools/gen/hp_height_tables.py
Run it again whenever that model changes. Deterministic; takes a few seconds.

Direct filters: the object renderer's ear responses, evaluated in double
precision from the model of the rate's PCA record (headphone_tunings.pca_model)
for a group-3 object of gain 1 without distance attenuation, at the bed that
the core gives each channel. For a channel pair the left channel's bed is
used: sum = (near + far) / 2 and difference = (near - far) / 2, so that
sum + difference is the near (left) ear's response and sum - difference the
far one's, and the right channel is rendered as its mirror. The centre filter
is the mean of bed 3's two ears. Beds of the pairs' left channels per record:
5.1 / 5.1.2: 1, 7, 11; 7.1 / 7.1.2: 1, 5, 7, 11; 5.1.4: 1, 7, 9, 13;
7.1.4: 1, 5, 7, 9, 13. Pairs a record's layouts do not have get zero filters.

Reverberation (the same in every layout record of a family):
- 48 kHz: line delays 10, 14, 13, 17 slots, tap offset 8, all-pass gain 0.6,
  input gain 0.70710677 in bands 0..76, the given orthogonal feedback matrix.
  32 and 44.1 kHz: the delays and offset scaled by the slot duration
  (64 samples) and rounded, kept distinct, the offset below the shortest delay.
- Line gains (real): T60 falls from 0.4 s at the lowest band to 0.1 s at the
  top band, linearly in log frequency; line j of delay D_j slots gets
  10^(-3 D_j slot / T60) (below 1).
- Tap weights: left (p, q, p, q), right (p, -q, p, -q) per band with
  p = cos(phi), q = sin(phi) and phi chosen (by bisection on the network's
  simulated impulse response) so that the tail's interaural coherence equals
  the measured set's diffuse-field coherence; then scaled so that at height
  parameter 4 a centre-channel source's late energy per ear is 12 dB below
  its direct energy in every band.
The script prints the fit errors of every family.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genlib  # noqa: E402
import headphone_tunings as hp  # noqa: E402

OUT = "device/hp_height_tables.cpp"
BANDS = 77
SLOTS = 80
SLOT_SAMPLES = 64
FAMILIES = {32000: "SR32K", 44100: "SR44K1", 48000: "SR48K"}

# Bed positions (Q15 x, y, z) of the beds the core gives the channels.
BEDS = {1: (0, 0, 0), 3: (0x4000, 0, 0), 5: (0, 0x4000, 0), 7: (0, 0x7FFF, 0), 9: (0, 0, 0x7FFF),
        11: (0, 0x4000, 0x7FFF), 13: (0, 0x7FFF, 0x7FFF)}
CENTRE_BED = 3
RECORD_BEDS = [[1, 7, 11], [1, 5, 7, 11], [1, 7, 9, 13], [1, 5, 7, 9, 13]]
MAX_PAIRS = 5
GROUP = 3

LINE_DELAYS_48K = [10, 14, 13, 17]
TAP_OFFSET_48K = 8
ALLPASS_GAIN = 0.6
ALLPASS_DELAYS = [1, 2, 3]
INPUT_GAIN = 0.70710677
FEEDBACK = [(-0.15244, -0.10036, 0.29812, 0.93692), (-0.90575, 0.21105, -0.36743, -0.00785),
            (0.01629, 0.88222, 0.46771, -0.05167), (-0.3951, -0.40875, 0.74657, -0.34562)]
T60_LOW, T60_HIGH = 0.4, 0.1
LATE_BELOW_DIRECT_DB = 12.0
DESIGN_PARAMETER = 4
SIM_SLOTS = 3000


def height_gains(p):
    """Direct and send gains of the height parameter p (the module's formula)."""
    q = p / 16.0
    r = 0.5 / math.sqrt(0.5 + 0.5 * 0.023412403 * q * q)
    return (1.0 if p == 4 else 2 * 0.70762396 * r), q * 2 * 0.70710677 * r


# The object renderer's model, in double precision.

def basis(x, y, z):
    """The 36-term direction basis of a unit vector (front, side, height)."""
    x2, y2 = x * x, y * y
    x4, y4, x2y2 = x2 * x2, y2 * y2, x2 * y2
    return np.array([
        1, x, y, z, x2 - 1 / 3, x * y, x * z, y2 - 1 / 3, y * z, (x2 - 0.6) * x, (x2 - 0.2) * y, (x2 - 0.2) * z,
        (y2 - 0.2) * x, x * y * z, (y2 - 0.6) * y, (y2 - 0.2) * z, x4 - 0.2, x2 * x * y, x2 * x * z, x2y2 - 1 / 15,
        x2 * y * z, x * y2 * y, x * y2 * z, y4 - 0.2, y2 * y * z, (x4 - 3 / 7) * x, (x4 - 3 / 35) * y,
        (x4 - 3 / 35) * z, (x2y2 - 3 / 35) * x, x2 * x * y * z, (x2y2 - 3 / 35) * y, (x2y2 - 1 / 35) * z,
        (y4 - 3 / 35) * x, x * y2 * y * z, (y4 - 3 / 7) * y, (y4 - 3 / 35) * z])


def listener_position(g, bed):
    """Listener-frame position of a bed in distance group g (12 values), no warp."""
    bx, by, bz = (v / 32768 for v in BEDS[bed])
    p = np.array([2 * (0.5 - by) * g[10], 2 * (0.5 - bx) * g[8], bz * g[9]])
    k = 1.0
    for v, lo, hi in zip(p, g[0:6:2], g[1:6:2]):
        k = min(k, lo / v if v < lo else hi / v if v > hi else 1.0)
    return p * k


def ears(model, g, u, distance, offset, shadow):
    """Per-ear bases and path lengths with the ears at +-offset on the side axis."""
    out = []
    for sign, weights in ((-1, model["delay_weights_left"]), (1, model["delay_weights_right"])):
        if offset != 0:
            e = offset * g[7] / distance
            v = np.array([u[0], u[1] + sign * e, u[2]])
            d = np.linalg.norm(v)
            b = basis(*(v / d))
        else:
            d, b = 1.0, basis(*u)
        path = d * distance
        if shadow != 0:
            path += max(0.0, float(np.dot(weights, b))) * shadow
        out.append((b, path))
    return out


def object_ear_responses(model, bed):
    """Left and right ear responses (77 complex values each) of a group-3 bed
    object of gain 1 without distance attenuation, as the direct path forms
    them from the PCA record's model."""
    g = model["groups"][GROUP]
    head = model["head_geometry"]
    p = listener_position(g, bed)
    d = float(np.linalg.norm(p))
    u = p / d if d > 1e-6 else np.array([1.0, 0.0, 0.0])
    dist = max(d, g[11])
    ratio = 1.0 if d > g[11] else d / g[11]
    # Interaural delay and far ear (head values 1 and 2).
    (_, pl), (_, pr) = ears(model, g, u, dist, head[1], 2 * head[2] * g[7])
    tau = model["rate"] / 343.3 * ratio * abs(pl - pr) * g[6]
    left_far = pl >= pr
    phase, phi, rho, steps = [], 1 + 0j, 1 + 0j, iter(model["phase_steps"])
    for kind in model["phase_kinds"]:
        if kind == 1:
            rho = np.exp(1j * tau * next(steps))
        if kind in (0, 1):
            phi = phi * rho
        phase.append(phi)
    phase += [1 + 0j] * (-len(phase) % 4)
    # Per-ear bases and factors (head values 3 and 4).
    (bl, pl), (br, pr) = ears(model, g, u, dist, head[3], head[4] * g[7])
    if head[3] == 0 and head[4] == 0:
        fl = fr = 0.70710677
        kappa = 0.70710677 * 0.99984896
    else:
        fl, fr = pr / math.hypot(pl, pr), pl / math.hypot(pl, pr)
        kappa = 0.707
    responses = []
    for b, f, wname, sname in ((bl, fl, "weights_left", "spectra_left"), (br, fr, "weights_right", "spectra_right")):
        w = np.asarray(model[wname], dtype=float) @ b if model["components"] else b
        w = ratio * f * w
        w[0] += (1 - ratio) * kappa
        spectra = np.array([[complex(*c) for c in band] for band in model[sname]])
        responses.append(spectra @ w[:spectra.shape[1]])
    far = 0 if left_far else 1
    responses[far][:len(phase)] *= np.array(phase)[:BANDS]
    return responses


def direct_filters(model, beds):
    """The HRTF table: centre, then sum and difference per pair (80 values each)."""
    pad = [0j] * (SLOTS - BANDS)
    cl, cr = object_ear_responses(model, CENTRE_BED)
    table = [list((cl + cr) / 2) + pad]
    for k in range(MAX_PAIRS):
        if k < len(beds):
            near, far = object_ear_responses(model, beds[k])
            table += [list((near + far) / 2) + pad, list((near - far) / 2) + pad]
        else:
            table += [[0j] * SLOTS, [0j] * SLOTS]
    return table


# The reverberation.

def scaled_delays(rate):
    """Line delays and tap offset of the family: the 48 kHz ones scaled by the
    slot duration, rounded, distinct, the offset below the shortest delay."""
    scale = rate / 48000
    order = sorted(range(4), key=lambda j: LINE_DELAYS_48K[j])
    delays, last = [0] * 4, 0
    for j in order:
        delays[j] = max(int(round(LINE_DELAYS_48K[j] * scale)), last + 1)
        last = delays[j]
    return delays, min(int(round(TAP_OFFSET_48K * scale)), min(delays) - 1)


def line_gains(rate, delays):
    freqs = hp.band_centres(rate)[:BANDS]
    t60 = T60_LOW * (T60_HIGH / T60_LOW) ** (np.log(freqs / freqs[0]) / np.log(freqs[-1] / freqs[0]))
    slot = SLOT_SAMPLES / rate
    return np.array([[10 ** (-3 * d * slot / t) for d in delays] for t in t60]), t60


def tap_responses(gains, delays, offset, steps):
    """Per slot and band the four tap vectors for a unit impulse into the
    reverberation input at slot 0 (the module's four steps, double precision)."""
    bands = gains.shape[0]
    m = np.array(FEEDBACK)
    ap_in = [np.zeros((d, bands)) for d in ALLPASS_DELAYS]   # x[n - d] per stage
    ap_out = [np.zeros((d, bands)) for d in ALLPASS_DELAYS]  # y[n - d] per stage
    hist = np.zeros((steps + 64, 4, bands))                  # hist[n] = line values written at slot n
    out = np.zeros((steps, 4, bands))
    for n in range(steps):
        x = np.full(bands, 1.0 if n == 0 else 0.0)
        for k, d in enumerate(ALLPASS_DELAYS):
            y = ALLPASS_GAIN * x + ap_in[k][n % d] - ALLPASS_GAIN * ap_out[k][n % d]
            ap_in[k][n % d], ap_out[k][n % d] = x, y
            x = y
        reads = np.array([hist[n - delays[j]][j] if n >= delays[j] else np.zeros(bands) for j in range(4)])
        hist[n] = (INPUT_GAIN * x[None, :] + m @ reads) * gains.T
        for j in range(4):
            back = delays[j] - offset - 1
            if n >= back:
                out[n, j] = hist[n - back, j]
    return out


def tap_weights(rate, gains, delays, offset, centre, set_data):
    """Per band (left, right) tap weights and the fit errors."""
    y = tap_responses(gains, delays, offset, SIM_SLOTS)
    target = hp.diffuse_coherence(*set_data, hp.band_centres(rate)[:BANDS])
    direct, send = height_gains(DESIGN_PARAMETER)
    left, right, errors = [], [], []
    for b in range(BANDS):
        gram = np.einsum("ni,nj->ij", y[:, :, b], y[:, :, b]) * send * send
        lo, hi = 0.0, math.pi / 2
        for _ in range(60):
            mid = 0.5 * (lo + hi)
            if hp.coherence_and_energy(gram, *hp.coefficients(mid))[0] > target[b]:
                lo = mid
            else:
                hi = mid
        cl, cr = hp.coefficients(0.5 * (lo + hi))
        _, el, er = hp.coherence_and_energy(gram, cl, cr)
        late = abs(direct * centre[b]) ** 2 * 10 ** (-LATE_BELOW_DIRECT_DB / 10)
        cl, cr = cl * math.sqrt(late / el), cr * math.sqrt(late / er)
        rho, el, er = hp.coherence_and_energy(gram, cl, cr)
        errors.append((abs(rho - target[b]), max(abs(10 * math.log10(e / late)) for e in (el, er))))
        left.append(cl)
        right.append(cr)
    return np.array(left), np.array(right), np.array(errors)


# Output.

def cplx_array(name, values):
    pairs = ", ".join("{%s, %s}" % (genlib.f32_literal(v.real), genlib.f32_literal(v.imag)) for v in values)
    return "alignas(32) static const zyl_cplx %s[%d] = {%s};\n" % (name, len(values), pairs)


def real_array(name, values):
    return genlib.float_array(name, values, qualifiers="static const float", align=32)


def family_source(rate, model, set_data):
    n = FAMILIES[rate]
    delays, offset = scaled_delays(rate)
    gains, t60 = line_gains(rate, delays)
    tables = [direct_filters(model, beds) for beds in RECORD_BEDS]
    wl, wr, errors = tap_weights(rate, gains, delays, offset, np.array(tables[0][0][:BANDS]), set_data)
    print("height %d: delays %s, offset %d, T60 %.3f..%.3f s, coherence error %.2g, late level error %.2g dB"
          % (rate, delays, offset, t60.max(), t60.min(), errors[:, 0].max(), errors[:, 1].max()))
    zeros = [0.0] * (SLOTS - BANDS)
    text = ""
    for j in range(4):
        text += cplx_array("kLineGains%d_%s" % (j, n), [complex(v) for v in gains[:, j]] + [0j] * (SLOTS - BANDS))
        text += real_array("kTapLeft%d_%s" % (j, n), list(wl[:, j]) + zeros)
        text += real_array("kTapRight%d_%s" % (j, n), list(wr[:, j]) + zeros)
    text += ("static const zyl_cplx* const kLineGains_%s[4] = {%s};\n"
             % (n, ", ".join("kLineGains%d_%s" % (j, n) for j in range(4))))
    text += ("static const float* const kTapLeft_%s[4] = {%s};\n"
             % (n, ", ".join("kTapLeft%d_%s" % (j, n) for j in range(4))))
    text += ("static const float* const kTapRight_%s[4] = {%s};\n"
             % (n, ", ".join("kTapRight%d_%s" % (j, n) for j in range(4))))
    text += "static const float* const* const kTaps_%s[2] = {kTapLeft_%s, kTapRight_%s};\n" % (n, n, n)
    text += "static const uint32_t kLineDelays_%s[4] = {%s};\n\n" % (n, ", ".join("%du" % d for d in delays))
    records = []
    written = {}  # each distinct filter once
    for r, table in enumerate(tables):
        names = []
        for e, values in enumerate(table):
            key = tuple(values)
            if not any(values):
                names.append("kSilent")
            elif key in written:
                names.append(written[key])
            else:
                names.append(written.setdefault(key, "kHrtf%d_%d_%s" % (r, e, n)))
                text += cplx_array(names[-1], values)
        text += "static const zyl_cplx* const kHrtf%d_%s[%d] = {%s};\n\n" % (r, n, len(names), ", ".join(names))
        records.append("    {kHrtf%d_%s, kTaps_%s, kLineGains_%s, kFeedback, kInputGain, kLineDelays_%s, %du, %s}"
                       % (r, n, n, n, n, offset, genlib.f32_literal(ALLPASS_GAIN)))
    return text, "const hp_height_coefs VEK_CPDP_PVT_A_HP_HEIGHT_COEFS_%s[4] = {\n%s};\n\n" % (n, ",\n".join(records))


def main():
    body = "// Built-in records of the headphone height virtualizer; see the generator's header.\n"
    body += '#include "vek/hp_height.h"\n\nnamespace {\n\n'
    body += cplx_array("kInputGain", [complex(INPUT_GAIN)] * BANDS + [0j] * (SLOTS - BANDS))
    body += cplx_array("kSilent", [0j] * SLOTS)
    for i, row in enumerate(FEEDBACK):
        body += "static const float kFeedback%d[4] = {%s};\n" % (i, ", ".join(genlib.f32_literal(v) for v in row))
    body += "static const float* const kFeedback[4] = {kFeedback0, kFeedback1, kFeedback2, kFeedback3};\n\n"
    records = ""
    set_data = hp.read_set()
    for rate in FAMILIES:
        text, rec = family_source(rate, hp.pca_model(rate), set_data)
        body += text
        records += rec
    body += "}  // namespace\n\nextern \"C\" {\n\n" + records + "}  // extern \"C\"\n"
    genlib.write_source(OUT, "tools/gen/hp_height_tables.py", body, includes=())


if __name__ == "__main__":
    main()
