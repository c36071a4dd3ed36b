#!/usr/bin/python3
"""The packed half spectrum of a real signal, from numpy's FFT in double precision.

Reads N little-endian float32 samples from a file, computes numpy.fft.rfft in float64 and prints
the N values of the packed layout the audio FFT uses, one per line:
Re X[0], then Re X[k], Im X[k] for k = 1 .. N/2 - 1, then Re X[N/2].

Usage: rfft_reference.py <file>
"""
import sys

import numpy as np


def main():
    x = np.fromfile(sys.argv[1], dtype="<f4").astype(np.float64)
    n = len(x)
    spectrum = np.fft.rfft(x)
    packed = [spectrum[0].real]
    for k in range(1, n // 2):
        packed += [spectrum[k].real, spectrum[k].imag]
    packed.append(spectrum[n // 2].real)
    print("\n".join(repr(float(v)) for v in packed))


if __name__ == "__main__":
    main()
