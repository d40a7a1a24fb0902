// A Windows program for the tests: the child that a Setup library starts
// in its own directory. It makes RESULT.started at once, to say it is
// running, waits DELAY milliseconds, then writes its current directory, in
// UTF-8, to RESULT.
//
//   child_probe.exe RESULT DELAY
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 2;
    std::wstring started = std::wstring(argv[1]) + L".started";
    FILE* marker = _wfopen(started.c_str(), L"wb");
    if (marker)
        fclose(marker);
    Sleep((DWORD)_wtoi(argv[2]));
    wchar_t directory[MAX_PATH];
    char utf8[MAX_PATH * 3];
    DWORD length = GetCurrentDirectoryW(MAX_PATH, directory);
    if (length == 0 || length >= MAX_PATH ||
        !WideCharToMultiByte(CP_UTF8, 0, directory, -1, utf8, sizeof(utf8), 0, 0))
        return 1;
    FILE* result = _wfopen(argv[1], L"wb");
    if (!result)
        return 1;
    fputs(utf8, result);
    return fclose(result) == 0 ? 0 : 1;
}
