// The match finder's table memory on POSIX hosts; see table_memory.h.
#include "encode/table_memory.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

enum { HUGE_PAGE = 2 << 20 };

void* allocateTable(size_t bytes, int zeroed)
{
    size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* table = aligned_alloc(HUGE_PAGE, rounded ? rounded : (size_t)HUGE_PAGE);
    if (!table)
        return 0;
#ifdef MADV_HUGEPAGE
    madvise(table, rounded, MADV_HUGEPAGE);   // a hint: without it, plain pages
#endif
    if (zeroed)
        memset(table, 0, bytes);
    return table;
}

void freeTable(void* table)
{
    free(table);
}
