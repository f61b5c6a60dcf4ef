#!/usr/bin/env python3
"""Draws the password keypad's four arrow icons (app/img/*.png).

Each icon is a 16 x 16 RGBA PNG: a dark arrow with a short shaft on a
transparent ground, its edges smoothed by 4 x 4 supersampling. Only the
standard library is used, and the output has no timestamps, so running the
script again gives the same bytes.

Usage: app/icons/draw_keypad_icons.py [output folder]   (default: app/img)
"""

import os
import sys

import png_rgba

SIZE = 16
SAMPLES = 4  # per pixel side
COLOR = (0x2B, 0x2B, 0x2B)

# The up arrow in pixel coordinates (0..16, y down), symmetric about x = 8:
# a head from the tip at the top down to y = 8.5, then a shaft to y = 14.5.
UP_ARROW = [
    (8.0, 1.5),
    (14.5, 8.5),
    (10.5, 8.5),
    (10.5, 14.5),
    (5.5, 14.5),
    (5.5, 8.5),
    (1.5, 8.5),
]


def inside(polygon, x, y):
    """Even-odd rule: does the point lie inside the polygon?"""
    result = False
    n = len(polygon)
    for i in range(n):
        x1, y1 = polygon[i]
        x2, y2 = polygon[(i + 1) % n]
        if (y1 > y) != (y2 > y):
            cross = x1 + (y - y1) * (x2 - x1) / (y2 - y1)
            if x < cross:
                result = not result
    return result


def coverage(polygon):
    """Alpha 0-255 per pixel, rows top to bottom."""
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    hits += inside(polygon, x, y)
            row.append((hits * 255 + SAMPLES * SAMPLES // 2) // (SAMPLES * SAMPLES))
        rows.append(row)
    return rows


def rotations(up):
    """The four directions from the up arrow by exact pixel-grid moves."""
    down = [row[:] for row in reversed(up)]
    left = [[up[x][y] for x in range(SIZE)] for y in range(SIZE)]  # transpose
    right = [row[::-1] for row in left]
    return {"up": up, "down": down, "left": left, "right": right}


def png(alpha_rows):
    """The icon colour with the given alpha per pixel."""
    return png_rgba.png(SIZE, SIZE, [[tuple(COLOR) + (a,) for a in row] for row in alpha_rows])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.normpath(os.path.join(here, "..", "app", "img"))
    os.makedirs(out, exist_ok=True)
    for name, rows in rotations(coverage(UP_ARROW)).items():
        path = os.path.join(out, name + ".png")
        with open(path, "wb") as f:
            f.write(png(rows))
        print(path)


if __name__ == "__main__":
    main()
