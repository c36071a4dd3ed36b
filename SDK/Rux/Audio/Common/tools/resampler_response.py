#!/usr/bin/python3
"""Predicts the sample-rate converter's response from its design rules alone.

Builds the quality-15 prototype (a Blackman-Harris windowed sinc, 16 zero crossings of 512
entries, made in single precision as the converter's tables are), derives the filter step and
gain for a rate pair from the design formulas, and from them the weight of every input frame
around an output instant. For a complex sine at F Hz the output of a converter with P phases per
input frame holds components at F + l * input rate; their amplitudes are the DFT over the phases
of the per-phase responses. The converter's own code is not used.

The coefficients are those of the design's fixed-point rules (prototype entries interpolated in
1/256 steps, scaled by the Q15 gain and halved to Q14); for comparison the level of the exact
scaled prototype is printed too. At 12 kHz the rounding to Q14 limits the stop band (about -78 dB
for 48000 -> 16000, where the exact prototype reaches -89 dB).

Usage: resampler_response.py <input rate> <output rate> <input Hz> <output Hz>...
prints, for each output frequency, "<output Hz> <level in dB> <level of the exact prototype>",
levels relative to the input sine.
"""
import math
import sys

import numpy as np

QUALITY = 15
ZERO_CROSSINGS = QUALITY + 1
CUTOFF = 13920  # Q14
ENTRIES = 512 * ZERO_CROSSINGS


def prototype():
    f = np.float32
    table = np.zeros(ENTRIES, dtype=np.float64)
    x = f(0.0)
    for k in range(ENTRIES):
        sinc = f(1.0) if k == 0 else f(np.sin(x) / x)
        theta = f(f(f(k) * f(3.1415927)) / f(ENTRIES)) + f(3.1415927)
        u1 = f(theta + f(1.5707964))
        u2 = f(u1 + theta)
        u3 = f(theta + u2)
        w = f(f(f(np.sin(u1) * f(-0.48829)) + f(0.35875)) + f(np.sin(u2) * f(0.14128)))
        w = f(w + f(np.sin(u3) * f(-0.01168)))
        table[k] = math.trunc(float(f(f(w * sinc) * f(32767.0)) + f(0.5)))
        x = f(x + f(0.0061359233))
    return table


def design(i, o):
    k = CUTOFF
    if i > o:
        taps = (((2 * ZERO_CROSSINGS * i + o // 2) // o) * 16384 + k // 2) // k
        e = 2 * (o * 65536 // i) + (2 * (o * 65536 % i) + i // 2) // i
        d = (o * 32768 + i // 2) // i
    else:
        taps = (ZERO_CROSSINGS * 32768 + k // 2) // k
        e, d = 131072, 32767
    return taps, (e * k + 8192) >> 14, (d * k + 8192) >> 14


FRAME = 1 << 49


def table_position(filter_step, fraction):
    """Prototype position (1/256 entries) of a distance of fraction (of 2^49) frames."""
    x = ((fraction + (1 << 31)) >> 32) >> 1
    return (((filter_step >> 1) * x + 16384) >> 15) & 0xFFFFFFFF


def int16(v):
    return (int(v) + 32768) % 65536 - 32768


def rounded_value(table, gain, p):
    """A coefficient as the design rounds it: interpolated entry, Q15 gain, then Q14."""
    j, w = p >> 8, p & 255
    difference = int16(table[j + 1] - table[j])
    v = int16(table[j] + ((w * difference + 128) >> 8))
    q15 = int16((gain * v + 16384) >> 15)
    return (q15 + 1) >> 1


def weights(table, taps, filter_step, gain, fraction, rounded):
    """(output instant minus frame time, in input frames; weight) of every tap at this fraction
    (of 2^49). Rounded: the design's fixed-point coefficients; else the exact scaled prototype."""
    half = taps // 2
    last = len(table) - 1
    result = []
    # Frames at and before the output instant, then the frames after it.
    for side, start, count in ((1, fraction, half + 1), (-1, FRAME - fraction, taps - half - 1)):
        p = table_position(filter_step, start)
        for j in range(count):
            if (p >> 8) >= last:
                break
            distance = (start + j * FRAME) / FRAME
            if rounded:
                weight = rounded_value(table, gain, p) / 16384.0
            else:
                exact = np.interp(distance * filter_step / 256.0, np.arange(len(table)), table)
                weight = gain * exact / 2.0**30
            result.append((side * distance, weight))
            p += filter_step
    return result


def components(table, i, o, frequency, rounded):
    taps, filter_step, gain = design(i, o)
    step = step_of(i, o)
    phases = o // math.gcd(i, o)
    theta = 2 * math.pi * frequency / i
    # Response of each phase: sum over frames n of w(tau - n) e^{-j theta (tau - n)}.
    g = np.zeros(phases, dtype=complex)
    for k in range(phases):
        fraction = (k * step) % FRAME
        for distance, weight in weights(table, taps, filter_step, gain, fraction, rounded):
            g[k] += weight * np.exp(-1j * theta * distance)
    # Component l sits at frequency + l * i; for one phase (down-sampling) only l = 0 exists.
    a = np.fft.fft(g) / phases
    return {l: abs(a[l % phases]) for l in range(-phases, phases)}


def step_of(i, o):
    """Input frames per output frame in 15.49 fixed point."""
    whole = i << 32
    return ((whole // o) << 17) + (((whole % o) << 17) + o // 2) // o


def level(table, i, o, frequency, target, rounded):
    """Amplitude in dB, relative to a real input sine at frequency, of its output at target."""
    best = None
    for sign in (1, -1):
        for l, amplitude in components(table, i, o, sign * frequency, rounded).items():
            f = sign * frequency + l * i
            # Down-sampling folds every component into the output band.
            folded = f % o if i > o else f
            if abs(folded - target) < 1e-6 or abs(folded - (o - target)) < 1e-6 and i > o:
                best = amplitude if best is None else max(best, amplitude)
    return 20 * math.log10(max(best, 1e-12)) if best is not None else float("nan")


def main():
    i, o, frequency = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    table = prototype()
    for target in sys.argv[4:]:
        rounded = level(table, i, o, frequency, float(target), True)
        exact = level(table, i, o, frequency, float(target), False)
        print(f"{target} {rounded:.4f} {exact:.4f}")


if __name__ == "__main__":
    main()
