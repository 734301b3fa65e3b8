#!/usr/bin/env python3
"""Writes the audio sipp streams in a benchmark call, ten seconds of G.711
u-law in a WAV file: a steady 1 kHz tone, or with "voice" a 700 Hz tone
voiced in syllables of changing loudness and pauses between phrases, whose
level changes from one 20 ms frame to the next as speech does.
Usage: tone.py OUT.wav [voice]"""
import math
import struct
import sys

RATE = 8000


def syllable_envelope(i):
    # Phrases of 1.7 s with a 0.4 s pause; syllables of about a sixth of a
    # second, each louder or softer than the one before.
    phrase, pause, syllable = int(1.7 * RATE), int(0.4 * RATE), RATE // 6
    if i % phrase >= phrase - pause:
        return 0.0
    loudness = 0.35 + 0.65 * ((i // syllable) * 7919 % 11) / 10
    return loudness * math.sin(math.pi * (i % syllable) / syllable)


def write_tone(path, voice=False):
    def ulaw(sample):
        sign = 0x80 if sample < 0 else 0
        magnitude = min(abs(sample), 32635) + 0x84
        exponent = max(0, magnitude.bit_length() - 8)
        return ~(sign | (exponent << 4) | ((magnitude >> (exponent + 3)) & 0x0F)) & 0xFF
    hz = 700 if voice else 1000
    data = bytes(ulaw(int(8000 * (syllable_envelope(i) if voice else 1.0) * math.sin(2 * math.pi * hz * i / RATE)))
                 for i in range(10 * RATE))
    fmt = struct.pack("<HHIIHH", 7, 1, RATE, RATE, 1, 8)
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        out.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


if __name__ == "__main__":
    write_tone(sys.argv[1], voice=len(sys.argv) > 2 and sys.argv[2] == "voice")
