// One UTF-8 sequence read from text that may hold anything: the text
// outputs (escaped for a terminal, or quoted as JSON) walk names and
// strings taken from files with it.
#ifndef QEL_UTF8_SEQUENCE_H
#define QEL_UTF8_SEQUENCE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// The length of the well-formed UTF-8 sequence at text[at], with its code
// point in *codePoint; 0 when the bytes there are not one (a stray
// continuation byte, a truncated, overlong or surrogate sequence, or one
// beyond U+10FFFF).
size_t utf8SequenceAt(const std::string& text, size_t at, uint32_t* codePoint);

#endif
