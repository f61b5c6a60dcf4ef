#!/usr/bin/env python3
"""Draws the program's icon (app/icons/bootkiv.png) for the desktop entry.

A 64 x 64 RGBA PNG: a chip on a blue rounded square, with a green arrow
going down into it (a firmware image on its way into the recorder). Shapes are
laid one over the other and smoothed by 4 x 4 supersampling. Only the standard
library is used and the output has no timestamps, so running the script again
gives the same bytes.

Usage: app/icons/draw_icon.py [output file]   (default: app/icons/bootkiv.png)

The Windows program's icon, app/icons/bootkiv.ico, is made from the PNG (the
same bytes each time):
  convert app/icons/bootkiv.png -define icon:auto-resize=64,48,32,16 app/icons/bootkiv.ico
"""

import os
import sys

import png_rgba  # the shared writer, beside the keypad icons' drawing script

SIZE = 64
SAMPLES = 4  # per pixel side

GROUND = (0x2D, 0x5F, 0x8A)
CHIP = (0xEC, 0xF0, 0xF4)
PINS = (0xB8, 0xC4, 0xCF)
ARROW = (0x4C, 0xC0, 0x5A)


def rounded_rect(x0, y0, x1, y1, r):
    def test(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    return test


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def polygon(points):
    """Even-odd rule."""

    def test(x, y):
        inside = False
        n = len(points)
        for i in range(n):
            x1, y1 = points[i]
            x2, y2 = points[(i + 1) % n]
            if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
                inside = not inside
        return inside

    return test


# Bottom to top, in a 64-unit square with y down.
LAYERS = [(rounded_rect(2, 2, 62, 62, 11), GROUND)]
for y in (36, 42, 48, 54):
    LAYERS.append((rect(11, y - 1.5, 53, y + 1.5), PINS))  # both sides' pins; the body covers the middle
LAYERS += [
    (rounded_rect(16, 31, 48, 59, 3), CHIP),
    (circle(22, 37, 2.2), GROUND),  # pin 1 mark
    (rect(28, 6, 36, 19), ARROW),
    (polygon([(19, 18), (45, 18), (32, 31)]), ARROW),
]


def pixel(px, py):
    """Premultiplied average of the top-most layer at each subsample."""
    r = g = b = a = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) * 64 / SIZE
            y = (py + (sy + 0.5) / SAMPLES) * 64 / SIZE
            for test, color in reversed(LAYERS):
                if test(x, y):
                    r += color[0]
                    g += color[1]
                    b += color[2]
                    a += 255
                    break
    n = SAMPLES * SAMPLES
    if a == 0:
        return (0, 0, 0, 0)
    hits = a // 255
    return (
        (r + hits // 2) // hits,
        (g + hits // 2) // hits,
        (b + hits // 2) // hits,
        (a + n // 2) // n,
    )


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "bootkiv.png")
    rows = [[pixel(px, py) for px in range(SIZE)] for py in range(SIZE)]
    with open(out, "wb") as f:
        f.write(png_rgba.png(SIZE, SIZE, rows))
    print(out)


if __name__ == "__main__":
    main()
