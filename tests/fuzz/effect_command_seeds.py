#!/usr/bin/env python3
"""Writes the seed corpus of effect_command_fuzzer into
tests/fuzz/corpus/effect_command_fuzzer/ (the input format is described at the
top of effect_command_fuzzer.cpp).

    python3 tests/fuzz/effect_command_seeds.py

Inputs that fuzzing found faults with are kept in the same folder beside the
seeds (audio_mode_out_of_range), so that every run tries them again.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "effect_command_fuzzer")

INIT, SET_CONFIG, RESET, ENABLE, DISABLE, SET_PARAM = 0, 1, 2, 3, 4, 5
GET_PARAM, SET_DEVICE, SET_VOLUME, SET_AUDIO_MODE, GET_CONFIG, OFFLOAD = 8, 9, 10, 11, 14, 20
PCM_16, PCM_32, PCM_8_24, PCM_FLOAT = 1, 3, 4, 5
STEREO, SURROUND_5_1, SURROUND_7_1, SURROUND_7_1_4 = 0x3, 0x3F, 0x63F, 0x2D63F


def code4(text):
    text = (text + "\0\0\0\0")[:4]
    return struct.unpack("<i", text.encode("ascii"))[0]


def command(code, data=b"", capacity=4, flags=0, size=None):
    raw = code if code < 0x80 else 0x80 | (code & 0x7F)
    return struct.pack("<BBBHH", 0, raw, flags, len(data) if size is None else size, capacity) + data


def process(frames, shared=False):
    return struct.pack("<BH", 0xE1 if shared else 0xE0, frames)


def buffer_config(frames, rate, mask, fmt, access):
    # audio_buffer_s {size_t frameCount; void* raw}, rate, channels,
    # buffer_provider_s {3 pointers}, format, accessMode, mask (LP64)
    return struct.pack("<QQII24sBBH4x", frames, 0, rate, mask, b"", fmt, access, 0x3F)


def config(frames, rate, in_mask, out_mask, fmt, access=0):
    return buffer_config(frames, rate, in_mask, fmt, 1) + buffer_config(frames, rate, out_mask, fmt, access)


def param(pid, value):
    return struct.pack("<iIIi", 0, 4, len(value), pid) + value


def words(*values):
    return struct.pack("<%di" % len(values), *values)


def param_block(commit, entries):
    body = struct.pack("<II", commit, len(entries))
    for device, pid, values in entries:
        body += struct.pack("<IiI", device, pid, len(values)) + words(*values)
    return body


def start(frames, rate, in_mask, out_mask, fmt, access=0):
    return (command(INIT) + command(SET_CONFIG, config(frames, rate, in_mask, out_mask, fmt, access)) +
            command(SET_DEVICE, words(2), capacity=0) + command(SET_AUDIO_MODE, words(0), capacity=0) +
            command(SET_VOLUME, struct.pack("<II", 1 << 24, 1 << 24), capacity=0) + command(ENABLE))


SEEDS = {
    "play_s16_stereo": bytes([0]) + start(480, 48000, STEREO, STEREO, PCM_16) + process(480) * 4 +
    command(DISABLE) + process(480) * 2,
    "play_with_service": bytes([0x1F]) + start(256, 48000, STEREO, STEREO, PCM_FLOAT) + process(256) * 3 +
    command(SET_DEVICE, words(8), capacity=0) + process(256, shared=True),
    "play_7_1_4_to_stereo_96k": bytes([0]) + start(512, 96000, SURROUND_7_1_4, STEREO, PCM_FLOAT, 2) +
    process(512) * 2,
    "play_8_24_5_1": bytes([0x03]) + start(256, 44100, SURROUND_5_1, SURROUND_5_1, PCM_8_24) + process(256) * 2,
    "play_s32_7_1_pccd": bytes([0x03]) + command(SET_DEVICE, words(2), capacity=0) +
    start(256, 48000, SURROUND_7_1, STEREO, PCM_32) + process(256) * 2,
    "parameters": bytes([0x01]) + command(INIT) +
    command(SET_PARAM, param(0, param_block(2, [(2, code4("dom"), [1, 0, 1]), (0x40000000, code4("vol"), [64])]))) +
    command(SET_PARAM, param(18, words(1))) + command(SET_PARAM, param(5, words(7, 1, 2))) +
    command(GET_PARAM, words(0, 4, 0, 3), capacity=64) + command(GET_PARAM, words(0, 4, 0, 5), capacity=28) +
    command(GET_PARAM, words(0, 4, 0, 2), capacity=20) + command(GET_PARAM, words(0, 4, 0, 0x10006), capacity=40) +
    command(GET_CONFIG, capacity=112) + command(OFFLOAD, struct.pack("<Bxxxi", 1, 7)) + command(GET_CONFIG, capacity=112),
    "malformed": bytes([0]) + command(SET_PARAM, struct.pack("<iII", 0, 4, 0xFFFFFFFC) + words(0)) +
    command(SET_PARAM, param(0, b""), flags=4) + command(SET_PARAM, struct.pack("<iII", 0, 8, 4) + words(0, 0, 0)) +
    command(SET_VOLUME, b"\x01\x02\x03", capacity=0) + command(SET_VOLUME, b"\x00\x00\x00\x01\x00\x00", capacity=0) +
    command(GET_PARAM, words(0, 4, 0, 3), capacity=16) + command(21, capacity=0) + command(0x10000, capacity=0) +
    command(SET_CONFIG, config(480, 22050, STEREO, STEREO, PCM_16)) + command(SET_CONFIG, b"", size=112) +
    command(RESET, capacity=0) + command(INIT, flags=2) + command(ENABLE, capacity=3) + process(0),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
