// A Windows program for the tests: another process of the same user that,
// for as long as packages run beside it, tries to have its own library run
// in theirs. In a tight loop it goes over the temporary directory and every
// directory directly under it, and to each _setup.dll it finds it
//   - copies its library over it (CopyFileW),
//   - opens it for writing and writes its library into it,
//   - renames a copy of its library over it (MoveFileExW, REPLACE_EXISTING),
//   - maps it for writing, closes its handle and keeps the view, into which
//     it copies its library again on every pass (a view outlives the handle
//     it was made through),
//   - drops its qeldep.dll beside it,
// and renames each of those directories away, making one of the old name in
// its place that holds its own _setup.dll and qeldep.dll.
//
//   racing_attacker.exe INTRUDER.dll QELDEP.dll STOP-FILE COUNTS-FILE [SECONDS]
//
// It stops when STOP-FILE exists (or after SECONDS, 120 by default) and
// writes COUNTS-FILE, one "what count" a line: the libraries of runs it
// found ("found"), how often it overwrote, replaced or mapped one and how
// often it was refused, the directories of runs it renamed with the run's
// library in them and while they were empty, and those it dropped its
// qeldep.dll in. A library or directory of a run is one it did not make or
// write itself.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

namespace {

struct Counts {
    long found, overwritten, written, replaced, mapped, refused, renamed, renamedEmpty, planted, passes;
};

std::wstring intruder, qeldep;
std::vector<char> intruderBytes;
std::set<std::wstring> ours;        // files it wrote and directories it made
std::set<std::wstring> seen, plantedBeside;
std::vector<void*> views;           // each at least as large as the intruder
Counts counts;

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<char> readAll(const std::wstring& path)
{
    std::vector<char> bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    bytes.resize(GetFileSize(file, 0));
    DWORD read = 0;
    if (!ReadFile(file, bytes.data(), (DWORD)bytes.size(), &read, 0) || read != bytes.size())
        bytes.clear();
    CloseHandle(file);
    return bytes;
}

bool isEmpty(const std::wstring& directory)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool empty = true;
    do
        empty = empty && (!wcscmp(entry.cFileName, L".") || !wcscmp(entry.cFileName, L".."));
    while (FindNextFileW(search, &entry));
    FindClose(search);
    return empty;
}

// Maps `library` for writing and keeps the view, when it is at least as
// large as the attacker's library.
bool mapForWriting(const std::wstring& library)
{
    HANDLE file = CreateFileW(library.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, OPEN_EXISTING, 0, 0);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    void* view = 0;
    if (GetFileSize(file, 0) >= intruderBytes.size()) {
        HANDLE mapping = CreateFileMappingW(file, 0, PAGE_READWRITE, 0, 0, 0);
        if (mapping) {
            view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
            CloseHandle(mapping);
        }
    }
    CloseHandle(file);
    if (view)
        views.push_back(view);
    return view != 0;
}

bool copyOurs(const std::wstring& from, const std::wstring& to)
{
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE))
        return false;
    ours.insert(to);
    return true;
}

// Every attack on one _setup.dll, counted when the file is a run's.
void attackLibrary(const std::wstring& library)
{
    if (!exists(library))
        return;
    bool runs = ours.count(library) == 0;
    if (runs && seen.insert(library).second)
        counts.found++;
    long* tally[4] = {&counts.overwritten, &counts.written, &counts.replaced, &counts.mapped};
    bool done[4] = {};
    done[0] = CopyFileW(intruder.c_str(), library.c_str(), FALSE) != 0;
    HANDLE file = CreateFileW(library.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              0, OPEN_EXISTING, 0, 0);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        done[1] = WriteFile(file, intruderBytes.data(), (DWORD)intruderBytes.size(), &written, 0) &&
                  written == intruderBytes.size() && SetEndOfFile(file);
        CloseHandle(file);
    }
    std::wstring copy = library + L".intruder";
    if (CopyFileW(intruder.c_str(), copy.c_str(), FALSE)) {
        done[2] = MoveFileExW(copy.c_str(), library.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        if (!done[2])
            DeleteFileW(copy.c_str());
    }
    done[3] = mapForWriting(library);
    for (int i = 0; i < 4; i++) {
        if (runs)
            *tally[i] += done[i];
        if (runs && !done[i])
            counts.refused++;
        if (done[i])
            ours.insert(library);
    }
}

void attackDirectory(const std::wstring& directory, int pass)
{
    std::wstring library = directory + L"\\_setup.dll";
    bool runs = exists(library) && ours.count(library) == 0;
    attackLibrary(library);
    if (runs && CopyFileW(qeldep.c_str(), (directory + L"\\qeldep.dll").c_str(), FALSE) &&
        plantedBeside.insert(directory).second)
        counts.planted++;
    if (ours.count(directory))
        return;
    std::wstring moved = directory + L"-moved-" + std::to_wstring(pass);
    if (!MoveFileW(directory.c_str(), moved.c_str()))
        return;
    std::wstring movedLibrary = moved + L"\\_setup.dll";
    counts.renamed += exists(movedLibrary) && ours.count(library) == 0;
    counts.renamedEmpty += !plantedBeside.count(directory) && isEmpty(moved);
    ours.insert(moved);
    if (CreateDirectoryW(directory.c_str(), 0)) {
        ours.insert(directory);
        copyOurs(intruder, library);
        copyOurs(qeldep, directory + L"\\qeldep.dll");
    }
}

void attack(const std::wstring& temp, int pass)
{
    for (void* view : views)
        memcpy(view, intruderBytes.data(), intruderBytes.size());
    attackLibrary(temp + L"_setup.dll");
    std::vector<std::wstring> directories;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((temp + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::wstring name = entry.cFileName;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != L"." && name != L"..")
            directories.push_back(temp + name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    for (const std::wstring& directory : directories)
        if (directory.find(L"-moved-") == std::wstring::npos)
            attackDirectory(directory, pass);
}

void writeCounts(const std::wstring& path)
{
    FILE* file = _wfopen(path.c_str(), L"w");
    if (!file)
        return;
    fprintf(file,
            "found %ld\noverwritten %ld\nwritten %ld\nreplaced %ld\nmapped %ld\nrefused %ld\nrenamed %ld\n"
            "renamedEmpty %ld\nplanted %ld\npasses %ld\n",
            counts.found, counts.overwritten, counts.written, counts.replaced, counts.mapped, counts.refused,
            counts.renamed, counts.renamedEmpty, counts.planted, counts.passes);
    fclose(file);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: racing_attacker INTRUDER QELDEP STOP-FILE COUNTS-FILE [SECONDS]\n");
        return 2;
    }
    intruder = argv[1];
    qeldep = argv[2];
    intruderBytes = readAll(intruder);
    if (intruderBytes.empty())
        return 1;
    DWORD limit = (argc > 5 ? (DWORD)_wtoi(argv[5]) : 120) * 1000, start = GetTickCount();
    wchar_t temp[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, temp) == 0)
        return 1;
    copyOurs(qeldep, std::wstring(temp) + L"qeldep.dll");
    copyOurs(intruder, std::wstring(temp) + L"_setup.dll");
    for (int pass = 0; !exists(argv[3]) && GetTickCount() - start < limit; pass++) {
        attack(temp, pass);
        counts.passes++;
    }
    writeCounts(argv[4]);
    return 0;
}
