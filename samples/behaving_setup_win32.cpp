// A secondary library for the tests that does, in its Setup, the ordinary
// things installer authors' Setup code does with its own file and folder,
// one after another, and appends one line for each to behaviour.log beside
// the path it was handed: "NAME ok" or "NAME failed: WHAT (error N)". Run
// by a plain loader and by the stub, the two logs must agree.
//
// QEL_BEHAVIOURS chooses the behaviours (behaviour_choice.h).
// QEL_CHILD_PROBE names child_probe.exe, which the child behaviours copy
// beside the library and start there. The library's own file ends in the
// 16 bytes "QelAppendedData!", which the tests append before packing.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <windows.h>

#include "behaviour_choice.h"
#include "beside_path.h"
#include "setup_entry.h"

namespace {

HMODULE self;
bool attached;              // DllMain saw the process attach
thread_local int perThread = 7;
wchar_t ownPath[MAX_PATH], ownDirectory[MAX_PATH];   // directory with its closing backslash
char* logBeside;

const char APPENDED[] = "QelAppendedData!";

void report(const char* name, bool ok, const char* what)
{
    if (ok)
        appendBeside(logBeside, "behaviour.log", "%s ok", name);
    else
        appendBeside(logBeside, "behaviour.log", "%s failed: %s (error %lu)", name, what, GetLastError());
}

std::wstring besideSelf(const wchar_t* name)
{
    return std::wstring(ownDirectory) + name;
}

bool readsAs(FILE* file, long offset, int origin, const char* expected, size_t count)
{
    char bytes[32] = {};
    return file && fseek(file, offset, origin) == 0 && fread(bytes, 1, count, file) == count &&
           memcmp(bytes, expected, count) == 0;
}

bool openSelf(DWORD share)
{
    HANDLE file = CreateFileW(ownPath, GENERIC_READ, share, 0, OPEN_EXISTING, 0, 0);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char bytes[2] = {};
    DWORD read = 0;
    bool ok = ReadFile(file, bytes, 2, &read, 0) && read == 2 && bytes[0] == 'M' && bytes[1] == 'Z';
    CloseHandle(file);
    return ok;
}

bool fopenSelf()
{
    FILE* file = _wfopen(ownPath, L"rb");
    bool ok = readsAs(file, 0, SEEK_SET, "MZ", 2);
    if (file)
        fclose(file);
    return ok;
}

bool appendedData()
{
    FILE* file = _wfopen(ownPath, L"rb");
    bool ok = readsAs(file, -16, SEEK_END, APPENDED, 16);
    if (file)
        fclose(file);
    return ok;
}

bool listDirectory()
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(besideSelf(L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    const wchar_t* ownName = wcsrchr(ownPath, L'\\') + 1;
    bool seen = false;
    do
        seen = seen || _wcsicmp(found.cFileName, ownName) == 0;
    while (FindNextFileW(search, &found));
    FindClose(search);
    return seen;
}

bool writeFile(const std::wstring& path, const char* text)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, 0, CREATE_NEW, 0, 0);
    DWORD written = 0;
    bool ok = file != INVALID_HANDLE_VALUE && WriteFile(file, text, (DWORD)strlen(text), &written, 0);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return ok && written == strlen(text);
}

bool fileHolds(const std::wstring& path, const char* text)
{
    FILE* file = _wfopen(path.c_str(), L"rb");
    char bytes[512] = {};
    size_t count = file ? fread(bytes, 1, sizeof(bytes) - 1, file) : 0;
    if (file)
        fclose(file);
    return file && count == strlen(text) && memcmp(bytes, text, count) == 0;
}

bool currentDirectory()
{
    wchar_t before[MAX_PATH], now[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, before);
    if (!SetCurrentDirectoryW(ownDirectory))
        return false;
    GetCurrentDirectoryW(MAX_PATH, now);
    bool ok = _wcsnicmp(now, ownDirectory, wcslen(now)) == 0 && writeFile(L"relative.txt", "here") &&
              fileHolds(besideSelf(L"relative.txt"), "here") && DeleteFileW(L"relative.txt");
    SetCurrentDirectoryW(before);
    return ok;
}

