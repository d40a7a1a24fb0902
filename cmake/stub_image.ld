/* The stub's image layout: as few sections as the loader needs, so that
   little of the file is padding to the 512-byte file alignment.

   .text    code, read-only data and the import tables (the loader makes
            the import address table writable while it binds it, as it
            does for the linkers that keep it among read-only data); ld
            fills the import directory only for a section named .idata, so
            cmake/finish_stub_image.py does, from 8 bytes near the end of
            .text, and drops the import lookup tables that end it
   .bss     zero-filled buffers; no room in the file
   .reloc   base relocations, so the image can be placed anywhere (ASLR)
   .rsrc    resources, last, so that a packer may replace them whole

   Writable initialised data has no place here on purpose: the stub keeps
   none, and any that appeared would stand out as a section of its own. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    *(.rdata)
    *(SORT(.rdata$*))
    *(.rodata*)
    *(.pdata*)
    *(.xdata*)
    . = ALIGN(4);
    __qel_import_table = .;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    __qel_import_table_end = .;
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    /* The DLLs' names, from each import library's tail. The member of each
       imported function (libkernel32s00123.o) adds 4 bytes of .idata$7 of
       its own: a reference that draws the library's head into the link,
       which nothing reads at run time. Those are discarded: 4 bytes an
       import. */
    KEEP (SORT(*)(EXCLUDE_FILE (*s[0-9][0-9][0-9][0-9][0-9].o) .idata$7))
    . = ALIGN(4);
    /* For cmake/finish_stub_image.py: where the import directory is. */
    LONG (__qel_import_table - __image_base__);
    LONG (__qel_import_table_end - __qel_import_table);
    /* The import lookup tables, last, where the script cuts .text short:
       each is a copy of its address table, which the loader reads in its
       place when a descriptor names none. */
    __qel_lookup_tables = .;
    KEEP (SORT(*)(.idata$4))
    . = ALIGN(4);
    LONG (__qel_lookup_tables - __image_base__);
  }
  .bss BLOCK(__section_alignment__) :
  {
    __bss_start__ = .;
    *(.bss)
    *(COMMON)
    __bss_end__ = .;
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  /DISCARD/ :
  {
    *(.debug$S) *(.debug$T) *(.debug$F) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*)
    *(.eh_frame*) *(.comment)
    *(.idata$7)
  }
}
