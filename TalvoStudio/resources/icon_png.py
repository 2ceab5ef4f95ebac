"""Small RGBA images drawn pixel by pixel and written as PNG files, for the icon and logo scripts
of the desktop program. The checked-in images are these scripts' output, byte for byte."""
import os
import struct
import sys
import zlib

TRANSPARENT = (0, 0, 0, 0)


def write_png(path, pixels):
    """Writes rows of (r, g, b, a) tuples as an 8-bit RGBA PNG without filtering, deflated at level 9."""
    height, width = len(pixels), len(pixels[0])
    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def draw(size, colour_at):
    """A size x size image; colour_at(x, y) gives a pixel's colour, or None where it is transparent."""
    return [[colour_at(x, y) or TRANSPARENT for x in range(size)] for y in range(size)]


def output_folder(script, default):
    """The folder named on the command line, else `default` beside the script; made when missing."""
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(script)), default)
    os.makedirs(folder, exist_ok=True)
    return folder


def write_icons(script, size, icons):
    """Draws every icon of `icons` (file name -> colour_at) into icons/ beside the script."""
    folder = output_folder(script, "icons")
    for name, colour_at in icons.items():
        write_png(os.path.join(folder, name), draw(size, colour_at))
