#!/usr/bin/python3
"""Makes the sound images of the client core's sound tests.

The tones come from sox and ffmpeg; the images with chunks in an unusual order, odd chunk sizes,
short clips and broken headers are cut and rearranged from them here. Each image is listed in
manifest.txt as "name data-offset data-size" for the images whose clip a reader must find (taken
from the chunks this script wrote), or "name - -" for the ones it must refuse.

Usage: AppLogicSoundImages.py <output folder> <sox> <ffmpeg>
"""
import os
import shutil
import struct
import subprocess
import sys


def chunks(image):
    """The (tag, body) list of a RIFF/WAVE image as sox or ffmpeg wrote it."""
    assert image[:4] == b"RIFF" and image[8:12] == b"WAVE"
    out, offset = [], 12
    while offset + 8 <= len(image):
        tag, size = image[offset:offset + 4], struct.unpack("<I", image[offset + 4:offset + 8])[0]
        out.append((tag, image[offset + 8:offset + 8 + size]))
        offset += 8 + size + (size & 1)
    return out


def build(parts):
    """An image of the given chunks; returns it with the offset of each chunk's body."""
    body, offsets = b"WAVE", []
    for tag, data in parts:
        offsets.append(8 + len(body) + 8)
        body += tag + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")
    return b"RIFF" + struct.pack("<I", len(body)) + body, offsets


def main():
    out, sox, ffmpeg = sys.argv[1], sys.argv[2], sys.argv[3]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    run = lambda *args: subprocess.run(args, check=True, cwd=out, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
    for freq, seconds, name in ((440, "0.5", "tone440_05"), (440, "2", "tone440_2"),
                                (1000, "0.5", "tone1k_05")):
        run(sox, "-n", "-r", "16000", "-b", "16", "-c", "1", name + ".wav", "synth", seconds,
            "sine", str(freq), "vol", "0.5")
    # ffmpeg writes its LIST chunk between "fmt " and "data".
    run(ffmpeg, "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=1000:duration=2",
        "-af", "volume=0.5", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", "tone1k_2.wav")
    run(sox, "-n", "-r", "16000", "-b", "16", "-c", "2", "stereo.wav", "synth", "0.5", "sine",
        "1000")
    run(sox, "-n", "-r", "16000", "-b", "8", "-c", "1", "eightbit.wav", "synth", "0.5", "sine",
        "1000")

    manifest = []

    def listed(name):
        image = open(os.path.join(out, name), "rb").read()
        parts = chunks(image)
        offset = 12
        for tag, data in parts:
            if tag == b"data":
                manifest.append((name, offset + 8, len(data)))
                return parts
            offset += 8 + len(data) + (len(data) & 1)
        raise SystemExit(name + ": no data chunk")

    def write(name, image, data_offset=None, data_size=None):
        open(os.path.join(out, name), "wb").write(image)
        manifest.append((name, data_offset, data_size))

    for name in ("tone440_05.wav", "tone440_2.wav", "tone1k_05.wav", "tone1k_2.wav",
                 "stereo.wav", "eightbit.wav"):
        listed(name)
    parts = dict(chunks(open(os.path.join(out, "tone440_05.wav"), "rb").read()))
    fmt, data = parts[b"fmt "], parts[b"data"]
    info = b"INFOISFT" + struct.pack("<I", 5) + b"test\0\0"
    image, at = build([(b"LIST", info), (b"fmt ", fmt), (b"data", data)])
    write("list_before_fmt.wav", image, at[2], len(data))
    image, at = build([(b"data", data), (b"fmt ", fmt)])
    write("data_before_fmt.wav", image, at[0], len(data))
    # An odd-sized chunk and an odd-sized clip, each followed by its pad byte.
    image, at = build([(b"fmt ", fmt), (b"junk", b"abc"), (b"data", data[:1279])])
    write("odd_sizes.wav", image, at[2], 1279)
    image, at = build([(b"fmt ", fmt), (b"data", data[:1280])])
    write("clip1280.wav", image, at[1], 1280)
    image, at = build([(b"fmt ", fmt), (b"data", data[:1279])])
    write("clip1279.wav", image, at[1], 1279)
    image, at = build([(b"fmt ", fmt), (b"data", data[:2000])])
    write("clip2000.wav", image, at[1], 2000)
    # Cut short: its RIFF size says where the image ends, its data chunk goes on past it.
    whole, at = build([(b"fmt ", fmt), (b"data", data)])
    cut = bytearray(whole[:at[1] + 1000])
    cut[4:8] = struct.pack("<I", len(cut) - 8)
    write("cut_short.wav", bytes(cut))
    write("no_riff.wav", b"RIFX" + whole[4:])
    write("no_wave.wav", whole[:8] + b"WAVX" + whole[12:])
    image, _ = build([(b"fmt ", fmt[:12]), (b"data", data)])
    write("fmt12.wav", image)
    image, _ = build([(b"fmt ", fmt), (b"LIST", info)])
    write("no_data.wav", image)
    with open(os.path.join(out, "manifest.txt"), "w") as m:
        for name, offset, size in manifest:
            m.write("%s %s %s\n" % (name, "-" if offset is None else offset,
                                    "-" if size is None else size))


main()
