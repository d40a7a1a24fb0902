// Starts a program and prints its whole 32-bit exit status, as a
// deployment tool reads it (a POSIX parent sees only the low 8 bits).
//
//   exit_status_probe PROGRAM
#include <stdio.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2)
        return 100;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(argv[1], 0, 0, 0, FALSE, 0, 0, 0, &startup, &process))
        return 101;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    if (!GetExitCodeProcess(process.hProcess, &status))
        return 102;
    printf("%lu\n", (unsigned long)status);
    return 0;
}
