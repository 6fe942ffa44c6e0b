#!/usr/bin/python3
"""Draws the program's icon: a globe with a satellite sending its signal.

32 x 32 pixels in the 16 colours of the standard VGA palette. Writes
gnss-emulator.ico (4 bits per pixel, with its transparency mask, for the
Windows resource), gnss-emulator.png (the same picture, for the Qt build) and
icons/<n>x<n>/gnss-emulator.png, the picture scaled pixel by pixel to the
sizes of the desktop's icon theme.
Only the standard library is used, so the output is the same on any machine.
"""
import math
import os
import struct
import zlib

SIZE = 32
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_BLUE, DARK_GREEN, SILVER, GREY = 0, 4, 2, 7, 8
BLUE, GREEN, YELLOW, CYAN, WHITE, RED = 12, 10, 11, 14, 15, 9
TRANSPARENT = None


def draw():
    pixels = [[TRANSPARENT] * SIZE for _ in range(SIZE)]
    cx, cy, r = 13.5, 18.5, 12.5
    # The globe: ocean, two land masses, meridians and parallels.
    for y in range(SIZE):
        for x in range(SIZE):
            dx, dy = x + 0.5 - cx - 0.5, y + 0.5 - cy - 0.5
            d = math.hypot(dx, dy)
            if d <= r:
                colour = BLUE if d < r - 1 else DARK_BLUE
                u, v = dx / r, dy / r
                if (u + 0.25) ** 2 * 3 + (v + 0.3) ** 2 * 2 < 0.18:
                    colour = GREEN
                if (u - 0.35) ** 2 * 2.5 + (v - 0.35) ** 2 * 4 < 0.12:
                    colour = DARK_GREEN
                lon = math.asin(max(-1.0, min(1.0, u / max(1e-6, math.sqrt(1 - v * v)))))
                if d < r - 1 and (abs(v) < 0.04 or abs(abs(v) - 0.5) < 0.04 or abs(lon) < 0.06
                                  or abs(abs(lon) - 0.8) < 0.07):
                    colour = CYAN
                pixels[y][x] = colour
    # The satellite, top right: a body between two solar panels.
    for y in range(1, 8):
        for x in range(21, 31):
            if 24 <= x <= 27 and 2 <= y <= 6:
                pixels[y][x] = SILVER if (x, y) != (25, 4) else RED
            elif (21 <= x <= 23 or 28 <= x <= 30) and 3 <= y <= 5:
                pixels[y][x] = YELLOW
    for x in range(21, 31):
        if pixels[2][x] == YELLOW or pixels[6][x] == YELLOW:
            pixels[2][x] = pixels[6][x] = TRANSPARENT
    # Its signal: three arcs towards the globe.
    for k, radius in enumerate((7.0, 10.0)):
        for step in range(60):
            a = math.radians(200 + 50 * step / 59)
            x = int(round(25.5 + radius * math.cos(a)))
            y = int(round(4.5 - radius * math.sin(a)))
            if 0 <= x < SIZE and 0 <= y < SIZE:
                if pixels[y][x] is TRANSPARENT or pixels[y][x] == YELLOW:
                    pixels[y][x] = WHITE
                else:
                    pixels[y][x] = YELLOW
    # A position mark on the globe.
    for y, x in ((15, 11), (16, 10), (16, 11), (16, 12), (17, 11)):
        pixels[y][x] = RED
    return pixels


def ico(pixels):
    rows = []
    for y in reversed(range(SIZE)):  # bottom-up
        row = bytearray()
        for x in range(0, SIZE, 2):
            hi = pixels[y][x] or 0
            lo = pixels[y][x + 1] or 0
            row.append((hi << 4) | lo)
        rows.append(bytes(row))
    mask = []
    for y in reversed(range(SIZE)):
        bits = 0
        for x in range(SIZE):
            bits = (bits << 1) | (1 if pixels[y][x] is TRANSPARENT else 0)
        mask.append(struct.pack(">I", bits))
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    colours = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    image = header + colours + b"".join(rows) + b"".join(mask)
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + image


# The icon theme's usual sizes; each pixel of the drawing becomes a block of
# the larger ones (nearest neighbour keeps the edges sharp).
THEME_SIZES = (16, 24, 32, 48, 64, 128, 256)


def png(pixels, size=SIZE):
    raw = bytearray()
    for y in range(size):
        raw.append(0)
        for x in range(size):
            p = pixels[y * SIZE // size][x * SIZE // size]
            raw.extend((0, 0, 0, 0) if p is TRANSPARENT else (*PALETTE[p], 255))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    pixels = draw()
    with open(os.path.join(here, "gnss-emulator.ico"), "wb") as f:
        f.write(ico(pixels))
    with open(os.path.join(here, "gnss-emulator.png"), "wb") as f:
        f.write(png(pixels))
    for size in THEME_SIZES:
        folder = os.path.join(here, "icons", f"{size}x{size}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "gnss-emulator.png"), "wb") as f:
            f.write(png(pixels, size))


if __name__ == "__main__":
    main()
