#!/usr/bin/env python3
"""Draws the desktop program's small tool icons (16 x 16 PNG) into icons/."""
import math
import sys

sys.dont_write_bytecode = True
from icon_png import write_icons  # noqa: E402

SIZE = 16


def near_segment(x, y, a, b, width=1.0):
    (x1, y1), (x2, y2) = a, b
    dx, dy = x2 - x1, y2 - y1
    t = max(0.0, min(1.0, ((x - x1) * dx + (y - y1) * dy) / float(dx * dx + dy * dy)))
    return math.hypot(x - (x1 + t * dx), y - (y1 + t * dy)) <= width


def camera(colour):
    def draw(x, y):
        if 2 <= x <= 13 and 5 <= y <= 12:
            return (0, 0, 0, 255) if math.hypot(x - 7.5, y - 8.5) <= 2.2 else colour
        if 5 <= x <= 9 and 3 <= y <= 4:
            return colour
        return None
    return draw


BLACK = (20, 20, 20, 255)
BLUE = (40, 90, 200, 255)
RED = (210, 40, 40, 255)
GREEN = (40, 160, 60, 255)
MAGENTA = (255, 0, 255, 255)

ICONS = {
    "camera_green.png": camera(GREEN),
    "camera_red.png": camera(RED),
    "maskSaturated.png": lambda x, y: MAGENTA if (x + y) % 4 < 2 and 2 <= x <= 13 and 2 <= y <= 13 else None,
    "layer-shape.png": lambda x, y: BLUE if (x in (2, 13) and 3 <= y <= 12) or (y in (3, 12) and 2 <= x <= 13) else None,
    "layer-shape-line.png": lambda x, y: BLUE if near_segment(x, y, (2, 13), (13, 2)) else None,
    "layer-shape-polygon.png": lambda x, y: BLUE if any(near_segment(x, y, a, b, 0.7) for a, b in
                                                        [((3, 12), (8, 2)), ((8, 2), (13, 9)), ((13, 9), (3, 12))]) else None,
    "magnifier-zoom-in.png": lambda x, y: BLACK if abs(math.hypot(x - 6, y - 6) - 4) < 0.8 or near_segment(x, y, (9, 9), (14, 14))
                                          or (abs(y - 6) < 0.6 and 4 <= x <= 8) or (abs(x - 6) < 0.6 and 4 <= y <= 8) else None,
    "magnifier-zoom-out.png": lambda x, y: BLACK if abs(math.hypot(x - 6, y - 6) - 4) < 0.8 or near_segment(x, y, (9, 9), (14, 14))
                                           or (abs(y - 6) < 0.6 and 4 <= x <= 8) else None,
    "images-flickr.png": lambda x, y: BLUE if math.hypot(x - 5, y - 8) <= 3.5 else (MAGENTA if math.hypot(x - 11, y - 8) <= 3.5 else None),
    "cross-script.png": lambda x, y: RED if near_segment(x, y, (3, 3), (12, 12)) or near_segment(x, y, (3, 12), (12, 3)) else None,
    "invert.png": lambda x, y: (BLACK if x < 8 else (220, 220, 220, 255)) if math.hypot(x - 7.5, y - 7.5) <= 6 else None,
    "checkmark.png": lambda x, y: GREEN if near_segment(x, y, (2, 8), (6, 12)) or near_segment(x, y, (6, 12), (13, 3)) else None,
    "chart.png": lambda x, y: BLUE if any(near_segment(x, y, a, b, 0.7) for a, b in
                                          [((2, 12), (6, 6)), ((6, 6), (9, 9)), ((9, 9), (13, 3))]) else (BLACK if x == 1 or y == 14 else None),
    "disk.png": lambda x, y: (BLUE if not (4 <= x <= 11 and 2 <= y <= 6) else (220, 220, 220, 255)) if 2 <= x <= 13 and 2 <= y <= 13 else None,
}

if __name__ == "__main__":
    write_icons(__file__, SIZE, ICONS)
