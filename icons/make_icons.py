#!/usr/bin/env python3
"""Draws the application icons (a rounded tile with a white "Q") without any
image library, so the committed PNGs can be regenerated anywhere."""
import math
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
TILE = (0x4F, 0x46, 0xE5)  # indigo accent of the page


def coverage(x, y, size):
    """Alpha in [0, 1] of the tile and the letter at pixel (x, y)."""
    c = (size - 1) / 2
    r = size * 0.22  # corner radius
    half = size / 2 - 0.5
    dx = max(abs(x - c) - (half - r), 0)
    dy = max(abs(y - c) - (half - r), 0)
    tile = max(0.0, min(1.0, r - math.hypot(dx, dy) + 0.5))
    # the "Q": a ring plus a short tail towards the lower right
    d = math.hypot(x - c, y - c)
    ring_r, ring_w = size * 0.26, size * 0.085
    ring = max(0.0, min(1.0, ring_w / 2 - abs(d - ring_r) + 0.5))
    tx, ty = (x - c) / size, (y - c) / size
    on_tail = 0.08 < tx < 0.30 and abs(ty - tx) < 0.05
    letter = max(ring, 1.0 if on_tail else 0.0)
    return tile, letter


def pixels(size):
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter type none
        for x in range(size):
            # 3x3 supersampling for smooth edges
            a_tile = a_letter = 0.0
            for sy in (-1 / 3, 0, 1 / 3):
                for sx in (-1 / 3, 0, 1 / 3):
                    t, l = coverage(x + sx, y + sy, size)
                    a_tile += t / 9
                    a_letter += min(l, t) / 9
            rgb = [round(TILE[i] * (1 - a_letter / max(a_tile, 1e-9)) + 255 * (a_letter / max(a_tile, 1e-9)))
                   for i in range(3)]
            row += bytes(rgb + [round(255 * a_tile)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(pixels(size), 9)) + chunk(b"IEND", b""))


def ico(images):
    """ICO container holding PNG images (accepted since Windows Vista)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(images):
    """ICNS container with PNG payloads (ic07 = 128 px, ic08 = 256 px)."""
    kinds = {128: b"ic07", 256: b"ic08", 32: b"ic11"}
    body = b"".join(kinds[s] + struct.pack(">I", 8 + len(d)) + d for s, d in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    p32, p128, p256 = png(32), png(128), png(256)
    (HERE / "32x32.png").write_bytes(p32)
    (HERE / "128x128.png").write_bytes(p128)
    (HERE / "128x128@2x.png").write_bytes(p256)
    (HERE / "icon.ico").write_bytes(ico([(32, p32), (128, p128), (256, p256)]))
    (HERE / "icon.icns").write_bytes(icns([(32, p32), (128, p128), (256, p256)]))


if __name__ == "__main__":
    main()
