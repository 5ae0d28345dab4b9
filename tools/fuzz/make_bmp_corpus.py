#!/usr/bin/env python3
"""Writes the seed corpus of the BMP fuzzer: one small file per layout the
reader knows, plus a few it must refuse. Run from this folder."""
import os
import struct

OUT = "bmp_corpus"


def rows(width, height, bpp, bottom_up=True):
    stride = (width * bpp // 8 + 3) & ~3
    data = b""
    for y in range(height):
        row = bytes((x * 40 + y * 90 + c * 60) & 0xFF for x in range(width) for c in range(bpp // 8))
        data += row + b"\0" * (stride - len(row))
    return data


def bmp(info, pixels, extra=b""):
    offset = 14 + len(info) + len(extra)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + extra + pixels


def info40(width, height, bpp, compression=0, size=0):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, compression, size, 2835, 2835, 0, 0)


def info_v(header_bytes, width, height, bpp, compression, masks):
    base = struct.pack("<IiiHHIIiiII", header_bytes, width, height, 1, bpp, compression, 0, 2835, 2835, 0, 0)
    body = struct.pack("<IIII", *masks)
    return base + body + b"\0" * (header_bytes - len(base) - len(body))


SEEDS = {
    "rgb24_3x2.bmp": bmp(info40(3, 2, 24), rows(3, 2, 24)),
    "rgb24_topdown_2x3.bmp": bmp(info40(2, -3, 24), rows(2, 3, 24)),
    "rgb32_2x2.bmp": bmp(info40(2, 2, 32), rows(2, 2, 32)),
    "bitfields32_2x1.bmp": bmp(info40(2, 1, 32, 3), rows(2, 1, 32),
                               struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)),
    "v5_bitfields32_2x2.bmp": bmp(info_v(124, 2, 2, 32, 3, (0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
                                  rows(2, 2, 32)),
    "v4_rgb24_1x1.bmp": bmp(info_v(108, 1, 1, 24, 0, (0, 0, 0, 0)), rows(1, 1, 24)),
    "core24_2x2.bmp": bmp(struct.pack("<IHHHH", 12, 2, 2, 1, 24), rows(2, 2, 24)),
    "palette8_2x2.bmp": bmp(info40(2, 2, 8), rows(2, 2, 8), b"\0\0\0\0\xff\xff\xff\0"),
    "rle8_2x2.bmp": bmp(info40(2, 2, 8, 1), b"\x02\x01\x00\x00\x02\x00\x00\x01"),
    "truncated24_4x4.bmp": bmp(info40(4, 4, 24), rows(4, 4, 24))[:70],
}

os.makedirs(OUT, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
