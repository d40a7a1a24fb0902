// The library file on POSIX. The run's directory comes from mkdtemp (mode
// 0700) in the temporary directory.
//
// POSIX has no share modes: a process of the same user could open a file
// while it is written and write to it later, even into the pages of the
// loaded library. So what is loaded is a memory file the stub writes
// itself and then seals, which nobody can change from then on, and which
// no other program can reach before: it has no name, and while it is
// written the process is not dumpable, so that another program of the same
// user cannot open it through /proc/PID/fd either (only one that could
// trace the stub, and so change its memory anyway, could). The bytes
// loaded are therefore exactly the bytes expanded, with no digest to prove
// it; only the integrity record's digest is taken as they are written.
// The library is loaded through /proc/self/fd of the sealed file.
//
// Setup may read its own file and use its folder as under a plain loader,
// so the sealed file is copied, by the kernel, into a file without a name
// (O_TMPFILE) in the run's directory, which is given its name, _setup.dll,
// only once it is whole (a run killed before leaves no part of it behind;
// the name never replaces anything). Where the file system has no unnamed
// files, _setup.dll is created with O_CREAT|O_EXCL|O_NOFOLLOW instead. The
// loader is told to report the library under that path, so a library that
// asks where it lives (dladdr) is given _setup.dll in the run's directory,
// which stays for the whole call. Neither a rename over the path nor a
// write to that file changes what runs.
//
// The temporary directory and the run's directory are held open from the
// moment they are had, and the file and the directory are removed through
// those descriptors after the library has been unloaded: a program that
// renames the run's directory and puts a link in its place has nothing of
// its own removed. The directory goes only when Setup left nothing in it.
#define _GNU_SOURCE 1
#include "platform/library_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include "package/package_format.h"
#include "platform/library_digest.h"

char libraryPath[PATH_BUFFER_SIZE];

static char directoryPath[PATH_BUFFER_SIZE];
static const char* directoryName;   // within directoryPath
static int temporaryDescriptor = -1;
static int directoryDescriptor = -1;
static int libraryDescriptor = -1;
static int sealedDescriptor = -1;
static int libraryNamed;   // _setup.dll stands in the run's directory
static int dumpableBefore = -1;   // the process's dumpable setting while it is set aside; -1 otherwise
static LibraryDigest contentDigest;   // the integrity record's digest

static const char DIRECTORY_TEMPLATE[] = "qelXXXXXX";
static const char LIBRARY_NAME[] = "/_setup.dll";
static const char* const LIBRARY_FILE = LIBRARY_NAME + 1;

// The longest temporary directory that leaves room for the run's directory
// and the library's name.
enum { TEMP_PATH_LIMIT = PATH_BUFFER_SIZE - (sizeof(DIRECTORY_TEMPLATE) - 1) - sizeof(LIBRARY_NAME) };

// The library stream's writes: each block is digested, then written whole
// into the memory file.
static ssize_t writeThrough(void*, const char* bytes, size_t count)
{
    addToLibraryDigest(&contentDigest, (const unsigned char*)bytes, count);
    size_t done = 0;
    while (done < count) {
        ssize_t written = write(sealedDescriptor, bytes + done, count - done);
        if (written < 0)
            return -1;
        done += (size_t)written;
    }
    return (ssize_t)count;
}

// The descriptor outlives the stream: it is held until removeLibraryFile.
static int keepDescriptor(void*)
{
    return 0;
}

