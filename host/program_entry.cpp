// The POSIX entry: the arguments are already bytes, UTF-8 in a UTF-8 locale.
#include "host/program_entry.h"

int main(int argc, char** argv)
{
    return runProgram(argc, argv);
}
