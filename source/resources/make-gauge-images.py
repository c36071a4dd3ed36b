#!/usr/bin/env python3
"""Draws the statistics window's CPU gauge into a folder, as three 150 x 150 RGBA PNG files that
the gauge paints over each other with their centres on the pivot.

Usage: make-gauge-images.py OUTPUT_DIR

stats_cpu_gauge_bk.png    the dial: a light face with a 217-degree scale from 0 at the lower left
                          over 50 at the top to 100 at the lower right, ticks every 5, figures
                          every 10, "%" and "CPU" under the pivot
stats_cpu_gauge_hand.png  the needle, black, from the pivot to the 0 mark
stats_cpu_gauge_bug.png   the peak marker, an orange triangle at the rim beside the 0 mark

The needle is the only black of the three (the dial's marks are mid grey, the marker orange), so
a test finds the needle as the darkest pixels of a painted gauge. Only the standard library is
used, and the output is the same on every run (no time stamps in the files).
"""

import math
import os
import struct
import sys
import zlib

SIZE = 150
CENTRE = SIZE / 2.0
SUBSAMPLES = 4
SCALE_DEGREES = 217.0
ZERO_DEGREES = -SCALE_DEGREES / 2.0  # clockwise from the top

FACE = (236, 236, 232)
RIM = (150, 150, 150)
MARK = (112, 112, 112)
NEEDLE = (0, 0, 0)
MARKER = (236, 96, 24)

# Figures and letters of 3 x 5 cells, each cell a 2 x 2 pixel square.
GLYPHS = {
    "0": ["###", "#.#", "#.#", "#.#", "###"],
    "1": [".#.", "##.", ".#.", ".#.", "###"],
    "2": ["###", "..#", "###", "#..", "###"],
    "3": ["###", "..#", ".##", "..#", "###"],
    "4": ["#.#", "#.#", "###", "..#", "..#"],
    "5": ["###", "#..", "###", "..#", "###"],
    "6": ["###", "#..", "###", "#.#", "###"],
    "7": ["###", "..#", ".#.", ".#.", ".#."],
    "8": ["###", "#.#", "###", "#.#", "###"],
    "9": ["###", "#.#", "###", "..#", "###"],
    "%": ["#.#", "..#", ".#.", "#..", "#.#"],
    "C": ["###", "#..", "#..", "#..", "###"],
    "P": ["###", "#.#", "###", "#..", "#.."],
    "U": ["#.#", "#.#", "#.#", "#.#", "###"],
}
CELL = 2


class Canvas:
    def __init__(self):
        self.pixels = [[(0.0, 0.0, 0.0, 0.0)] * SIZE for _ in range(SIZE)]

    def blend(self, px, py, colour, coverage):
        """Source-over with straight alpha."""
        if coverage <= 0.0 or not (0 <= px < SIZE and 0 <= py < SIZE):
            return
        r, g, b, a = self.pixels[py][px]
        out_a = coverage + a * (1.0 - coverage)
        mix = [(colour[i] * coverage + c * a * (1.0 - coverage)) / out_a
               for i, c in enumerate((r, g, b))]
        self.pixels[py][px] = (mix[0], mix[1], mix[2], out_a)

    def fill(self, inside, box, colour):
        """Covers the pixels of the box by the share of their sub-points that are inside."""
        x0, y0, x1, y1 = (int(math.floor(box[0])), int(math.floor(box[1])),
                          int(math.ceil(box[2])), int(math.ceil(box[3])))
        step = 1.0 / SUBSAMPLES
        for py in range(max(0, y0), min(SIZE, y1 + 1)):
            for px in range(max(0, x0), min(SIZE, x1 + 1)):
                hits = 0
                for sy in range(SUBSAMPLES):
                    for sx in range(SUBSAMPLES):
                        if inside(px + (sx + 0.5) * step, py + (sy + 0.5) * step):
                            hits += 1
                self.blend(px, py, colour, hits / float(SUBSAMPLES * SUBSAMPLES))

    def rows(self):
        out = []
        for row in self.pixels:
            line = bytearray()
            for r, g, b, a in row:
                line += bytes((int(round(r)), int(round(g)), int(round(b)),
                               int(round(a * 255.0))))
            out.append(bytes(line))
        return out


def direction(degrees):
    """Unit vector on screen (y down) for an angle clockwise from the top."""
    radians = math.radians(degrees)
    return math.sin(radians), -math.cos(radians)


