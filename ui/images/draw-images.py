#!/usr/bin/env python3
"""Draws the program's pictures and writes them as PNG files next to this
script. Run it again after changing a picture; the PNG files are committed so
that building needs no Python.

The desktop icon is drawn once as shapes: written out as SVG for the
scalable icon and rasterised here, with coverage from each shape's distance,
as the PNG sizes the icon themes want (icons/).

The tool-button glyphs are 40 x 20 pixels at 32 bits per pixel: the normal
image on the left, the disabled image on the right. Their bottom-left pixel
is olive, the colour the program draws transparent.
"""
import math
import os
import struct
import zlib

OLIVE = (128, 128, 0)

EXIT_DOOR = (
    "oooooooooooooooooooo",
    "oooogggggggggggggooo",
    "ooooggggggggwggggooo",
    "oooogwwwwwwwwwgggooo",
    "ooooggggggggwggggooo",
    "oooogggggggggggggooo",
    "oooooooooooooooooooo",
    "oooooooffffffffffooo",
    "oobboooflnnnnnnnfooo",
    "oobbbboflnnnnnnnfooo",
    "oobbbbbflnnnnnnnfooo",
    "oobbbbbflnnnnnnnfooo",
    "oobbybbflnnnnnnnfooo",
    "oobbybbflnnnnnnnfooo",
    "oobbbbbflnnnnnnnfooo",
    "oobbbbbflnnnnnnnfooo",
    "oobbbbbflnnnnnnnfooo",
    "oobbbboflnnnnnnnfooo",
    "oobbooofffffffffffoo",
    "oooooooooooooooooooo",
)
EXIT_COLOURS = {
    "o": OLIVE,
    "g": (0, 150, 60),
    "w": (255, 255, 255),
    "f": (70, 70, 70),
    "n": (25, 25, 40),
    "l": (90, 90, 110),
    "b": (160, 100, 45),
    "y": (240, 210, 60),
}

DISKETTE = (
    "oooooooooooooooooooo",
    "oooBBBBBBBBBBBBBBooo",
    "oooBbbsssssskssbBooo",
    "oooBbbsssssskssbBooo",
    "oooBbbsssssskssbBooo",
    "oooBbbbbbbbbbbbbBooo",
    "oooBbbbbbbbbbbbbBooo",
    "oooBbwwwwwwwwwwbBooo",
    "oooBbwllllllllwbBooo",
    "oooBbwwwwwwwwwwbBooo",
    "oooBbwllllllllwbBooo",
    "oooBbwwwwwwwwwwbBooo",
    "oooBbwwwwwwwwwwbBooo",
    "oooBBBBBBBBBBBBBBooo",
    "oooooooooooooooooooo",
    "oooooooooooooooooooo",
    "oooooddooddooddooooo",
    "oooooddooddooddooooo",
    "oooooooooooooooooooo",
    "oooooooooooooooooooo",
)
DISKETTE_COLOURS = {
    "o": OLIVE,
    "B": (0, 30, 120),
    "b": (40, 90, 220),
    "s": (200, 200, 205),
    "k": (60, 60, 60),
    "w": (255, 255, 255),
    "l": (140, 150, 220),
    "d": (0, 0, 0),
}

PLAY_TRIANGLE = (
    "oooooooooooooooooooo",
    "oooooooooooooooooooo",
    "ooooooGooooooooooooo",
    "ooooooGGGooooooooooo",
    "ooooooGlgGoooooooooo",
    "ooooooGlggGooooooooo",
    "ooooooGlgggGGooooooo",
    "ooooooGlgggggGGooooo",
    "ooooooGlgggggggGoooo",
    "ooooooGlggggggggGooo",
    "ooooooGlggggggggGooo",
    "ooooooGlgggggggGoooo",
    "ooooooGlgggggGGooooo",
    "ooooooGlgggGGooooooo",
    "ooooooGlggGooooooooo",
    "ooooooGlgGoooooooooo",
    "ooooooGGGooooooooooo",
    "ooooooGooooooooooooo",
    "oooooooooooooooooooo",
    "oooooooooooooooooooo",
)
PLAY_COLOURS = {
    "o": OLIVE,
    "G": (0, 90, 30),
    "g": (30, 180, 70),
    "l": (150, 230, 160),
}

