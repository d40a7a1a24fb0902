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

or into a package whose record is as qelpack wrote it before the library
digest ran in lanes (a reader must still run it):

  whole-digest            the lane flag cleared, the library's digest
                          HalfSipHash-2-4 of the whole LIBRARY, and the
                          record's own digest taken again

Usage: craft_package.py CASE PACKAGE [LIBRARY]
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from halfsiphash import halfsiphash64  # noqa: E402

RECORD_SIZE = 40
CHECKED_SIZE = 32
FIRST_CHECKED_SIZE = 24
LANE_DIGEST_FLAG = 8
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


def whole_digest(package, library):
    at = len(package) - TRAILER_SIZE - RECORD_SIZE
    flags = struct.unpack_from("<I", package, at + 8)[0]
    struct.pack_into("<I", package, at + 8, flags & ~LANE_DIGEST_FLAG)
    package[at + 16:at + 24] = halfsiphash64(SIGNATURE, library)
    checked = bytes(package[at:at + CHECKED_SIZE])
    package[at + CHECKED_SIZE:at + RECORD_SIZE] = halfsiphash64(SIGNATURE, stored_name(package) + checked)


CASES = {"first-form": first_form, "name-into-trailer": name_into_trailer,
         "second-settings-block": second_settings_block}
LIBRARY_CASES = {"whole-digest": whole_digest}


def main():
    arguments = sys.argv[1:]
    if not ((len(arguments) == 2 and arguments[0] in CASES) or (len(arguments) == 3 and arguments[0] in LIBRARY_CASES)):
        sys.exit(__doc__)
    with open(arguments[1], "rb") as stream:
        package = bytearray(stream.read())
    if arguments[0] in CASES:
        CASES[arguments[0]](package)
    else:
        with open(arguments[2], "rb") as stream:
            LIBRARY_CASES[arguments[0]](package, stream.read())
    with open(arguments[1], "wb") as stream:
        stream.write(package)


if __name__ == "__main__":
    main()
