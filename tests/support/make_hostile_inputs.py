#!/usr/bin/python3
"""Writes the crafted files that a careless reader of PE and ELF images
spends memory or time on out of all proportion to their size: small
headers and tables whose entries all point at one shared block.

Usage: make_hostile_inputs.py KIND OUTPUT
       make_hostile_inputs.py certificate-entries PACKAGE OUTPUT
  stub-shared-leaves   a PE executable (x86-64) whose resource section holds
                       65,280 manifest leaves (255 names x 256 languages)
                       that all lead to one 24 KB data block
  stub                 a plain PE executable (x86-64) with an empty
                       resource section, to carry the libraries below
  elf-shared-names     an ELF shared library (x86-64) whose dynamic symbol
                       table holds 11,000 symbols all named by one 256 KB
                       string without a terminating zero
  pe-shared-names      a PE DLL (x86-64) whose 400,000 export names all
                       point at one 1 KB name
  pe-many-sections     a PE DLL (x86-64) with 65,535 section headers and
                       200,000 export names in its last section
  icon-shared-images   an .ico file whose 65,535 directory entries all name
                       one 64 KB image
  pe-at-limits         a PE DLL (x86-64) with 2,048 section headers and
                       65,536 export names, all pointing at one 300-byte
                       name: the most qelpack reads
  elf-at-limits        an ELF shared library (x86-64) with 65,536 symbols
                       all named by one 256 KB string
  pe-large             a PE DLL (x86-64) exporting Setup that carries 64 MiB
                       of pseudo-random data
  manifest-many-elements
                       a 2 MB manifest of half a million empty elements
  manifest-deep-scopes a manifest of 60 nested elements that each declare
                       250 namespace prefixes, around 60,000 elements whose
                       prefix is declared on the root
  certificate-entries  PACKAGE (with a PE stub) followed by a certificate
                       table of a million 8-byte entries of revision
                       0x0100, each one a finding
  pe-zeros             a PE DLL (x86-64) exporting Setup that carries 160 MiB
                       of zeros, which the stream holds in an eighth of that
  pe-setup             a plain PE DLL (x86-64) exporting Setup
  pe-escape-name       a PE DLL (x86-64) exporting one name that holds a
                       terminal's erase-line sequence and a carriage
                       return, then the text 'setup.pkg: sound'
"""
import random
import struct
import sys

FILE_ALIGNMENT = 0x200
SECTION_ALIGNMENT = 0x1000
MACHINE_AMD64 = 0x8664
DLL = 0x2000
EXECUTABLE = 0x0002 | 0x0020
CODE = 0x60000020
DATA = 0x40000040
EXPORT_DIRECTORY, RESOURCE_DIRECTORY = 0, 2
RT_MANIFEST = 24

ESCAPE_NAME = b"_Z5Setup\x1b[2K\rsetup.pkg: sound"


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def pe(sections, directories, characteristics, empty_headers=0):
    """A PE32+ image: `sections` are (name, data builder, flags), each
    builder called with its section's RVA; `directories` maps a directory
    index to (section index, offset in it, size). `empty_headers` section
    headers that map nothing come first in the table."""
    count = empty_headers + len(sections)
    headers = align(0x40 + 4 + 20 + 240 + 40 * count, FILE_ALIGNMENT)
    rva = align(headers, SECTION_ALIGNMENT)
    raw = headers
    table, bodies, rvas = [], [], []
    for name, build, flags in sections:
        data = build(rva)
        raw_size = align(len(data), FILE_ALIGNMENT)
        table.append(struct.pack("<8sIIIIIIHHI", name, max(len(data), 1), rva, raw_size, raw, 0, 0, 0, 0, flags))
        bodies.append(data + bytes(raw_size - len(data)))
        rvas.append(rva)
        rva = align(rva + max(len(data), 1), SECTION_ALIGNMENT)
        raw += raw_size
    empty = struct.pack("<8sIIIIIIHHI", b".none", 0, 0xF0000000, 0, 0, 0, 0, 0, 0, DATA)
    dirs = [(0, 0)] * 16
    for index, (section, offset, size) in directories.items():
        dirs[index] = (rvas[section] + offset, size)
    optional = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 2, 30, 0, 0, 0, 0, 0, 0x180000000,
                           SECTION_ALIGNMENT, FILE_ALIGNMENT, 6, 0, 0, 0, 6, 0, 0, rva, headers, 0, 2, 0x160,
                           0x100000, 0x1000, 0x100000, 0x1000, 0, 16)
    optional += b"".join(struct.pack("<II", *d) for d in dirs)
    coff = struct.pack("<HHIIIHH", MACHINE_AMD64, count, 0, 0, 0, len(optional), characteristics)
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
    head = dos + b"PE\0\0" + coff + optional + empty * empty_headers + b"".join(table)
    return head + bytes(headers - len(head)) + b"".join(bodies)


