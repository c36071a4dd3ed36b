#!/usr/bin/env python3
"""Draws the configuration window's pictures into a folder as RGBA PNG files.

Usage: make-configuration-images.py OUTPUT_DIR

config_section_status.png    32 x 32: an "i" in a blue disc (the state of the connection)
config_section_network.png   32 x 32: a globe with its meridian and parallels
config_section_devices.png   32 x 32: a microphone on its stand
config_section_video.png     32 x 32: a video camera
config_section_options.png   32 x 32: three sliders
deviceSelectionNeededPattern.png  16 x 16: pale red diagonal stripes, half transparent, the
                             background of a device list that still needs a selection

Only the standard library is used, and the output is the same on every run (no time stamps in
the files), so the resources do not change between builds.
"""

import math
import os
import struct
import sys
import zlib

SUBSAMPLES = 4  # per axis: edges are smoothed by the share of covered sub-pixels

BLUE = (40, 116, 204)
DARK = (60, 64, 72)
WHITE = (255, 255, 255)
RED = (214, 48, 49)


def png(path, size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", size[0], size[1], 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def draw(size, layers):
    """layers: (inside(x, y) -> bool, colour) drawn in order, later over earlier."""
    rows = []
    step = 1.0 / SUBSAMPLES
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(SUBSAMPLES):
                for sx in range(SUBSAMPLES):
                    x = px + (sx + 0.5) * step
                    y = py + (sy + 0.5) * step
                    colour = None
                    for inside, c in layers:
                        if inside(x, y):
                            colour = c
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1.0
            n = SUBSAMPLES * SUBSAMPLES
            if a == 0:
                row += bytes((0, 0, 0, 0))
            else:
                row += bytes((int(r / a), int(g / a), int(b / a), int(round(255 * a / n))))
        rows.append(row)
    return rows


def disc(cx, cy, radius):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def ring(cx, cy, outer, inner):
    return lambda x, y: inner ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= outer ** 2


def box(left, top, right, bottom):
    return lambda x, y: left <= x <= right and top <= y <= bottom


def status():
    return [(disc(16, 16, 15), BLUE), (disc(16, 9.5, 2.2), WHITE), (box(14, 13.5, 18, 25), WHITE)]


def network():
    def meridian(x, y):
        return abs(((x - 16) / 7.0) ** 2 + ((y - 16) / 14.0) ** 2 - 1.0) <= 0.16

    def parallels(x, y):
        inside = (x - 16) ** 2 + (y - 16) ** 2 <= 13.5 ** 2
        return inside and (abs(y - 16) <= 0.9 or abs(y - 9.5) <= 0.8 or abs(y - 22.5) <= 0.8)

    return [(disc(16, 16, 15), BLUE), (ring(16, 16, 14, 12.5), WHITE), (meridian, WHITE),
            (box(15.2, 3, 16.8, 29), WHITE), (parallels, WHITE)]


def devices():
    def capsule(x, y):
        if 9 <= y <= 15:
            return 12 <= x <= 20
        return disc(16, 9, 4)(x, y) or disc(16, 15, 4)(x, y)

    def cradle(x, y):
        return ring(16, 15, 8, 6.5)(x, y) and y >= 15

    return [(capsule, DARK), (cradle, DARK), (box(15, 23, 17, 28), DARK), (box(10, 27.5, 22, 29.5), DARK)]


def video():
    def lens(x, y):
        half = 3.0 + (x - 20.0) * 0.55
        return 20.0 <= x <= 30.0 and abs(y - 16.0) <= half

    return [(box(2, 9, 21, 23), DARK), (lens, DARK), (disc(8, 13, 2), WHITE)]


def options():
    layers = []
    for row, knob in ((8, 10), (16, 21), (24, 14)):
        layers.append((box(3, row - 1, 29, row + 1), DARK))
        layers.append((disc(knob, row, 3.5), BLUE))
    return layers


def pattern():
    size = 16
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            stripe = (x + y) % 8 < 3
            row += bytes(RED + (90,)) if stripe else bytes((255, 235, 235, 60))
        rows.append(row)
    return rows


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, layers in (("status", status()), ("network", network()), ("devices", devices()),
                         ("video", video()), ("options", options())):
        png(os.path.join(out, "config_section_%s.png" % name), (32, 32), draw(32, layers))
    png(os.path.join(out, "deviceSelectionNeededPattern.png"), (16, 16), pattern())


if __name__ == "__main__":
    main()
