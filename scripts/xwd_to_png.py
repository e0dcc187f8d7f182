#!/usr/bin/env python3
"""Turns an xwd dump of a 24/32-bit TrueColor screen into a PNG, cropped to the area that is not
the screen's black background (the one window on it), using the standard library only.

    xwd_to_png.py INPUT.xwd OUTPUT.png
"""
import struct
import sys
import zlib


def read_xwd(path):
    data = open(path, "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = header[0:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    red_mask, green_mask, blue_mask = header[14], header[15], header[16]
    ncolors = header[19]
    if bits_per_pixel not in (24, 32):
        raise SystemExit(f"unsupported xwd: {bits_per_pixel} bits per pixel (depth {depth})")
    step = bits_per_pixel // 8
    offset = header_size + ncolors * 12

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [shift(m) for m in (red_mask, green_mask, blue_mask)]
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * step]
        row = bytearray()
        for x in range(width):
            chunk = line[x * step: x * step + step]
            pixel = int.from_bytes(chunk, "little" if byte_order == 0 else "big")
            row += bytes(((pixel >> shifts[0]) & 255, (pixel >> shifts[1]) & 255, (pixel >> shifts[2]) & 255))
        rows.append(bytes(row))
    return width, height, rows


def crop_to_content(width, height, rows):
    def is_blank(row, x0=0, x1=None):
        return not any(row[x0 * 3:(x1 if x1 is not None else width) * 3])

    ys = [y for y in range(height) if not is_blank(rows[y])]
    if not ys:
        return width, height, rows
    top, bottom = ys[0], ys[-1] + 1
    left = min(next(x for x in range(width) if any(rows[y][x * 3:x * 3 + 3])) for y in ys if not is_blank(rows[y]))
    right = max(max(x for x in range(width) if any(rows[y][x * 3:x * 3 + 3])) for y in ys if not is_blank(rows[y])) + 1
    return right - left, bottom - top, [rows[y][left * 3:right * 3] for y in range(top, bottom)]


def write_png(path, width, height, rows):
    def chunk(kind, payload):
        body = kind + payload
        return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    open(path, "wb").write(png)


if __name__ == "__main__":
    w, h, r = crop_to_content(*read_xwd(sys.argv[1]))
    write_png(sys.argv[2], w, h, r)
    print(f"{sys.argv[2]}: {w} x {h}")
