#!/usr/bin/env python3
"""Draws the About dialog's logo (128 x 128 PNG): projected stripes bending over a sphere."""
import math
import struct
import zlib

SIZE = 128


def png(path, pixels):
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def pixel(x, y):
    # Rounded square background.
    r = 18
    cx = min(max(x, r), SIZE - 1 - r)
    cy = min(max(y, r), SIZE - 1 - r)
    if math.hypot(x - cx, y - cy) > r:
        return (0, 0, 0, 0)
    dx, dy = (x - 64) / 44.0, (y - 64) / 44.0
    d = dx * dx + dy * dy
    # Stripes shift where they fall on the sphere, as a structured-light pattern does.
    shift = 10.0 * math.sqrt(1.0 - d) if d < 1.0 else 0.0
    stripe = int((x + shift) / 8.0) % 2 == 0
    if d < 1.0:
        shade = 0.55 + 0.45 * math.sqrt(1.0 - d)
        return (int(250 * shade), int(200 * shade), int(60 * shade), 255) if stripe else (int(40 * shade), int(60 * shade), int(110 * shade), 255)
    return (230, 236, 245, 255) if stripe else (22, 40, 82, 255)


if __name__ == "__main__":
    png("TalvoLogo.png", [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)])