def value_degrees(value):
    return ZERO_DEGREES + SCALE_DEGREES * value / 100.0


def disc(canvas, radius, colour, inner=0.0):
    def inside(x, y):
        d = (x - CENTRE) ** 2 + (y - CENTRE) ** 2
        return inner ** 2 <= d <= radius ** 2
    canvas.fill(inside, (CENTRE - radius, CENTRE - radius, CENTRE + radius, CENTRE + radius),
                colour)


def polygon(canvas, points, colour):
    """A convex polygon, its points in either order."""
    def side(ax, ay, bx, by, x, y):
        return (bx - ax) * (y - ay) - (by - ay) * (x - ax)

    def inside(x, y):
        signs = []
        for i, (ax, ay) in enumerate(points):
            bx, by = points[(i + 1) % len(points)]
            signs.append(side(ax, ay, bx, by, x, y))
        return all(s >= 0 for s in signs) or all(s <= 0 for s in signs)
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    canvas.fill(inside, (min(xs), min(ys), max(xs), max(ys)), colour)


def bar(canvas, degrees, r0, r1, width0, width1, colour):
    """A radial bar from radius r0 (width0 wide) to r1 (width1 wide)."""
    dx, dy = direction(degrees)
    nx, ny = -dy, dx
    points = [(CENTRE + dx * r0 + nx * width0 / 2.0, CENTRE + dy * r0 + ny * width0 / 2.0),
              (CENTRE + dx * r1 + nx * width1 / 2.0, CENTRE + dy * r1 + ny * width1 / 2.0),
              (CENTRE + dx * r1 - nx * width1 / 2.0, CENTRE + dy * r1 - ny * width1 / 2.0),
              (CENTRE + dx * r0 - nx * width0 / 2.0, CENTRE + dy * r0 - ny * width0 / 2.0)]
    polygon(canvas, points, colour)


def text(canvas, label, cx, cy, colour):
    """The label's cells centred on the point, on whole pixels."""
    width = len(label) * 4 * CELL - CELL
    left = int(round(cx - width / 2.0))
    top = int(round(cy - 5 * CELL / 2.0))
    for index, char in enumerate(label):
        for row, cells in enumerate(GLYPHS[char]):
            for column, cell in enumerate(cells):
                if cell != "#":
                    continue
                x = left + index * 4 * CELL + column * CELL
                y = top + row * CELL
                for py in range(y, y + CELL):
                    for px in range(x, x + CELL):
                        canvas.blend(px, py, colour, 1.0)


def dial():
    canvas = Canvas()
    disc(canvas, 74.0, RIM)
    disc(canvas, 71.0, FACE)
    for value in range(0, 101, 5):
        major = value % 10 == 0
        bar(canvas, value_degrees(value), 60.0 if major else 64.0, 69.0, 2.0, 2.0, MARK)
    for value in range(0, 101, 10):
        dx, dy = direction(value_degrees(value))
        text(canvas, str(value), CENTRE + dx * 46.0, CENTRE + dy * 46.0, MARK)
    text(canvas, "%", CENTRE, CENTRE + 22.0, MARK)
    text(canvas, "CPU", CENTRE, CENTRE + 40.0, MARK)
    return canvas


def hand():
    canvas = Canvas()
    bar(canvas, ZERO_DEGREES, 0.0, 58.0, 5.0, 1.5, NEEDLE)
    disc(canvas, 5.0, NEEDLE)
    return canvas


def bug():
    canvas = Canvas()
    dx, dy = direction(ZERO_DEGREES)
    nx, ny = -dy, dx
    # The tip points at the pivot, just inside the rim; the base lies on the rim.
    tip = (CENTRE + dx * 63.0, CENTRE + dy * 63.0)
    base = [(CENTRE + dx * 71.0 + nx * 4.5, CENTRE + dy * 71.0 + ny * 4.5),
            (CENTRE + dx * 71.0 - nx * 4.5, CENTRE + dy * 71.0 - ny * 4.5)]
    polygon(canvas, [tip] + base, MARKER)
    return canvas


def write_png(path, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, canvas in (("bk", dial()), ("hand", hand()), ("bug", bug())):
        write_png(os.path.join(folder, "stats_cpu_gauge_%s.png" % name), canvas.rows())


if __name__ == "__main__":
    main()
