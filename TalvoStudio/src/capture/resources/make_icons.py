#!/usr/bin/env python3
"""Draws the capture dialog's button icons (32 x 32 PNG) into icons/."""
import math
import os
import struct
import zlib

SIZE = 32


def png(path, pixels):
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def icon(inside):
    return [[inside(x, y) or (0, 0, 0, 0) for x in range(SIZE)] for y in range(SIZE)]


DARK = (40, 40, 48, 255)
BLUE = (40, 90, 200, 255)
RED = (210, 40, 40, 255)
ORANGE = (240, 150, 30, 255)
WHITE = (245, 245, 245, 255)


def camera(x, y):
    if 4 <= x <= 27 and 10 <= y <= 25:
        d = math.hypot(x - 15.5, y - 17.5)
        return WHITE if d <= 3 else (BLUE if d <= 5.5 else DARK)
    if 10 <= x <= 19 and 6 <= y <= 9:
        return DARK
    return None


def hdr(x, y):
    # Three stacked frames, bright to dark.
    for k, colour in enumerate([(250, 220, 90, 255), ORANGE, (150, 70, 20, 255)]):
        if 3 + 4 * k <= x <= 20 + 4 * k and 3 + 4 * k <= y <= 18 + 4 * k:
            inner = 4 + 4 * k <= x <= 19 + 4 * k and 4 + 4 * k <= y <= 17 + 4 * k
            if k == 2 or not (5 + 4 * k <= x and 5 + 4 * k <= y):
                return colour if inner else DARK
    return None


def video(x, y):
    if 3 <= x <= 20 and 9 <= y <= 23:
        return DARK
    # The lens cone to the right.
    if 21 <= x <= 29 and abs(y - 16) <= (x - 19) * 0.8:
        return DARK
    return None


def stop(x, y):
    return RED if 6 <= x <= 25 and 6 <= y <= 25 else None


ICONS = {"camera.png": camera, "HDR.png": hdr, "Video.png": video, "stop.png": stop}

if __name__ == "__main__":
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "icons")
    os.makedirs(folder, exist_ok=True)
    for name, draw in ICONS.items():
        png(os.path.join(folder, name), icon(draw))
