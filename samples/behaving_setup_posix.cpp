// A secondary library for the tests that does, in its Setup, the ordinary
// things installer authors' Setup code does with its own file and folder,
// one after another, and appends one line for each to behaviour.log beside
// the path it was handed: "NAME ok" or "NAME failed: WHAT (errno N)". Run
// by a plain loader and by the stub, the two logs must agree.
//
// QEL_BEHAVIOURS chooses the behaviours (behaviour_choice.h).
// The library finds its own file as POSIX code does, through dladdr. The
// file ends in the 16 bytes "QelAppendedData!", which the tests append
// before packing.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "behaviour_choice.h"
#include "beside_path.h"
#include "setup_entry.h"

namespace {

bool constructed;             // the library's constructor ran before Setup
thread_local int perThread = 7;
std::string ownPath, ownDirectory;   // directory with its closing slash
char* logBeside;

const char APPENDED[] = "QelAppendedData!";

__attribute__((constructor)) void construct()
{
    constructed = true;
}

void report(const char* name, bool ok, int error)
{
    if (ok)
        appendBeside(logBeside, "behaviour.log", "%s ok", name);
    else
        appendBeside(logBeside, "behaviour.log", "%s failed: %s (errno %d)", name, strerror(error), error);
}

std::string besideSelf(const char* name)
{
    return ownDirectory + name;
}

bool readsAs(FILE* file, long offset, int origin, const char* expected, size_t count)
{
    char bytes[32] = {};
    return file && fseek(file, offset, origin) == 0 && fread(bytes, 1, count, file) == count &&
           memcmp(bytes, expected, count) == 0;
}

bool fopenSelf()
{
    FILE* file = fopen(ownPath.c_str(), "rb");
    bool ok = readsAs(file, 0, SEEK_SET, "\177ELF", 4);
    if (file)
        fclose(file);
    return ok;
}

bool appendedData()
{
    FILE* file = fopen(ownPath.c_str(), "rb");
    bool ok = readsAs(file, -16, SEEK_END, APPENDED, 16);
    if (file)
        fclose(file);
    return ok;
}

bool listDirectory()
{
    DIR* directory = opendir(ownDirectory.c_str());
    if (!directory)
        return false;
    std::string ownName = ownPath.substr(ownDirectory.size());
    bool seen = false;
    while (dirent* entry = readdir(directory))
        seen = seen || ownName == entry->d_name;
    closedir(directory);
    return seen;
}

bool writeFile(const std::string& path, const char* text, mode_t mode = 0600)
{
    FILE* file = fopen(path.c_str(), "wx");
    bool ok = file && fputs(text, file) >= 0;
    if (file)
        ok = fclose(file) == 0 && ok;
    return ok && chmod(path.c_str(), mode) == 0;
}

bool fileHolds(const std::string& path, const std::string& text)
{
    FILE* file = fopen(path.c_str(), "rb");
    char bytes[4096] = {};
    size_t count = file ? fread(bytes, 1, sizeof(bytes) - 1, file) : 0;
    if (file)
        fclose(file);
    return file && std::string(bytes, count) == text;
}

bool currentDirectory()
{
    char before[4096], now[4096];
    if (!getcwd(before, sizeof(before)) || chdir(ownDirectory.c_str()) != 0)
        return false;
    bool ok = getcwd(now, sizeof(now)) && std::string(now) + "/" == ownDirectory &&
              writeFile("relative.txt", "here") && fileHolds(besideSelf("relative.txt"), "here") &&
              unlink("relative.txt") == 0;
    int error = errno;
    if (chdir(before) != 0)
        return false;
    errno = error;
    return ok;
}

// Writes a script beside the library and runs it there, with the
// library's directory as its working directory; it writes that directory
// to `result`. Waits for it when `wait`.
bool startChild(const char* result, bool wait, unsigned delay)
{
    std::string program = besideSelf("child.sh");
    std::string script = "#!/bin/sh\nsleep " + std::to_string(delay) + "\npwd -P >\"$1.part\" && mv \"$1.part\" \"$1\"\n";
    if (!writeFile(program, script.c_str(), 0700))
        return false;
    std::string target = besideSelf(result);
    pid_t child = fork();
    if (child == 0) {
        if (chdir(ownDirectory.c_str()) == 0)
            execl(program.c_str(), program.c_str(), target.c_str(), (char*)nullptr);
        _exit(127);
    }
    if (child < 0)
        return false;
    if (!wait)
        return true;
    int status = -1;
    std::string expected = ownDirectory.substr(0, ownDirectory.size() - 1) + "\n";
    char real[4096];
    if (realpath(ownDirectory.c_str(), real))
        expected = std::string(real) + "\n";
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           fileHolds(target, expected) && unlink(target.c_str()) == 0 && unlink(program.c_str()) == 0;
}

bool filesBeside()
{
    std::string folder = besideSelf("made"), inner = folder + "/inner.txt", plain = besideSelf("plain.txt");
    return mkdir(folder.c_str(), 0700) == 0 && writeFile(inner, "inner") && fileHolds(inner, "inner") &&
           unlink(inner.c_str()) == 0 && rmdir(folder.c_str()) == 0 && writeFile(plain, "plain") &&
           fileHolds(plain, "plain") && unlink(plain.c_str()) == 0;
}

bool copyTo(const std::string& target)
{
    FILE* input = fopen(ownPath.c_str(), "rb");
    FILE* output = input ? fopen(target.c_str(), "wbx") : nullptr;
    char block[65536];
    size_t count;
    bool ok = output != nullptr;
    while (ok && (count = fread(block, 1, sizeof(block), input)) > 0)
        ok = fwrite(block, 1, count, output) == count;
    if (output)
        ok = fclose(output) == 0 && ok;
    if (input)
        fclose(input);
    return ok;
}

typedef int (*HelperEntry)(void);

bool helperByFullPath()
{
    std::string helper = besideSelf("helper.so");
    if (!copyTo(helper))
        return false;
    void* module = dlopen(helper.c_str(), RTLD_NOW | RTLD_LOCAL);
    HelperEntry entry = module ? (HelperEntry)dlsym(module, "Helper") : nullptr;
    Dl_info own, helped;
    bool ok = entry && entry() == 42 && dladdr((void*)entry, &helped) && dladdr((void*)&fopenSelf, &own) &&
              helped.dli_fbase != own.dli_fbase;
    if (module)
        dlclose(module);
    return unlink(helper.c_str()) == 0 && ok;
}

bool copySelf()
{
    std::string copy = besideSelf("copy.so");
    struct stat own, copied;
    bool ok = copyTo(copy) && stat(ownPath.c_str(), &own) == 0 && stat(copy.c_str(), &copied) == 0 &&
              own.st_size == copied.st_size;
    return unlink(copy.c_str()) == 0 && ok;
}

void* countInThread(void* counter)
{
    perThread += 1;   // this thread's own copy: 8
    *(int*)counter = perThread;
    return nullptr;
}

bool threadJoined()
{
    int counted = 0;
    pthread_t thread;
    return pthread_create(&thread, nullptr, countInThread, &counted) == 0 && pthread_join(thread, nullptr) == 0 &&
           counted == 8;
}

bool threadLocal()
{
    perThread += 100;
    bool ok = threadJoined() && perThread == 107;
    perThread = 7;
    return ok;
}

bool openSelf()
{
    int file = open(ownPath.c_str(), O_RDONLY | O_CLOEXEC);
    char bytes[4] = {};
    bool ok = file >= 0 && read(file, bytes, 4) == 4 && memcmp(bytes, "\177ELF", 4) == 0;
    if (file >= 0)
        close(file);
    return ok;
}

// The process can be looked at, and dump its core, as any program started
// by its user: what a run sets aside while it writes the library is set
// back before Setup runs.
bool dumpable() { return prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1; }

bool childWaited() { return startChild("child-waited.txt", true, 0); }
bool childNotWaited() { return startChild("child-not-waited.txt", false, 1); }
bool constructor() { return constructed; }

const Behaviour BEHAVIOURS[] = {
    {"fopen-self", fopenSelf},
    {"open-self", openSelf},
    {"appended-data", appendedData},
    {"list-directory", listDirectory},
    {"current-directory", currentDirectory},
    {"child-waited", childWaited},
    {"files-beside", filesBeside},
    {"helper-by-full-path", helperByFullPath},
    {"copy-self", copySelf},
    {"thread-joined", threadJoined},
    {"thread-local", threadLocal},
    {"constructor", constructor},
    {"dumpable", dumpable},
    {"child-not-waited", childNotWaited},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int Helper(void)
{
    return 42;
}

SETUP_EXPORT int SETUP_CALL Setup(char* handOverPath)
{
    logBeside = handOverPath;
    Dl_info self;
    if (!dladdr((void*)&Setup, &self) || !self.dli_fname || !strchr(self.dli_fname, '/')) {
        report("module-path", false, errno);
        return 1;
    }
    ownPath = self.dli_fname;
    ownDirectory = ownPath.substr(0, ownPath.rfind('/') + 1);
    int failures = 0;
    for (const Behaviour& behaviour : BEHAVIOURS) {
        if (!behaviourChosen(behaviour.name))
            continue;
        errno = 0;
        bool ok = behaviour.run();
        report(behaviour.name, ok, errno);
        failures += !ok;
    }
    return failures;
}
