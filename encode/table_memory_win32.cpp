// The match finder's table memory on Windows: plain pages (large pages
// need a privilege a packer should not ask for); see table_memory.h.
#include "encode/table_memory.h"

#include <stdlib.h>

void* allocateTable(size_t bytes, int zeroed)
{
    if (bytes == 0)
        bytes = 1;
    return zeroed ? calloc(bytes, 1) : malloc(bytes);
}

void freeTable(void* table)
{
    free(table);
}
