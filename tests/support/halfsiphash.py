#!/usr/bin/env python3
"""HalfSipHash-2-4 with a 64-bit result, written from Aumasson and
Bernstein's published description, for the tests to hold the project's own
digest against. It first checks itself against the published test vectors
(key 00 01 .. 07, messages 00 01 .. of 0 to 6 bytes); then, for each
argument KEYHEX:MESSAGEHEX, prints the digest as the project stores it: a
64-bit number whose low half is the first output word, in hexadecimal.
With --lanes first, it prints the library digest in sixteen lanes instead,
written from the format's description: the message's 4-byte words dealt
out to the lanes in turn, each lane's bytes digested alone, and the lanes'
digests digested in lane order."""
import sys

MASK = 0xFFFFFFFF

# The first seven 64-bit results of the reference implementation's vectors.
PUBLISHED = [
    "218d1f59b9b83cc8", "be552412f8387315", "064f39ef7c50eb57", "ce0f1a45f7060679",
    "d5e78a175be52ea1", "cb9d7c3f2f3db580", "ce3e91358aa2bc25",
]


def rotl(value, bits):
    return ((value << bits) | (value >> (32 - bits))) & MASK


def sipround(v):
    v[0] = (v[0] + v[1]) & MASK; v[1] = rotl(v[1], 5); v[1] ^= v[0]; v[0] = rotl(v[0], 16)
    v[2] = (v[2] + v[3]) & MASK; v[3] = rotl(v[3], 8); v[3] ^= v[2]
    v[0] = (v[0] + v[3]) & MASK; v[3] = rotl(v[3], 7); v[3] ^= v[0]
    v[2] = (v[2] + v[1]) & MASK; v[1] = rotl(v[1], 13); v[1] ^= v[2]; v[2] = rotl(v[2], 16)


def halfsiphash64(key, message):
    """The eight output bytes for an 8-byte key."""
    k0 = int.from_bytes(key[0:4], "little")
    k1 = int.from_bytes(key[4:8], "little")
    v = [k0, k1 ^ 0xEE, 0x6C796765 ^ k0, 0x74656462 ^ k1]
    whole = len(message) - len(message) % 4
    for at in range(0, whole, 4):
        m = int.from_bytes(message[at:at + 4], "little")
        v[3] ^= m
        sipround(v); sipround(v)
        v[0] ^= m
    last = ((len(message) & 0xFF) << 24) | int.from_bytes(message[whole:], "little")
    v[3] ^= last
    sipround(v); sipround(v)
    v[0] ^= last
    v[2] ^= 0xEE
    for _ in range(4):
        sipround(v)
    first = v[1] ^ v[3]
    v[1] ^= 0xDD
    for _ in range(4):
        sipround(v)
    second = v[1] ^ v[3]
    return first.to_bytes(4, "little") + second.to_bytes(4, "little")


LANES = 16


def lane_digest(key, message):
    lanes = [message[at:at + 4] for at in range(0, len(message), 4)]
    return halfsiphash64(key, b"".join(halfsiphash64(key, b"".join(lanes[j::LANES])) for j in range(LANES)))


def main():
    arguments = sys.argv[1:]
    digest = halfsiphash64
    if arguments[:1] == ["--lanes"]:
        arguments, digest = arguments[1:], lane_digest
    key = bytes(range(8))
    for length, expected in enumerate(PUBLISHED):
        got = halfsiphash64(key, bytes(range(length))).hex()
        if got != expected:
            sys.exit("published vector %d: %s, not %s" % (length, got, expected))
    for argument in arguments:
        key_hex, message_hex = argument.split(":")
        out = digest(bytes.fromhex(key_hex), bytes.fromhex(message_hex))
        print("%016x" % int.from_bytes(out, "little"))


if __name__ == "__main__":
    main()
