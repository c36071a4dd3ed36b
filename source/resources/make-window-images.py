#!/usr/bin/env python3
"""Draws the pictures of the small pop-up windows into a folder, as RGBA PNG files.

Usage: make-window-images.py OUTPUT_DIR

NDWindow/popup_nabro.png        282 x 93: the pop-ups' logo, a green disc with a white camera
                                beside three blue bars on a white ground
NDWindow/green_button.png       175 x 49: a green button with rounded corners
NDWindow/green_button_tap.png   175 x 49: the same, darker, while pressed
NDWindow/box_unchecked.png      20 x 20: an empty check box
NDWindow/box_checked.png        20 x 20: the check box with a green tick
status_icon_info.png            32 x 32: a blue disc with a white "i"
status_icon_warning.png         32 x 32: an orange triangle with a black "!"

Only the standard library is used, and the output is the same on every run (no time stamps in
the files), so the resources do not change between builds. Edges are smoothed by the share of
covered sub-pixels.
"""

import math
import os
import struct
import sys
import zlib

SUBSAMPLES = 4

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)
GREEN = (38, 160, 72)
DARK_GREEN = (26, 112, 50)
BLUE = (40, 116, 204)
ORANGE = (240, 150, 20)
GREY = (120, 120, 120)


def rounded_rect(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def disc(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def near_segment(x, y, ax, ay, bx, by, half_width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy) <= half_width


def in_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    s1, s2, s3 = side(a, b), side(b, c), side(c, a)
    return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)


def logo(x, y):
    if disc(x, y, 46.5, 46.5, 36):
        camera = 28 <= x <= 54 and 34 <= y <= 58 or (54 <= x <= 66 and
                                                     abs(y - 46) <= 5 + (x - 54) * 0.5)
        return WHITE if camera else GREEN
    for top in (22, 42, 62):
        if rounded_rect(x, y, 98, top, 262, top + 10, 5):
            return BLUE
    return WHITE


def button(colour):
    return lambda x, y: colour if rounded_rect(x, y, 0.5, 0.5, 174.5, 48.5, 8) else None


def box(checked):
    def fill(x, y):
        if not rounded_rect(x, y, 1, 1, 19, 19, 3):
            return None
        if checked and (near_segment(x, y, 5, 10, 9, 14.5, 1.6) or
                        near_segment(x, y, 9, 14.5, 15.5, 5.5, 1.6)):
            return GREEN
        return WHITE if rounded_rect(x, y, 2.5, 2.5, 17.5, 17.5, 2) else GREY

    return fill


def info(x, y):
    if not disc(x, y, 16, 16, 15):
        return None
    letter = disc(x, y, 16, 9, 2.2) or rounded_rect(x, y, 14, 13, 18, 25, 1)
    return WHITE if letter else BLUE


def warning(x, y):
    if not in_triangle(x, y, (16, 1.5), (31, 29.5), (1, 29.5)):
        return None
    mark = rounded_rect(x, y, 14.5, 10, 17.5, 21, 1.2) or disc(x, y, 16, 25, 1.8)
    return BLACK if mark else ORANGE


def draw(width, height, fill):
    """fill(x, y) gives the colour at a point, None outside the picture's shape."""
    rows = []
    step = 1.0 / SUBSAMPLES
    for py in range(height):
        row = bytearray()
        for px in range(width):
            total = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(SUBSAMPLES):
                for sx in range(SUBSAMPLES):
                    colour = fill(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    if colour is None:
                        continue
                    covered += 1
                    for i in range(3):
                        total[i] += colour[i]
            if covered == 0:
                row += bytes((0, 0, 0, 0))
                continue
            alpha = round(255 * covered / SUBSAMPLES ** 2)
            row += bytes(round(t / covered) for t in total) + bytes((alpha,))
        rows.append(bytes(row))
    return rows


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


PICTURES = (
    ("NDWindow/popup_nabro.png", 282, 93, logo),
    ("NDWindow/green_button.png", 175, 49, button(GREEN)),
    ("NDWindow/green_button_tap.png", 175, 49, button(DARK_GREEN)),
    ("NDWindow/box_unchecked.png", 20, 20, box(False)),
    ("NDWindow/box_checked.png", 20, 20, box(True)),
    ("status_icon_info.png", 32, 32, info),
    ("status_icon_warning.png", 32, 32, warning),
)


def main(arguments):
    if len(arguments) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = arguments[1]
    for name, width, height, fill in PICTURES:
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as picture:
            picture.write(png(width, height, draw(width, height, fill)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
