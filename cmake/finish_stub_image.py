#!/usr/bin/env python3
"""Finishes a stub image after linking, so it carries no byte it needs not.

1. The import directory. The linker script keeps the import tables inside
   .text (no section of their own, so no padding of their own), where ld
   does not look for them; the script leaves their address and size in 8
   bytes near the end of .text, and they are written into the import
   directory. Behind them come the import lookup tables, then their
   address as the last 4 bytes: each table is a copy of its DLL's address
   table, which the loader reads for the names when a descriptor gives no
   lookup table (Windows and Wine alike). The descriptors are made to give
   none. The names are then written again, packed: each function's 2-byte
   hint, which the loader only tries before it looks the name up, is 0
   and made of the previous name's terminator and one zero byte, with no
   padding, and the DLLs' names follow without theirs. .text ends behind
   them, where the 8 bytes for this script and the lookup tables were.
2. The headers. ld puts a 64-byte DOS program between the DOS header and
   the PE headers, which then end just past 512 bytes and take 1,024 in the
   file. The PE headers are moved to offset 64, where they end within 512
   bytes, and every section's data moves 512 bytes closer to the start.
3. The relocations. ld gives them a section of their own, which takes at
   least 512 bytes of the file for a few hundred bytes of entries. They are
   moved into the address space behind .text, within its last page, and
   into the file behind its code, and the relocation section goes.
4. The gaps. A section followed by a whole page that no section holds
   (where the relocation section was, or where cutting .text short left
   one before .bss, which the linker placed behind .text as it was) grows
   to meet the next; the loader fills the rest with zeros. The sections
   stay contiguous in memory.
5. The header checksum is set to 0, so the image can carry appended data.

Usage: finish_stub_image.py IMAGE
"""
import struct
import sys

HEADERS_TARGET = 0x200
PE_AT = 0x40
CODE = 0x20               # section characteristics
INITIALISED_DATA = 0x40


def sections(image, pe):
    count, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    table = pe + 24 + optional_size
    return table, [table + 40 * i for i in range(count)]


def fill_import_directory(image, pe, directories, headers):
    rva, size = struct.unpack_from("<II", image, directories + 8)
    if rva:
        return image
    for header in headers:
        if image[header:header + 8].rstrip(b"\0") == b".text":
            virtual_size, text_rva, raw_size, raw = struct.unpack_from("<IIII", image, header + 8)
            lookup_rva = struct.unpack_from("<I", image, raw + virtual_size - 4)[0]
            end = lookup_rva - text_rva
            rva, size = struct.unpack_from("<II", image, raw + end - 8)
            struct.pack_into("<II", image, directories + 8, rva, size)
            for descriptor in range(raw + rva - text_rva, raw + rva - text_rva + size - 20, 20):
                struct.pack_into("<I", image, descriptor, 0)   # no lookup table: the loader reads the address table
            end = pack_names(image, pe, directories, raw, text_rva, rva, size, end - 8)
            return cut_text(image, pe, header, end)
    sys.exit("finish_stub_image: no .text section")


