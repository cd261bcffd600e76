"""Trains the classifier's boosted models and writes
classifier/adaboost_model_tables.cpp.

Run by hand from the repository root, with a configured native build:

    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
    /usr/bin/python3 tools/gen/train_classifier.py [--build build/release] [--seed 48] [--jobs 4]
        [--only-binaural]

It takes about a quarter of an hour on four cores (--only-binaural about three
minutes) and some 7 GB of disk in the work directory; one seed gives
byte-identical tables. It needs Debian 12's python3-numpy (1.24.2),
python3-scipy (1.10.1), espeak-ng (1.51), flac (1.4.2, for --fixtures),
mysofa2json (libmysofa-utils 1.3.1, with the HRTF set of libmysofa1, read as
tools/gen/headphone_tunings.py reads it) and the word lists wamerican
(2020.12.07), wngerman (20161207), wfrench (1.2.7), wspanish (1.0.30),
witalian (1.10), wportuguese (20220621), wdutch (2.20.19), wswedish (1.4.5)
and wpolish (20220301):

    apt-get install python3-numpy python3-scipy espeak-ng flac libmysofa-utils wamerican wngerman \\
        wfrench wspanish witalian wportuguese wdutch wswedish wpolish

Nothing here computes a feature: every clip vector comes from the library,
through tools/clipfeatures (vek_cpdp_process at each rate, stereo, steering
and binaural on), which writes per scored clip the 688 values as the models
saw them and the 21 result words.

1. Sounds. Seeded generators synthesize 4-second segments at 48 kHz: speech
   from espeak-ng (ten languages, many voice variants, speed and pitch
   varied, random sentences from the word lists), music (chord progressions,
   melodies, bass lines, percussion patterns, additive timbres, tempi,
   reverb), noise (coloured, babble of many voices, hum, fans, rain), events
   (impacts, sweeps, alarms, bells, drones) and mixtures of a foreground
   -5 to +20 dB over a background. A mixture carries the label of every
   component within 10 dB of the loudest. Every segment gets the same
   random treatment whatever its class: a stereo image (mono, panned or
   decorrelated), a level of -45 to -10 dBFS, a low-pass at 7 to 20 kHz and a
   noise floor, so that none of these is a cue. The segments are resampled to
   44.1 and 32 kHz for the other variants.
   Model 5 (binaural) has segments of its own: one to three sources of any
   class (speech, music mixed to mono, noise, events), levels 0 to -10 dB
   under the first, either all rendered through the HRTF set, each from a
   measured direction or moving along the azimuth at 20 to 120 degrees per
   second (40 ms windows from the nearest measured direction), or all given
   the stereo images above (mono, panned or decorrelated). Either class may
   get a decorrelated reverberation tail, then the same treatment as every
   segment.
2. Held out: the languages sv and pl, the voice variants m5, m6, f4, f5 and
   klatt4, generator seeds no training segment uses and, for model 5, every
   fourth measured direction of the HRTF set.
3. First pass, with neutral tables in the library: models 0 (speech),
   1 (music), 2 (events) and 3 (noise) are trained one against the rest,
   each variant on the clips of its own rate; model 5 learns binaural against
   the rest on the 200 binaural cue values (entries 484 to 683 of the record,
   as the library divided them by 64) of its own segments' clips, once the
   first binaural clip of the segment is in. Those values depend on no
   model's tables, so --only-binaural trains model 5 alone, on any build,
   and keeps the other models' learners as the committed file holds them:
   it writes the file a full run writes.
4. Second pass, with those four models in the library: the result words say
   which clips reach model 4 (speech or music ahead of events and noise) and
   model 6 (the music refinement's scoring); model 4 learns speech against
   the rest and model 6 music against the rest on those clips, from the clip
   vectors as the library hands them on (with entries 420 to 423 set).
5. A last run of the held-out segments through the library with all tables
   in prints the accuracy of every model per rate, positives and negatives
   apart, on all clips (mixtures too) and on pure ones: from the result words
   (a confidence of 0.5 or more counts as positive), for model 4 from its
   score sum on the clips it scored, and for model 6, whose confidence no
   result word keeps, from its learners evaluated here on the clip vectors
   the library scored. Model 5's accuracy, from its confidence word, is taken
   on its held-out segments.

Boosting: soft stumps on the logistic loss of the models' own confidence
1/(1 + e^(16u)), u = clamp(8z), z = 2*s*S + o*sigma, with the variant's scale
s and offset o. In logit units F = -16u a learner adds -4*s*w*ramp((x - t)/h),
ramp clamped to [-1, 1]; each round takes the Newton step of the candidate
(feature, threshold, half-width) with the largest loss reduction on binned
sums, shrinks it, and records it as (a, k) with a = +-2^(k-17)/h and k the
range exponent that keeps |a| near 1. Positives and negatives weigh the same
in total; the loss is taken at the clamped confidence, its gradient passed
through the clamp so that confident mistakes still learn. Entries that read 0 today (onset,
rhythm and pause entries 54-57, 213-216, 456-483) and constant entries are
never candidates, so the tables stay valid when those features arrive.

--fixtures writes the held-out test fixtures (three clips each of speech,
music and noise, 6 s at 48 kHz) to tests/classifier/data/ as FLAC.
"""
import argparse
import hashlib
import math
import multiprocessing
import os
import re
import struct
import subprocess
import sys
import tempfile
import wave

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from genlib import ROOT  # noqa: E402

MASTER_RATE = 48000
RATES = (48000, 44100, 32000)
BLOCK = 256
SEGMENT_BLOCKS = 750                   # 4 s at 48 kHz
SEGMENT_SECONDS = SEGMENT_BLOCKS * BLOCK / MASTER_RATE
CLIP_VALUES = 688
RESULT_WORDS = 21
RECORD_WORDS = 3 + CLIP_VALUES + RESULT_WORDS
FIRST_CLIP_BLOCK = 144                 # the 128-block clip ring holds only the segment
CLIP_STRIDE = 3                        # every third scored clip: neighbours overlap by 15/16

LEARNERS = 500
SHRINK = 0.35
BINS = 64
WIDTHS = (1, 3, 8)                     # ramp half-widths in quantile bins
L2 = 1.0                               # Hessian regulariser of the Newton step

