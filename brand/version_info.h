// The version resource (RT_VERSION, VS_VERSIONINFO) written from the
// author's KEY=VALUE strings. Its fixed part carries FileVersion and
// ProductVersion as numbers, which Windows shows and compares.
#ifndef QEL_VERSION_INFO_H
#define QEL_VERSION_INFO_H

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

typedef std::vector<std::pair<std::string, std::string>> VersionStrings;

// The keys a version resource may be given, in the order they are written.
extern const char* const VERSION_KEYS[];
extern const size_t VERSION_KEY_COUNT;

// Splits "KEY=VALUE"; "" or the reason it is not usable (no '=', a key
// that is not one of VERSION_KEYS, text that is not UTF-8).
std::string parseVersionString(const std::string& argument, std::pair<std::string, std::string>* entry);

// Checks a whole set of strings: each key at most once, FileVersion and
// ProductVersion versions of the fixed part, which the string table holds
// as they were given. "" when usable.
std::string checkVersionStrings(const VersionStrings& strings);

// What keeps `text` from being a version of the fixed part, or "" when it
// is one: one to four numbers of 0 to 65535 separated by dots, and
// nothing else ("1.2.3" gives {1, 2, 3, 0}; "1.2.3-beta" is refused, not
// read as 1.2.3). `numbers` gets the numbers, zeros after them.
std::string versionFault(const std::string& text, uint16_t numbers[4]);

// The resource's bytes, language 0x0409 and code page 1200 (UTF-16).
std::vector<unsigned char> versionInfoData(const VersionStrings& strings);

#endif
