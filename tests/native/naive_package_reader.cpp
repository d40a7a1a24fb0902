// A reader of its own file that trusts its path, as the stub once did: it
// asks for its path, opens the file that path names and prints the file's
// last byte. The tests append a byte that tells which copy was read.
#include <stdio.h>
#include <unistd.h>

int main()
{
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0)
        return 1;
    path[length] = 0;
    FILE* file = fopen(path, "rb");
    if (!file || fseek(file, -1, SEEK_END) != 0)
        return 2;
    int last = fgetc(file);
    fclose(file);
    printf("%c\n", last);
    return 0;
}
