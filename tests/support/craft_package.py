#!/usr/bin/env python3
"""Rewrites a package qelpack built (with a stored name) in place, into one
of the packages that a reader taking its own way through the file once
read differently from extract:

  first-form              the record rewritten in its first form: its
                          first 24 bytes and its own digest over the name
                          and them, in the 32 bytes before the trailer
  name-into-trailer       no record, the stub's settings bare (as before
                          the record), a byte 'X' put before the trailer
                          and nameOffset pointing at it, so that the name
                          would run on into the trailer's bytes
  second-settings-block   the record's marker changed, and a bare settings
                          block (one that expects no record) put between
                          the image and the payload

Usage: craft_package.py CASE PACKAGE
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from halfsiphash import halfsiphash64  # noqa: E402

RECORD_SIZE = 40
FIRST_CHECKED_SIZE = 24
TRAILER_SIZE = 24
SIGNATURE = b"QelSetup"
SETTINGS_MARKER = b"QelStub:"


def trailer(package):
    return list(struct.unpack_from("<IIII", package, len(package) - TRAILER_SIZE))


def put_trailer(package, fields):
    struct.pack_into("<IIII", package, len(package) - TRAILER_SIZE, *fields)


def stored_name(package):
    offset = trailer(package)[3]
    return bytes(package[offset:package.index(0, offset) + 1])


def first_form(package):
    at = len(package) - TRAILER_SIZE - RECORD_SIZE
    checked = bytes(package[at:at + FIRST_CHECKED_SIZE])
    check = halfsiphash64(SIGNATURE, stored_name(package) + checked)
    package[at:at + RECORD_SIZE] = bytes(RECORD_SIZE - 32) + checked + check


def name_into_trailer(package):
    at = len(package) - TRAILER_SIZE - RECORD_SIZE
    package[at:at + RECORD_SIZE] = bytes(RECORD_SIZE)
    settings = package.index(SETTINGS_MARKER)
    package[settings + 8:settings + 12] = bytes(4)
    package[len(package) - TRAILER_SIZE:len(package) - TRAILER_SIZE] = b"X"
    fields = trailer(package)
    fields[3] = len(package) - TRAILER_SIZE - 1
    put_trailer(package, fields)


def second_settings_block(package):
    package[len(package) - TRAILER_SIZE - RECORD_SIZE] ^= 0x20
    fields = trailer(package)
    block = SETTINGS_MARKER + bytes(4)
    package[fields[0]:fields[0]] = block
    fields = [fields[0] + len(block), fields[1] + len(block), fields[2], fields[3] + len(block)]
    put_trailer(package, fields)


CASES = {"first-form": first_form, "name-into-trailer": name_into_trailer,
         "second-settings-block": second_settings_block}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in CASES:
        sys.exit(__doc__)
    with open(sys.argv[2], "rb") as stream:
        package = bytearray(stream.read())
    CASES[sys.argv[1]](package)
    with open(sys.argv[2], "wb") as stream:
        stream.write(package)


if __name__ == "__main__":
    main()
