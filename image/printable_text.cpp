// The escaping of text for a terminal: a walk over the UTF-8 sequences,
// each kept or written byte by byte as \xNN.
#include "image/printable_text.h"

#include <stdint.h>
#include <stdio.h>

#include "image/utf8_sequence.h"

namespace {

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
        size_t length = utf8SequenceAt(text, at, &point);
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
