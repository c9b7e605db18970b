#!/usr/bin/python3
"""Writes ShellBadge.ico: the overlay badge (a green disc with a white tick in the lower left
corner of the icon, the rest transparent) at 48, 32 and 16 pixels, 4, 8 and 32 bits per pixel.
  make_icon.py ShellBadge.ico"""
import struct
import sys

GREEN, WHITE, EDGE = (0x2E, 0x9E, 0x4F), (0xFF, 0xFF, 0xFF), (0x1B, 0x5E, 0x2F)
# The 16-colour palette holds the three colours; the 256-colour one is the same, padded.
PALETTE = [(0, 0, 0), GREEN, WHITE, EDGE] + [(0, 0, 0)] * 12


def pixel(x, y, n):
    """Colour index at (x, y) with y going up, or None where the icon is transparent."""
    r = n * 0.22
    cx, cy = r + 0.5, r + 0.5
    d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
    if d > r:
        return None
    u, v = (x + 0.5 - cx) / r, (y + 0.5 - cy) / r
    tick = (abs(v - (-u - 0.15)) < 0.2 and -0.55 < u < -0.05) or (abs(v - (u * 1.4 - 0.45)) < 0.2 and -0.2 < u < 0.6)
    if tick:
        return 2
    return 3 if d > r - 1.2 else 1


def image(n, bpp):
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, bpp, 0, 0, 0, 0, 0, 0)
    palette = b""
    if bpp <= 8:
        colours = PALETTE + [(0, 0, 0)] * ((1 << bpp) - len(PALETTE))
        palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)
    rows, mask = b"", b""
    for y in range(n):
        idx = [pixel(x, y, n) for x in range(n)]
        if bpp == 32:
            row = b"".join(struct.pack("<BBBB", *reversed(PALETTE[i]), 255) if i is not None else b"\0\0\0\0"
                           for i in idx)
        elif bpp == 8:
            row = bytes(i or 0 for i in idx)
        else:
            row = bytes(((idx[x] or 0) << 4) | (idx[x + 1] or 0) for x in range(0, n, 2))
        rows += row + b"\0" * (-len(row) % 4)
        bits = 0
        for x in range(n):
            bits = bits << 1 | (idx[x] is None)
        m = bits.to_bytes(n // 8, "big")
        mask += m + b"\0" * (-len(m) % 4)
    return header + palette + rows + mask


def main():
    images = [(n, bpp, image(n, bpp)) for n in (48, 32, 16) for bpp in (4, 8, 32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, bpp, data in images:
        out += struct.pack("<BBBBHHII", n, n, 16 if bpp == 4 else 0, 0, 1, bpp, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, _, data in images)
    open(sys.argv[1], "wb").write(out)


if __name__ == "__main__":
    main()
