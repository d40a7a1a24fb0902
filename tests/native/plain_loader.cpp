// A POSIX program for the tests: it loads a library with plain dlopen of
// its path, as a program would that keeps its library in an ordinary
// folder, and calls its Setup with the path given.
//
//   plain_loader LIBRARY HAND-OVER-PATH
//
// Exit status 0 when Setup was called, 1 when the library or its entry
// could not be had.
#include <dlfcn.h>
#include <stdio.h>

typedef int (*SetupEntry)(char*);

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    SetupEntry setup = library ? (SetupEntry)dlsym(library, "Setup") : nullptr;
    if (!setup) {
        fprintf(stderr, "plain_loader: %s\n", dlerror());
        return 1;
    }
    setup(argv[2]);
    dlclose(library);
    return 0;
}
