// A reader of its own file that trusts its path, as the stub once did: it
// opens the file GetModuleFileNameW names and prints the file's last byte.
// The tests append a byte that tells which copy was read.
#include <stdio.h>
#include <windows.h>

int main()
{
    wchar_t path[MAX_PATH];
    if (GetModuleFileNameW(0, path, MAX_PATH) == 0)
        return 1;
    FILE* file = _wfopen(path, L"rb");
    if (!file || fseek(file, -1, SEEK_END) != 0)
        return 2;
    int last = fgetc(file);
    fclose(file);
    printf("%c\n", last);
    return 0;
}
