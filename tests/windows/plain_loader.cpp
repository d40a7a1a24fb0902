// A Windows program for the tests: it loads a library with plain
// LoadLibraryA, as a stub would that left the DLL search as it is, and
// calls its Setup with the path given.
//
//   plain_loader.exe LIBRARY HAND-OVER-PATH
//
// Exit status 0 when Setup was called, 1 when the library or its entry
// could not be had.
#include <windows.h>

typedef int(WINAPI* SetupEntry)(char*);

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    HMODULE library = LoadLibraryA(argv[1]);
    SetupEntry setup = library ? (SetupEntry)(void*)GetProcAddress(library, "Setup") : 0;
    if (!setup)
        return 1;
    setup(argv[2]);
    FreeLibrary(library);
    return 0;
}