// Copies child_probe.exe beside the library and starts it there, with the
// library's directory as its working directory; it writes that directory
// to `result`. Waits for it to end when `wait`; otherwise only until it
// runs (the stub removes what it can of the directory as soon as Setup
// returns, and a process that is just starting there could find the
// directory held for that moment).
bool startChild(const wchar_t* result, bool wait, unsigned delay)
{
    const char* probe = getenv("QEL_CHILD_PROBE");
    wchar_t probePath[MAX_PATH];
    if (!probe || !MultiByteToWideChar(CP_UTF8, 0, probe, -1, probePath, MAX_PATH))
        return false;
    std::wstring program = besideSelf(L"child.exe");
    if (!CopyFileW(probePath, program.c_str(), TRUE))
        return false;
    std::wstring line = L"child.exe \"" + besideSelf(result) + L"\" " + std::to_wstring(delay);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(program.c_str(), &line[0], 0, 0, FALSE, 0, 0, ownDirectory, &startup, &process))
        return false;
    bool ok = true;
    std::wstring started = besideSelf(result) + L".started";
    for (int i = 0; !wait && i < 1000 && GetFileAttributesW(started.c_str()) == INVALID_FILE_ATTRIBUTES; i++)
        Sleep(10);
    if (wait) {
        DWORD status = 1;
        ok = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0 &&
             GetExitCodeProcess(process.hProcess, &status) && status == 0;
        std::wstring expected(ownDirectory);
        expected.pop_back();   // the child writes it without the closing backslash
        char utf8[MAX_PATH * 3];
        WideCharToMultiByte(CP_UTF8, 0, expected.c_str(), -1, utf8, sizeof(utf8), 0, 0);
        ok = ok && fileHolds(besideSelf(result), utf8) && DeleteFileW(besideSelf(result).c_str()) &&
             DeleteFileW(started.c_str());
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (wait)
        ok = ok && DeleteFileW(program.c_str());
    return ok;
}

bool filesBeside()
{
    std::wstring folder = besideSelf(L"made"), inner = folder + L"\\inner.txt", plain = besideSelf(L"plain.txt");
    return CreateDirectoryW(folder.c_str(), 0) && writeFile(inner, "inner") && fileHolds(inner, "inner") &&
           DeleteFileW(inner.c_str()) && RemoveDirectoryW(folder.c_str()) && writeFile(plain, "plain") &&
           fileHolds(plain, "plain") && DeleteFileW(plain.c_str());
}

typedef int (*HelperEntry)(void);

bool helperByFullPath()
{
    std::wstring helper = besideSelf(L"helper.dll");
    if (!CopyFileW(ownPath, helper.c_str(), TRUE))
        return false;
    HMODULE module = LoadLibraryW(helper.c_str());
    HelperEntry entry = module ? (HelperEntry)(void*)GetProcAddress(module, "Helper") : 0;
    bool ok = entry && module != self && entry() == 42;
    if (module)
        FreeLibrary(module);
    return DeleteFileW(helper.c_str()) && ok;
}

// Documented not to work under the stub: the loader searches only the
// system directory for a bare name.
bool helperByBareName()
{
    std::wstring helper = besideSelf(L"barehelper.dll");
    if (!CopyFileW(ownPath, helper.c_str(), TRUE))
        return false;
    HMODULE module = LoadLibraryW(L"barehelper.dll");
    if (module)
        FreeLibrary(module);
    DWORD error = GetLastError();
    DeleteFileW(helper.c_str());
    SetLastError(error);
    return module != 0;
}

