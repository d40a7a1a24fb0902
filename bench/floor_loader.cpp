// The floor of a whole run: a program that reads a library stored
// uncompressed on disk, loads it and calls its Setup with a path, as a
// stub would with nothing to expand or check. The library's path comes
// from QEL_FLOOR_LIBRARY, the hand-over path from QEL_FLOOR_PATH;
// bench/run_timer starts it like a package.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

// Reads the whole file once, as a stub reads what it loads.
static int readWhole(const char* path)
{
    int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return 0;
    static char block[1 << 16];
    ssize_t got;
    while ((got = read(descriptor, block, sizeof(block))) > 0) {
    }
    close(descriptor);
    return got == 0;
}

int main()
{
    const char* library = getenv("QEL_FLOOR_LIBRARY");
    const char* path = getenv("QEL_FLOOR_PATH");
    if (!library || !path || !readWhole(library))
        return 1;
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    int (*setup)(char*) = handle ? (int (*)(char*))dlsym(handle, "Setup") : nullptr;
    if (!setup)
        return 1;
    setup(const_cast<char*>(path));
    dlclose(handle);
    return 0;
}