def export_section(names, shared_name=None):
    """An export directory naming `names` (each its own string), or, with
    `shared_name`, `names` entries that all point at that one string."""
    def build(rva):
        count = names if shared_name is not None else len(names)
        functions = 40
        pointers = functions + 4
        ordinals = pointers + 4 * count
        strings = align(ordinals + 2 * count, 4)
        texts = [shared_name] if shared_name is not None else list(names)
        offsets, blob = [], b""
        for text in texts:
            offsets.append(strings + len(blob))
            blob += text + b"\0"
        name_rvas = [rva + offsets[0 if shared_name is not None else i] for i in range(count)]
        directory = struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, rva + offsets[0], 1, 1, count, rva + functions,
                                rva + pointers, rva + ordinals)
        return (directory + struct.pack("<I", 0x1000) + struct.pack("<%dI" % count, *name_rvas) +
                bytes(2 * count) + bytes(strings - ordinals - 2 * count) + blob)
    return build


def library(build, empty_headers=0, data=b""):
    code = (b".text", lambda rva: b"\xc3" * 16 + data, CODE)
    exports = (b".edata", build, DATA)
    return pe([code, exports], {EXPORT_DIRECTORY: (1, 0, 40)}, DLL | EXECUTABLE, empty_headers)


def resource_section(leaf_data, names, languages):
    """One type (RT_MANIFEST) holding `names` ids, which all lead to one
    language directory of `languages` entries, which all lead to one data
    entry and its block."""
    def build(rva):
        root = struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", RT_MANIFEST, 0x80000000 | 24)
        name_dir_at = len(root)
        language_dir_at = name_dir_at + 16 + 8 * names
        entry_at = language_dir_at + 16 + 8 * languages
        data_at = entry_at + 16
        name_dir = struct.pack("<IIHHHH", 0, 0, 0, 0, 0, names) + b"".join(
            struct.pack("<II", i + 1, 0x80000000 | language_dir_at) for i in range(names))
        language_dir = struct.pack("<IIHHHH", 0, 0, 0, 0, 0, languages) + b"".join(
            struct.pack("<II", i, entry_at) for i in range(languages))
        entry = struct.pack("<IIII", rva + data_at, len(leaf_data), 0, 0)
        return root + name_dir + language_dir + entry + leaf_data
    return build


def manifest_block(size):
    head = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
            b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">\r\n<!-- ')
    tail = b' -->\r\n</assembly>\r\n'
    return head + b"x" * (size - len(head) - len(tail)) + tail


def stub(resources):
    # A settings block, as in every stub qelpack takes.
    code = (b".text", lambda rva: b"\xc3" * 16 + b"QelStub:" + bytes(4), CODE)
    rsrc = (b".rsrc", resources, DATA)
    return pe([code, rsrc], {RESOURCE_DIRECTORY: (1, 0, 0)}, EXECUTABLE)


def empty_resources(rva):
    return struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 0)


