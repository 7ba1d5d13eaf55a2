#!/usr/bin/env python3
"""Draws the program's icon: the mark (two ink bars and the raised accent bar, drawn as an
outline) on a light rounded backdrop, so the ink bars stay visible on a dark panel too.

Writes icon.svg (the scalable form) and the PNGs the icon theme and the window use: icon-16.png,
icon-48.png, icon.png (128) and icon-256.png. With --check it writes nothing and fails when a
stored icon differs from what it would draw.

The PNGs are rasterised here from the same shapes as the SVG, each pixel taking the share of it
that each shape covers (exact for the bars, sampled where a rounded corner crosses it), so they
need no SVG renderer and come out the same on every machine. Below 64 pixels the mark's edges
are moved onto whole pixels, so the small icons stay crisp.
"""

import argparse
import math
import struct
import sys
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent

UNITS = 96  # the mark's own coordinate square
INK = (0x1B, 0x22, 0x2C)
ACCENT = (0x2D, 0x7D, 0xD2)
BACKDROP = (0xF4, 0xF6, 0xF8)  # the page's panel colour
EDGE = (0xDD, 0xE2, 0xE8)  # the page's border colour
# The mark sits 2 units higher than in the page, so that it is centred on the backdrop.
LIFT = 2
BARS = [(12, 34 - LIFT, 18, 44), (66, 34 - LIFT, 18, 44)]
RAISED = (42, 25 - LIFT, 12, 38)
RAISED_STROKE = 6
BACKDROP_BOX = (3, 3, 90, 90)
BACKDROP_RADIUS = 20
EDGE_WIDTH = 2
SIZES = {"icon-16.png": 16, "icon-48.png": 48, "icon.png": 128, "icon-256.png": 256}


def svg():
    bx, by, bw, bh = BACKDROP_BOX
    inset = EDGE_WIDTH / 2
    x, y, w, h = RAISED
    lines = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{UNITS}" height="{UNITS}"'
        f' viewBox="0 0 {UNITS} {UNITS}">',
        f'  <rect x="{bx + inset:g}" y="{by + inset:g}" width="{bw - EDGE_WIDTH:g}"'
        f' height="{bh - EDGE_WIDTH:g}" rx="{BACKDROP_RADIUS - inset:g}"'
        f' fill="{hex_colour(BACKDROP)}" stroke="{hex_colour(EDGE)}" stroke-width="{EDGE_WIDTH}"/>',
        *(f'  <rect x="{bar_x}" y="{bar_y}" width="{bar_w}" height="{bar_h}"'
          f' fill="{hex_colour(INK)}"/>' for bar_x, bar_y, bar_w, bar_h in BARS),
        f'  <rect x="{x}" y="{y}" width="{w}" height="{h}" fill="none"'
        f' stroke="{hex_colour(ACCENT)}" stroke-width="{RAISED_STROKE}"/>',
        "</svg>",
    ]
    return "\n".join(lines) + "\n"


def hex_colour(rgb):
    return "#" + "".join(f"{v:02X}" for v in rgb)


def rect_coverage(px, py, scale, box):
    """The share of pixel (px, py) that the axis-aligned box (in units) covers."""
    x, y, w, h = (v * scale for v in box)
    cx = max(0.0, min(px + 1, x + w) - max(px, x))
    cy = max(0.0, min(py + 1, y + h) - max(py, y))
    return cx * cy


def rounded_coverage(px, py, scale, box, radius, samples=16):
    """The share of the pixel inside the rounded box: exact away from the corners and where a
    pixel lies wholly inside or outside a corner's arc, sampled where the arc crosses it."""
    x, y, w, h = (v * scale for v in box)
    r = radius * scale
    near_corner = any(
        (px < cx + r and px + 1 > cx - r) and (py < cy + r and py + 1 > cy - r)
        for cx in (x + r, x + w - r) for cy in (y + r, y + h - r))
    if not near_corner:
        return rect_coverage(px, py, 1.0, (x, y, w, h))

    # How far a point lies outside the box shrunk by the radius: inside the shape up to r.
    def reach(sx, sy):
        dx = max(x + r - sx, 0.0, sx - (x + w - r))
        dy = max(y + r - sy, 0.0, sy - (y + h - r))
        return (dx * dx + dy * dy) ** 0.5

    farthest = max(reach(px + i, py + j) for i in (0, 1) for j in (0, 1))
    nearest_x = max(x + r - (px + 1), 0.0, px - (x + w - r))
    nearest_y = max(y + r - (py + 1), 0.0, py - (y + h - r))
    if farthest <= r:
        return 1.0
    if (nearest_x * nearest_x + nearest_y * nearest_y) ** 0.5 >= r:
        return 0.0
    inside = sum(reach(px + (i + 0.5) / samples, py + (j + 0.5) / samples) <= r
                 for i in range(samples) for j in range(samples))
    return inside / (samples * samples)


