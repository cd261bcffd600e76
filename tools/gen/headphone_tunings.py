"""Built-in tuning records of the headphone renderer, for 32, 44.1 and 48 kHz:
writes device/headphone/tuning_tables.cpp.

Run from the repository root with Debian's python3 (python3-numpy,
python3-scipy) and mysofa2json (libmysofa-utils; the data set comes with
libmysofa1):
    /usr/bin/python3 tools/gen/headphone_tunings.py
It reads the measured HRTF set /usr/share/libmysofa/default.sofa (both ears,
1.4 m, 44.1 kHz, elevations -40 to 90 degrees). The data may be used freely
provided its authors are cited: the package's copyright file,
/usr/share/doc/libmysofa1/copyright, names them and the measurement, and this
citation refers to it. Deterministic; takes a few seconds.

Every value is written as the exact value of its serialized word (Q15, times
the record's power of two), so a built-in record encoded as a blob decodes to
itself. Band frequencies are the hybrid band centres of each rate (the 48 kHz
table scaled by rate/48000); where a centre lies above the set's 22.05 kHz
Nyquist frequency the set is read at 22.05 kHz.

Room records (late reverberation; one network input, all-pass delays 1, 2, 3
with gain 0.75, the 0.5-scaled Hadamard feedback matrix, the line delays, ring
lengths and output tap of each rate, no extra taps):
- T60 falls from 0.3 s at the lowest band to 0.15 s at the room's top band,
  linearly in log frequency. Line j, of delay D_j slots (64 samples each),
  gets the real line gain 10^(-3 D_j slot / T60) in every band.
- Output coefficients: left a (p, q, p, q), right b (p, -q, p, -q) with
  p = cos(phi), q = sin(phi), phi chosen per band (by bisection on the
  network's simulated impulse response) so that the late field's interaural
  coherence equals the set's diffuse-field coherence (solid-angle weighted
  over the measured directions; the set has no directions below -40 degrees).
- Levels: a and b give each ear, for a frontal group-3 object (bed 3, with
  the distance, attenuation and send the direct path computes from the
  record's values), a late field 10 dB below that object's direct path, whose
  HRTF spectra have an RMS of 1/sqrt(2) per ear and band; the line output
  gains (equal for the four lines) hold the coefficients below 1.
- Fit errors after Q15 rounding (printed by the script on every run):
  coherence within 0.00012, each ear's late level within 0.001 dB of -10 dB,
  T60 within 0.01 %.

PCA records: the scalar values, distance groups and custom-group inputs of the
renderer's defaults; the component-weight matrices the 36 x 36 identity. The
HRTF data come from the set, read at each rate's band centres:
- Left delay-basis weights: only the 15 terms odd in the side coordinate,
  fitted (least squares, solid-angle weighted) so that the delay model's
  interaural path difference at 1.4 m matches the set's onset delays (first
  crossing of -20 dB of each response's peak, upsampled 16 times); the right
  weights mirror them (they are the negated left ones).
- Real spectra: per band, the left spectra make the model's left gain (the
  per-ear basis and factor of an object at 1.4 m) match the set's left
  magnitude, normalised to an RMS of 1/sqrt(2) over the sphere; the fit is
  solid-angle weighted with an order-weighted penalty n(n + 1), raised until no
  gain on a 5-degree grid of the whole sphere (the unmeasured cap below -40
  degrees included) is below -20 dB of that RMS. The right spectra mirror the
  left ones: the side-odd terms negated.
- Phase table (one for all rates): kind 2 where a band shares the previous
  centre, 1 where the step between centres changes, 0 where it repeats; steps
  -2 pi df / rate (the far ear lags by the model's delay at every centre) up to
  band 16, then three equal steps back to zero phase at entry 19, so that the
  phase meets the real bands above without a notch.
- The script prints its fit errors: onset delays within 0.04 ms, the level
  error in dB RMS over the directions of the worst band.
It also writes tests/device/kestrin_set_reference.h: the set's octave level
differences and onset delays at 45, 90 and 135 degrees to the left.

ear_responses(direction, rate) evaluates the renderer's model with these
records for another generator: the per-band complex responses of both ears of
an object of unit gain at a bed or direction.
"""
import json
import math
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genlib  # noqa: E402

