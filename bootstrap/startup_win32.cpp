// The stub's own start-up on Windows. The image links no C runtime start-up
// code: the loader calls stubEntry, which hands the bootstrap the four
// arguments of a GUI entry point, and ends through the C library's exit so
// that buffered streams are flushed and exit handlers run.
//
// The entry is deliberately not named main: on mingw targets gcc plants a
// call to __main into any function of that name. The run opens no window
// and takes no options, so it asks the system for neither: the show value
// is the default one and the command line is empty, as the bootstrap reads
// neither. Its own module is the image the linker places at __ImageBase,
// the handle GetModuleHandleA(0) would return, known without a call. The
// stub is compiled as a whole program, in which only what is marked
// visible outside it is kept for the linker: the entry.
#include <stdlib.h>
#include <windows.h>

#include "bootstrap/bootstrap_run.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

// Called through the import address table itself, as windows.h's imports
// are, not through a jump the linker adds (5 bytes less).
extern "C" _CRTIMP __attribute__((noreturn)) void __cdecl exit(int status);

extern "C" __attribute__((externally_visible)) void stubEntry(void)
{
    static char noCommandLine[1];
    exit(runBootstrap((ModuleHandle)&__ImageBase, 0, noCommandLine, SW_SHOWDEFAULT));
}
