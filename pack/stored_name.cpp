// The stored name's checks, one early return each, in the order an author
// most likely meets them.
#include "pack/stored_name.h"

#include <stdio.h>

#include "brand/utf16_text.h"
#include "image/printable_text.h"

namespace {

enum { STORED_NAME_LIMIT = 255 };

// Characters Windows refuses in a file name, beside the path separators.
const char FORBIDDEN_IN_FILE_NAMES[] = "<>:\"|?*";

bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

std::string hexByte(unsigned char c)
{
    char text[8];
    snprintf(text, sizeof text, "0x%02X", c);
    return text;
}

} // namespace

std::string checkStoredName(const std::string& name, bool utf8CodePage)
{
    if (name.size() > STORED_NAME_LIMIT)
        return "the name is longer than 255 bytes";
    if (name.find('\0') != std::string::npos)
        return "the name holds a NUL byte";
    if (name.find_first_of("/\\") != std::string::npos)
        return "the name holds a path separator; it must be a plain file name";
    for (char c : name)
        if (isControl((unsigned char)c))
            return "the name holds the control character " + hexByte((unsigned char)c) +
                   ", which no Windows file name can hold";
    size_t forbidden = name.find_first_of(FORBIDDEN_IN_FILE_NAMES);
    if (forbidden != std::string::npos)
        return std::string("the name holds '") + name[forbidden] +
               "', which Windows does not allow in a file name (nor any of <>:\"|?*)";
    bool ascii = true;
    for (char c : name)
        ascii = ascii && (unsigned char)c < 0x80;
    if (!ascii && !utf8CodePage)
        return "the name holds characters outside ASCII: Setup receives the path in the system's ANSI code page,"
               " where these bytes read as other characters (on cp1252 and cp1251 alike). Give a name in plain"
               " ASCII, or add --code-page utf-8 (CODE_PAGE UTF-8 in qelsetup_add_package) so that the package"
               " declares the UTF-8 code page (Windows 10 1903 and later)";
    if (!ascii && !isUtf8(name))
        return "the name is not UTF-8, the code page the package declares";
    return "";
}

std::string printableName(const std::string& name)
{
    std::string doubled;
    for (char c : name)
        doubled += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return printableText(doubled);
}
