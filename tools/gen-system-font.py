#!/usr/bin/python3
"""Builds the renderer's built-in "System" font from DejaVu Sans (fonts-dejavu-core).

Every listed code's outline is flattened (each quadratic or cubic segment into a fixed number of
lines), its outer contours are triangulated together with the holes inside them by ear clipping
(mapbox-earcut), and the vertices are quantised to byte pairs inside the glyph's box. Ascent,
descent and the missing glyph are fixed values, not the font's.

    gen-system-font.py [--font PATH] --source OUT.cpp   the committed C++ table
    gen-system-font.py [--font PATH] --nbf OUT.nbf      the same glyphs as an "NBF!" font file

Runs under the distribution's interpreter, which sees python3-fonttools and python3-mapbox-earcut.
"""
import argparse
import struct
import sys

import mapbox_earcut
import numpy
from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont

DEFAULT_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
SEGMENT_LINES = 4
TABLE_SIZE = 1280
ASCENT = 3450  # 4.12 fixed: 0.842285
DESCENT = -845  # -0.206299
# The missing glyph: a rectangular frame, box and advance in 4.12 fixed.
MISSING_BOX = (332, 0, 1778, 2512)
MISSING_ADVANCE = 2112
MISSING_INNER = (32, 18, 223, 237)  # byte units: x0, y0, x1, y1

NOTICE = """Copyright (c) 2003 by Bitstream, Inc. All Rights Reserved.
Bitstream Vera is a trademark of Bitstream, Inc.
DejaVu changes are in public domain.
Permission is hereby granted, free of charge, to any person obtaining a copy
of the fonts accompanying this license ("Fonts") and associated
documentation files (the "Font Software"), to reproduce and distribute the
Font Software, including without limitation the rights to use, copy, merge,
publish, distribute, and/or sell copies of the Font Software, and to permit
persons to whom the Font Software is furnished to do so, subject to the
following conditions:

The above copyright and trademark notices and this permission notice shall
be included in all copies of one or more of the Font Software typefaces.

The Font Software may be modified, altered, or added to, and in particular
the designs of glyphs or characters in the Fonts may be modified and
additional glyphs or characters may be added to the Fonts, only if the fonts
are renamed to names not containing either the words "Bitstream" or the word
"Vera".

This License becomes null and void to the extent applicable to Fonts or Font
Software that has been modified and is distributed under the "Bitstream
Vera" names.

The Font Software may be sold as part of a larger software package but no
copy of one or more of the Font Software typefaces may be sold by itself.

THE FONT SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS
OR IMPLIED, INCLUDING BUT NOT LIMITED TO ANY WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT OF COPYRIGHT, PATENT,
TRADEMARK, OR OTHER RIGHT. IN NO EVENT SHALL BITSTREAM OR THE GNOME
FOUNDATION BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, INCLUDING
ANY GENERAL, SPECIAL, INDIRECT, INCIDENTAL, OR CONSEQUENTIAL DAMAGES,
WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF
THE USE OR INABILITY TO USE THE FONT SOFTWARE OR FROM OTHER DEALINGS IN THE
FONT SOFTWARE.

Except as contained in this notice, the names of Gnome, the Gnome
Foundation, and Bitstream Inc., shall not be used in advertising or
otherwise to promote the sale, use or other dealings in this Font Software
without prior written authorization from the Gnome Foundation or Bitstream
Inc., respectively. For further information, contact: fonts at gnome dot
org."""

RANGES = [
    (0x0020, 0x007E), (0x00A0, 0x017F), (0x0192, 0x0192), (0x01A0, 0x01A1), (0x01AF, 0x01B0),
    (0x01CE, 0x01CE), (0x01D0, 0x01D0), (0x01D2, 0x01D2), (0x01D4, 0x01D4), (0x01D6, 0x01D6),
    (0x01D8, 0x01D8), (0x01DA, 0x01DA), (0x01DC, 0x01DC), (0x01FA, 0x01FF), (0x02C6, 0x02C7),
    (0x02C9, 0x02C9), (0x02D8, 0x02DD), (0x0300, 0x0301), (0x0303, 0x0303), (0x0309, 0x0309),
    (0x0323, 0x0323), (0x0384, 0x038A), (0x038C, 0x038C), (0x038E, 0x03A1), (0x03A3, 0x03CE),
    (0x0401, 0x040C), (0x040E, 0x044F), (0x0451, 0x045C), (0x045E, 0x045F), (0x0490, 0x0493),
    (0x0496, 0x0497), (0x049A, 0x049D), (0x04A2, 0x04A3), (0x04AE, 0x04B3), (0x04B8, 0x04BB),
    (0x04D8, 0x04D9), (0x04E8, 0x04E9),
]


