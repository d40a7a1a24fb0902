// The application manifest (RT_MANIFEST, id 1): the one qelpack writes for
// an execution level, and the check of one the author brings.
#ifndef QEL_MANIFEST_H
#define QEL_MANIFEST_H

#include <string>

// True for asInvoker, highestAvailable and requireAdministrator.
bool isExecutionLevel(const std::string& level);

// A manifest that requests `level` and declares Windows Vista to 10 and 11
// as supported, and nothing else: no common-controls dependency and no
// DPI awareness, so the library's windows look and scale as without one.
// With `utf8CodePage`, it also sets the process's ANSI code page to UTF-8
// (activeCodePage, read by Windows 10 1903 and later); with an empty
// `level`, that setting is all it holds.
std::string packageManifest(const std::string& level, bool utf8CodePage);

// True when the manifest `text` sets the ANSI code page to UTF-8.
bool declaresUtf8CodePage(const std::string& text);

// "" when `text` can be embedded: well-formed XML whose root element is
// <assembly> (with or without a namespace prefix); else the reason.
std::string checkManifest(const std::string& text);

#endif