SOFA = "/usr/share/libmysofa/default.sofa"
OUT = "device/headphone/tuning_tables.cpp"
REFERENCE = "tests/device/kestrin_set_reference.h"
SPLIT_M = [1, 1, 3, 3, 5, 6, 7, 9, 10, 11, 14, 14, 18, 18, 22, 26]
BANDS = 77
SLOTS = 80

RATES = {  # name, line delays, delay slots, output tap, room bands, hang-over, attenuation word
    32000: ("32KHZ", [17, 15, 11, 5], 17, 5, 77, 175, 29),
    44100: ("44K1HZ", [23, 21, 16, 7], 23, 6, 68, 242, 28),
    48000: ("48KHZ", [25, 23, 17, 8], 25, 7, 64, 263, 27),
}
ALLPASS_DELAYS = [1, 2, 3]
ALLPASS_GAIN = 0.75
HADAMARD = np.array([[1, 1, 1, 1], [1, -1, 1, -1], [1, 1, -1, -1], [1, -1, -1, 1]], dtype=float)
T60_LOW, T60_HIGH = 0.3, 0.15
LATE_BELOW_DIRECT_DB = 10.0
EXP_E, EXP_R = 1, 3
PHASE_COUNT = 20
COMPONENTS = 36


def q15(x, exponent=0):
    """The value of the Q15 word nearest to x / 2^exponent, times 2^exponent."""
    w = int(round(x / 2.0 ** exponent * 32768))
    assert -32768 <= w <= 32767, x
    return w / 32768 * 2.0 ** exponent


def band_centres(rate):
    return np.array([m * rate / 1024 for m in SPLIT_M] + [(2 * j + 1) * rate / 256 for j in range(3, 64)])


def read_set():
    data = json.loads(subprocess.run(["mysofa2json", SOFA], check=True, capture_output=True, text=True).stdout)
    v = data["Variables"]
    m, r, n = v["Data.IR"]["Dimensions"]
    ir = np.array(v["Data.IR"]["Values"], dtype=float).reshape(m, r, n)
    pos = np.array(v["SourcePosition"]["Values"], dtype=float).reshape(m, 3)
    rate = float(v["Data.SamplingRate"]["Values"][0])
    return ir, pos, rate


def solid_angle_weights(pos):
    """Each direction's share of its elevation ring's band of the sphere."""
    els = np.unique(pos[:, 1])
    w = np.zeros(len(pos))
    for i, el in enumerate(els):
        lo = -90.0 if i == 0 else 0.5 * (els[i - 1] + el)
        hi = 90.0 if i == len(els) - 1 else 0.5 * (el + els[i + 1])
        if i == 0:
            lo = el - 0.5 * (els[1] - el)  # the unmeasured cap below stays out
        ring = pos[:, 1] == el
        w[ring] = (math.sin(math.radians(hi)) - math.sin(math.radians(lo))) / ring.sum()
    return w


def diffuse_coherence(ir, pos, set_rate, freqs):
    f = np.minimum(freqs, set_rate / 2)
    n = np.arange(ir.shape[2])
    kernel = np.exp(-2j * np.pi * np.outer(f, n) / set_rate)  # bands x taps
    hl = ir[:, 0, :] @ kernel.T  # directions x bands
    hr = ir[:, 1, :] @ kernel.T
    w = solid_angle_weights(pos)[:, None]
    cross = np.sum(w * hl * np.conj(hr), axis=0).real
    return cross / np.sqrt(np.sum(w * abs(hl) ** 2, axis=0) * np.sum(w * abs(hr) ** 2, axis=0))


def line_outputs(line_gains, line_delays, delay_slots, tap, amplitude, steps):
    """Per band, the four lines' outputs (before output gains and coefficients)
    for an impulse of the given amplitude into the network's single input."""
    bands = line_gains.shape[0]
    allpass = [np.zeros((d, bands)) for d in ALLPASS_DELAYS]
    ap_pos = [0] * len(ALLPASS_DELAYS)
    buf = np.zeros((delay_slots, 4, bands))
    p = 0
    feedback = 0.5 * HADAMARD
    out = np.zeros((steps, 4, bands))
    for n in range(steps):
        x = np.full(bands, amplitude if n == 0 else 0.0) * 0.70710677
        for s, d in enumerate(ALLPASS_DELAYS):
            w = allpass[s][ap_pos[s]].copy()
            v = x - ALLPASS_GAIN * w
            x = w + ALLPASS_GAIN * v
            allpass[s][ap_pos[s]] = v
            ap_pos[s] = (ap_pos[s] + 1) % d
        reads = np.array([buf[(p - line_delays[k]) % delay_slots, k] for k in range(4)])
        t = x[None, :] + feedback.T @ reads
        buf[p] = t * line_gains.T
        p = (p + 1) % delay_slots
        out[n] = buf[(p - 1 - tap) % delay_slots]
    return out


