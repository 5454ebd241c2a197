#!/usr/bin/env python3
"""Draws the program's pictures and writes them as PNG files next to this
script. Run it again after changing a picture; the PNG files are committed so
that building needs no Python.

The tool-button glyphs are 40 x 20 pixels at 32 bits per pixel: the normal
image on the left, the disabled image on the right. Their bottom-left pixel
is olive, the colour the program draws transparent.
"""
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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    outputs = {
        "exit.png": glyph(EXIT_DOOR, EXIT_COLOURS),
        "saveas.png": glyph(DISKETTE, DISKETTE_COLOURS),
        "play.png": play_glyph(),
        "velorin.png": program_icon(),
    }
    for name, data in outputs.items():
        with open(os.path.join(here, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