SCALE_OFFSET = (  # model -> (48 kHz, 44.1 kHz, 32 kHz) pairs, kept bit for bit
    (("-0.5153755", "0.302048"), ("-0.512636", "0.182176"), ("-0.514359", "0.215784")),
    (("-0.545164", "-0.242888"), ("-0.5430785", "-0.168752"), ("-0.534926", "-0.265024")),
    (("-0.54017776", "0.331568"), ("-0.53798723", "-0.089216"), ("-0.53346825", "0.000256")),
    (("-0.55631876", "0.654144"), ("-0.5603815", "0.641104"), ("-0.564692", "0.491176")),
    (("-0.5481475", "0.389912"), ("-0.5413973", "-0.036032"), ("-0.5382708", "0.140232")),
    (("-0.5297535", "0.239328"), ("-0.53169876", "0.470368"), ("-0.531593", "0.895024")),
    (("-0.522354", "0.54312"), ("-0.5240445", "0.965336"), ("-0.5092915", "0.44848")),
)
# Entries each model may index, and those still reading 0.
MODEL_RANGE = {0: (1, 418), 1: (1, 418), 2: (1, 418), 3: (1, 418), 4: (1, 422), 5: (0, 198), 6: (1, 483)}
NOT_YET_COMPUTED = set(range(54, 58)) | set(range(213, 217)) | set(range(456, 484))
CLASSES = ("speech", "music", "events", "noise")
FIRST_PASS = {0: "speech", 1: "music", 2: "events", 3: "noise"}
CONFIDENCE_WORD = {0: 3, 1: 5, 2: 9, 3: 7, 4: 18, 5: 13}
SUM_WORD = {0: 4, 1: 6, 2: 10, 3: 8, 4: 19}

LANGUAGES = {  # espeak-ng voice -> word list
    "en-us": "american-english", "en-gb": "american-english", "de": "ngerman", "fr-fr": "french",
    "es": "spanish", "it": "italian", "pt": "portuguese", "nl": "dutch", "sv": "swedish", "pl": "polish",
}
HELD_OUT_LANGUAGES = ("sv", "pl")
VARIANTS = ("", "m1", "m2", "m3", "m4", "m7", "f1", "f2", "f3", "klatt2", "croak")
HELD_OUT_VARIANTS = ("m5", "m6", "f4", "f5", "klatt4")

# Segments per kind for training and held out.
TRAIN_COUNTS = {"speech": 300, "music": 300, "noise": 220, "events": 180, "mixture": 240}
HELD_OUT_COUNTS = {"speech": 50, "music": 50, "noise": 40, "events": 30, "mixture": 40}
HELD_OUT_SEED_BASE = 1 << 20
# Segments of model 5's own set, rendered through the HRTF set or not.
BINAURAL_TRAIN_COUNTS = {"binaural": 240, "plain": 240}
BINAURAL_HELD_OUT_COUNTS = {"binaural": 60, "plain": 60}
BINAURAL_SEED_BASE = 16                # above the generator streams of the other kinds
BINAURAL_VALUES = slice(484, 684)      # model 5's input, within the clip record


# ---------------------------------------------------------------- sounds ---

def db(x):
    return 10.0 ** (x / 20.0)


def rms(x):
    return math.sqrt(float(np.mean(np.square(x)))) + 1e-30


def fit(x, n):
    """x cut or zero-padded to n samples along its last axis."""
    if x.shape[-1] >= n:
        return x[..., :n]
    pad = [(0, 0)] * (x.ndim - 1) + [(0, n - x.shape[-1])]
    return np.pad(x, pad)


_WORDS = {}


def words(language):
    name = LANGUAGES[language]
    if name not in _WORDS:
        with open(os.path.join("/usr/share/dict", name), encoding="utf-8", errors="ignore") as f:
            ws = sorted({w.strip().lower() for w in f if re.fullmatch(r"[^\W\d_]{2,12}", w.strip())})
        _WORDS[name] = ws
    return _WORDS[name]


def sentence_text(rng, language, count):
    ws = words(language)
    out = []
    while count > 0:
        n = int(rng.integers(4, 13))
        picked = [ws[int(i)] for i in rng.integers(0, len(ws), min(n, count))]
        if len(picked) > 5 and rng.random() < 0.5:
            picked[int(rng.integers(2, len(picked) - 2))] += ","
        out.append(" ".join(picked).capitalize() + (". " if rng.random() < 0.8 else "? "))
        count -= len(picked)
    return "".join(out)


