#!/usr/bin/python3
"""Writes an .ico file for the resource tests: bitmaps of several sizes and
depths (4, 8 and 32 bits, each with its colour table and AND mask, pixels
from a pattern) and a 256x256 PNG, the way current icon editors store the
largest size.

Usage: make_test_icon.py OUTPUT.ico
"""
import struct
import sys
import zlib


def bitmap(size, depth):
    colours = 1 << depth if depth <= 8 else 0
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, depth, 0, 0, 0, 0, colours, 0)
    palette = bytes((i * 37 + k * 11) & 255 for i in range(colours) for k in range(4))
    row = (size * depth + 31) // 32 * 4
    pixels = bytes((i * 7 + size) & 255 for i in range(row * size))
    mask = bytes(((size + 31) // 32 * 4) * size)
    return header + palette + pixels + mask


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes((x * 3 + y) & 255 for x in range(size * 4)) for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
            chunk(b"IEND", b""))


def main():
    images = [(16, 4, bitmap(16, 4)), (32, 8, bitmap(32, 8)), (48, 32, bitmap(48, 32)), (256, 32, png(256))]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, depth, image in images:
        colours = 16 if depth == 4 else 0
        directory += struct.pack("<BBBBHHII", size & 255, size & 255, colours, 0, 1, depth, len(image),
                                 offset + len(data))
        data += image
    with open(sys.argv[1], "wb") as out:
        out.write(directory + data)


main()
