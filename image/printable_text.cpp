// The escaping of text for a terminal: a walk over the UTF-8 sequences,
// each kept or written byte by byte as \xNN.
#include "image/printable_text.h"

#include <stdint.h>
#include <stdio.h>

namespace {

// The length of the valid UTF-8 sequence at `at` and its code point; 0
// when the bytes there are no such sequence (a stray continuation byte, a
// cut or overlong sequence, a surrogate, a value past U+10FFFF).
size_t sequenceAt(const std::string& text, size_t at, uint32_t* point)
{
    unsigned char lead = (unsigned char)text[at];
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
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
    *point = value;
    return length;
}

bool actsOnTerminal(uint32_t point)
{
    return point < 0x20 || (point >= 0x7F && point <= 0x9F) || (point >= 0x202A && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069) || point == 0x2028 || point == 0x2029;
}

void appendEscaped(std::string* shown, unsigned char byte)
{
    char text[8];
    snprintf(text, sizeof text, "\\x%02X", byte);
    *shown += text;
}

} // namespace

std::string printableText(const std::string& text)
{
    std::string shown;
    for (size_t at = 0; at < text.size();) {
        uint32_t point = 0;
        size_t length = sequenceAt(text, at, &point);
        if (length && !actsOnTerminal(point)) {
            shown.append(text, at, length);
            at += length;
            continue;
        }
        size_t bytes = length ? length : 1;
        for (size_t i = 0; i < bytes; i++)
            appendEscaped(&shown, (unsigned char)text[at + i]);
        at += bytes;
    }
    return shown;
}