STOP_SQUARE = (
    "oooooooooooooooooooo",
    "oooooooooooooooooooo",
    "oooooooooooooooooooo",
    "oooooooooooooooooooo",
    "ooooRRRRRRRRRRRRoooo",
    "ooooRllllllllllRoooo",
    "ooooRlrrrrrrrrrRoooo",
    "ooooRlrrrrrrrrrRoooo",
    "ooooRlrrrrrrrrrRoooo",
    "ooooRlrrrrrrrrrRoooo",
    "ooooRlrrrrrrrrrRoooo",
    "ooooRlrrrrrrrrrRoooo",
    "ooooRlrrrrrrrrrRoooo",
    "ooooRlrrrrrrrrrRoooo",
    "ooooRlrrrrrrrrrRoooo",
    "ooooRRRRRRRRRRRRoooo",
    "oooooooooooooooooooo",
    "oooooooooooooooooooo",
    "oooooooooooooooooooo",
    "oooooooooooooooooooo",
)
STOP_COLOURS = {
    "o": OLIVE,
    "R": (120, 20, 20),
    "r": (210, 50, 45),
    "l": (240, 150, 140),
}


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, colour_type, bit_depth, rows, extra_chunks=b""):
    header = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra_chunks
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def disabled(colour):
    if colour == OLIVE:
        return OLIVE
    r, g, b = colour
    grey = 150 + (r * 30 + g * 59 + b * 11) // 400
    return (grey, grey, grey)


def glyph(picture, colours):
    assert len(picture) == 20 and all(len(row) == 20 for row in picture)
    assert picture[-1][0] == "o"
    rows = []
    for line in picture:
        normal = [colours[c] for c in line]
        pixels = normal + [disabled(c) for c in normal]
        rows.append(b"".join(bytes((r, g, b, 255)) for r, g, b in pixels))
    return png(40, 20, 6, 8, rows)


def pink_walk(count):
    """A few octaves of a small congruential generator, loud at low
    frequencies like pink noise."""
    state = 12345
    octaves = [0] * 5
    values = []
    for i in range(count):
        for k in range(len(octaves)):
            if i % (1 << k) == 0:
                state = (state * 1103515245 + 12345) & 0x7FFFFFFF
                octaves[k] = (state >> 16) % 7 - 3
        values.append(sum(octaves))
    return values


def program_icon():
    """32 x 32 pixels in 16 colours: a pink noise trace on a dark tile."""
    palette = [(0, 0, 0), (20, 24, 60), (40, 48, 100), (255, 105, 180), (255, 190, 220)]
    palette += [(0, 0, 0)] * (16 - len(palette))
    pixels = [[0] * 32 for _ in range(32)]
    for y in range(1, 31):
        for x in range(1, 31):
            corner = min(x - 1, 30 - x) + min(y - 1, 30 - y) < 3
            if not corner:
                edge = x in (1, 30) or y in (1, 30)
                pixels[y][x] = 2 if edge else 1
    for x in range(4, 28):
        pixels[16][x] = 2
    walk = pink_walk(25)
    mean = sum(walk) // len(walk)
    trace = [16 - (v - mean) * 2 // 3 for v in walk]
    for x in range(4, 28):
        top, bottom = sorted((trace[x - 4], trace[x - 3]))
        for y in range(max(top, 4), min(bottom, 27) + 1):
            pixels[y][x] = 3
        pixels[max(4, min(27, trace[x - 3]))][x] = 4
    rows = [bytes((row[x] << 4) | row[x + 1] for x in range(0, 32, 2)) for row in pixels]
    plte = chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    trns = chunk(b"tRNS", b"\x00")
    return png(32, 32, 3, 4, rows, plte + trns)


def play_glyph():
    """The Play tool button: a green triangle pointing right."""
    return glyph(PLAY_TRIANGLE, PLAY_COLOURS)


# The desktop icon on a 256-unit square: a dark rounded tile with a pink
# noise trace across a faint zero line, the window icon's picture in shapes.
ICON_UNITS = 256
ICON_ID = "io.github.velorin.Velorin"
ICON_SIZES = (32, 64, 128, 256)
TILE = {"left": 16, "top": 16, "right": 240, "bottom": 240, "radius": 44,
        "fill": (20, 24, 60), "edge": (40, 48, 100), "edge_width": 8}
ZERO_LINE = {"points": [(44, 128), (212, 128)], "colour": (40, 48, 100), "width": 4}


def trace_points():
    walk = pink_walk(25)
    middle = (min(walk) + max(walk)) / 2
    return [(44 + 7 * i, 128 - (v - middle) * 6.5) for i, v in enumerate(walk)]


def icon_strokes():
    trace = trace_points()
    return [ZERO_LINE,
            {"points": trace, "colour": (255, 105, 180), "width": 12},
            {"points": trace, "colour": (255, 190, 220), "width": 4}]


def hex_colour(colour):
    return "#%02x%02x%02x" % colour


def icon_svg():
    t = TILE
    inset = t["edge_width"] / 2
    lines = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
             % ((ICON_UNITS,) * 4),
             '  <rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s" stroke="%s" stroke-width="%g"/>'
             % (t["left"] + inset, t["top"] + inset, t["right"] - t["left"] - 2 * inset,
                t["bottom"] - t["top"] - 2 * inset, t["radius"] - inset, hex_colour(t["fill"]),
                hex_colour(t["edge"]), t["edge_width"])]
    for stroke in icon_strokes():
        points = " ".join("%g,%g" % (x, y) for x, y in stroke["points"])
        lines.append('  <polyline points="%s" fill="none" stroke="%s" stroke-width="%g" '
                     'stroke-linecap="round" stroke-linejoin="round"/>'
                     % (points, hex_colour(stroke["colour"]), stroke["width"]))
    lines.append("</svg>")
    return ("\n".join(lines) + "\n").encode()


