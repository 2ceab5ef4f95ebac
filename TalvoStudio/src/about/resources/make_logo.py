#!/usr/bin/env python3
"""Draws the About dialog's logo (128 x 128 PNG): projected stripes bending over a sphere."""
import math
import os
import sys

# The shared image writer lives in the program's resources folder.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "resources"))
sys.dont_write_bytecode = True
from icon_png import draw, output_folder, write_png  # noqa: E402

SIZE = 128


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
    # Beside the script (or in the folder named), wherever it is run from.
    write_png(os.path.join(output_folder(__file__, "."), "TalvoLogo.png"), draw(SIZE, pixel))
