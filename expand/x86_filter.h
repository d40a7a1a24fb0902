// The x86 branch-call filter applied to the library before LZMA coding.
//
// An x86 CALL (E8) or JMP (E9) with a 32-bit relative operand names its
// target relative to the next instruction, so calls to one function look
// different at every call site. The filter turns such operands into
// absolute targets (encoding) and back (decoding), which makes repeated
// calls repeat byte for byte. It does what xz's --x86 filter does with
// start offset 0, bit for bit: an operand is converted only when its high
// byte is 00 or FF, a recent unconverted E8/E9 within the last 5 bytes can
// veto it, and the last 4 bytes of the buffer are never looked at as an
// opcode. The buffer is changed in place; nothing is allocated.
#ifndef QEL_X86_FILTER_H
#define QEL_X86_FILTER_H

#include <stdint.h>

enum { X86_FILTER_DECODE = 0, X86_FILTER_ENCODE = 1 };

// Filters `size` bytes at `data` in the direction `encoding` names.
void filterX86Branches(unsigned char* data, uint32_t size, int encoding);

#endif