def elf_shared_names(symbols=11000, string_size=256 * 1024):
    strings = b"A" * string_size
    table = bytes(24) + b"".join(struct.pack("<IBBHQQ", 0, 0x12, 0, 1, 0x1000, 0) for _ in range(symbols))
    symbols_at = 64
    strings_at = symbols_at + len(table)
    sections_at = strings_at + len(strings)
    header = (b"\x7fELF" + bytes([2, 1, 1, 0]) + bytes(8) +
              struct.pack("<HHIQQQIHHHHHH", 3, 62, 1, 0, 0, sections_at, 0, 64, 56, 0, 64, 3, 0))
    null = bytes(64)
    dynsym = struct.pack("<IIQQQQIIQQ", 0, 11, 2, 0, symbols_at, len(table), 2, 1, 8, 24)
    dynstr = struct.pack("<IIQQQQIIQQ", 0, 3, 2, 0, strings_at, len(strings), 0, 0, 1, 0)
    return header + table + strings + null + dynsym + dynstr


def icon_shared_images(count=65535, size=64 * 1024):
    image_at = 6 + 16 * count
    entry = struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 32, size, image_at)
    bitmap = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 32, 0, 0, 0, 0, 0, 0)
    return struct.pack("<HHH", 0, 1, count) + entry * count + bitmap + bytes(size - len(bitmap))


MANIFEST_HEAD = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                 b'<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0" xmlns:q="urn:example:o">')


def manifest_many_elements():
    return MANIFEST_HEAD + b"<a/>" * 500000 + b"</assembly>\n"


def manifest_deep_scopes():
    declarations = b" ".join(b'xmlns:p%d="urn:example:%d"' % (i, i) for i in range(250))
    return (MANIFEST_HEAD + (b"<q:n " + declarations + b">") * 60 + b"<q:x/>" * 60000 + b"</q:n>" * 60 +
            b"</assembly>\n")


KINDS = {
    "stub-shared-leaves": lambda: stub(resource_section(manifest_block(24 * 1024), 255, 256)),
    "stub": lambda: stub(empty_resources),
    "elf-shared-names": elf_shared_names,
    "pe-shared-names": lambda: library(export_section(400000, b"N" * 1024)),
    "pe-many-sections": lambda: library(export_section(200000, b"Setup"), empty_headers=65533),
    "icon-shared-images": icon_shared_images,
    "pe-at-limits": lambda: library(export_section(65536, b"N" * 300), empty_headers=2046),
    "elf-at-limits": lambda: elf_shared_names(symbols=65536),
    "pe-large": lambda: library(export_section([b"Setup"]), data=random.Random(1).randbytes(64 << 20)),
    "manifest-many-elements": manifest_many_elements,
    "manifest-deep-scopes": manifest_deep_scopes,
    "pe-zeros": lambda: library(export_section([b"Setup"]), data=bytes(160 << 20)),
    "pe-setup": lambda: library(export_section([b"Setup"])),
    "pe-escape-name": lambda: library(export_section([ESCAPE_NAME])),
}


def certificate_entries(package, count=1000000):
    data = bytearray(package + bytes(-len(package) % 8))
    table_at = len(data)
    data += struct.pack("<IHH", 8, 0x0100, 2) * count
    header = struct.unpack_from("<I", data, 0x3C)[0]
    optional = header + 24
    directories = optional + (112 if struct.unpack_from("<H", data, optional)[0] == 0x20B else 96)
    struct.pack_into("<II", data, directories + 4 * 8, table_at, 8 * count)
    return bytes(data)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "certificate-entries":
        with open(sys.argv[2], "rb") as package, open(sys.argv[3], "wb") as out:
            out.write(certificate_entries(package.read()))
        return
    if len(sys.argv) != 3 or sys.argv[1] not in KINDS:
        sys.exit(__doc__)
    with open(sys.argv[2], "wb") as out:
        out.write(KINDS[sys.argv[1]]())


if __name__ == "__main__":
    main()
