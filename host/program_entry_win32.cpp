// The Windows entry (linked with -municode): the command line arrives as
// UTF-16 and is handed on in UTF-8, the form every path and text takes
// inside the tool.
//
// Output is UTF-8 too, byte for byte what the POSIX tool writes: standard
// output and standard error are put in binary mode, so a line ends in "\n"
// alone, in a pipe or file as on POSIX (a console ends the line all the
// same). When either is a console, the console's output code page is set
// to UTF-8 for the run, so it shows every character of a path, and is
// given back at exit.
#include "host/program_entry.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <string>
#include <vector>

#include "host/windows_text.h"

static UINT consoleCodePage;   // the console's own, while it is switched to UTF-8

static void restoreConsoleCodePage()
{
    fflush(stdout);
    fflush(stderr);
    SetConsoleOutputCP(consoleCodePage);
}

static bool isConsole(FILE* stream)
{
    DWORD mode;
    return GetConsoleMode((HANDLE)_get_osfhandle(_fileno(stream)), &mode) != 0;
}

static void prepareOutput()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (!isConsole(stdout) && !isConsole(stderr))
        return;
    consoleCodePage = GetConsoleOutputCP();
    if (consoleCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        atexit(restoreConsoleCodePage);
}

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; i++)
        arguments.push_back(utf8FromWide(argv[i], wcslen(argv[i])));
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    prepareOutput();
    return runProgram(argc, pointers.data());
}
