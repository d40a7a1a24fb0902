#!/usr/bin/python3
# An independent reading of the LZMA payload with branches apart, for the
# tests: the two LZMA streams through liblzma (Python's lzma module, xz's
# own library), and the choices and the join written again here from the
# format's description alone, sharing nothing with qelpack or the stubs.
#
#   branches_reference.py PAYLOAD SIZE OUT   writes the SIZE-byte library
#                                           the payload holds to OUT
import lzma
import struct
import sys

CONTEXT_JUMP, CONTEXT_CONDITIONAL, CONTEXT_INDIRECT, CONTEXT_RELATIVE = 256, 257, 258, 259


def lzma_stream(data, size):
    """The `size` bytes of the LZMA stream (properties byte first) at the
    start of `data`, and what follows its end marker."""
    properties = data[0]
    lc, lp, pb = properties % 9, properties // 9 % 5, properties // 45
    decoder = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[
        {"id": lzma.FILTER_LZMA1, "lc": lc, "lp": lp, "pb": pb, "dict_size": 1 << 30}])
    out = decoder.decompress(data[1:])
    if not decoder.eof or len(out) != size:
        sys.exit("an LZMA stream does not end where its part does")
    return out, decoder.unused_data


class Choices:
    """LZMA's range decoder over adaptive 11-bit probabilities."""

    def __init__(self, data):
        if len(data) < 5 or data[0] != 0:
            sys.exit("the choices do not open with a zero byte")
        self.data, self.at = data, 5
        self.code, self.range = int.from_bytes(data[1:5], "big"), 0xFFFFFFFF
        self.odds = {}

    def bit(self, context):
        odds = self.odds.get(context, 1024)
        bound = (self.range >> 11) * odds
        if self.code < bound:
            self.range = bound
            odds += (2048 - odds) >> 5
            bit = 0
        else:
            self.range -= bound
            self.code -= bound
            odds -= odds >> 5
            bit = 1
        self.odds[context] = odds
        if self.range < 1 << 24:
            byte = self.data[self.at] if self.at < len(self.data) else 0xFF
            self.at += 1
            self.range = (self.range << 8) & 0xFFFFFFFF
            self.code = ((self.code << 8) | byte) & 0xFFFFFFFF
        return bit


def context_of(byte, previous, before):
    if byte == 0xE8:
        return previous
    if byte == 0xE9:
        return CONTEXT_JUMP
    if previous == 0x0F and 0x80 <= byte <= 0x8F:
        return CONTEXT_CONDITIONAL
    if previous == 0xFF and byte in (0x15, 0x25):
        return CONTEXT_INDIRECT
    if 0x40 <= before <= 0x4F and previous in (0x8B, 0x8D, 0x89, 0x3B, 0x39, 0x63) and byte & 0xC7 == 0x05:
        return CONTEXT_RELATIVE
    return None


def join(payload, size):
    code_size, call_size, jump_size = struct.unpack_from("<III", payload)
    code, rest = lzma_stream(payload[12:], code_size)
    lists, rest = lzma_stream(rest, size - code_size)
    lists = [lists[:call_size], lists[call_size:call_size + jump_size], lists[call_size + jump_size:]]
    taken = [0, 0, 0]
    choices = Choices(rest)
    library = bytearray()
    for byte in code:
        if len(library) == size:
            sys.exit("code is left when the library is whole")
        at = len(library)
        library.append(byte)
        context = context_of(byte, library[at - 1] if at >= 1 else 0, library[at - 2] if at >= 2 else 0)
        if context is None or at + 5 > size or not choices.bit(context):
            continue
        kind = 0 if context < 256 else 1 if context < CONTEXT_INDIRECT else 2
        target = int.from_bytes(lists[kind][taken[kind]:taken[kind] + 4], "big")
        taken[kind] += 4
        library += struct.pack("<I", (target - (at + 5)) & 0xFFFFFFFF)
    if len(library) != size or taken != [len(part) for part in lists] or choices.code != 0 or \
            choices.at > len(rest):
        sys.exit("the parts do not make the library")
    return bytes(library)


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as source:
        payload = source.read()
    with open(sys.argv[3], "wb") as out:
        out.write(join(payload, int(sys.argv[2])))
