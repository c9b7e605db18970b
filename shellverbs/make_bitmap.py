#!/usr/bin/python3
"""Writes ShellVerbs.bmp: the submenu's 16x16 picture, 4 bits per pixel, a white "L" on a blue
square with a dark edge. The first pixel is the background, which LR_LOADTRANSPARENT turns into
the menu's colour.
  make_bitmap.py ShellVerbs.bmp"""
import struct
import sys

BACKGROUND, BLUE, WHITE, EDGE = 0, 1, 2, 3
PALETTE = [(0xC0, 0xC0, 0xC0), (0x2E, 0x6F, 0xC4), (0xFF, 0xFF, 0xFF), (0x1A, 0x3F, 0x73)] + [(0, 0, 0)] * 12
N = 16


def pixel(x, y):
    """Colour index at (x, y), y going down."""
    if not (1 <= x <= 14 and 1 <= y <= 14):
        return BACKGROUND
    if x in (1, 14) or y in (1, 14):
        return EDGE
    if (5 <= x <= 6 and 4 <= y <= 11) or (5 <= x <= 10 and 10 <= y <= 11):
        return WHITE
    return BLUE


def main(path):
    rows = []
    for y in reversed(range(N)):  # bottom-up
        row = bytearray()
        for x in range(0, N, 2):
            row.append(pixel(x, y) << 4 | pixel(x + 1, y))
        rows.append(bytes(row) + b"\0" * (-len(row) % 4))
    bits = b"".join(rows)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, N, N, 1, 4, 0, len(bits), 2835, 2835, 16, 0)
    offset = 14 + len(info) + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(header + info + palette + bits)


if __name__ == "__main__":
    main(sys.argv[1])
