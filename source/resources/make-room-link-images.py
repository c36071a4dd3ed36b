#!/usr/bin/env python3
"""Draws the pictures of the room-link window and its PIN prompt into a folder, as RGBA PNG files.

Usage: make-room-link-images.py OUTPUT_DIR

GuestLogin/nabro_logo_vertical.png            164 x 60  the logo: a camera over a wordmark bar
GuestLogin/login_btn_short.png                133 x 34  green button; _tap darker; _disabled grey
GuestLogin/login_guest_input.png              274 x 37  white field, grey frame
GuestLogin/login_guest_input_active.png       274 x 37  white field, blue frame
FavoritesWindow-4-2014/PopoverMute/tb_camera_on_*.png, tb_camera_useroff_*.png   30 x 30
FavoritesWindow-4-2014/PopoverMute/tb_mic_on_*.png, tb_mic_user_mute_*.png       30 x 30
FavoritesWindow-4-2014/PopoverMute/tb_volume_on_*.png, tb_volume_mute_*.png      34 x 30
    each in a _reg (normal) and a _press (pressed, darker) look; the "off" pictures are red
    with a white slash, the "on" pictures green.

Only the standard library is used, and the output is the same on every run (no time stamps in the
files), so the resources do not change between builds.
"""

import os
import struct
import sys
import zlib

SUBSAMPLES = 4  # per axis: edges are smoothed by the share of covered sub-pixels

GREEN = (38, 160, 72)
RED = (204, 52, 46)
GREY = (150, 150, 150)
BLUE = (40, 116, 204)
WHITE = (255, 255, 255)
FRAME_GREY = (190, 190, 190)


def darker(colour):
    return tuple(int(c * 0.75) for c in colour)


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [[(0, 0, 0, 0) for _ in range(width)] for _ in range(height)]

    def paint(self, inside, colour):
        """Lays the colour over every pixel by the share of its sub-pixels inside the shape."""
        for y in range(self.height):
            for x in range(self.width):
                hits = 0
                for sy in range(SUBSAMPLES):
                    for sx in range(SUBSAMPLES):
                        if inside(x + (sx + 0.5) / SUBSAMPLES, y + (sy + 0.5) / SUBSAMPLES):
                            hits += 1
                if hits:
                    self.blend(x, y, colour, hits / (SUBSAMPLES * SUBSAMPLES))

    def blend(self, x, y, colour, alpha):
        r, g, b, a = self.pixels[y][x]
        a0 = a / 255.0
        out = alpha + a0 * (1 - alpha)
        if out <= 0:
            return
        mix = [(c * alpha + d * a0 * (1 - alpha)) / out for c, d in zip(colour, (r, g, b))]
        self.pixels[y][x] = tuple(int(round(v)) for v in mix) + (int(round(out * 255)),)

    def png(self):
        raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in self.pixels)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def rounded(x0, y0, x1, y1, radius):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
    return inside


def disc(cx, cy, radius):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def segment(ax, ay, bx, by, half_width):
    length2 = (bx - ax) ** 2 + (by - ay) ** 2

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / length2))
        px, py = ax + t * (bx - ax), ay + t * (by - ay)
        return (x - px) ** 2 + (y - py) ** 2 <= half_width ** 2
    return inside


def polygon(points):
    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


def button(width, height, colour):
    canvas = Canvas(width, height)
    canvas.paint(rounded(0, 0, width, height, 5), colour)
    return canvas


def field(frame):
    canvas = Canvas(274, 37)
    canvas.paint(rounded(0, 0, 274, 37, 5), frame)
    canvas.paint(rounded(1.5, 1.5, 272.5, 35.5, 4), WHITE)
    return canvas


def logo():
    canvas = Canvas(164, 60)
    # A camera: body and lens, then the wordmark bar beneath.
    canvas.paint(rounded(62, 4, 94, 30, 4), GREEN)
    canvas.paint(polygon([(94, 13), (104, 7), (104, 27), (94, 21)]), GREEN)
    canvas.paint(disc(78, 17, 7), WHITE)
    canvas.paint(disc(78, 17, 4), GREEN)
    canvas.paint(rounded(22, 40, 142, 52, 6), BLUE)
    for x in (40, 64, 88, 112):
        canvas.paint(rounded(x, 43, x + 12, 49, 2), WHITE)
    return canvas


def icon(width, kind, off, pressed):
    canvas = Canvas(width, 30)
    colour = RED if off else GREEN
    if pressed:
        colour = darker(colour)
    canvas.paint(rounded(0, 0, width, 30, 6), colour)
    if kind == "camera":
        canvas.paint(rounded(6, 10, 19, 21, 2), WHITE)
        canvas.paint(polygon([(19, 14), (25, 10), (25, 21), (19, 17)]), WHITE)
    elif kind == "mic":
        canvas.paint(rounded(12, 5, 18, 18, 3), WHITE)
        canvas.paint(segment(9, 15, 15, 21, 1.2), WHITE)
        canvas.paint(segment(21, 15, 15, 21, 1.2), WHITE)
        canvas.paint(segment(15, 21, 15, 25, 1.2), WHITE)
    else:
        canvas.paint(polygon([(7, 12), (12, 12), (18, 6), (18, 24), (12, 18), (7, 18)]), WHITE)
        if not off:
            canvas.paint(segment(22, 10, 25, 15, 1.2), WHITE)
            canvas.paint(segment(25, 15, 22, 20, 1.2), WHITE)
    if off:
        canvas.paint(segment(6, 25, width - 6, 5, 1.6), WHITE)
    return canvas


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-room-link-images.py OUTPUT_DIR")
    out = sys.argv[1]
    pictures = {
        "GuestLogin/nabro_logo_vertical.png": logo(),
        "GuestLogin/login_btn_short.png": button(133, 34, GREEN),
        "GuestLogin/login_btn_short_tap.png": button(133, 34, darker(GREEN)),
        "GuestLogin/login_btn_short_disabled.png": button(133, 34, GREY),
        "GuestLogin/login_guest_input.png": field(FRAME_GREY),
        "GuestLogin/login_guest_input_active.png": field(BLUE),
    }
    mute = "FavoritesWindow-4-2014/PopoverMute/"
    names = {("camera", False): "tb_camera_on", ("camera", True): "tb_camera_useroff",
             ("mic", False): "tb_mic_on", ("mic", True): "tb_mic_user_mute",
             ("volume", False): "tb_volume_on", ("volume", True): "tb_volume_mute"}
    for (kind, off), name in names.items():
        width = 34 if kind == "volume" else 30
        for look, pressed in (("reg", False), ("press", True)):
            pictures["%s%s_%s.png" % (mute, name, look)] = icon(width, kind, off, pressed)
    for name, canvas in pictures.items():
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(canvas.png())


if __name__ == "__main__":
    main()
