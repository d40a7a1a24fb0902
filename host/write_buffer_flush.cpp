// The expander's full write buffer on Windows (expand/byte_stream.h): qelpack
// does nothing with the bytes but write them out, as msvcrt's own
// putc would.
#include <stdio.h>

#include "expand/byte_stream.h"

int flushWriteBuffer(int value, FILE* stream)
{
    return _flsbuf(value, stream);
}
