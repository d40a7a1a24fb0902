/* The bulk of the larger timing library: the bytes of a real DLL (zlib1.dll
   from the mingw packages, 139,790 bytes), as read-only data that nothing
   reads, so the library compresses and expands as a real one does. */
    .section .rodata.timing_bulk, "a"
    .globl timing_bulk
timing_bulk:
    .incbin QEL_BULK_FILE
    .section .note.GNU-stack, "", @progbits
