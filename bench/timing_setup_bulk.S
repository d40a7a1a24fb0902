/* The bulk of the larger timing libraries: the bytes of a real DLL from the
   mingw packages (zlib1.dll, 139,790 bytes; libgomp-1.dll, 1,464,707), as
   read-only data that nothing reads, so the library compresses and expands
   as a real one does. */
    .section .rodata.timing_bulk, "a"
    .globl timing_bulk
timing_bulk:
    .incbin QEL_BULK_FILE
    .section .note.GNU-stack, "", @progbits
