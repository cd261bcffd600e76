"""Generates tests/content/data/speech_16k.s16: a few seconds of synthetic
speech for the dialogue enhancer's tests, as raw signed 16-bit little-endian
mono samples at 16 kHz.

The speech comes from Debian's espeak-ng (voice "en", 150 words a minute; its
output is 22050 Hz), is resampled to 16 kHz in the frequency domain (whole
signal, band-limited to 8 kHz), and scaled to a peak of 0.9 of full scale.
The tests resample it to the core's rate themselves, so the committed file
serves every build, emulated targets included, without espeak-ng there.

Run from the repository root:  /usr/bin/python3 tools/gen/speech_sample.py
(needs espeak-ng and python3-numpy)
"""
import os
import subprocess
import tempfile
import wave

import numpy as np

from genlib import ROOT

TEXT = "The weather stays dry this afternoon, with a light wind from the west."
OUT = "tests/content/data/speech_16k.s16"
RATE = 16000


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "speech.wav")
        subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", path, TEXT], check=True)
        with wave.open(path, "rb") as w:
            assert w.getnchannels() == 1 and w.getsampwidth() == 2
            rate = w.getframerate()
            x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
    n_out = int(round(len(x) * RATE / rate))
    spectrum = np.fft.rfft(x)[: n_out // 2 + 1]
    y = np.fft.irfft(spectrum, n_out) * (n_out / len(x))
    y *= 0.9 * 32767.0 / np.max(np.abs(y))
    with open(os.path.join(ROOT, OUT), "wb") as f:
        f.write(np.round(y).astype("<i2").tobytes())
    print("wrote", OUT, "%.2f s" % (n_out / RATE))


if __name__ == "__main__":
    main()
