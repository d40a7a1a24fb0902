// The little JSON qelpack prints for release pipelines (info --json,
// verify --json): quoted strings and one-line objects, nothing more.
#ifndef QEL_JSON_TEXT_H
#define QEL_JSON_TEXT_H

#include <string>
#include <vector>

// `text`, read as UTF-8, as a JSON string literal, quotes included, in
// plain ASCII: quotes, backslashes and control characters are escaped, and
// every character from U+007F up is written as the \u escape of its code
// point (a pair of surrogate escapes beyond U+FFFF), so any JSON parser
// reads back the characters the text holds. A byte that is not part of a
// well-formed UTF-8 sequence becomes U+FFFD, the replacement character;
// jsonHexBytes keeps such a text's exact bytes.
std::string jsonString(const std::string& text);

// `bytes` as a JSON string of lower-case hexadecimal digits, two a byte:
// the lossless form of a text that need not be UTF-8.
std::string jsonHexBytes(const std::string& bytes);

// An array of strings, on one line.
std::string jsonStringArray(const std::vector<std::string>& texts);

#endif
