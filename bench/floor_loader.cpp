// The floor of a whole run: a program that does nothing but load a library
// that already stands on disk and call its Setup with a path, as a stub
// would after its work. The library's path comes from QEL_FLOOR_LIBRARY,
// the hand-over path from QEL_FLOOR_PATH; bench/run_timer starts it
// like a package.
#include <dlfcn.h>
#include <stdlib.h>

int main()
{
    const char* library = getenv("QEL_FLOOR_LIBRARY");
    const char* path = getenv("QEL_FLOOR_PATH");
    void* handle = library && path ? dlopen(library, RTLD_NOW | RTLD_LOCAL) : nullptr;
    int (*setup)(char*) = handle ? (int (*)(char*))dlsym(handle, "Setup") : nullptr;
    if (!setup)
        return 1;
    setup(const_cast<char*>(path));
    dlclose(handle);
    return 0;
}
