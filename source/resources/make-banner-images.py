#!/usr/bin/env python3
"""Draws the sign-in banner dialog's two backgrounds into a folder, as RGB PNG files.

Usage: make-banner-images.py OUTPUT_DIR

welcome_banner_table.png  537 x 200: the table of recent sign-in attempts, a light panel with
                          a rule under the title (y 30) and under the headers (y 58), a thin
                          rule between the five row bands (60 + 28 x row, 26 high) and faint
                          column rules at x 172 and x 358
login_banner_bg.png       537 x 371: the panel behind the banner text, with a 1-pixel border

Only the standard library is used, and the output is the same on every run.
"""

import os
import struct
import sys
import zlib

PANEL = (246, 247, 249)
BORDER = (200, 204, 210)
RULE = (214, 218, 224)
HEADER = (234, 237, 241)


def png(width, height, pixel):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def framed(width, height, inside):
    def pixel(x, y):
        if x in (0, width - 1) or y in (0, height - 1):
            return BORDER
        return inside(x, y)
    return pixel


def table(x, y):
    if y in (30, 58):
        return BORDER
    if 32 <= y < 58:
        return HEADER
    if y > 60 and (y - 60) % 28 in (26, 27):
        return RULE
    if y > 30 and x in (172, 358):
        return RULE
    return PANEL


def main(arguments):
    if len(arguments) != 2:
        sys.stderr.write(__doc__)
        return 2
    folder = arguments[1]
    os.makedirs(folder, exist_ok=True)
    pictures = [
        ("welcome_banner_table.png", 537, 200, table),
        ("login_banner_bg.png", 537, 371, lambda x, y: PANEL),
    ]
    for name, width, height, inside in pictures:
        with open(os.path.join(folder, name), "wb") as picture:
            picture.write(png(width, height, framed(width, height, inside)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
