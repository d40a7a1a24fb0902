// Text at the Windows calls: paths and arguments travel inside qelpack as
// UTF-8 and meet the wide (UTF-16) calls here; and the system's own words
// for an error code.
#ifndef QEL_WINDOWS_TEXT_H
#define QEL_WINDOWS_TEXT_H

#include <string>

// UTF-16 for UTF-8 text; an invalid sequence becomes U+FFFD.
std::wstring wideFromUtf8(const std::string& text);

// UTF-8 for `length` UTF-16 code units; a lone surrogate becomes U+FFFD.
std::string utf8FromWide(const wchar_t* text, size_t length);

// The system's message for a GetLastError() code, on one line, in UTF-8.
std::string systemErrorText(unsigned long code);

#endif
