#!/usr/bin/env python3
"""Plants a second library behind a package's name, reachable only by a
reader that goes on from wherever its stream stood.

GENUINE and OTHER are packages qelpack built from the same stub with the
same name and options. OUTPUT is GENUINE's image, stream and name, then
OTHER's stream, the zero fill and OTHER's integrity record (whose own
digest holds, since the name and the image are the same), and a trailer
whose payloadOffset is GENUINE's with its top bit set. A reader whose seek
to that offset fails unnoticed, after reading the name, expands OTHER's
library, which the record describes. With --no-record the record is zeroed
and the stub's settings cleared, as in a package from before the record.

Usage: plant_behind_name.py GENUINE OTHER OUTPUT [--no-record]
"""
import struct
import sys

RECORD_SIZE = 40
TRAILER_SIZE = 24
SETTINGS_MARKER = b"QelStub:"


def fields(package):
    return struct.unpack_from("<IIII", package, len(package) - TRAILER_SIZE)


def main():
    genuine = open(sys.argv[1], "rb").read()
    other = open(sys.argv[2], "rb").read()
    no_record = sys.argv[4:] == ["--no-record"]
    payload, payload_end, _, name_at = fields(genuine)
    other_payload, other_end, _, _ = fields(other)
    if not name_at:
        sys.exit("plant_behind_name: GENUINE stores no name")
    name = genuine[name_at:genuine.index(b"\0", name_at) + 1]
    body = bytearray(genuine[:payload_end] + name + other[other_payload:other_end])
    body += bytes(-(len(body) + RECORD_SIZE + TRAILER_SIZE) % 8)
    record = other[-TRAILER_SIZE - RECORD_SIZE:-TRAILER_SIZE]
    if no_record:
        record = bytes(RECORD_SIZE)
        settings = body.index(SETTINGS_MARKER, 0, payload)
        body[settings + 8:settings + 12] = bytes(4)
    body += record
    body += struct.pack("<IIII", payload | 0x80000000, payload_end, 0, name_at) + b"QelSetup"
    open(sys.argv[3], "wb").write(body)


if __name__ == "__main__":
    main()
