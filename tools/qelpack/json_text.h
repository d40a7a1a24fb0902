// The little JSON qelpack prints for release pipelines (info --json,
// verify --json): quoted strings and one-line objects, nothing more.
#ifndef QEL_JSON_TEXT_H
#define QEL_JSON_TEXT_H

#include <string>
#include <vector>

// `text` as a JSON string literal, quotes included. Control characters,
// quotes and backslashes are escaped; bytes from 0x80 up are written as
// \u0080..\u00FF (the bytes read as Latin-1), so the output is plain ASCII
// whatever bytes a damaged package holds.
std::string jsonString(const std::string& text);

// An array of strings, on one line.
std::string jsonStringArray(const std::vector<std::string>& texts);

#endif