bool shortPath()
{
    wchar_t shortName[MAX_PATH];
    DWORD length = GetShortPathNameW(ownPath, shortName, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    HANDLE file = CreateFileW(shortName, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

bool versionInfo()
{
    DWORD ignored = 0, size = GetFileVersionInfoSizeW(ownPath, &ignored);
    if (size == 0)
        return false;
    std::string block(size, '\0');
    VS_FIXEDFILEINFO* fixed = 0;
    UINT length = 0;
    return GetFileVersionInfoW(ownPath, 0, size, &block[0]) &&
           VerQueryValueW(&block[0], L"\\", (void**)&fixed, &length) && fixed &&
           fixed->dwFileVersionMS == MAKELONG(2, 1) && fixed->dwFileVersionLS == MAKELONG(4, 3);
}

bool copySelf()
{
    std::wstring copy = besideSelf(L"copy.dll");
    WIN32_FILE_ATTRIBUTE_DATA own, copied;
    bool ok = CopyFileW(ownPath, copy.c_str(), TRUE) &&
              GetFileAttributesExW(ownPath, GetFileExInfoStandard, &own) &&
              GetFileAttributesExW(copy.c_str(), GetFileExInfoStandard, &copied) &&
              own.nFileSizeLow == copied.nFileSizeLow && own.nFileSizeHigh == copied.nFileSizeHigh;
    return DeleteFileW(copy.c_str()) && ok;
}

DWORD WINAPI countInThread(void* counter)
{
    perThread += 1;   // this thread's own copy: 8
    *(int*)counter = perThread;
    return 0;
}

bool threadJoined()
{
    int counted = 0;
    HANDLE thread = CreateThread(0, 0, countInThread, &counted, 0, 0);
    bool ok = thread && WaitForSingleObject(thread, 30000) == WAIT_OBJECT_0 && counted == 8;
    if (thread)
        CloseHandle(thread);
    return ok;
}

bool threadLocal()
{
    perThread += 100;
    bool ok = threadJoined() && perThread == 107;
    perThread = 7;
    return ok;
}

bool resources()
{
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(10));   // RT_RCDATA
    HGLOBAL loaded = found ? LoadResource(self, found) : 0;
    const char* bytes = loaded ? (const char*)LockResource(loaded) : 0;
    return bytes && SizeofResource(self, found) >= 11 && memcmp(bytes, "resource-ok", 11) == 0;
}

bool shareRead() { return openSelf(FILE_SHARE_READ); }
bool shareReadWrite() { return openSelf(FILE_SHARE_READ | FILE_SHARE_WRITE); }
bool childWaited() { return startChild(L"child-waited.txt", true, 0); }
bool childNotWaited() { return startChild(L"child-not-waited.txt", false, 1000); }
bool dllMain() { return attached; }

const Behaviour BEHAVIOURS[] = {
    {"fopen-self", fopenSelf},
    {"open-self-share-read", shareRead},
    {"open-self-share-read-write", shareReadWrite},
    {"appended-data", appendedData},
    {"list-directory", listDirectory},
    {"current-directory", currentDirectory},
    {"child-waited", childWaited},
    {"files-beside", filesBeside},
    {"helper-by-full-path", helperByFullPath},
    {"helper-by-bare-name", helperByBareName},
    {"short-path", shortPath},
    {"version-info", versionInfo},
    {"copy-self", copySelf},
    {"thread-joined", threadJoined},
    {"thread-local", threadLocal},
    {"resources", resources},
    {"dll-main", dllMain},
    {"child-not-waited", childNotWaited},
};

}  // namespace

extern "C" __declspec(dllexport) int Helper(void)
{
    return 42;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        self = instance;
        attached = true;
    }
    return TRUE;
}

SETUP_EXPORT int SETUP_CALL Setup(char* handOverPath)
{
    logBeside = handOverPath;
    DWORD length = GetModuleFileNameW(self, ownPath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        report("module-path", false, "GetModuleFileNameW");
        return 1;
    }
    wcscpy(ownDirectory, ownPath);
    wcsrchr(ownDirectory, L'\\')[1] = 0;
    int failures = 0;
    for (const Behaviour& behaviour : BEHAVIOURS) {
        if (!behaviourChosen(behaviour.name))
            continue;
        SetLastError(0);
        bool ok = behaviour.run();
        report(behaviour.name, ok, ok ? "" : behaviour.name);
        failures += !ok;
    }
    return failures;
}
