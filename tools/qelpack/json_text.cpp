// JSON string quoting for qelpack's --json output; see json_text.h.
#include "tools/qelpack/json_text.h"

#include <stdint.h>
#include <stdio.h>

#include "image/utf8_sequence.h"

namespace {

const uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

void appendEscape(std::string* quoted, uint32_t unit)
{
    char escape[12];   // a backslash, a "u" and up to eight hexadecimal digits
    snprintf(escape, sizeof escape, "\\u%04x", (unsigned)unit);
    *quoted += escape;
}

void appendCodePoint(std::string* quoted, uint32_t codePoint)
{
    if (codePoint == '"' || codePoint == '\\') {
        *quoted += '\\';
        *quoted += (char)codePoint;
    } else if (codePoint == '\n') {
        *quoted += "\\n";
    } else if (codePoint >= 0x20 && codePoint < 0x7F) {
        *quoted += (char)codePoint;
    } else if (codePoint < 0x10000) {
        appendEscape(quoted, codePoint);
    } else {
        appendEscape(quoted, 0xD800 + ((codePoint - 0x10000) >> 10));
        appendEscape(quoted, 0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    }
}

} // namespace

std::string jsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = REPLACEMENT_CHARACTER;
        size_t length = utf8SequenceAt(text, at, &codePoint);
        appendCodePoint(&quoted, codePoint);
        at += length ? length : 1;
    }
    return quoted + "\"";
}

std::string jsonHexBytes(const std::string& bytes)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string quoted = "\"";
    for (char c : bytes) {
        quoted += DIGITS[(unsigned char)c >> 4];
        quoted += DIGITS[(unsigned char)c & 15];
    }
    return quoted + "\"";
}

std::string jsonStringArray(const std::vector<std::string>& texts)
{
    std::string array = "[";
    for (size_t i = 0; i < texts.size(); i++)
        array += (i ? ", " : "") + jsonString(texts[i]);
    return array + "]";
}
