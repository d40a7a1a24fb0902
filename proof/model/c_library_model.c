// For the analysis only (proof/run.sh): what Frama-C's contracts of
// the C library leave unsaid and WP needs: copied bytes that were
// initialised are initialised where they land, and a block malloc or
// calloc gives holds the bytes asked for. Frama-C merges these with its
// own contracts.
#include <stdlib.h>
#include <string.h>

/*@ ensures copied_initialized:
        \initialized((char*)src + (0 .. n - 1)) ==> \initialized((char*)dest + (0 .. n - 1)); */
void* memcpy(void* restrict dest, const void* restrict src, size_t n);

/*@ ensures allocated: \result == \null || \valid((unsigned char*)\result + (0 .. size - 1)); */
void* malloc(size_t size);

/*@ ensures allocated: \result == \null || \valid((unsigned char*)\result + (0 .. nmemb * size - 1)); */
void* calloc(size_t nmemb, size_t size);