def codes():
    result = []
    for first, last in RANGES:
        result.extend(range(first, last + 1))
    return result


class FlatteningPen(BasePen):
    """Collects closed contours as point lists, curves cut into SEGMENT_LINES lines each."""

    def __init__(self, glyph_set):
        super().__init__(glyph_set)
        self.contours = []
        self.current = []

    def _moveTo(self, p):
        self.current = [p]

    def _lineTo(self, p):
        self.current.append(p)

    def _qCurveToOne(self, p1, p2):
        p0 = self._getCurrentPoint()
        for i in range(1, SEGMENT_LINES + 1):
            t = i / SEGMENT_LINES
            u = 1 - t
            self.current.append((u * u * p0[0] + 2 * u * t * p1[0] + t * t * p2[0],
                                 u * u * p0[1] + 2 * u * t * p1[1] + t * t * p2[1]))

    def _curveToOne(self, p1, p2, p3):
        p0 = self._getCurrentPoint()
        for i in range(1, SEGMENT_LINES + 1):
            t = i / SEGMENT_LINES
            u = 1 - t
            self.current.append(
                (u ** 3 * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t ** 3 * p3[0],
                 u ** 3 * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t ** 3 * p3[1]))

    def _closePath(self):
        points = self.current
        if len(points) > 1 and points[0] == points[-1]:
            points = points[:-1]
        if len(points) >= 3:
            self.contours.append(points)
        self.current = []

    _endPath = _closePath


def signed_area(points):
    total = 0.0
    for i, (x0, y0) in enumerate(points):
        x1, y1 = points[(i + 1) % len(points)]
        total += x0 * y1 - x1 * y0
    return total / 2


