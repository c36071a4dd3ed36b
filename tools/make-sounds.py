#!/usr/bin/env python3
"""Writes the program's sound files (16-bit mono PCM WAV) into the folder given as the argument.

Every sound is made here from sine tones, so the build needs no recorded material.
"""
import math
import struct
import sys
import wave

RATE = 16000

# name: list of (frequency in Hz or 0 for silence, seconds); a pair of frequencies plays both.
SOUNDS = {
    # the ring of an outgoing call: two short bursts of two mixed tones, then a pause (it loops)
    "directCall.wav": [((440, 480), 0.4), (0, 0.2), ((440, 480), 0.4), (0, 2.0)],
    # the ring of an incoming call: a rising three-note figure, twice, then a pause (it loops)
    "incomingCall.wav": [(660, 0.15), (880, 0.15), (990, 0.3), (0, 0.15),
                         (660, 0.15), (880, 0.15), (990, 0.3), (0, 1.2)],
    "newPrivateChat.wav": [(1046, 0.08), (0, 0.04), (1318, 0.12)],
    "entryTone.wav": [(523, 0.12), (784, 0.2)],
    "exitTone.wav": [(784, 0.12), (523, 0.2)],
    "conferenceEndedLogo.wav": [(784, 0.2), (659, 0.2), (523, 0.4)],
}


def samples(parts):
    for frequencies, seconds in parts:
        if not isinstance(frequencies, tuple):
            frequencies = (frequencies,) if frequencies else ()
        count = int(RATE * seconds)
        ramp = min(count // 2, int(RATE * 0.01))  # 10 ms fade in and out, no clicks
        for i in range(count):
            value = sum(math.sin(2 * math.pi * f * i / RATE) for f in frequencies)
            if frequencies:
                value /= len(frequencies)
            gain = min(1.0, i / ramp if ramp else 1.0, (count - 1 - i) / ramp if ramp else 1.0)
            yield int(value * gain * 0.5 * 32767)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-sounds.py OUTPUT_FOLDER")
    folder = sys.argv[1]
    for name, parts in SOUNDS.items():
        data = b"".join(struct.pack("<h", s) for s in samples(parts))
        with wave.open(f"{folder}/{name}", "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(RATE)
            out.writeframes(data)


if __name__ == "__main__":
    main()
