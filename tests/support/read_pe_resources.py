#!/usr/bin/python3
"""Reads a package's Windows image with pefile, a reader independent of
qelpack's, for the resource tests.

Usage: read_pe_resources.py PACKAGE STUB      the report below
       read_pe_resources.py --manifest-entry PACKAGE
                                              the file offset of the manifest's
                                              resource data entry
       read_pe_resources.py --list IMAGE      each resource as "TYPE NAME
                                              LANGUAGE DATA-HEX", types and
                                              names as numbers or strings

The report has one fact a line: "problem: ..." for each way the image's
layout is inconsistent (sections, SizeOfImage, SizeOfInitializedData, the
resource and relocation directories, the relocations against the stub's,
the bytes of the sections before the resources against the stub's),
"checksum N", "certificate ADDRESS SIZE", "fixed FileVersion a.b.c.d",
"fixed ProductVersion a.b.c.d", "string KEY=VALUE", "manifest-level L",
"manifest-hex HEX" and "icon-language N".
"""
import sys
import xml.dom.minidom

import pefile

RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 14, 16, 24
INITIALIZED_DATA = 0x40



def without_settings(data):
    """The section's bytes with the stub's settings flags (which qelpack
    writes into every package's stub) set to zero."""
    at = data.find(b"QelStub:")
    if at < 0:
        return data
    return data[:at + 8] + b"\0\0\0\0" + data[at + 12:]

def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def directory(pe, name):
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY[name]]
    return entry.VirtualAddress, entry.Size


def section_named(pe, name):
    for section in pe.sections:
        if section.Name.rstrip(b"\0") == name:
            return section
    return None


def relocations(pe):
    if not hasattr(pe, "DIRECTORY_ENTRY_BASERELOC"):
        return set()
    return {(entry.rva, entry.type) for block in pe.DIRECTORY_ENTRY_BASERELOC for entry in block.entries}


def layout_problems(pe, stub):
    header = pe.OPTIONAL_HEADER
    problems = ["pefile: " + warning for warning in pe.get_warnings()]
    sections = pe.sections
    for before, after in zip(sections, sections[1:]):
        expected = align(before.VirtualAddress + max(before.Misc_VirtualSize, 1), header.SectionAlignment)
        if after.VirtualAddress != expected:
            problems.append("section %s is not where %s ends" % (after.Name, before.Name))
    raw = [s for s in sections if s.SizeOfRawData]
    for before, after in zip(raw, raw[1:]):
        if after.PointerToRawData != before.PointerToRawData + before.SizeOfRawData:
            problems.append("the raw data of %s does not follow %s" % (after.Name, before.Name))
    for section in raw:
        if section.PointerToRawData % header.FileAlignment or section.SizeOfRawData % header.FileAlignment:
            problems.append("the raw data of %s is not file-aligned" % section.Name)
    last = sections[-1]
    if header.SizeOfImage != align(last.VirtualAddress + last.Misc_VirtualSize, header.SectionAlignment):
        problems.append("SizeOfImage %#x does not end the last section" % header.SizeOfImage)
    initialized = sum(s.SizeOfRawData for s in sections if s.Characteristics & INITIALIZED_DATA)
    if header.SizeOfInitializedData != initialized:
        problems.append("SizeOfInitializedData %#x, the sections hold %#x" % (header.SizeOfInitializedData, initialized))
    rsrc = section_named(pe, b".rsrc")
    if directory(pe, "IMAGE_DIRECTORY_ENTRY_RESOURCE") != (rsrc.VirtualAddress, rsrc.Misc_VirtualSize):
        problems.append("the resource directory is not the .rsrc section")
    reloc = section_named(pe, b".reloc")
    if reloc is not None:
        address, size = directory(pe, "IMAGE_DIRECTORY_ENTRY_BASERELOC")
        if address != reloc.VirtualAddress or size > reloc.Misc_VirtualSize:
            problems.append("the relocation directory does not point into .reloc")
    if relocations(pe) != relocations(stub):
        problems.append("the relocations differ from the stub's")
    for section in stub.sections:
        if section.Name.rstrip(b"\0") == b".rsrc":
            break
        if without_settings(pe.get_data(section.VirtualAddress, section.Misc_VirtualSize)) != without_settings(
                stub.get_data(section.VirtualAddress, section.Misc_VirtualSize)):
            problems.append("section %s differs from the stub's" % section.Name)
    pe.get_memory_mapped_image()
    return problems


def resources_of(pe, type_id):
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == type_id:
            for name in entry.directory.entries:
                for language in name.directory.entries:
                    yield name.id, language.id, language.data.struct


def version_facts(pe):
    facts = []
    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        return facts
    fixed = pe.VS_FIXEDFILEINFO[0]
    for name, high, low in (("FileVersion", fixed.FileVersionMS, fixed.FileVersionLS),
                            ("ProductVersion", fixed.ProductVersionMS, fixed.ProductVersionLS)):
        facts.append("fixed %s %d.%d.%d.%d" % (name, high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF))
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                for key, value in table.entries.items():
                    facts.append("string %s=%s" % (key.decode(), value.decode()))
    return facts


def manifest_facts(pe):
    facts = []
    for _, _, data in resources_of(pe, RT_MANIFEST):
        text = pe.get_data(data.OffsetToData, data.Size)
        facts.append("manifest-hex " + text.hex())
        try:
            document = xml.dom.minidom.parseString(text)
        except Exception as problem:
            facts.append("manifest-unreadable %s" % problem)
            continue
        for element in document.getElementsByTagName("requestedExecutionLevel"):
            facts.append("manifest-level " + element.getAttribute("level"))
    return facts


def report(package_path, stub_path):
    pe = pefile.PE(package_path)
    stub = pefile.PE(stub_path)
    lines = ["problem: " + problem for problem in layout_problems(pe, stub)]
    lines.append("checksum %d" % pe.OPTIONAL_HEADER.CheckSum)
    lines.append("certificate %d %d" % directory(pe, "IMAGE_DIRECTORY_ENTRY_SECURITY"))
    lines += version_facts(pe)
    lines += manifest_facts(pe)
    for _, language, _ in resources_of(pe, RT_GROUP_ICON):
        lines.append("icon-language %d" % language)
    return lines


def manifest_entry(package_path):
    pe = pefile.PE(package_path)
    for _, _, data in resources_of(pe, RT_MANIFEST):
        return ["%d" % data.get_file_offset()]
    return []


def key(entry):
    return str(entry.name) if entry.name is not None else "%d" % entry.id


def listing(image_path):
    pe = pefile.PE(image_path)
    lines = []
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                lines.append("%s %s %d %s" % (key(kind), key(name), language.id,
                                              pe.get_data(data.OffsetToData, data.Size).hex()))
    return lines


def main():
    if sys.argv[1] == "--manifest-entry":
        lines = manifest_entry(sys.argv[2])
    elif sys.argv[1] == "--list":
        lines = listing(sys.argv[2])
    else:
        lines = report(sys.argv[1], sys.argv[2])
    sys.stdout.buffer.write(("\n".join(lines) + "\n").encode("utf-8"))


main()