def pack_names(image, pe, directories, raw, text_rva, table, size, end):
    """Writes the functions' and the DLLs' names, which lie between the last
    address table and `end` (an offset in .text), again without padding,
    each function's hint 0 and overlapping the previous name's terminator;
    points the address tables and the descriptors at them. Returns where
    the names now end."""
    wide = struct.unpack_from("<H", image, pe + 24)[0] == 0x20B
    thunk_format, by_ordinal = ("<Q", 1 << 63) if wide else ("<I", 1 << 31)
    thunk_size = struct.calcsize(thunk_format)
    dlls = []   # (offset of the descriptor's name field, [offsets of its thunks])
    tables_end = 0
    for descriptor in range(raw + table - text_rva, raw + table - text_rva + size - 20, 20):
        thunk = raw + struct.unpack_from("<I", image, descriptor + 16)[0] - text_rva
        thunks = []
        while struct.unpack_from(thunk_format, image, thunk)[0]:
            if not struct.unpack_from(thunk_format, image, thunk)[0] & by_ordinal:
                thunks.append(thunk)
            thunk += thunk_size
        tables_end = max(tables_end, thunk + thunk_size)
        dlls.append((descriptor + 12, thunks))

    def name_at(field, skip):
        at = raw + struct.unpack_from("<I", image, field)[0] - text_rva
        return image[at + skip:image.index(0, at + skip)], at

    functions = [(thunk, name_at(thunk, 2)) for _, thunks in dlls for thunk in thunks]   # behind the hint
    libraries = [(field, name_at(field, 0)) for field, _ in dlls]
    start = min(at for _, (_, at) in functions + libraries)
    if start < tables_end or any(at + len(name) >= raw + end for _, (name, at) in functions + libraries):
        sys.exit("finish_stub_image: the import names are not where the linker script puts them")
    if relocated_between(image, pe, directories, text_rva + start - raw, text_rva + end):
        sys.exit("finish_stub_image: a relocation lies among the import names")
    packed = bytearray(1)
    for thunk, (name, _) in functions:
        struct.pack_into(thunk_format, image, thunk, text_rva + start - raw + len(packed) - 1)
        packed += bytes(1) + name + bytes(1)
    for field, (name, _) in libraries:
        struct.pack_into("<I", image, field, text_rva + start - raw + len(packed))
        packed += name + bytes(1)
    image[start:raw + end] = packed + bytes(raw + end - start - len(packed))
    return start - raw + len(packed)


