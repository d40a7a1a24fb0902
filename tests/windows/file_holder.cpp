// Holds a file open as another program would (an editor, a virus scanner,
// a package still running) while it runs a command, and exits with the
// command's status. The file is shared for reading only: nobody may write,
// rename or delete it meanwhile.
//
//   file_holder FILE "COMMAND LINE"
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 100;
    HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (held == INVALID_HANDLE_VALUE)
        return 101;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, argv[2], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return 102;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    if (!GetExitCodeProcess(process.hProcess, &status))
        return 103;
    CloseHandle(held);
    return (int)status;
}
