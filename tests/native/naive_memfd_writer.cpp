// A writer of a sealed memory file that leaves its process as it was: it
// writes the bytes of the file named by its argument into a memory file,
// seals it and prints what the sealed file holds. Another program of the
// same user can open such a file through /proc/PID/fd and write to it
// until it is sealed; the tests show that it does, here, and that the
// stub, which is not dumpable while it writes, is out of its reach.
#define _GNU_SOURCE 1
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    FILE* input = argc == 2 ? fopen(argv[1], "rb") : nullptr;
    int file = memfd_create("_setup.dll", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (!input || file < 0)
        return 2;
    char block[4096];
    size_t count;
    while ((count = fread(block, 1, sizeof(block), input)) > 0)
        if (write(file, block, count) != (ssize_t)count)
            return 3;
    if (fcntl(file, F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0)
        return 4;
    ssize_t got;
    for (off_t at = 0; (got = pread(file, block, sizeof(block), at)) > 0; at += got)
        fwrite(block, 1, (size_t)got, stdout);
    return got == 0 ? 0 : 5;
}
