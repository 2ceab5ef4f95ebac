#!/usr/bin/env python3
"""Draws the main window's tool bar and menu icons (32 x 32 PNG) into icons/."""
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
YELLOW = (235, 190, 60, 255)
GREEN = (40, 160, 60, 255)
RED = (210, 40, 40, 255)
GREY = (150, 150, 160, 255)


def box(x, y, x0, y0, x1, y1):
    return x0 <= x <= x1 and y0 <= y <= y1


def ring(x, y, cx, cy, r, w=1.6):
    return abs(math.hypot(x - cx, y - cy) - r) <= w


ICONS = {
    "folder.png": lambda x, y: YELLOW if box(x, y, 3, 10, 28, 26) or box(x, y, 3, 7, 13, 10) else None,
    "openConfig.png": lambda x, y: BLUE if ring(x, y, 16, 16, 9, 3) else (YELLOW if box(x, y, 3, 22, 12, 28) else None),
    "saveConfig.png": lambda x, y: BLUE if ring(x, y, 16, 16, 9, 3) else (DARK if box(x, y, 20, 22, 29, 29) else None),
    "preferences.png": lambda x, y: GREY if ring(x, y, 16, 16, 8, 3.5) or (ring(x, y, 16, 16, 12, 1.5) and (x + y) % 6 < 3) else None,
    "capture.png": lambda x, y: DARK if box(x, y, 4, 10, 27, 25) and not ring(x, y, 16, 17, 5, 1.2) else None,
    "blue-document-clock.png": lambda x, y: BLUE if box(x, y, 6, 3, 22, 28) and not ring(x, y, 18, 20, 5, 1.2) else None,
    "resetview.png": lambda x, y: GREEN if ring(x, y, 16, 16, 10, 2) and not (x > 20 and y < 14) else None,
    "question-frame.png": lambda x, y: BLUE if box(x, y, 3, 3, 28, 28) and not box(x, y, 6, 6, 25, 25) or ring(x, y, 16, 12, 4, 1.5) and y < 14 or box(x, y, 15, 16, 17, 19) or box(x, y, 15, 22, 17, 24) else None,
    "rgb.png": lambda x, y: RED if math.hypot(x - 12, y - 12) < 7 else (GREEN if math.hypot(x - 20, y - 12) < 7 else (BLUE if math.hypot(x - 16, y - 20) < 7 else None)),
    "mesh.png": lambda x, y: DARK if box(x, y, 4, 4, 27, 27) and (x % 8 == 4 or y % 8 == 4 or (x - y) % 8 == 0) else None,
    "backgroundColor.png": lambda x, y: (DARK if box(x, y, 3, 3, 28, 28) else None) if not box(x, y, 10, 10, 21, 21) else YELLOW,
}

if __name__ == "__main__":
    write_icons(__file__, SIZE, ICONS)
