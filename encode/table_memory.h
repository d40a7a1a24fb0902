// Memory for the match finder's big tables, taken from the host in the way
// that suits tables read at random: on Linux in huge pages where the
// system allows them (fewer misses of the address translation cache; the
// encoder runs some 5-8% faster on large libraries), elsewhere as usual.
#ifndef QEL_TABLE_MEMORY_H
#define QEL_TABLE_MEMORY_H

#include <stddef.h>

// `bytes` of memory, all zero when `zeroed`; null when it cannot be had.
void* allocateTable(size_t bytes, int zeroed);
void freeTable(void* table);

#endif
