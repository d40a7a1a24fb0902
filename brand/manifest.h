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

// True when Windows reads the manifest `text` as setting the ANSI code page
// to UTF-8: one activeCodePage, placed as codePageProblem requires, that
// holds exactly UTF-8.
bool declaresUtf8CodePage(const std::string& text);

// "" when the manifest `text` declares no code page or declares it where
// and as Windows reads it: the element activeCodePage in the namespace
// http://schemas.microsoft.com/SMI/2019/WindowsSettings, inside
// <windowsSettings> of <application> (both urn:schemas-microsoft-com:asm.v3)
// directly under the root <assembly>, once, holding exactly UTF-8, Legacy or
// a locale name (ja-JP): Windows compares the text as it stands, blanks and
// letter case included. Otherwise the reason and the fix. Also "" for text
// that is no manifest at all (checkManifest says why).
std::string codePageProblem(const std::string& text);

// "" when `text` can be embedded: at most 2 MiB of well-formed XML, of at
// most 65,536 elements nesting at most 64 deep, whose root element is
// <assembly> (with or without a namespace prefix), with a code page
// declared only as codePageProblem allows; else the reason.
std::string checkManifest(const std::string& text);

#endif