def inside(point, polygon):
    x, y = point
    result = False
    j = len(polygon) - 1
    for i, (xi, yi) in enumerate(polygon):
        xj, yj = polygon[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            result = not result
        j = i
    return result


def triangulate(contours):
    """Triangles (three points each) covering the outline: every outer contour with its holes."""
    areas = [signed_area(c) for c in contours]
    total = sum(areas)
    outers = [i for i, a in enumerate(areas) if a != 0 and (a > 0) == (total > 0)]
    holes = [i for i, a in enumerate(areas) if a != 0 and (a > 0) != (total > 0)]
    owned = {i: [] for i in outers}
    for h in holes:
        # The smallest outer contour that holds the hole's first point owns it.
        owners = [o for o in outers if inside(contours[h][0], contours[o])]
        if owners:
            owned[min(owners, key=lambda o: abs(areas[o]))].append(h)
    triangles = []
    for o in outers:
        rings = [contours[o]] + [contours[h] for h in owned[o]]
        vertices = numpy.array([p for ring in rings for p in ring], dtype=numpy.float64)
        ends = numpy.cumsum([len(ring) for ring in rings]).astype(numpy.uint32)
        indices = mapbox_earcut.triangulate_float64(vertices, ends)
        for k in range(0, len(indices), 3):
            triangles.append([tuple(vertices[indices[k + n]]) for n in range(3)])
    return triangles


def fixed(value, units_per_em):
    return int(round(value * 4096 / units_per_em))


def quantise(value, low, high):
    if high == low:
        return 0
    return max(0, min(255, int(round((value - low) / (high - low) * 255))))


def build_glyph(font, glyph_set, code):
    """(left, bottom, right, top, advance) in 4.12 fixed and the triangle bytes of one code."""
    upm = font["head"].unitsPerEm
    name = font.getBestCmap()[code]
    glyph = font["glyf"][name]
    advance = font["hmtx"][name][0]
    pen = FlatteningPen(glyph_set)
    glyph_set[name].draw(pen)
    if not pen.contours or not hasattr(glyph, "xMin"):
        return (0, 0, 0, 0, fixed(advance, upm)), b""
    box = (glyph.xMin, glyph.yMin, glyph.xMax, glyph.yMax)
    left, bottom, right, top = (fixed(v, upm) for v in box)
    data = bytearray()
    for triangle in triangulate(pen.contours):
        for x, y in triangle:
            # Quantised inside the stored (fixed-point) box, which is what the reader scales by.
            data.append(quantise(x * 4096 / upm, left, right))
            data.append(quantise(y * 4096 / upm, bottom, top))
    return (left, bottom, right, top, fixed(advance, upm)), bytes(data)


def missing_glyph():
    x0, y0, x1, y1 = MISSING_INNER
    quads = [  # the frame as four bars: bottom, top, left, right
        ((0, 0), (255, 0), (255, y0), (0, y0)),
        ((0, y1), (255, y1), (255, 255), (0, 255)),
        ((0, y0), (x0, y0), (x0, y1), (0, y1)),
        ((x1, y0), (255, y0), (255, y1), (x1, y1)),
    ]
    data = bytearray()
    for a, b, c, d in quads:
        for triangle in ((a, b, c), (a, c, d)):
            for x, y in triangle:
                data += bytes((x, y))
    return MISSING_BOX + (MISSING_ADVANCE,), bytes(data)


def load(path):
    font = TTFont(path)
    glyph_set = font.getGlyphSet()
    glyphs = {}
    for code in codes():
        if code not in font.getBestCmap():
            sys.exit("gen-system-font: U+%04X is not in %s" % (code, path))
        glyphs[code] = build_glyph(font, glyph_set, code)
    return glyphs


def write_source(path, glyphs):
    out = []
    out.append("// Generated by tools/gen-system-font.py from DejaVu Sans; do not edit.\n")
    out.append("//\n// The glyph outlines come from DejaVu Sans, under this notice:\n//\n")
    out.extend(("// " + line).rstrip() + "\n" for line in NOTICE.split("\n"))
    out.append('#include "RuxFont.h"\n\n')
    out.append("// clang-format off\n")
    out.append("namespace\n{\n")
    out.append("constexpr float F(int value)\n{\n    return static_cast<float>(value) / 4096.0f;\n}\n\n")
    offsets = {}
    blob = bytearray()
    for code in sorted(glyphs):
        offsets[code] = len(blob)
        blob += glyphs[code][1]
    missing_metrics, missing_data = missing_glyph()
    offsets["missing"] = len(blob)
    blob += missing_data
    out.append("const uint8_t kGeometry[%d] = {\n" % len(blob))
    for i in range(0, len(blob), 24):
        out.append("    " + ",".join(str(b) for b in blob[i:i + 24]) + ",\n")
    out.append("};\n\n")

    def record(metrics, offset, size):
        l, b, r, t, a = metrics
        geometry = "kGeometry + %d" % offset if size else "nullptr"
        return "{%s, %d, F(%d), F(%d), F(%d), F(%d), F(%d)}" % (geometry, size, l, b, r, t, a)

    out.append("const RuxGlyph kGlyphs[%d] = {\n" % len(glyphs))
    index = {}
    for n, code in enumerate(sorted(glyphs)):
        index[code] = n
        metrics, data = glyphs[code]
        out.append("    %s,  // U+%04X\n" % (record(metrics, offsets[code], len(data)), code))
    out.append("};\n")
    out.append("}  // namespace\n\n")
    out.append("const RuxGlyph g_ruxFontSystemMissingGlyph = %s;\n\n"
               % record(missing_metrics, offsets["missing"], len(missing_data)))
    out.append("const RuxGlyph* const g_ruxFontSystemGlyphs[%d] = {\n" % TABLE_SIZE)
    for start in range(0, TABLE_SIZE, 4):
        items = []
        for code in range(start, start + 4):
            items.append("&kGlyphs[%d]" % index[code] if code in index else "nullptr")
        out.append("    " + ", ".join(items) + ",\n")
    out.append("};\n")
    with open(path, "w") as f:
        f.write("".join(out))


def write_nbf(path, glyphs):
    """Header, page table, one page record per used page, then the glyph records."""
    header_size = 16 + 512 * 4
    pages = sorted({code >> 7 for code in glyphs})
    page_offsets = {}
    position = header_size
    for page in pages:
        page_offsets[page] = position
        position += 128 * 4
    records = bytearray()
    glyph_offsets = {}

    def add_record(metrics, data):
        nonlocal records
        offset = position + len(records)
        records += struct.pack("<5hH", *metrics, len(data) // 6) + data
        return offset

    missing_offset = add_record(*missing_glyph())
    for code in sorted(glyphs):
        glyph_offsets[code] = add_record(*glyphs[code])
    out = bytearray(b"NBF!")
    out += struct.pack("<I2hI", 1, DESCENT, ASCENT, missing_offset)
    for page in range(512):
        out += struct.pack("<I", page_offsets.get(page, 0))
    for page in pages:
        for slot in range(128):
            out += struct.pack("<I", glyph_offsets.get((page << 7) | slot, 0))
    out += records
    with open(path, "wb") as f:
        f.write(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--font", default=DEFAULT_FONT)
    parser.add_argument("--source")
    parser.add_argument("--nbf")
    args = parser.parse_args()
    if not args.source and not args.nbf:
        parser.error("give --source or --nbf")
    glyphs = load(args.font)
    if args.source:
        write_source(args.source, glyphs)
    if args.nbf:
        write_nbf(args.nbf, glyphs)


if __name__ == "__main__":
    main()
