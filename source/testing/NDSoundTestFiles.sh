#!/bin/sh
# Makes the sound tests' files with sox: a 0.2 s 16-bit mono WAV, an empty file, and the WAV cut
# short. Argument: output folder.
set -eu
out=$1
rm -rf "$out"
mkdir -p "$out"
cd "$out"
sox -n -r 8000 -b 16 -c 1 tone.wav synth 0.2 sine 440
: > empty.wav
head -c 1000 tone.wav > truncated.wav
