// An attacker for the tests: starts a package and, before it has run a
// single instruction of its own, renames it and puts another file in its
// place, as a program that may write the package's folder can do on Windows
// while a program starts (on NTFS an oplock on the file gives the same
// moment). The started program is left to run; its exit status is ours.
//
//   package_swapper PACKAGE REPLACEMENT MOVED_TO
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4)
        return 100;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(argv[1], 0, 0, 0, FALSE, CREATE_SUSPENDED, 0, 0, &startup, &process))
        return 101;
    int swapped = MoveFileW(argv[1], argv[3]) && CopyFileW(argv[2], argv[1], TRUE);
    ResumeThread(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 102;
    GetExitCodeProcess(process.hProcess, &status);
    return swapped ? (int)status : 103;
}
