#!/usr/bin/env python3
"""Draws the capture dialog's button icons (32 x 32 PNG) into icons/."""
import math
import os
import sys

# The shared image writer lives in the program's resources folder.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "resources"))
sys.dont_write_bytecode = True
from icon_png import write_icons  # noqa: E402

SIZE = 32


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
    write_icons(__file__, SIZE, ICONS)
