// JSON string quoting for qelpack's --json output; see json_text.h.
#include "tools/qelpack/json_text.h"

#include <stdint.h>
#include <stdio.h>

namespace {

const uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

// How many bytes a UTF-8 sequence that starts with `lead` has; 0 for a
// byte no sequence starts with.
size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    return lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}

// The length of the well-formed UTF-8 sequence at text[at], with its code
// point in *codePoint; 0 when the bytes there are not one (a stray
// continuation byte, a truncated, overlong or surrogate sequence, or one
// beyond U+10FFFF).
size_t utf8Sequence(const std::string& text, size_t at, uint32_t* codePoint)
{
    unsigned char lead = (unsigned char)text[at];
    size_t length = sequenceLength(lead);
    if (length == 0 || at + length > text.size())
        return 0;
    uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; i++) {
        unsigned char next = (unsigned char)text[at + i];
        if ((next & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (next & 0x3F);
    }
    static const uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < SMALLEST[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *codePoint = value;
    return length;
}

void appendEscape(std::string* quoted, uint32_t unit)
{
    char escape[8];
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
        size_t length = utf8Sequence(text, at, &codePoint);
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
