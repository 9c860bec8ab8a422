#!/usr/bin/env python3
"""Draws the installed page's icons (web/icons/icon-192.png, icon-512.png):
a bowling ball with its three finger holes rolling towards one pin, on the
page's dark blue. Standard library only (zlib for PNG); run again after a
change and commit the PNGs.

Usage: make-icons.py [OUT_DIR]   (default web/icons)
"""
import math
import os
import struct
import sys
import zlib

BACKGROUND = (26, 95, 180)  # the page's focus colour, also the manifest's theme
BALL = (20, 20, 28)
HOLE = (70, 70, 84)
PIN = (250, 250, 245)
STRIPE = (200, 30, 40)
SUPERSAMPLE = 4  # samples per axis for each pixel's edge smoothing


def inside(x, y):
    """The colour at (x, y) in a unit square (0..1, y down), or None."""
    # The ball, lower left, holes drilled towards its upper right.
    bx, by, br = 0.40, 0.60, 0.28
    if (x - bx) ** 2 + (y - by) ** 2 <= br * br:
        for hx, hy, hr in ((0.43, 0.46, 0.035), (0.52, 0.50, 0.035), (0.47, 0.58, 0.04)):
            if (x - hx) ** 2 + (y - hy) ** 2 <= hr * hr:
                return HOLE
        return BALL
    # The pin, upper right: head, neck with its red stripe, body.
    px = 0.76
    if (x - px) ** 2 + (y - 0.22) ** 2 <= 0.055 ** 2:
        return PIN
    if 0.30 <= y <= 0.72:
        # Narrow at the neck (y 0.30), widest at the belly (y 0.55).
        t = (y - 0.30) / 0.42
        half = 0.030 + 0.075 * math.sin(min(t * 1.6, 1.0) * math.pi / 2)
        if 0.60 < t:
            half -= 0.02 * (t - 0.60) / 0.40
        if abs(x - px) <= half:
            return STRIPE if 0.34 <= y <= 0.37 else PIN
    if 0.25 <= y <= 0.31 and abs(x - px) <= 0.032:
        return PIN
    return None


def draw(size):
    rows = bytearray()
    n = SUPERSAMPLE
    for j in range(size):
        rows.append(0)  # filter: none
        for i in range(size):
            total = [0, 0, 0]
            for sj in range(n):
                for si in range(n):
                    colour = inside((i + (si + 0.5) / n) / size, (j + (sj + 0.5) / n) / size) or BACKGROUND
                    for c in range(3):
                        total[c] += colour[c]
            rows.extend(round(t / (n * n)) for t in total)
    return bytes(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack('>IIBBBBB', size, size, 8, 2, 0, 0, 0)  # 8-bit RGB
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(pixels, 9)) +
            chunk(b'IEND', b''))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'web', 'icons')
    os.makedirs(out, exist_ok=True)
    for size in (192, 512):
        path = os.path.join(out, f'icon-{size}.png')
        with open(path, 'wb') as f:
            f.write(png(size, draw(size)))
        print(path)


if __name__ == '__main__':
    main()