static int openDirectory(int at, const char* path)
{
    return openat(at, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Makes the run's directory and holds it and the temporary directory open.
// 1 on success; otherwise directoryPath is empty unless the directory was
// made, for removeLibraryFile to remove.
static int makeDirectory(void)
{
    unsigned length = getTempPath(PATH_BUFFER_SIZE, directoryPath);
    if (length == 0 || length > TEMP_PATH_LIMIT) {
        directoryPath[0] = 0;
        return 0;
    }
    temporaryDescriptor = open(directoryPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (temporaryDescriptor < 0) {
        directoryPath[0] = 0;
        return 0;
    }
    directoryName = directoryPath + length;
    appendString(directoryPath, DIRECTORY_TEMPLATE);
    if (!mkdtemp(directoryPath)) {
        directoryPath[0] = 0;
        return 0;
    }
    directoryDescriptor = openDirectory(temporaryDescriptor, directoryName);
    return directoryDescriptor >= 0;
}

// Sets the process's dumpable setting back as it was, once.
static void restoreDumpable(void)
{
    if (dumpableBefore >= 0)
        prctl(PR_SET_DUMPABLE, dumpableBefore, 0, 0, 0);
    dumpableBefore = -1;
}

FILE* createLibraryFile(uint32_t recordFlags)
{
    if (!makeDirectory())
        return 0;
    copyString(libraryPath, directoryPath);
    appendString(libraryPath, LIBRARY_NAME);
    int dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    if (dumpable < 0 || prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return 0;
    dumpableBefore = dumpable;
    sealedDescriptor = memfd_create("_setup.dll", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (sealedDescriptor < 0)
        return 0;
    startLibraryDigest(&contentDigest, recordFlags);
    cookie_io_functions_t functions = {0, writeThrough, 0, keepDescriptor};
    return fopencookie(0, "wb", functions);
}

// From now on no one can write to the memory file, grow it or shrink it.
static int sealWritten(void)
{
    return fcntl(sealedDescriptor, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) == 0;
}

// Creates the library's file in the run's directory, unnamed where the file
// system allows, and copies the sealed file into it whole. 1 on success.
static int copyIntoLibraryFile(void)
{
    libraryDescriptor = openat(directoryDescriptor, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (libraryDescriptor < 0) {
        libraryDescriptor = openat(directoryDescriptor, LIBRARY_FILE,
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        libraryNamed = libraryDescriptor >= 0;
    }
    if (libraryDescriptor < 0)
        return 0;
    off_t from = 0;
    ssize_t copied;
    while ((copied = sendfile(libraryDescriptor, sealedDescriptor, &from, 1 << 30)) > 0) {
    }
    return copied == 0;
}

// Gives the unnamed file its name in the run's directory; never replaces
// an entry that is there. 1 when _setup.dll is the written file.
static int nameLibraryFile(void)
{
    if (libraryNamed)
        return 1;
    char descriptorPath[32];
    snprintf(descriptorPath, sizeof(descriptorPath), "/proc/self/fd/%d", libraryDescriptor);
    libraryNamed = linkat(AT_FDCWD, descriptorPath, directoryDescriptor, LIBRARY_FILE, AT_SYMLINK_FOLLOW) == 0;
    return libraryNamed;
}

int holdLibraryFile(FILE* written, uint64_t* content)
{
    int complete = fflush(written) == 0 && !ferror(written);
    *content = finishLibraryDigest(&contentDigest);
    if (fclose(written) != 0 || !complete)
        return 0;
    int held = sealWritten() && copyIntoLibraryFile() && nameLibraryFile();
    restoreDumpable();
    if (libraryDescriptor >= 0)
        close(libraryDescriptor);   // the sealed file is what is loaded
    libraryDescriptor = -1;
    return held;
}

// Removes the file and the run's directory through the descriptors held
// since they were made; then lets go of those.
static void removeEntries(void)
{
    if (directoryDescriptor >= 0) {
        if (libraryNamed)
            deleteFileAt(directoryDescriptor, LIBRARY_FILE, libraryPath);
        removeDirectoryAt(temporaryDescriptor, directoryName, directoryPath);
        close(directoryDescriptor);
    } else if (directoryPath[0]) {
        removeDirectoryAt(temporaryDescriptor, directoryName, directoryPath);
    }
    if (temporaryDescriptor >= 0)
        close(temporaryDescriptor);
    temporaryDescriptor = -1;
    directoryDescriptor = -1;
    libraryNamed = 0;
    directoryPath[0] = 0;
    libraryPath[0] = 0;
}

ModuleHandle loadLibraryFile(void)
{
    char descriptorPath[32];
    snprintf(descriptorPath, sizeof(descriptorPath), "/proc/self/fd/%d", sealedDescriptor);
    return loadLibraryAs(descriptorPath, libraryPath);
}

void removeLibraryFile(void)
{
    restoreDumpable();
    if (sealedDescriptor >= 0)
        close(sealedDescriptor);
    sealedDescriptor = -1;
    if (libraryDescriptor >= 0)
        close(libraryDescriptor);
    libraryDescriptor = -1;
    removeEntries();
}
