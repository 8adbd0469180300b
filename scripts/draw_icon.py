#!/usr/bin/env python3
"""Draws the window icon, resources/icon/tervol-link.png (256 x 256 RGBA): a blue square with
soft corners holding two white linked rings and a white pointer arrow.

Standard library only; each pixel is the mean of 4 x 4 samples, so the edges are smooth.
Run it again after changing the drawing and commit the PNG it writes."""

import math
import struct
import sys
import zlib
from pathlib import Path

SIZE = 256
SAMPLES = 4
BLUE = (47, 111, 235)
BLUE_DARK = (32, 82, 196)
WHITE = (255, 255, 255)


def in_rounded_square(x, y, inset=8.0, radius=52.0):
    lo, hi = inset, SIZE - inset
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def on_ring(x, y, cx, cy, radius=44.0, width=15.0):
    d = math.hypot(x - cx, y - cy)
    return abs(d - radius) <= width / 2


# The rings sit on a diagonal and cross; where they cross, the first ring passes over the second
# in the upper crossing and under it in the lower one, so they read as linked.
RING_A = (98.0, 104.0)
RING_B = (150.0, 136.0)
GAP = 5.0


def ring_pixel(x, y):
    on_a = on_ring(x, y, *RING_A)
    on_b = on_ring(x, y, *RING_B)
    if not on_a and not on_b:
        return None
    upper = y < (RING_A[1] + RING_B[1]) / 2
    if on_a and on_b:
        return WHITE
    # A thin blue cut beside the ring that passes over, at each crossing.
    over_a = upper
    if on_b and over_a and on_ring(x, y, *RING_A, width=15.0 + 2 * GAP):
        return BLUE
    if on_a and not over_a and on_ring(x, y, *RING_B, width=15.0 + 2 * GAP):
        return BLUE
    return WHITE


# Pointer arrow in the lower right corner, tip up and to the left, with a blue outline.
ARROW = [(166, 160), (166, 226), (181, 211), (193, 236), (205, 230), (193, 206), (214, 206)]


def in_polygon(x, y, poly):
    inside = False
    n = len(poly)
    for i in range(n):
        x1, y1 = poly[i]
        x2, y2 = poly[(i + 1) % n]
        if (y1 > y) != (y2 > y):
            xc = x1 + (y - y1) * (x2 - x1) / (y2 - y1)
            if x < xc:
                inside = not inside
    return inside


def near_polygon(x, y, poly, width):
    n = len(poly)
    for i in range(n):
        x1, y1 = poly[i]
        x2, y2 = poly[(i + 1) % n]
        dx, dy = x2 - x1, y2 - y1
        t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy)))
        if math.hypot(x - (x1 + t * dx), y - (y1 + t * dy)) <= width:
            return True
    return False


def sample(x, y):
    if not in_rounded_square(x, y):
        return (0, 0, 0, 0)
    # A gentle vertical shade from blue to a darker blue.
    k = y / SIZE
    base = tuple(round(BLUE[i] * (1 - k) + BLUE_DARK[i] * k) for i in range(3))
    if in_polygon(x, y, ARROW):
        return WHITE + (255,)
    if near_polygon(x, y, ARROW, 6.0):
        return base + (255,)
    ring = ring_pixel(x, y)
    if ring is not None:
        return (ring if ring == WHITE else base) + (255,)
    return base + (255,)


def draw():
    rows = []
    step = 1.0 / SAMPLES
    for py in range(SIZE):
        row = bytearray([0])   # filter type None
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = sample(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (SAMPLES * SAMPLES)
            if acc[3]:
                row += bytes(round(c / acc[3]) for c in acc[:3])
            else:
                row += b'\0\0\0'
            row.append(round(alpha))
        rows.append(bytes(row))
    return b''.join(rows)


def png(raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)
    header = struct.pack('>IIBBBBB', SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9))
            + chunk(b'IEND', b''))


def main():
    out = Path(__file__).resolve().parents[1] / 'resources' / 'icon' / 'tervol-link.png'
    if len(sys.argv) > 1:
        out = Path(sys.argv[1])
    out.write_bytes(png(draw()))
    print(out)


if __name__ == '__main__':
    main()
