#!/usr/bin/python3
"""Predicts the noise suppressor's floor on a stationary noise from its attenuation rule alone.

The noise estimate of a stationary noise settles near the noise's mean block power per bin, so
the total noise power T of a block is the mean, over the noise's blocks, of the power summed over
bins 2 .. K - 1 of the sine-windowed 20 ms block with 50 % overlap (N-point FFT scaled by 1/N,
N the smallest power of two >= 2L). From T: u = 10 log10(T + 40); v = 43 when u >= 40, u when
25 <= u < 40, 23 below; the rule A = 0.9 A + 0.1 (target - v) settles at A = target - v, and the
floor gain is 10^(A / 20). The suppressor's own code is not used.

Usage: ns_floor.py <raw int16 noise file> <rate> <target dB>...
prints one line per target: "<target> <A in dB>".
"""
import sys

import numpy as np


def main():
    x = np.fromfile(sys.argv[1], dtype="<i2").astype(np.float64)
    rate = int(sys.argv[2])
    block = rate // 100
    n = 1
    while n < 2 * block:
        n *= 2
    window = np.sin((np.arange(2 * block) + 0.5) * np.pi / (2 * block))
    totals = []
    for start in range(0, len(x) - 2 * block + 1, block):
        spectrum = np.fft.rfft(x[start:start + 2 * block] * window, n) / n
        totals.append(np.sum(np.abs(spectrum[2:n // 2]) ** 2))
    t = float(np.mean(totals))
    u = 10 * np.log10(t + 40)
    v = 43.0 if u >= 40 else (u if u >= 25 else 23.0)
    for target in sys.argv[3:]:
        print(target, float(target) - v)


if __name__ == "__main__":
    main()
