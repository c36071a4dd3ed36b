#!/usr/bin/env python3
"""Draws the tray icon's pictures into a folder, as 32 x 32 RGBA PNG files.

Usage: make-tray-images.py OUTPUT_DIR

trayIcon_disabled.png    grey disc: offline
trayIcon_enabled.png     green disc: signed in
trayIcon_registered.png  blue disc: signed in through an external log-in
trayIcon_logging_in_N.png, N = 0..5: the grey disc with its N-th sixth green, counted clockwise
                         from the top, so that the frames in turn show a turning wheel

Each disc carries a white camera. Only the standard library is used, and the output is the same
on every run (no time stamps in the files), so the resources do not change between builds.
"""

import math
import os
import struct
import sys
import zlib

SIZE = 32
SUBSAMPLES = 4  # per axis: edges are smoothed by the share of covered sub-pixels
CENTRE = SIZE / 2.0
RADIUS = 15.0
RIM = 1.25

GREY = (138, 138, 138)
GREEN = (38, 160, 72)
BLUE = (40, 116, 204)
WHITE = (255, 255, 255)


def darker(colour):
    return tuple(int(c * 0.7) for c in colour)


def in_disc(x, y):
    return (x - CENTRE) ** 2 + (y - CENTRE) ** 2 <= RADIUS ** 2


def in_inner_disc(x, y):
    return (x - CENTRE) ** 2 + (y - CENTRE) ** 2 <= (RADIUS - RIM) ** 2


def in_camera(x, y):
    # A body with rounded corners and a lens widening to the right.
    body = 7.0 <= x <= 19.0 and 11.0 <= y <= 21.0
    corner = 1.5
    for cx, cy in ((7.0 + corner, 11.0 + corner), (19.0 - corner, 11.0 + corner),
                   (7.0 + corner, 21.0 - corner), (19.0 - corner, 21.0 - corner)):
        beyond_x = x < cx if cx < CENTRE else x > cx
        beyond_y = y < cy if cy < CENTRE else y > cy
        if beyond_x and beyond_y and (x - cx) ** 2 + (y - cy) ** 2 > corner ** 2:
            body = False
    half = 2.0 + (x - 19.0) * 0.6
    lens = 19.0 <= x <= 25.0 and abs(y - 16.0) <= half
    return body or lens


def turned_share(x, y):
    """Angle of the point clockwise from the top, as a share of a full turn (0 <= share < 1)."""
    angle = math.atan2(x - CENTRE, CENTRE - y)
    return (angle / (2.0 * math.pi)) % 1.0


def draw(fill_for):
    """fill_for(x, y) gives the disc's colour at a point; returns the RGBA rows."""
    rows = []
    step = 1.0 / SUBSAMPLES
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            total = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(SUBSAMPLES):
                for sx in range(SUBSAMPLES):
                    x = px + (sx + 0.5) * step
                    y = py + (sy + 0.5) * step
                    if not in_disc(x, y):
                        continue
                    covered += 1
                    if in_camera(x, y):
                        colour = WHITE
                    elif in_inner_disc(x, y):
                        colour = fill_for(x, y)
                    else:
                        colour = darker(fill_for(x, y))
                    for i in range(3):
                        total[i] += colour[i]
            if covered == 0:
                row += bytes((0, 0, 0, 0))
                continue
            alpha = round(255 * covered / SUBSAMPLES ** 2)
            row += bytes(round(t / covered) for t in total) + bytes((alpha,))
        rows.append(bytes(row))
    return rows


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def pictures():
    yield "trayIcon_disabled.png", lambda x, y: GREY
    yield "trayIcon_enabled.png", lambda x, y: GREEN
    yield "trayIcon_registered.png", lambda x, y: BLUE
    for frame in range(6):
        yield ("trayIcon_logging_in_%d.png" % frame,
               lambda x, y, frame=frame: GREEN if int(turned_share(x, y) * 6) == frame else GREY)


def main(arguments):
    if len(arguments) != 2:
        sys.stderr.write(__doc__)
        return 2
    out = arguments[1]
    os.makedirs(out, exist_ok=True)
    for name, fill in pictures():
        with open(os.path.join(out, name), "wb") as picture:
            picture.write(png(draw(fill)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