def tile_distance(x, y):
    """Signed distance to the tile's outline, negative inside."""
    t = TILE
    half_w, half_h = (t["right"] - t["left"]) / 2, (t["bottom"] - t["top"]) / 2
    qx = abs(x - (t["left"] + half_w)) - (half_w - t["radius"])
    qy = abs(y - (t["top"] + half_h)) - (half_h - t["radius"])
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - t["radius"]


def polyline_distance(points, x, y):
    best = math.inf
    for (ax, ay), (bx, by) in zip(points, points[1:]):
        dx, dy = bx - ax, by - ay
        along = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        best = min(best, math.hypot(x - ax - along * dx, y - ay - along * dy))
    return best


def coverage(distance, pixel):
    """The share of a pixel inside a shape whose outline is `distance` away."""
    return max(0.0, min(1.0, 0.5 - distance / pixel))


def over(base, colour, alpha):
    r, g, b, a = base
    out = alpha + a * (1 - alpha)
    if out == 0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = [(c * alpha + bc * a * (1 - alpha)) / out for c, bc in zip(colour, (r, g, b))]
    return (*mix, out)


def icon_pixel(x, y, pixel):
    t = TILE
    tile = tile_distance(x, y)
    colour = over((0.0, 0.0, 0.0, 0.0), t["fill"], coverage(tile, pixel))
    colour = over(colour, t["edge"], coverage(abs(tile + t["edge_width"] / 2) - t["edge_width"] / 2, pixel))
    for stroke in icon_strokes():
        colour = over(colour, stroke["colour"], coverage(polyline_distance(stroke["points"], x, y) - stroke["width"] / 2, pixel))
    return bytes(round(c) for c in colour[:3]) + bytes((round(colour[3] * 255),))


def icon_png(size):
    pixel = ICON_UNITS / size
    rows = [b"".join(icon_pixel((px + 0.5) * pixel, (py + 0.5) * pixel, pixel) for px in range(size))
            for py in range(size)]
    return png(size, size, 6, 8, rows)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    outputs = {
        "exit.png": glyph(EXIT_DOOR, EXIT_COLOURS),
        "saveas.png": glyph(DISKETTE, DISKETTE_COLOURS),
        "play.png": play_glyph(),
        "stop.png": glyph(STOP_SQUARE, STOP_COLOURS),
        "velorin.png": program_icon(),
        os.path.join("icons", ICON_ID + ".svg"): icon_svg(),
    }
    for size in ICON_SIZES:
        outputs[os.path.join("icons", "%d" % size, ICON_ID + ".png")] = icon_png(size)
    for name, data in outputs.items():
        path = os.path.join(here, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