def over(pixel, colour, coverage):
    """Paints `colour` with `coverage` over a straight-alpha RGBA pixel (floats 0..1)."""
    r, g, b, a = pixel
    c = coverage
    out_a = c + a * (1 - c)
    if out_a == 0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = [(c * v / 255 + a * (1 - c) * p) / out_a for v, p in zip(colour, (r, g, b))]
    return (*mix, out_a)


def snap(box, scale):
    """The box in pixels with its edges on whole pixels."""
    x, y, w, h = box
    left, top = math.floor(x * scale + 0.5), math.floor(y * scale + 0.5)
    right, bottom = math.floor((x + w) * scale + 0.5), math.floor((y + h) * scale + 0.5)
    return (left, top, right - left, bottom - top)


def mark_boxes(size):
    """The bars and the raised bar's outer and inner edges, in pixels. Below 64 pixels the edges
    sit on whole pixels and the outline keeps at least one pixel, so small icons stay crisp."""
    scale = size / UNITS
    x, y, w, h = RAISED
    half = RAISED_STROKE / 2
    outer = (x - half, y - half, w + RAISED_STROKE, h + RAISED_STROKE)
    if size >= 64:
        inner = (x + half, y + half, w - RAISED_STROKE, h - RAISED_STROKE)
        return ([tuple(v * scale for v in bar) for bar in BARS],
                tuple(v * scale for v in outer), tuple(v * scale for v in inner))
    stroke = max(1, math.floor(RAISED_STROKE * scale + 0.5))
    ox, oy, ow, oh = snap(outer, scale)
    return ([snap(bar, scale) for bar in BARS], (ox, oy, ow, oh),
            (ox + stroke, oy + stroke, ow - 2 * stroke, oh - 2 * stroke))


def raster(size):
    scale = size / UNITS
    bx, by, bw, bh = BACKDROP_BOX
    inner_backdrop = (bx + EDGE_WIDTH, by + EDGE_WIDTH, bw - 2 * EDGE_WIDTH, bh - 2 * EDGE_WIDTH)
    bars, ring_outer, ring_inner = mark_boxes(size)
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            pixel = (0.0, 0.0, 0.0, 0.0)
            pixel = over(pixel, EDGE, rounded_coverage(px, py, scale, BACKDROP_BOX,
                                                       BACKDROP_RADIUS))
            pixel = over(pixel, BACKDROP, rounded_coverage(px, py, scale, inner_backdrop,
                                                           BACKDROP_RADIUS - EDGE_WIDTH))
            for bar in bars:
                pixel = over(pixel, INK, rect_coverage(px, py, 1.0, bar))
            ring = (rect_coverage(px, py, 1.0, ring_outer)
                    - rect_coverage(px, py, 1.0, ring_inner))
            pixel = over(pixel, ACCENT, ring)
            row += bytes(round(min(max(v, 0.0), 1.0) * 255) for v in pixel)
        rows.append(bytes(row))
    return rows


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    pixels = zlib.compress(b"".join(b"\0" + row for row in rows), 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels)
            + chunk(b"IEND", b""))


def png_pixels(data):
    """The RGBA rows of a PNG this script wrote (one IDAT, filter 0 on every row), or None."""
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return None
    offset, idat, size = 8, b"", 0
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        if kind == b"IHDR":
            size = struct.unpack(">I", body[:4])[0]
        elif kind == b"IDAT":
            idat += body
        offset += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + size * 4
    return [raw[i * stride + 1:(i + 1) * stride] for i in range(size)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="compare the stored icons with the drawing instead of writing them")
    parser.add_argument("--out", type=Path, default=HERE, help="the folder of the icons")
    args = parser.parse_args()

    drawn = {"icon.svg": svg().encode()}
    pixels = {name: raster(size) for name, size in SIZES.items()}
    drawn.update({name: png(rows) for name, rows in pixels.items()})
    stale = []
    for name, data in drawn.items():
        path = args.out / name
        if args.check:
            stored = path.read_bytes() if path.exists() else None
            same = (stored is not None and png_pixels(stored) == pixels[name]) if name in pixels \
                else stored == data
            if not same:
                stale.append(name)
        else:
            path.write_bytes(data)
    if stale:
        print(f"draw_icons: out of date: {', '.join(stale)}; run {Path(__file__).name}",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
