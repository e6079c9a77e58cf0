#!/usr/bin/env python3
"""Writes app_icon.png: the program's 128 x 128 icon, a dark rounded square
with a prompt (">_") in the brand colour. Plain Python, no image library:
each pixel's coverage is sampled 4 x 4 times for smooth edges.

Usage: make_app_icon.py OUT.png
"""
import struct
import sys
import zlib

SIZE = 128
RADIUS = 28  # the corners the strip's 0.25 rem give at 18 px
BACK = (0x0B, 0x1F, 0x24)
BRAND = (0x6E, 0xF6, 0xF4)
SAMPLES = 4


def inside_square(x, y):
    # Rounded square covering the whole picture.
    cx = min(max(x, RADIUS), SIZE - RADIUS)
    cy = min(max(y, RADIUS), SIZE - RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def near_segment(x, y, ax, ay, bx, by, half):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= half ** 2


def in_prompt(x, y):
    half = 7.5
    chevron = near_segment(x, y, 34, 40, 62, 64, half) or near_segment(x, y, 62, 64, 34, 88, half)
    underscore = near_segment(x, y, 70, 88, 96, 88, half)
    return chevron or underscore


def pixel(x, y):
    square = prompt = 0
    for i in range(SAMPLES):
        for j in range(SAMPLES):
            sx = x + (i + 0.5) / SAMPLES
            sy = y + (j + 0.5) / SAMPLES
            if inside_square(sx, sy):
                square += 1
                if in_prompt(sx, sy):
                    prompt += 1
    n = SAMPLES * SAMPLES
    if square == 0:
        return (0, 0, 0, 0)
    mix = prompt / square
    rgb = tuple(round(b * (1 - mix) + f * mix) for b, f in zip(BACK, BRAND))
    return rgb + (round(255 * square / n),)


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open(sys.argv[1], "wb") as f:
        f.write(png(rows))


if __name__ == "__main__":
    main()