def espeak(rng, held_out, seconds):
    """An utterance of at least `seconds` at 48 kHz from espeak-ng, mono."""
    languages = [l for l in LANGUAGES if (l in HELD_OUT_LANGUAGES) == held_out]
    variants = HELD_OUT_VARIANTS if held_out else VARIANTS
    # Held-out speech takes a held-out language or a held-out voice.
    language = str(rng.choice(languages if held_out and rng.random() < 0.6 else
                              [l for l in LANGUAGES if l not in HELD_OUT_LANGUAGES]))
    variant = str(rng.choice(variants))
    speed = int(rng.integers(110, 231))
    pitch = int(rng.integers(15, 86))
    gap = int(rng.integers(0, 5))
    voice = language + ("+" + variant if variant else "")
    parts = []
    total = 0
    while total < seconds * MASTER_RATE:
        text = sentence_text(rng, language, int(seconds * speed / 60 * 1.3) + 4)
        with tempfile.NamedTemporaryFile(suffix=".wav") as f:
            subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-g", str(gap),
                            "-w", f.name, text], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with wave.open(f.name) as w:
                pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
                rate = w.getframerate()
        g = math.gcd(MASTER_RATE, rate)
        x = signal.resample_poly(pcm, MASTER_RATE // g, rate // g)
        parts.append(x)
        total += len(x)
    return np.concatenate(parts)


def reverb(rng, x, wet=None):
    """x through a decaying noise tail (RT60 0.2 to 2 s), each channel its own."""
    rt60 = rng.uniform(0.2, 2.0)
    wet = rng.uniform(0.1, 0.5) if wet is None else wet
    n = int(min(rt60, 1.5) * MASTER_RATE)
    t = np.arange(n) / MASTER_RATE
    x = np.atleast_2d(x)
    out = np.empty_like(x)
    for c in range(x.shape[0]):
        ir = rng.standard_normal(n) * np.exp(-6.9 * t / rt60)
        ir *= math.sqrt(wet) / (np.sqrt(np.sum(ir * ir)) + 1e-30)
        ir[0] += math.sqrt(1.0 - wet)
        out[c] = signal.fftconvolve(x[c], ir)[: x.shape[1]]
    return out


def speech(rng, held_out, n):
    x = fit(espeak(rng, held_out, n / MASTER_RATE), n)
    if rng.random() < 0.3:
        x = reverb(rng, x)[0]
    return x


def harmonic_tone(rng, f0, n, amps, inharm=0.0, vibrato=0.0):
    t = np.arange(n) / MASTER_RATE
    phase = 2 * np.pi * f0 * t
    if vibrato > 0:
        rate = rng.uniform(4.0, 7.0)
        phase += vibrato * f0 / rate * np.sin(2 * np.pi * rate * t)
    out = np.zeros(n)
    for h, a in enumerate(amps, start=1):
        fh = f0 * h * math.sqrt(1.0 + inharm * h * h)
        if fh > 0.45 * MASTER_RATE:
            break
        out += a * np.sin(phase * fh / f0 + rng.uniform(0, 2 * np.pi))
    return out


def timbre(rng):
    """Harmonic amplitudes, envelope and articulation of one instrument."""
    count = int(rng.integers(3, 25))
    h = np.arange(1, count + 1)
    amps = h ** -rng.uniform(0.5, 2.5)
    if rng.random() < 0.3:
        amps[1::2] *= rng.uniform(0.0, 0.3)      # hollow, clarinet-like
    amps *= np.exp(rng.normal(0, 0.3, count))
    return {"amps": amps, "attack": rng.uniform(0.002, 0.08), "pluck": rng.random() < 0.5,
            "decay": rng.uniform(0.15, 1.5), "inharm": rng.uniform(0, 3e-4) if rng.random() < 0.4 else 0.0,
            "vibrato": rng.uniform(0.002, 0.01) if rng.random() < 0.4 else 0.0}


def note(rng, tb, f0, seconds):
    n = int(seconds * MASTER_RATE)
    x = harmonic_tone(rng, f0, n, tb["amps"], tb["inharm"], tb["vibrato"])
    t = np.arange(n) / MASTER_RATE
    env = np.minimum(1.0, t / tb["attack"])
    if tb["pluck"]:
        env *= np.exp(-t / tb["decay"])
    else:
        release = min(0.08, seconds / 3)
        env *= np.clip((seconds - t) / release, 0.0, 1.0)
    return x * env


def place(out, x, at, gain=1.0):
    at = int(at)
    if at >= out.shape[-1]:
        return
    m = min(len(x), out.shape[-1] - at)
    out[..., at:at + m] += gain * x[:m]


def drum(rng, kind):
    t = np.arange(int(0.5 * MASTER_RATE)) / MASTER_RATE
    if kind == "kick":
        f = rng.uniform(40, 60) + rng.uniform(60, 150) * np.exp(-t / rng.uniform(0.02, 0.06))
        return np.sin(2 * np.pi * np.cumsum(f) / MASTER_RATE) * np.exp(-t / rng.uniform(0.1, 0.35))
    noise = rng.standard_normal(len(t))
    if kind == "snare":
        body = np.sin(2 * np.pi * rng.uniform(150, 250) * t) * 0.5
        return (signal.lfilter(*signal.butter(2, [800 / 24000, 8000 / 24000], "band"), noise) + body) \
            * np.exp(-t / rng.uniform(0.05, 0.15))
    return signal.lfilter(*signal.butter(2, rng.uniform(5000, 9000) / 24000, "high"), noise) \
        * np.exp(-t / rng.uniform(0.01, 0.06)) * 0.5


PROGRESSIONS = ((0, 4, 5, 3), (0, 5, 3, 4), (0, 3, 4, 4), (5, 3, 0, 4), (0, 0, 3, 4), (1, 4, 0, 0), (0, 6, 5, 4))
MAJOR = (0, 2, 4, 5, 7, 9, 11)
MINOR = (0, 2, 3, 5, 7, 8, 10)


def music(rng, n):
    """A few bars of a synthesized ensemble, each part panned on its own."""
    beat = 60.0 / rng.uniform(60, 180)
    scale = MAJOR if rng.random() < 0.6 else MINOR
    root = 48 + int(rng.integers(0, 12))     # MIDI note of the key's tonic below middle C
    progression = PROGRESSIONS[int(rng.integers(0, len(PROGRESSIONS)))]
    bar_beats = 4 if rng.random() < 0.8 else 3
    chord_beats = bar_beats * (1 if rng.random() < 0.7 else 2)

    def freq(degree, octave=0):
        return 440.0 * 2 ** ((root + 12 * (octave + degree // 7) + scale[degree % 7] - 69) / 12)

    parts = {p: rng.random() < q for p, q in (("chords", 0.8), ("bass", 0.7), ("melody", 0.8), ("drums", 0.6))}
    if sum(parts.values()) < 2:
        parts["melody"] = parts["chords"] = True
    out = np.zeros((2, n))
    seconds = n / MASTER_RATE
    for part, on in parts.items():
        if not on:
            continue
        stem = np.zeros(n)
        tb = timbre(rng)
        if part == "chords":
            t, i = 0.0, 0
            while t < seconds:
                d = progression[i % 4]
                length = chord_beats * beat
                for k in (0, 2, 4) + ((6,) if rng.random() < 0.3 else ()):
                    place(stem, note(rng, tb, freq(d + k), length), t * MASTER_RATE, 0.3)
                t += length
                i += 1
        elif part == "bass":
            t, i = 0.0, 0
            step = beat * (1 if rng.random() < 0.6 else 0.5)
            while t < seconds:
                d = progression[int(t / (chord_beats * beat)) % 4] + (4 if rng.random() < 0.2 else 0)
                place(stem, note(rng, tb, freq(d, -1), step * 0.9), t * MASTER_RATE, 0.8)
                t += step
        elif part == "melody":
            t, d = 0.0, int(rng.integers(0, 7))
            while t < seconds:
                length = beat * float(rng.choice((0.25, 0.5, 0.5, 1.0, 1.5, 2.0)))
                if rng.random() < 0.85:
                    place(stem, note(rng, tb, freq(d, 1), length), t * MASTER_RATE, 0.5)
                d = int(np.clip(d + rng.integers(-3, 4), -3, 12))
                t += length
        else:
            steps = int(bar_beats * 4)
            pattern = {k: rng.random(steps) < p for k, p in (("kick", 0.25), ("snare", 0.2), ("hat", 0.6))}
            pattern["kick"][0] = True
            sounds = {k: drum(rng, k) for k in pattern}
            t, i = 0.0, 0
            while t < seconds:
                for k, hits in pattern.items():
                    if hits[i % steps]:
                        place(stem, sounds[k], t * MASTER_RATE, rng.uniform(0.6, 1.0))
                t += beat / 4
                i += 1
        angle = rng.uniform(0.15, 0.85) * np.pi / 2
        out[0] += stem * math.cos(angle) / (rms(stem) + 1e-9) * rng.uniform(0.5, 1.0)
        out[1] += stem * math.sin(angle) / (rms(stem) + 1e-9) * rng.uniform(0.5, 1.0)
    if rng.random() < 0.6:
        out = reverb(rng, out)
    return out


def coloured(rng, n, channels=2):
    alpha = rng.uniform(-1.0, 2.2)
    spectrum = np.fft.rfft(rng.standard_normal((channels, n)), axis=-1)
    f = np.fft.rfftfreq(n, 1.0 / MASTER_RATE)
    shape = np.maximum(f, 20.0) ** (-alpha / 2)
    for _ in range(int(rng.integers(0, 3))):     # broad bumps and dips
        centre, width = rng.uniform(100, 12000), rng.uniform(0.3, 1.5)
        shape *= 1 + rng.uniform(-0.7, 2.0) * np.exp(-0.5 * (np.log2(np.maximum(f, 1) / centre) / width) ** 2)
    return np.fft.irfft(spectrum * shape, n, axis=-1)


def noise(rng, held_out, n):
    kind = str(rng.choice(("coloured", "coloured", "babble", "hum", "fan", "rain")))
    t = np.arange(n) / MASTER_RATE
    if kind == "coloured":
        x = coloured(rng, n)
        if rng.random() < 0.5:
            x *= 1 + rng.uniform(0, 0.3) * np.sin(2 * np.pi * rng.uniform(0.05, 0.5) * t)
        return x
    if kind == "babble":
        x = np.zeros((2, n))
        for _ in range(int(rng.integers(8, 17))):
            v = reverb(rng, fit(espeak(rng, held_out, n / MASTER_RATE + 1)[int(rng.integers(0, MASTER_RATE)):], n))[0]
            a = rng.uniform(0, np.pi / 2)
            x[0] += v * math.cos(a) / rms(v) * db(rng.uniform(-6, 0))
            x[1] += v * math.sin(a) / rms(v) * db(rng.uniform(-6, 0))
        return x
    if kind == "hum":
        f0 = float(rng.choice((50.0, 60.0, 100.0, 120.0))) * (1 + rng.normal(0, 0.002))
        x = harmonic_tone(rng, f0, n, np.arange(1, 30) ** -rng.uniform(0.3, 1.5))
        return np.stack([x, x]) + coloured(rng, n) * db(rng.uniform(-30, -10)) / 30
    if kind == "fan":
        base = coloured(rng, n)
        rotor = rng.uniform(10, 60)
        tones = harmonic_tone(rng, rotor * rng.integers(3, 9), n, np.arange(1, 6) ** -1.0)
        return base / rms(base) + tones / rms(tones) * db(rng.uniform(-25, -8))
    x = coloured(rng, n) * 0.3
    clicks = (rng.random((2, n)) < rng.uniform(0.001, 0.01)) * rng.standard_normal((2, n))
    return x / rms(x) + signal.lfilter([1], [1, -0.6], clicks, axis=-1) * db(rng.uniform(-6, 6))


BELL_PARTIALS = (0.5, 1.0, 1.183, 1.506, 2.0, 2.514, 2.662, 3.011, 4.166, 5.433)


def events(rng, n):
    kind = str(rng.choice(("impacts", "sweeps", "alarm", "bells", "drone")))
    t = np.arange(n) / MASTER_RATE
    x = np.zeros(n)
    if kind == "impacts":
        modes = [(rng.uniform(80, 5000), rng.uniform(0.01, 0.3), rng.uniform(0.2, 1)) for _ in range(6)]
        tt = t[: int(0.6 * MASTER_RATE)]
        hit = sum(a * np.sin(2 * np.pi * f * tt) * np.exp(-tt / d) for f, d, a in modes)
        hit += rng.standard_normal(len(tt)) * np.exp(-tt / 0.005) * rng.uniform(0.2, 2)
        for _ in range(int(rng.integers(2, 9))):
            place(x, hit, rng.integers(0, n), rng.uniform(0.3, 1.0))
    elif kind == "sweeps":
        at = 0
        while at < n:
            length = int(rng.uniform(0.3, 3.0) * MASTER_RATE)
            f1, f2 = rng.uniform(100, 8000, 2)
            tt = np.arange(length) / MASTER_RATE
            sweep = signal.chirp(tt, f1, tt[-1], f2, method=str(rng.choice(("linear", "logarithmic"))))
            place(x, sweep * np.hanning(length), at)
            at += length + int(rng.uniform(0, 1.0) * MASTER_RATE)
    elif kind == "alarm":
        f = rng.uniform(500, 3000)
        style = int(rng.integers(0, 3))
        if style == 0:   # beeps
            period = rng.uniform(0.2, 1.0)
            gate = (t % period) < period * rng.uniform(0.3, 0.7)
            x = harmonic_tone(rng, f, n, (1.0, 0.3, 0.2)) * gate
        elif style == 1:  # two tones
            period = rng.uniform(0.3, 1.5)
            ff = np.where((t % period) < period / 2, f, f * rng.uniform(1.2, 1.6))
            x = np.sin(2 * np.pi * np.cumsum(ff) / MASTER_RATE)
        else:            # wailing siren
            rate = rng.uniform(0.2, 3)
            ff = f * (1 + 0.3 * np.sin(2 * np.pi * rate * t))
            x = signal.sawtooth(2 * np.pi * np.cumsum(ff) / MASTER_RATE, 0.5)
    elif kind == "bells":
        f0 = rng.uniform(200, 1500)
        tt = t[: int(3 * MASTER_RATE)]
        strike = sum(rng.uniform(0.2, 1) * np.sin(2 * np.pi * f0 * r * tt) * np.exp(-tt * r / rng.uniform(0.5, 2.5))
                     for r in BELL_PARTIALS)
        for _ in range(int(rng.integers(1, 5))):
            place(x, strike, rng.integers(0, n * 3 // 4), rng.uniform(0.5, 1))
    else:
        for _ in range(int(rng.integers(1, 4))):
            f = rng.uniform(40, 400)
            x += harmonic_tone(rng, f, n, np.arange(1, 12) ** -rng.uniform(0.5, 2)) \
                * (1 + 0.5 * np.sin(2 * np.pi * rng.uniform(0.05, 0.5) * t + rng.uniform(0, 6)))
    if rng.random() < 0.4:
        x = reverb(rng, x)[0]
    return x


def stereo(rng, x):
    """A mono sound as mono, panned or decorrelated stereo."""
    if x.ndim == 2:
        return x
    mode = rng.random()
    if mode < 0.35:
        return np.stack([x, x])
    if mode < 0.65:
        a = rng.uniform(0.1, 0.9) * np.pi / 2
        return np.stack([x * math.cos(a), x * math.sin(a)])
    out = np.stack([x, x])
    delay = int(rng.uniform(0, 0.001) * MASTER_RATE)
    out[1] = np.concatenate([np.zeros(delay), x[: len(x) - delay]])
    n = int(0.03 * MASTER_RATE)
    for c in range(2):   # early reflections of its own
        ir = np.zeros(n)
        ir[0] = 1
        taps = rng.integers(int(0.003 * MASTER_RATE), n, 8)
        ir[taps] += rng.uniform(-0.5, 0.5, 8)
        out[c] = signal.fftconvolve(out[c], ir)[: len(x)]
    return out


def component(rng, kind, held_out, n):
    if kind == "speech":
        return stereo(rng, speech(rng, held_out, n))
    if kind == "music":
        return music(rng, n) if rng.random() < 0.8 else stereo(rng, music(rng, n)[0])
    if kind == "noise":
        return stereo(rng, noise(rng, held_out, n))
    return stereo(rng, events(rng, n))


def segment(seed, kind, held_out, seconds=SEGMENT_SECONDS, level=(-45, -10), mono=False):
    """One segment at 48 kHz, stereo (or mono content in both channels), and its
    labels (speech, music, events, noise)."""
    rng = np.random.default_rng(seed)
    n = int(round(seconds * MASTER_RATE))
    labels = dict.fromkeys(CLASSES, 0)
    if kind == "mixture":
        fg, bg = rng.choice(CLASSES, 2, replace=False)
        snr = rng.uniform(-5, 20)
        a = component(rng, str(fg), held_out, n)
        b = component(rng, str(bg), held_out, n)
        x = a / rms(a) + b / rms(b) * db(-snr)
        labels[str(fg) if snr >= 0 else str(bg)] = 1
        if abs(snr) <= 10:
            labels[str(fg)] = labels[str(bg)] = 1
    else:
        x = component(rng, kind, held_out, n)
        labels[kind] = 1
    if mono:
        x = np.tile(x.mean(axis=0), (2, 1))
    return treat(rng, x, n, level, mono), [labels[c] for c in CLASSES]


def treat(rng, x, n, level=(-45, -10), mono=False):
    """The treatment every class gets alike: level, low-pass, noise floor."""
    x = x / rms(x) * db(rng.uniform(*level))
    x = signal.sosfilt(signal.butter(8, rng.uniform(7000, 20000), fs=MASTER_RATE, output="sos"), x, axis=-1)
    floor = coloured(rng, n, 1 if mono else 2) if rng.random() < 0.5 else rng.standard_normal((1 if mono else 2, n))
    x += floor / rms(floor) * db(rng.uniform(-100, -70))
    peak = float(np.max(np.abs(x)))
    if peak > 0.98:
        x *= 0.98 / peak
    return x


# ------------------------------------------------------ binaural sounds ---

_HRIRS = None


def hrirs():
    """The HRTF set's impulse responses at 48 kHz (directions x 2 x taps) and
    their directions (azimuth, elevation in degrees)."""
    global _HRIRS
    if _HRIRS is None:
        from headphone_tunings import read_set
        ir, pos, rate = read_set()
        g = math.gcd(MASTER_RATE, int(rate))
        ir48 = signal.resample_poly(ir, MASTER_RATE // g, int(rate) // g, axis=-1)
        _HRIRS = (ir48, pos[:, :2])
    return _HRIRS


def set_directions(held_out):
    """The measured directions a split renders from: every fourth one is held out."""
    _, pos = hrirs()
    index = np.arange(len(pos))
    return index[(index % 4 == 0) == held_out]


def nearest_direction(pos, allowed, azimuth, elevation):
    az, el = np.radians(pos[allowed, 0]), np.radians(pos[allowed, 1])
    a, e = math.radians(azimuth), math.radians(elevation)
    cos_angle = np.sin(el) * math.sin(e) + np.cos(el) * math.cos(e) * np.cos(az - a)
    return int(allowed[int(np.argmax(cos_angle))])


def render_hrtf(rng, x, held_out):
    """A mono source through the HRTF set, two ears: at one direction, or moving
    along the azimuth, rendered in overlapping 40 ms windows from the nearest
    measured direction of each."""
    ir, pos = hrirs()
    allowed = set_directions(held_out)
    n = len(x)
    if rng.random() < 0.6:
        d = int(rng.choice(allowed))
        return np.stack([signal.fftconvolve(x, ir[d, c])[:n] for c in range(2)])
    azimuth, elevation = rng.uniform(0, 360), rng.uniform(-30, 60)
    speed = rng.uniform(20, 120) * (1 if rng.random() < 0.5 else -1)   # degrees per second
    hop = int(0.02 * MASTER_RATE)
    window = np.hanning(2 * hop + 1)[:-1]                              # sums to 1 at a hop of half its length
    out = np.zeros((2, n + ir.shape[-1] + 2 * hop))
    padded = np.concatenate([x, np.zeros(2 * hop)])
    for at in range(-hop, n, hop):
        start = max(at, 0)
        chunk = padded[start:at + 2 * hop] * window[start - at:]
        d = nearest_direction(pos, allowed, azimuth + speed * (at + hop) / MASTER_RATE, elevation)
        for c in range(2):
            y = signal.fftconvolve(chunk, ir[d, c])
            out[c, start:start + len(y)] += y
    return out[:, :n]


def mono_source(rng, kind, held_out, n):
    if kind == "speech":
        return speech(rng, held_out, n)
    if kind == "music":
        return music(rng, n).mean(axis=0)
    if kind == "noise":
        x = noise(rng, held_out, n)
        return x.mean(axis=0) if x.ndim == 2 else x
    return events(rng, n)


def binaural_segment(seed, binaural, held_out):
    """One segment at 48 kHz of one to three sources of any class, rendered
    through the HRTF set (binaural) or as mono, panned or decorrelated stereo
    (not binaural), with the treatment every segment gets; returns it and its
    content labels."""
    rng = np.random.default_rng(seed)
    n = int(round(SEGMENT_SECONDS * MASTER_RATE))
    labels = dict.fromkeys(CLASSES, 0)
    x = np.zeros((2, n))
    for i in range(int(rng.integers(1, 4))):
        kind = str(rng.choice(CLASSES))
        source = mono_source(rng, kind, held_out, n)
        y = render_hrtf(rng, source, held_out) if binaural else stereo(rng, source)
        gain = db(rng.uniform(-10, 0)) if i else 1.0
        labels[kind] = 1
        x += y / rms(y) * gain
    if rng.random() < 0.3:
        x = reverb(rng, x, rng.uniform(0.05, 0.3))
    return treat(rng, x, n), [labels[c] for c in CLASSES]


def at_rate(x, rate):
    if rate == MASTER_RATE:
        return x
    g = math.gcd(rate, MASTER_RATE)
    return signal.resample_poly(x, rate // g, MASTER_RATE // g, axis=-1)


def segment_blocks(rate):
    return int(SEGMENT_BLOCKS * BLOCK * rate / MASTER_RATE) // BLOCK


# ------------------------------------------------------- library runs ---

SHARD = 16


def write_float_wav(path, x, rate):
    """Stereo 32-bit float WAV (x: 2 x n)."""
    data = np.ascontiguousarray(x.T, dtype="<f4").tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 3, 2, rate, rate * 8, 8, 32))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def dataset(seed):
    """(split, kind, segment seed) of every segment, training first."""
    out = []
    for held, counts in ((0, TRAIN_COUNTS), (1, HELD_OUT_COUNTS)):
        for k, (kind, count) in enumerate(counts.items()):
            for i in range(count):
                base = HELD_OUT_SEED_BASE if held else 0
                out.append((held, kind, [seed, base + k, i]))
    return out


def binaural_dataset(seed):
    """(split, kind, segment seed) of model 5's segments, training first."""
    out = []
    for held, counts in ((0, BINAURAL_TRAIN_COUNTS), (1, BINAURAL_HELD_OUT_COUNTS)):
        for k, (kind, count) in enumerate(counts.items()):
            base = (HELD_OUT_SEED_BASE if held else 0) + BINAURAL_SEED_BASE
            out.extend((held, kind, [seed, base + k, i]) for i in range(count))
    return out


def shards(items):
    by_split = {}
    for item in items:
        by_split.setdefault(item[0], []).append(item)
    out = []
    for held, group in sorted(by_split.items()):
        for i in range(0, len(group), SHARD):
            out.append((held, i // SHARD, group[i:i + SHARD]))
    return out


def shard_path(work, shard, rate, suffix):
    """A file of a shard, named by the segments it holds."""
    held, index, items = shard
    digest = hashlib.sha1(repr(items).encode()).hexdigest()[:10]
    return os.path.join(work, f"{'held' if held else 'train'}-{index:03d}-{digest}-{rate}.{suffix}")


def synthesize_shard(args):
    work, shard = args
    held, _, items = shard
    if all(os.path.exists(shard_path(work, shard, r, "wav")) for r in RATES) and \
            os.path.exists(shard_path(work, shard, 0, "npy")):
        return
    sounds, labels = [], []
    for _, kind, seed in items:
        if kind in BINAURAL_TRAIN_COUNTS:
            x, lab = binaural_segment(seed, kind == "binaural", held == 1)
            lab += [-1, int(kind == "binaural")]
        else:
            x, lab = segment(seed, kind, held == 1)
            lab += [CLASSES.index(kind) if kind in CLASSES else -1]
        sounds.append(x)
        labels.append(lab)
    for rate in RATES:
        n = segment_blocks(rate) * BLOCK
        x = np.concatenate([fit(at_rate(s, rate), n) for s in sounds], axis=-1)
        write_float_wav(shard_path(work, shard, rate, "part"), x, rate)
        os.replace(shard_path(work, shard, rate, "part"), shard_path(work, shard, rate, "wav"))
    np.save(shard_path(work, shard, 0, "npy"), np.array(labels, dtype=np.int32))


def run_tool(args):
    tool, wav, out, rate = args
    subprocess.run([tool, "-q", "--segment", str(segment_blocks(rate) * BLOCK), wav, out], check=True)


def features(tool, work, shard_list, jobs, tag):
    """Runs every shard through the library; returns per rate a dict of arrays:
    x (clips x 688), words (clips x 21), labels (clips x 4), kind, binaural (1 for
    a segment rendered through the HRTF set), held, segment."""
    jobs_list = [(tool, shard_path(work, s, r, "wav"), shard_path(work, s, r, tag + ".f32"), r)
                 for s in shard_list for r in RATES]
    with multiprocessing.Pool(jobs) as pool:
        pool.map(run_tool, jobs_list, chunksize=1)
    out = {}
    for rate in RATES:
        parts = {k: [] for k in ("x", "words", "labels", "kind", "binaural", "held", "segment")}
        for s in shard_list:
            h, i, _ = s
            rec = np.fromfile(shard_path(work, s, rate, tag + ".f32"), dtype="<u4").reshape(-1, RECORD_WORDS)
            lab = np.load(shard_path(work, s, 0, "npy"))
            keep = (rec[:, 2] >= FIRST_CLIP_BLOCK) & (rec[:, 1] % CLIP_STRIDE == 0)
            rec = rec[keep]
            seg = rec[:, 0].astype(np.int64)
            parts["x"].append(rec[:, 3:3 + CLIP_VALUES].view("<f4"))
            parts["words"].append(rec[:, 3 + CLIP_VALUES:].view("<f4"))
            parts["labels"].append(lab[seg, :4])
            parts["kind"].append(lab[seg, 4])
            parts["binaural"].append(lab[seg, 5] if lab.shape[1] > 5 else np.zeros(len(seg), dtype=np.int32))
            parts["held"].append(np.full(len(seg), h))
            parts["segment"].append(seg + (h * 100000 + i) * SHARD)
        out[rate] = {k: np.concatenate(v) for k, v in parts.items()}
    return out


# ------------------------------------------------------------ boosting ---

def scale_offset(model, variant):
    s, o = SCALE_OFFSET[model][variant]
    return np.float32(s), np.float32(o)


def sigma(offset):
    return 2.0 ** -9 if offset == np.float32("0.54312") else 2.0 ** -10


def confidence(score_sum, scale, offset):
    """The models' confidence of a score sum S, in double precision."""
    z = 2.0 * float(scale) * np.asarray(score_sum, dtype=np.float64) + float(offset) * sigma(offset)
    u = np.clip(8.0 * z, -1.0, 1.0)
    return 1.0 / (1.0 + np.exp(16.0 * u))


def score(learners, x):
    """Score sum S of learners [(index, k, a, w, t)] on the clip vectors x, in
    float32 as the library sums it, record order."""
    s = np.zeros(len(x), dtype=np.float32)
    for index, k, a, w, t in learners:
        lim = np.float32(2.0 ** (k - 17))
        y = np.clip((x[:, index] - t) * a, -lim, lim) * np.float32(2.0 ** (11 - k))
        s += w * y
    return s


def candidates_of(model, x):
    first, last = MODEL_RANGE[model]
    cols = [j for j in range(first, last + 1) if model == 5 or j not in NOT_YET_COMPUTED]
    spread = np.ptp(x[:, cols], axis=0)
    return [j for j, r in zip(cols, spread) if r > 0 and np.isfinite(r)]


def ramp(v):
    return np.clip(v, -1.0, 1.0)


def boost(x, y, model, variant, log):
    """LEARNERS soft stumps for labels y (0/1) on clip vectors x."""
    scale, offset = scale_offset(model, variant)
    cols = candidates_of(model, x)
    xc = x[:, cols].astype(np.float64)
    n, f = xc.shape
    # Positives and negatives weigh the same in total.
    weight = np.where(y == 1, 0.5 / max(1, int(y.sum())), 0.5 / max(1, int((1 - y).sum()))) * n
    edges = np.quantile(xc, np.linspace(0, 1, BINS + 1), axis=0)          # (BINS + 1, f)
    bins = np.empty((n, f), dtype=np.int64)
    centre = np.empty((f, BINS))
    for j in range(f):
        bins[:, j] = np.clip(np.searchsorted(edges[1:-1, j], xc[:, j], side="right"), 0, BINS - 1)
        counts = np.bincount(bins[:, j], minlength=BINS)
        sums = np.bincount(bins[:, j], weights=xc[:, j], minlength=BINS)
        centre[j] = np.where(counts > 0, sums / np.maximum(counts, 1), 0.5 * (edges[:-1, j] + edges[1:, j]))
    flat = (bins + np.arange(f) * BINS).ravel()
    # Candidates: a threshold at every inner edge, half-widths of WIDTHS bins around it.
    b = np.arange(1, BINS)
    thresholds, halves = [], []
    for d in WIDTHS:
        thresholds.append(edges[b])
        halves.append(0.5 * (edges[np.minimum(b + d, BINS)] - edges[np.maximum(b - d, 0)]))
    thresholds = np.concatenate(thresholds).T                               # (f, c)
    halves = np.concatenate(halves).T
    floor = 1e-6 * (np.abs(edges).max(axis=0) + 1e-30)[:, None]
    valid = halves > floor
    halves = np.where(valid, halves, 1.0)
    r = ramp((centre[:, :, None] - thresholds[:, None, :]) / halves[:, None, :])   # (f, BINS, c)
    r2 = r * r
    logit = np.full(n, -128.0 * float(offset) * sigma(offset))
    learners = []
    for step in range(LEARNERS):
        p = 1.0 / (1.0 + np.exp(-np.clip(logit, -16.0, 16.0)))
        g = weight * (p - y)
        h = weight * np.maximum(p * (1 - p), 1e-6)
        gs = np.bincount(flat, weights=np.repeat(g, f), minlength=f * BINS).reshape(f, BINS)
        hs = np.bincount(flat, weights=np.repeat(h, f), minlength=f * BINS).reshape(f, BINS)
        num = np.einsum("fb,fbc->fc", gs, r)
        den = np.einsum("fb,fbc->fc", hs, r2) + L2
        gain = np.where(valid, num * num / den, -1.0)
        j, c = np.unravel_index(int(np.argmax(gain)), gain.shape)
        beta = -SHRINK * num[j, c] / den[j, c]
        t, half = thresholds[j, c], halves[j, c]
        logit += beta * ramp((xc[:, j] - t) / half)
        # In the table: w * y, y = 2^-6 * ramp, adds -256 * s * w * y = -4 * s * w * ramp to the logit.
        w = beta / (-4.0 * float(scale))
        direction = 1.0 if w >= 0 else -1.0
        k = int(np.clip(round(math.log2(half) + 17), 0, 11))
        a = direction * 2.0 ** (k - 17) / half
        learners.append((cols[j], k, np.float32(a), np.float32(abs(w)), np.float32(t)))
    s = score(learners, x)
    acc = np.mean((confidence(s, scale, offset) >= 0.5) == (y == 1))
    log(f"model {model} variant {variant}: {n} clips ({int(y.sum())} positive), {f} candidate entries, "
        f"training accuracy {acc:.3f}")
    return learners


def boost_job(args):
    x, y, model, variant = args
    lines = []
    learners = boost(x, y, model, variant, lines.append)
    return model, variant, learners, lines


# -------------------------------------------------------------- tables ---

TABLES = "classifier/adaboost_model_tables.cpp"
RATE_NAMES = ("48 kHz", "44.1 kHz", "32 kHz")
NEUTRAL = (1, 0, np.float32(0), np.float32(0), np.float32(0))


def c_float(v):
    """The shortest C++ literal that reads back as the float32 v."""
    f = np.float32(v)
    if f != 0 and (abs(f) < 1e-4 or abs(f) >= 1e7):
        text = np.format_float_scientific(f, unique=True, trim="0")
    else:
        text = np.format_float_positional(f, unique=True, trim="0")
    if text.endswith("."):
        text += "0"
    if "." not in text and "e" not in text:
        text += ".0"
    return text + "f"


LEARNER_LINE = re.compile(r"^    \{(\d+), (\d+), (\S+)f, (\S+)f, (\S+)f\},$")


def read_tables():
    """The committed tables: {(model, variant): learners}, neutral ones left out."""
    models, m, v = {}, None, None
    with open(os.path.join(ROOT, TABLES)) as f:
        for line in f:
            head = re.match(r"const adaboost_hcqmf_model model_(\d)\[3\]", line)
            if head:
                m, v = int(head.group(1)), -1
            elif line.strip() in ("// " + r for r in RATE_NAMES):
                v += 1
                models[(m, v)] = []
            elif LEARNER_LINE.match(line):
                i, k, a, w, t = LEARNER_LINE.match(line).groups()
                models[(m, v)].append((int(i), int(k), np.float32(a), np.float32(w), np.float32(t)))
    return {key: ls for key, ls in models.items() if any(l[3] != 0 for l in ls)}


def write_tables(models):
    """models: {(model, variant): learners}; the others get neutral learners."""
    untrained = [str(m) for m in range(7) if (m, 0) not in models]
    lines = [
        "// Generated by tools/gen/train_classifier.py: do not edit by hand.",
        "// The seven boosted models, three per-rate variants each (48 kHz, 44.1 kHz,",
        "// 32 kHz); every learner record is (index, k, slope, weight, threshold).",
        "// Model 0 speech, 1 music, 2 events, 3 noise, the second stage 4, binaural 5",
    ] + ([
        "// (on the binaural cue values) and music refinement 6; a model without",
        "// trained learners (" + ", ".join(untrained) + ") carries weightless ones.",
    ] if untrained else [
        "// (on the binaural cue values) and music refinement 6, all trained.",
    ]) + [
        '#include "adaboost_model.h"',
        "",
        "namespace {",
        "",
    ]
    for m in range(7):
        lines.append(f"const adaboost_hcqmf_model model_{m}[3] = {{")
        for v in range(3):
            s, o = SCALE_OFFSET[m][v]
            learners = models.get((m, v), [NEUTRAL] * LEARNERS)
            assert len(learners) == LEARNERS
            lines.append(f"  // {RATE_NAMES[v]}")
            lines.append(f"  {{{LEARNERS}, {s}f, {o}f, {{")
            for index, k, a, w, t in learners:
                lines.append(f"    {{{index}, {k}, {c_float(a)}, {c_float(w)}, {c_float(t)}}},")
            lines.append("  }},")
        lines.append("};")
        lines.append("")
    lines += [
        "}  // namespace",
        "",
        "const adaboost_hcqmf_model* const VEK_CPDP_PVT_p_adaboost_hcqmf_model_tab[7] = {",
        "    model_0, model_1, model_2, model_3, model_4, model_5, model_6,",
        "};",
    ]
    with open(os.path.join(ROOT, TABLES), "w") as f:
        f.write("\n".join(lines) + "\n")


# ---------------------------------------------------------------- main ---

def first_stage(words, variant):
    """Confidences of models 0 to 3 before the quiet gate, from their score sums."""
    return [confidence(words[:, SUM_WORD[m]], *scale_offset(m, variant)) for m in range(4)]


def reaching(words, variant):
    """Masks of the clips that model 4 and model 6 score."""
    c0, c1, c2, c3 = first_stage(words, variant)
    a, b = np.maximum(c0, c1), np.maximum(c2, c3)
    second = b < a
    refine = ~(b - 0.125 >= a) & ~((c1 >= 0.95) | (c1 - c0 >= 0.4125))
    return second, refine


def rebuild(build):
    subprocess.run(["cmake", "--build", build, "--target", "clipfeatures", "-j", "4"], check=True,
                   stdout=subprocess.DEVNULL)


def accuracy_line(name, predicted, truth):
    pos, neg = truth == 1, truth == 0
    tp = np.mean(predicted[pos]) if pos.any() else float("nan")
    tn = np.mean(~predicted[neg]) if neg.any() else float("nan")
    return f"{name:28s} positives {tp * 100:5.1f} % of {int(pos.sum()):5d}   negatives {tn * 100:5.1f} % of {int(neg.sum()):5d}"


def evaluate(data, models):
    """Held-out accuracy per model and rate, from the library's result words."""
    for v, rate in enumerate(RATES):
        d = data[rate]
        held = d["held"] == 1
        words, labels, kind, x = d["words"][held], d["labels"][held], d["kind"][held], d["x"][held]
        print(f"held-out clips at {rate} Hz: {held.sum()}")
        for m in range(4):
            cls = CLASSES.index(FIRST_PASS[m])
            conf = words[:, CONFIDENCE_WORD[m]] >= 0.5
            print("  " + accuracy_line(f"model {m} ({FIRST_PASS[m]}), all", conf, labels[:, cls]))
            pure = kind >= 0
            print("  " + accuracy_line(f"model {m} ({FIRST_PASS[m]}), pure", conf[pure], labels[pure, cls]))
        second, refine = reaching(words, v)
        s4 = confidence(words[:, SUM_WORD[4]], *scale_offset(4, v)) >= 0.5
        print("  " + accuracy_line("model 4 (speech, 2nd stage)", s4[second], labels[second, 0]))
        r6 = confidence(score(models[(6, v)], x), *scale_offset(6, v)) >= 0.5
        print("  " + accuracy_line("model 6 (music refinement)", r6[refine], labels[refine, 1]))


def model_input(model, x):
    """The values a model indexes: the binaural cue values for model 5, else the clip vector."""
    return x[:, BINAURAL_VALUES] if model == 5 else x


def binaural_scored(d, variant=None):
    """Clips whose record holds binaural cue values the library computed."""
    y = d["x"][:, BINAURAL_VALUES]
    return np.any(y != 0, axis=1) & np.all(np.isfinite(y), axis=1)


def evaluate_binaural(data):
    """Held-out accuracy of model 5 per rate, from its confidence word."""
    for rate in RATES:
        d = data[rate]
        keep = (d["held"] == 1) & binaural_scored(d)
        conf = d["words"][keep, CONFIDENCE_WORD[5]] >= 0.5
        print(f"held-out binaural-set clips at {rate} Hz: {keep.sum()}")
        print("  " + accuracy_line("model 5 (binaural)", conf, d["binaural"][keep]))


def train(data, specs, jobs):
    """Trains every (model, label_of, mask_of) of specs at every rate, in parallel:
    label_of(d) gives the labels of a rate's clips, mask_of(d, variant) those it learns on."""
    tasks = []
    for model, label_of, mask_of in specs:
        for v, rate in enumerate(RATES):
            d = data[rate]
            keep = (d["held"] == 0) & mask_of(d, v)
            tasks.append((model_input(model, d["x"][keep]), label_of(d)[keep].astype(np.float64), model, v))
    with multiprocessing.Pool(min(jobs, len(tasks))) as pool:
        results = pool.map(boost_job, tasks, chunksize=1)
    out = {}
    for m, v, learners, lines in results:
        out[(m, v)] = learners
        for line in lines:
            print(line, flush=True)
    return out


def write_fixtures(seed):
    """Three held-out clips each of speech, music and noise, 6 s at 48 kHz,
    mono content in stereo FLAC (16-bit)."""
    out_dir = os.path.join(ROOT, "tests/classifier/data")
    os.makedirs(out_dir, exist_ok=True)
    for k, kind in enumerate(("speech", "music", "noise")):
        for i in range(3):
            x, _ = segment([seed, 2 * HELD_OUT_SEED_BASE + k, i], kind, True, seconds=6.0, level=(-35, -20), mono=True)
            pcm = np.clip(np.round(x.T * 32767), -32768, 32767).astype("<i2")
            path = os.path.join(out_dir, f"{kind}_{i + 1}.flac")
            with tempfile.NamedTemporaryFile(suffix=".wav") as f:
                with wave.open(f.name, "wb") as w:
                    w.setnchannels(2)
                    w.setsampwidth(2)
                    w.setframerate(MASTER_RATE)
                    w.writeframes(pcm.tobytes())
                subprocess.run(["flac", "-s", "-f", "-8", "--no-seektable", "-o", path, f.name], check=True)
            print(f"{path}: {os.path.getsize(path)} bytes")


def train_binaural(tool, work, binaural_shards, build, jobs):
    """Model 5 on its own segments: binaural against the rest. The cue values do
    not depend on any model's tables, so any library build gives the same ones."""
    rebuild(build)
    with multiprocessing.Pool(jobs) as pool:
        pool.map(synthesize_shard, [(work, s) for s in binaural_shards], chunksize=1)
    data = features(tool, work, [s for s in binaural_shards if s[0] == 0], jobs, "binaural")
    return train(data, [(5, lambda d: d["binaural"], binaural_scored)], jobs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/release", help="configured native build directory")
    parser.add_argument("--seed", type=int, default=48)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--work", default=None, help="directory of the sounds and features (default BUILD/train-classifier)")
    parser.add_argument("--fixtures", action="store_true", help="write the test fixtures only")
    parser.add_argument("--only-binaural", action="store_true",
                        help="train model 5 alone, keeping the other models as committed")
    args = parser.parse_args()
    os.chdir(ROOT)
    if args.fixtures:
        write_fixtures(args.seed)
        return
    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work or os.path.join(build, "train-classifier", str(args.seed)))
    os.makedirs(work, exist_ok=True)
    tool = os.path.join(build, "tools/clipfeatures/clipfeatures")

    binaural_shards = shards(binaural_dataset(args.seed))
    if args.only_binaural:
        models = read_tables()
        models.update(train_binaural(tool, work, binaural_shards, build, args.jobs))
        write_tables(models)
        rebuild(build)
        evaluate_binaural(features(tool, work, [s for s in binaural_shards if s[0] == 1], args.jobs, "check"))
        return

    write_tables({})
    rebuild(build)
    all_shards = shards(dataset(args.seed))
    train_shards = [s for s in all_shards if s[0] == 0]
    held_shards = [s for s in all_shards if s[0] == 1]
    with multiprocessing.Pool(args.jobs) as pool:
        pool.map(synthesize_shard, [(work, s) for s in all_shards], chunksize=1)
    print(f"{sum(len(s[2]) for s in train_shards)} training and {sum(len(s[2]) for s in held_shards)} "
          "held-out segments", flush=True)

    data = features(tool, work, train_shards, args.jobs, "pass1")
    models = {}
    models.update(train(data, [(m, lambda d, c=CLASSES.index(cls): d["labels"][:, c], lambda d, v: True)
                               for m, cls in FIRST_PASS.items()], args.jobs))
    models.update(train_binaural(tool, work, binaural_shards, build, args.jobs))
    write_tables(models)
    rebuild(build)

    data = features(tool, work, all_shards, args.jobs, "pass2")
    models.update(train(data, [(4, lambda d: d["labels"][:, 0], lambda d, v: reaching(d["words"], v)[0]),
                               (6, lambda d: d["labels"][:, 1], lambda d, v: reaching(d["words"], v)[1])], args.jobs))
    write_tables(models)
    rebuild(build)

    evaluate(features(tool, work, held_shards, args.jobs, "pass3"), models)
    evaluate_binaural(features(tool, work, [s for s in binaural_shards if s[0] == 1], args.jobs, "check"))


if __name__ == "__main__":
    main()