def coefficients(phi):
    p, q = math.cos(phi) / math.sqrt(2), math.sin(phi) / math.sqrt(2)
    return np.array([p, q, p, q]), np.array([p, -q, p, -q])


def coherence_and_energy(gram, cl, cr):
    el, er = cl @ gram @ cl, cr @ gram @ cr
    return (cl @ gram @ cr) / math.sqrt(el * er), el, er


def design_room(rate, set_data):
    name, line_delays, delay_slots, tap, room_bands, _, atten_word = RATES[rate]
    freqs = band_centres(rate)[:room_bands]
    slot = 64.0 / rate
    t60 = T60_LOW * (T60_HIGH / T60_LOW) ** (np.log(freqs / freqs[0]) / np.log(freqs[-1] / freqs[0]))
    gains = np.array([[q15(10 ** (-3 * d * slot / t)) for d in line_delays] for t in t60])
    t60_fit = np.array([[-3 * d * slot / math.log10(g) for d, g in zip(line_delays, row)] for row in gains])
    # Frontal group-3 object: distance and attenuation as the direct path takes them.
    m = q15(0.5767822) * q15(0.9999695) * q15(3.802612 / 4) * 4
    attenuation = 1 / math.sqrt(1 + atten_word * 16 / 32768 * m * m)
    direct_energy = attenuation ** 2 * 0.5
    y = line_outputs(gains, line_delays, delay_slots, tap, m * attenuation, 4000)
    target = diffuse_coherence(*set_data, freqs)
    out_coefs, out_gains, errors = [], [], []
    for b in range(room_bands):
        gram = np.einsum("nib,njb->ij", y[:, :, b:b + 1], y[:, :, b:b + 1])
        lo, hi = 0.0, math.pi / 2
        for _ in range(60):
            mid = 0.5 * (lo + hi)
            if coherence_and_energy(gram, *coefficients(mid))[0] > target[b]:
                lo = mid
            else:
                hi = mid
        cl, cr = coefficients(0.5 * (lo + hi))
        # Each ear's coefficients scaled to the target energy (the coherence
        # does not change); the shared line output gain keeps them in range.
        _, el, er = coherence_and_energy(gram, cl, cr)
        late_energy = direct_energy * 10 ** (-LATE_BELOW_DIRECT_DB / 10)
        al, ar = math.sqrt(late_energy / el), math.sqrt(late_energy / er)
        g = q15(max(al, ar) * 0.75)
        cl, cr = np.array([q15(c * al / g) for c in cl]), np.array([q15(c * ar / g) for c in cr])
        rho, el, er = coherence_and_energy(gram * g * g, cl, cr)
        late_db = 10 * math.log10(0.5 * (el + er) / direct_energy)
        ear_db = max(abs(10 * math.log10(e / direct_energy) + LATE_BELOW_DIRECT_DB) for e in (el, er))
        errors.append((abs(rho - target[b]), abs(late_db + LATE_BELOW_DIRECT_DB), ear_db))
        out_coefs.append([(c, 0.0) for pair in zip(cl, cr) for c in pair])
        out_gains.append([g] * 4)
    t60_err = np.max(np.abs(t60_fit / t60[:, None] - 1))
    e = np.array(errors)
    print("room %d: coherence error %.5f, late level error %.5f dB (ears %.3f dB), T60 error %.4f"
          % (rate, e[:, 0].max(), e[:, 1].max(), e[:, 2].max(), t60_err))
    return {
        "name": name, "line_delays": line_delays, "delay_slots": delay_slots, "tap": tap, "bands": room_bands,
        "line_gains": [[(g, 0.0) for g in row] for row in gains], "out_coefs": out_coefs, "out_gains": out_gains,
    }


