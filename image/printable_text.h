// Text that came from a file (an export's name, a manifest's element, a
// stored name) made safe to write to a terminal: every byte a terminal
// would act on instead of showing is written as \xNN, so a crafted name
// can neither move the cursor nor erase or rewrite what qelpack printed.
#ifndef QEL_PRINTABLE_TEXT_H
#define QEL_PRINTABLE_TEXT_H

#include <string>

// `text` with \xNN (two upper-case hex digits) for each byte of: the C0
// controls and DEL (ESC, carriage return and newline among them), the C1
// controls U+0080 to U+009F, the bidirectional controls U+202A to U+202E
// and U+2066 to U+2069, the line and paragraph separators U+2028 and
// U+2029, and every byte that is not part of a valid UTF-8 sequence. Valid
// UTF-8 text besides is kept as it is.
std::string printableText(const std::string& text);

#endif
