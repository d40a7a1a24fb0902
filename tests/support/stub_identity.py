#!/usr/bin/env python3
"""A stub's identity, as qelpack verify names it, written again from its
definition (pack/stub_identity.h) for the tests to hold qelpack's against:
the record digest (HalfSipHash-2-4, 64-bit result, keyed with "QelSetup")
of the image with what build and signing write left out. In a PE image: the
checksum, SizeOfImage, SizeOfInitializedData, the certificate-table and
resource directory entries and the base relocation directory's address as
zeros; the resource section's addresses and sizes, and the addresses and
file offsets of the sections after it, as zeros; the resource section's
bytes cut out. Then, in any image, the flags after the one "QelStub:"
marker as zeros.

Usage: stub_identity.py FILE [LENGTH]   (LENGTH: the image's bytes, the
whole file when left out); prints the identity in hexadecimal."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from halfsiphash import halfsiphash64  # noqa: E402


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def zero(data, at, count):
    data[at:at + count] = bytes(count)


def leave_out_branding(data):
    if data[:2] != b"MZ":
        return
    pe = u32(data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        return
    sections, optional_size = u16(data, pe + 6), u16(data, pe + 20)
    optional = pe + 24
    plus = u16(data, optional) == 0x20B
    count_at = optional + (108 if plus else 92)
    directories, table = count_at + 4, optional + optional_size
    count = u32(data, count_at)
    present = [index < count and directories + 8 * index + 8 <= table for index in range(16)]
    resource_address = u32(data, directories + 16) if present[2] else 0
    zero(data, optional + 64, 4)   # CheckSum
    zero(data, optional + 56, 4)   # SizeOfImage
    zero(data, optional + 8, 4)    # SizeOfInitializedData
    for index, length in ((4, 8), (2, 8), (5, 4)):   # certificates, resources, relocations' address
        if present[index]:
            zero(data, directories + 8 * index, length)
    headers = [table + 40 * i for i in range(sections)]
    found = None
    for i, at in enumerate(headers):
        virtual_size, address = u32(data, at + 8), u32(data, at + 12)
        if resource_address and address <= resource_address < address + virtual_size:
            found = i
            break
    if found is None:
        return
    raw_size, raw_offset = u32(data, headers[found] + 16), u32(data, headers[found] + 20)
    for i in range(found, sections):
        zero(data, headers[i] + 12, 4)
        zero(data, headers[i] + 20, 4)
        if i == found:
            zero(data, headers[i] + 8, 4)
            zero(data, headers[i] + 16, 4)
    del data[raw_offset:raw_offset + raw_size]


def identity(image):
    data = bytearray(image)
    leave_out_branding(data)
    marker = data.find(b"QelStub:")
    if marker >= 0 and data.find(b"QelStub:", marker + 1) < 0 and marker + 12 <= len(data):
        zero(data, marker + 8, 4)
    return int.from_bytes(halfsiphash64(b"QelSetup", bytes(data)), "little")


def main():
    with open(sys.argv[1], "rb") as f:
        image = f.read()
    if len(sys.argv) > 2:
        image = image[:int(sys.argv[2])]
    print("%016x" % identity(image))


if __name__ == "__main__":
    main()