def grouped_complex(per_band, elements):
    """Per-band lists of `elements` (re, im) pairs in the four-band group layout of 80 bands."""
    out = []
    for g in range(SLOTS // 4):
        for e in range(elements):
            vals = [per_band[4 * g + i][e] if 4 * g + i < len(per_band) and 4 * g + i < BANDS else (0.0, 0.0)
                    for i in range(4)]
            out += [v[0] for v in vals] + [v[1] for v in vals]
    return out


def grouped_real(per_band, elements):
    out = []
    for g in range(SLOTS // 4):
        for e in range(elements):
            out += [per_band[4 * g + i][e] if 4 * g + i < len(per_band) and 4 * g + i < BANDS else 0.0
                    for i in range(4)]
    return out


def arr(name, values, ctype="float"):
    if ctype == "float":
        return genlib.float_array(name, values, qualifiers="static const float", align=32)
    body = ", ".join(str(v) for v in values)
    return "alignas(32) static const %s %s[%d] = {%s};\n" % (ctype, name, len(values), body)


def room_source(r):
    n = r["name"]
    text = arr("kRoomLineDelays_%s" % n, r["line_delays"], "uint32_t")
    text += arr("kRoomOutputCoefs_%s" % n, grouped_complex(r["out_coefs"], 8))
    text += arr("kRoomLineGains_%s" % n, grouped_complex(r["line_gains"], 4))
    text += arr("kRoomLineOutputGains_%s" % n, grouped_real(r["out_gains"], 4))
    text += ("const kestrin_room_tuning KESTRIN_HPVIRT_TUNING_ROOM_COEF_SR%s = {\n"
             "    3, kAllpassDelays, kAllpassGains, 6, 0.0f, kRoomOutputCoefs_%s, %du, kRoomLineDelays_%s, %du,\n"
             "    kRoomLineGains_%s, kFeedback, kRoomLineOutputGains_%s, 1u, 0u, nullptr, nullptr, nullptr,\n"
             "    %du, %du};\n\n"
             % (n, n, r["delay_slots"], n, r["tap"], n, n, EXP_R, r["bands"]))
    return text


def distance_groups():
    """Box (six values), distance scale, inverse, side, height and front scales, minimum distance."""
    one = q15(0.9999695)
    wide = [-1.0, one] * 3
    narrow = [-q15(0.5767822), q15(0.5767822)] * 3
    s = q15(0.5767822)
    return [
        wide + [1.0, one, one, one, one, q15(0.1000061)],
        wide + [q15(1.733765 / 2) * 2, s, s, s, s, q15(0.05767822)],
        narrow + [q15(11.09912 / 16) * 16, q15(0.09008789), s, s, s, q15(0.009002686)],
        wide + [q15(3.802612 / 4) * 4, q15(0.26297), s, s, s, q15(0.02630615)],
    ]


# ---------------------------------------------------------------------------
# HRTF model of the PCA records.

HEAD = 0.0770874      # every head-geometry value but the first (quantised below)
DISTANCE_M = 1.4      # the set's measuring distance
SOUND_SPEED = 343.3
PHASE_BANDS = 17      # bands 0..16 follow the interaural delay
FLOOR_DB = -20.0      # lowest model gain on the dense grid, against the RMS


def basis(x, y, z):
    """The renderer's 36-term direction basis of unit vectors (arrays)."""
    x2, y2 = x * x, y * y
    x4, y4, x2y2 = x2 * x2, y2 * y2, x2 * y2
    one = np.ones_like(x)
    return np.array([
        one, x, y, z, x2 - 1 / 3, x * y, x * z, y2 - 1 / 3, y * z, (x2 - 0.6) * x, (x2 - 0.2) * y, (x2 - 0.2) * z,
        (y2 - 0.2) * x, x * y * z, (y2 - 0.6) * y, (y2 - 0.2) * z, x4 - 0.2, x2 * x * y, x2 * x * z, x2y2 - 1 / 15,
        x2 * y * z, x * y2 * y, x * y2 * z, y4 - 0.2, y2 * y * z, (x4 - 3 / 7) * x, (x4 - 3 / 35) * y,
        (x4 - 3 / 35) * z, (x2y2 - 3 / 35) * x, x2 * x * y * z, (x2y2 - 3 / 35) * y, (x2y2 - 1 / 35) * z,
        (y4 - 3 / 35) * x, x * y2 * y * z, (y4 - 3 / 7) * y, (y4 - 3 / 35) * z]).T


ORDERS = np.array([0] + [1] * 3 + [2] * 5 + [3] * 7 + [4] * 9 + [5] * 11)
# Terms odd in the side coordinate: negated for the right ear.
_probe = basis(np.array([0.3]), np.array([0.5]), np.array([0.2]))[0]
MIRROR = np.where(np.abs(_probe + basis(np.array([0.3]), np.array([-0.5]), np.array([0.2]))[0]) < 1e-12, -1.0, 1.0)
SIDE_ODD = np.flatnonzero(MIRROR < 0)


def directions(az_deg, el_deg):
    az, el = np.radians(az_deg), np.radians(el_deg)
    return np.cos(el) * np.cos(az), np.cos(el) * np.sin(az), np.sin(el)


def unit(v):
    n = np.sqrt(np.sum(v * v, axis=0))
    return v / n, n


def ear_geometry(x, y, z, offset, shadow, dw_left, distance):
    """Per-ear bases and path lengths (metres) of sources at distance (m), for
    ears offset/distance to either side; the shadow term is max(0, w . basis)."""
    e = offset / distance
    (l, dl), (r, dr) = unit(np.array([x, y - e, z])), unit(np.array([x, y + e, z]))
    bl, br = basis(*l), basis(*r)
    pl = distance * dl + np.maximum(0.0, bl @ dw_left) * shadow
    pr = distance * dr + np.maximum(0.0, br @ (MIRROR * dw_left)) * shadow
    return bl, br, pl, pr


def set_onsets(ir, up=16):
    """Onset time (samples) of every impulse response: the first crossing of
    -20 dB of its peak, interpolated by band-limited upsampling."""
    import scipy.signal
    fine = scipy.signal.resample(ir, ir.shape[-1] * up, axis=-1)
    a = np.abs(fine)
    first = np.argmax(a >= 0.1 * a.max(axis=-1, keepdims=True), axis=-1)
    return first / up


def set_magnitudes(ir, set_rate, freqs):
    f = np.minimum(freqs, set_rate / 2)
    kernel = np.exp(-2j * np.pi * np.outer(np.arange(ir.shape[-1]), f) / set_rate)
    return np.abs(ir[:, 0, :] @ kernel), np.abs(ir[:, 1, :] @ kernel)  # directions x bands


def fit_delay_weights(ir, pos, set_rate):
    """The 15 side-odd left delay-basis weights: the delay model's interaural
    path difference matches the set's onset delays (solid-angle weighted)."""
    import scipy.optimize
    onsets = set_onsets(ir)
    itd = (onsets[:, 0] - onsets[:, 1]) / set_rate  # positive: the left ear lags
    x, y, z = directions(pos[:, 0], pos[:, 1])
    w = np.sqrt(solid_angle_weights(pos))
    a, b = q15(HEAD), q15(HEAD)

    def residual(v):
        dw = np.zeros(36)
        dw[SIDE_ODD] = v
        _, _, pl, pr = ear_geometry(x, y, z, a, 2 * b, dw, DISTANCE_M)
        return w * ((pl - pr) / SOUND_SPEED - itd) * 1e3

    start = np.zeros(len(SIDE_ODD))
    start[0] = -1.0
    fit = scipy.optimize.least_squares(residual, start)
    dw = np.zeros(36)
    dw[SIDE_ODD] = [q15(v, EXP_E) for v in fit.x]
    err = residual(dw[SIDE_ODD]) / w
    print("delay weights: onset ITD error rms %.4f ms, max %.4f ms" % (np.sqrt(np.mean(err ** 2)), np.abs(err).max()))
    return dw


def fit_spectra(ir, pos, set_rate, freqs, dw):
    """Left real spectra per band: the model's left gain (per-ear basis and
    factor at the set's distance) matches the set's magnitude, normalised to an
    RMS of 1/sqrt(2); an order-weighted penalty, raised until no gain on a
    dense grid (the unmeasured lower cap included) is below FLOOR_DB."""
    x, y, z = directions(pos[:, 0], pos[:, 1])
    w = solid_angle_weights(pos)
    head = q15(HEAD)
    bl, _, pl, pr = ear_geometry(x, y, z, head, head, dw, DISTANCE_M)
    rows = bl * (pr / np.sqrt(pl * pl + pr * pr))[:, None]
    ga, ge = np.meshgrid(np.arange(0.0, 360.0, 5.0), np.arange(-90.0, 90.1, 5.0))
    gx, gy, gz = directions(ga.ravel(), ge.ravel())
    gbl, _, gpl, gpr = ear_geometry(gx, gy, gz, head, head, dw, DISTANCE_M)
    grid = gbl * (gpr / np.sqrt(gpl * gpl + gpr * gpr))[:, None]
    mag, _ = set_magnitudes(ir, set_rate, freqs)
    mag = mag / np.sqrt(np.sum(w[:, None] * mag ** 2, axis=0) / np.sum(w)) / math.sqrt(2)
    floor = 10 ** (FLOOR_DB / 20) / math.sqrt(2)
    penalty = np.diag((ORDERS * (ORDERS + 1)).astype(float))
    gram, wr = rows.T @ (w[:, None] * rows), rows.T * w
    spectra, errors = [], []
    for b in range(len(freqs)):
        for lam in [0.0] + list(np.geomspace(1e-7, 10.0, 49)):
            s = np.linalg.solve(gram + lam * np.sum(w) * penalty, wr @ mag[:, b])
            if (grid @ s).min() >= floor:
                break
        s = np.array([q15(v, EXP_R) for v in s])
        model = rows @ s
        errors.append(np.sqrt(np.sum(w * (20 * np.log10(np.maximum(model, 1e-9) / mag[:, b])) ** 2) / np.sum(w)))
        spectra.append(s)
    return np.array(spectra), max(errors)


def phase_table(rate):
    """Kinds and steps: the far ear's phase -2 pi f tau / rate at the band
    centres up to band PHASE_BANDS - 1, then back to 0 by the last entry."""
    centres = band_centres(rate)[:PHASE_BANDS]
    deltas = np.diff(np.concatenate([[0.0], centres])) * -2 * np.pi / rate
    unwind = -np.sum(deltas) / (PHASE_COUNT - PHASE_BANDS)
    deltas = list(deltas) + [unwind] * (PHASE_COUNT - PHASE_BANDS)
    kinds, steps, last = [], [], None
    for j, d in enumerate(deltas):
        if j < PHASE_BANDS and d == 0.0:
            kinds.append(2)
        elif last is not None and abs(d - last) < 1e-12:
            kinds.append(0)
        else:
            kinds.append(1)
            steps.append(q15(d))
            last = d
    return kinds, steps


def phase_of(kinds, steps, tau):
    """The phase table's entries for a delay of tau samples (complex)."""
    phi, rho, k, out = 1.0 + 0j, 1.0 + 0j, 0, []
    for kind in kinds:
        if kind == 1:
            rho = np.exp(1j * tau * steps[k])
            k += 1
        if kind in (0, 1):
            phi *= rho
        out.append(phi)
    return np.array(out)


_SET = None
_RECORDS = {}


def hrtf_set():
    global _SET
    if _SET is None:
        _SET = read_set()
    return _SET


def pca_record(rate):
    """The HRTF data of a rate's PCA record (fitted once per run)."""
    if rate not in _RECORDS:
        ir, pos, set_rate = hrtf_set()
        if "delay_weights" not in _RECORDS:
            _RECORDS["delay_weights"] = fit_delay_weights(ir, pos, set_rate)
        dw = _RECORDS["delay_weights"]
        spectra, err = fit_spectra(ir, pos, set_rate, band_centres(rate), dw)
        kinds, steps = phase_table(rate)
        print("spectra %d: fit error %.2f dB rms (worst band)" % (rate, err))
        _RECORDS[rate] = {"spectra_left": spectra, "spectra_right": spectra * MIRROR, "delay_left": dw,
                          "delay_right": MIRROR * dw, "kinds": kinds, "steps": steps}
    return _RECORDS[rate]


def pca_model(rate):
    """The HRTF model of the rate's PCA record as the values the record holds,
    for scripts that evaluate the direct path themselves: distance factor and
    attenuation, warp, the four distance groups (12 values each, in record
    order), component-weight matrices (components x 36), delay-basis weights
    (36 per ear), component spectra (77 bands x components, complex, per ear),
    phase kinds and steps, head geometry (5 values)."""
    rec = pca_record(rate)
    return {
        "rate": rate, "distance_factor": q15(0.9999695), "distance_attenuation": RATES[rate][6] * 16 / 32768,
        "warp": 0, "groups": distance_groups(), "components": COMPONENTS,
        "weights_left": np.eye(COMPONENTS), "weights_right": np.eye(COMPONENTS),
        "delay_weights_left": list(rec["delay_left"]), "delay_weights_right": list(rec["delay_right"]),
        "spectra_left": [[(float(v), 0.0) for v in row] for row in rec["spectra_left"]],
        "spectra_right": [[(float(v), 0.0) for v in row] for row in rec["spectra_right"]],
        "spectra_are_real": 1, "phase_kinds": list(rec["kinds"]), "phase_steps": list(rec["steps"]),
        "head_geometry": [0.0] + [q15(HEAD)] * 4,
    }


def bed_direction(bed):
    """Unit direction (front, side, height) of a bed position (the default
    groups keep directions: equal axis scales, boxes not reached)."""
    x, y, z = BED_XYZ[bed - 1]
    f, s, u = 2 * (0.5 - y / 32768), 2 * (0.5 - x / 32768), z / 32768
    n = math.sqrt(f * f + s * s + u * u)
    return f / n, s / n, u / n


BED_XYZ = [(0, 0, 0), (0x7FFF, 0, 0), (0x4000, 0, 0), (0, 0, 0), (0, 0x4000, 0), (0x7FFF, 0x4000, 0),
           (0, 0x7FFF, 0), (0x7FFF, 0x7FFF, 0), (0, 0, 0x7FFF), (0x7FFF, 0, 0x7FFF), (0, 0x4000, 0x7FFF),
           (0x7FFF, 0x4000, 0x7FFF), (0, 0x7FFF, 0x7FFF), (0x7FFF, 0x7FFF, 0x7FFF), (0, 0x1555, 0),
           (0x7FFF, 0x1555, 0)]


def ear_responses(direction, rate, distance_m=DISTANCE_M):
    """The object renderer's per-band ear responses (77 complex values per ear,
    gain 1, no distance attenuation) for a bed number (1..16) or a unit
    direction (front, side, height; side positive to the left), at a rate of
    the built-in records: the model the direct path evaluates for an object of
    that direction at distance_m metres."""
    x, y, z = bed_direction(direction) if isinstance(direction, int) else direction
    rec = pca_record(rate)
    head = q15(HEAD)
    x, y, z = np.array([x]), np.array([y]), np.array([z])
    bl, br, pl, pr = ear_geometry(x, y, z, head, head, rec["delay_left"], distance_m)
    _, _, dl, dr = ear_geometry(x, y, z, head, 2 * head, rec["delay_left"], distance_m)
    tau = rate / SOUND_SPEED * abs(dl[0] - dr[0])
    norm = math.sqrt(pl[0] ** 2 + pr[0] ** 2)
    left = (bl[0] @ rec["spectra_left"].T) * pr[0] / norm
    right = (br[0] @ rec["spectra_right"].T) * pl[0] / norm
    phase = phase_of(rec["kinds"], rec["steps"], tau)
    left, right = left.astype(complex), right.astype(complex)
    far = left if dl[0] >= dr[0] else right
    far[:len(phase)] *= phase
    return left, right


def pca_source(rate):
    n, _, _, _, _, hangover, atten_word = RATES[rate]
    rec = pca_record(rate)
    text = arr("kPcaSpectraLeft_%s" % n, grouped_complex([[(v, 0.0) for v in row] for row in rec["spectra_left"]],
                                                          COMPONENTS))
    text += arr("kPcaSpectraRight_%s" % n, grouped_complex([[(v, 0.0) for v in row] for row in rec["spectra_right"]],
                                                           COMPONENTS))
    groups = ",\n     ".join("{%s}" % ", ".join(genlib.f32_literal(v) for v in g) for g in distance_groups())
    inputs = ", ".join(genlib.f32_literal(v) for v in [0.25, 0.25, 0, 0, 0, q15(0.400116), q15(0.400116),
                                                          q15(0.400116)])
    head = ", ".join(genlib.f32_literal(v) for v in [0.0] + [q15(HEAD)] * 4)
    text += ("const kestrin_pca_tuning KESTRIN_HPVIRT_TUNING_PCA_COEF_SR%s = {\n"
             "    %s, %s, 0, %du,\n"
             "    {%s},\n"
             "    {%s},\n"
             "    kComponentWeights, kComponentWeights, kPcaDelayWeightsLeft, kPcaDelayWeightsRight,\n"
             "    kPcaSpectraLeft_%s, kPcaSpectraRight_%s, 1u, %du, kPhaseKinds, kPhaseSteps, %du,\n"
             "    {%s}, %d, %du, %du, 1u, 0u, 1u};\n\n"
             % (n, genlib.f32_literal(q15(0.9999695)), genlib.f32_literal(atten_word * 16 / 32768), hangover,
                groups, inputs, n, n, PHASE_COUNT, EXP_E, head, EXP_R, COMPONENTS, rate))
    return text


def reference_header(ir, pos, set_rate):
    """The set's octave ILDs (dB, left over right) and onset ITDs (ms, right
    lagging) at 45, 90 and 135 degrees to the left, ear height."""
    onsets = set_onsets(ir)
    spectrum = np.fft.rfft(ir, 8192, axis=-1)
    f = np.fft.rfftfreq(8192, 1 / set_rate)
    rows = []
    for az in (45.0, 90.0, 135.0):
        i = int(np.flatnonzero((pos[:, 0] == az) & (pos[:, 1] == 0.0))[0])
        ilds = []
        for centre in (500.0, 1000.0, 2000.0, 4000.0):
            band = (f >= centre / math.sqrt(2)) & (f < centre * math.sqrt(2))
            el, er = np.sum(abs(spectrum[i, 0, band]) ** 2), np.sum(abs(spectrum[i, 1, band]) ** 2)
            ilds.append(10 * math.log10(el / er))
        itd = (onsets[i, 1] - onsets[i, 0]) / set_rate * 1e3
        rows.append("    {%g, {%s}, %s}" % (az, ", ".join("%.3f" % v for v in ilds), "%.4f" % itd))
    return ("// The measured HRTF set's interaural differences at the bed directions to the\n"
            "// left; written by tools/gen/headphone_tunings.py.\n#pragma once\n\n"
            "namespace vek::test {\n\nstruct SetDirection {\n  double azimuth;      // degrees to the left\n"
            "  double ild_db[4];    // octaves at 500, 1000, 2000, 4000 Hz, left over right\n"
            "  double itd_ms;       // onset delay of the right ear behind the left\n};\n\n"
            "inline constexpr SetDirection kSetDirections[3] = {\n%s};\n\n}  // namespace vek::test\n"
            % ",\n".join(rows))


def main():
    set_data = hrtf_set()
    body = "// Built-in tuning records of the headphone renderer; see the generator's header.\n"
    body += '#include "vek/kestrin_tuning.h"\n\nnamespace {\n\n'
    body += arr("kAllpassDelays", ALLPASS_DELAYS, "uint32_t")
    body += arr("kAllpassGains", [ALLPASS_GAIN] * 3)
    body += arr("kFeedback", list((0.5 * HADAMARD).flatten()))
    body += arr("kComponentWeights", list(np.eye(COMPONENTS).flatten()))
    kinds, steps = phase_table(48000)
    assert all(phase_table(r) == (kinds, steps) for r in RATES)
    dw = pca_record(48000)["delay_left"]
    body += arr("kPhaseKinds", kinds, "int32_t")
    body += arr("kPhaseSteps", steps)
    body += arr("kPcaDelayWeightsLeft", list(dw))
    body += arr("kPcaDelayWeightsRight", list(MIRROR * dw))
    body += "}  // namespace\n\nextern \"C\" {\n\n"
    for rate in RATES:
        body += room_source(design_room(rate, set_data))
    for rate in RATES:
        body += pca_source(rate)
    body += "}  // extern \"C\"\n"
    genlib.write_source(OUT, "tools/gen/headphone_tunings.py", body, includes=())
    with open(REFERENCE, "w") as f:
        f.write(reference_header(*set_data))


if __name__ == "__main__":
    main()