def relocated_between(image, pe, directories, low, high):
    """Whether a base relocation falls between the RVAs `low` and `high`."""
    rva, size = struct.unpack_from("<II", image, directories + 8 * 5)
    _, headers = sections(image, pe)
    for header in headers:
        virtual_size, section_rva, _, section_raw = struct.unpack_from("<IIII", image, header + 8)
        if size and section_rva <= rva < section_rva + virtual_size:
            at = section_raw + rva - section_rva
            stop = at + size
            while at < stop:
                page, block = struct.unpack_from("<II", image, at)
                if block < 8:
                    break
                for entry in struct.unpack_from("<%dH" % ((block - 8) // 2), image, at + 8):
                    if entry >> 12 and low <= page + (entry & 0xFFF) < high:
                        return True
                at += block
    return False


def cut_text(image, pe, text, end):
    """Ends .text `end` bytes in, dropping from the file whole blocks of the
    file alignment that it no longer fills."""
    _, _, raw_size, raw = struct.unpack_from("<IIII", image, text + 8)
    file_alignment = struct.unpack_from("<I", image, pe + 24 + 36)[0]
    new_raw_size = align(end, file_alignment)
    dropped = raw_size - new_raw_size
    image[raw + end:raw + raw_size] = bytes(raw_size - end)
    struct.pack_into("<I", image, text + 8, end)
    struct.pack_into("<I", image, text + 16, new_raw_size)
    cut = image[:raw + new_raw_size] + image[raw + raw_size:]
    _, headers = sections(cut, pe)
    for header in headers:
        section_raw = struct.unpack_from("<I", cut, header + 20)[0]
        if section_raw > raw:
            struct.pack_into("<I", cut, header + 20, section_raw - dropped)
    count_raw_size(cut, pe, text, -dropped)
    return cut


def count_raw_size(image, pe, header, change):
    """Counts `change` more bytes of the raw data of the section at `header`
    in the sizes of code and of initialised data, as it holds either."""
    characteristics = struct.unpack_from("<I", image, header + 36)[0]
    optional = pe + 24
    code, initialised = struct.unpack_from("<II", image, optional + 4)
    if characteristics & CODE:
        code += change
    if characteristics & INITIALISED_DATA:
        initialised += change
    struct.pack_into("<II", image, optional + 4, code, initialised)


def move_headers(image, pe):
    table, headers = sections(image, pe)
    end = table + 40 * len(headers)
    length = end - pe
    optional = pe + 24
    size_of_headers_at = optional + 60
    size_of_headers = struct.unpack_from("<I", image, size_of_headers_at)[0]
    if PE_AT + length > HEADERS_TARGET or size_of_headers != 2 * HEADERS_TARGET:
        return image, pe
    moved = bytearray(image)
    moved[PE_AT:PE_AT + length] = image[pe:end]
    moved[PE_AT + length:size_of_headers] = bytes(size_of_headers - PE_AT - length)
    struct.pack_into("<I", moved, 0x3C, PE_AT)
    shift = size_of_headers - HEADERS_TARGET
    struct.pack_into("<I", moved, PE_AT + 24 + 60, HEADERS_TARGET)
    _, headers = sections(moved, PE_AT)
    for header in headers:
        raw = struct.unpack_from("<I", moved, header + 20)[0]
        if raw:
            struct.pack_into("<I", moved, header + 20, raw - shift)
    return moved[:HEADERS_TARGET] + moved[size_of_headers:], PE_AT


def named(image, header, name):
    return image[header:header + 8].rstrip(b"\0") == name


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def fold_relocations(image, pe, directories):
    table, headers = sections(image, pe)
    text, bss, reloc = (next((h for h in headers if named(image, h, n)), None) for n in (b".text", b".bss", b".reloc"))
    if reloc is None or text is None or bss is None or reloc != headers[-2]:
        return image
    file_alignment = struct.unpack_from("<I", image, pe + 24 + 36)[0]
    reloc_rva, reloc_size = struct.unpack_from("<II", image, directories + 8 * 5)
    text_size, text_rva, text_raw_size, text_raw = struct.unpack_from("<IIII", image, text + 8)
    _, bss_rva = struct.unpack_from("<II", image, bss + 8)
    _, reloc_section_rva, reloc_raw_size, reloc_raw = struct.unpack_from("<IIII", image, reloc + 8)
    rsrc = headers[-1]
    rsrc_raw = struct.unpack_from("<I", image, rsrc + 20)[0]
    at = align(text_size, 4)
    if reloc_rva != reloc_section_rva or text_rva + at + reloc_size > bss_rva or rsrc_raw != reloc_raw + reloc_raw_size:
        return image
    entries = image[reloc_raw:reloc_raw + reloc_size]
    new_text_raw_size = align(at + reloc_size, file_alignment)
    grown = new_text_raw_size - text_raw_size
    folded = bytearray(image[:text_raw + text_raw_size])
    folded += bytes(grown)
    folded[text_raw + at:text_raw + at + reloc_size] = entries
    folded += image[rsrc_raw:]
    struct.pack_into("<II", folded, text + 8, at + reloc_size, text_rva)
    struct.pack_into("<I", folded, text + 16, new_text_raw_size)
    struct.pack_into("<I", folded, rsrc + 20, rsrc_raw - reloc_raw_size + grown)
    folded[reloc:reloc + 40] = folded[rsrc:rsrc + 40]
    folded[rsrc:rsrc + 40] = bytes(40)
    struct.pack_into("<H", folded, pe + 6, len(headers) - 1)
    struct.pack_into("<II", folded, directories + 8 * 5, text_rva + at, reloc_size)
    count_raw_size(folded, pe, text, grown)
    optional = pe + 24
    initialised = struct.unpack_from("<I", folded, optional + 8)[0]
    struct.pack_into("<I", folded, optional + 8, initialised - reloc_raw_size)
    return folded


def close_gaps(image, pe):
    section_alignment = struct.unpack_from("<I", image, pe + 24 + 32)[0]
    _, headers = sections(image, pe)
    for header, following in zip(headers, headers[1:]):
        size, rva = struct.unpack_from("<II", image, header + 8)
        next_rva = struct.unpack_from("<I", image, following + 12)[0]
        if align(rva + size, section_alignment) < next_rva:
            struct.pack_into("<I", image, header + 8, next_rva - rva)


def main():
    path = sys.argv[1]
    with open(path, "rb") as source:
        image = bytearray(source.read())
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    magic = struct.unpack_from("<H", image, pe + 24)[0]
    directories = pe + 24 + (96 if magic == 0x10B else 112)
    _, headers = sections(image, pe)
    image = fill_import_directory(image, pe, directories, headers)
    image = fold_relocations(image, pe, directories)
    close_gaps(image, pe)
    image, pe = move_headers(image, pe)
    struct.pack_into("<I", image, pe + 24 + 64, 0)   # the header checksum
    with open(path, "wb") as target:
        target.write(image)


if __name__ == "__main__":
    main()
