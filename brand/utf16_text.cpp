// UTF-8 decoding with every malformed form refused, and UTF-16 encoding.
#include "brand/utf16_text.h"

#include <stdint.h>

namespace {

// Decodes one code point at `*at`; false when the bytes there are not UTF-8.
bool decodeOne(const std::string& text, size_t* at, uint32_t* point)
{
    unsigned char lead = (unsigned char)text[*at];
    if (lead < 0x80) {
        *point = lead;
        *at += 1;
        return true;
    }
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (extra == 0 || lead > 0xF4 || *at + extra >= text.size())
        return false;
    uint32_t value = lead & (0x3F >> extra);
    for (int i = 1; i <= extra; i++) {
        unsigned char next = (unsigned char)text[*at + i];
        if ((next & 0xC0) != 0x80)
            return false;
        value = value << 6 | (next & 0x3F);
    }
    static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (value < smallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    *point = value;
    *at += extra + 1;
    return true;
}

} // namespace

bool utf16FromUtf8(const std::string& text, std::u16string* units)
{
    units->clear();
    size_t at = 0;
    while (at < text.size()) {
        uint32_t point;
        if (!decodeOne(text, &at, &point))
            return false;
        if (point < 0x10000) {
            units->push_back((char16_t)point);
            continue;
        }
        point -= 0x10000;
        units->push_back((char16_t)(0xD800 + (point >> 10)));
        units->push_back((char16_t)(0xDC00 + (point & 0x3FF)));
    }
    return true;
}

bool isUtf8(const std::string& text)
{
    std::u16string units;
    return utf16FromUtf8(text, &units);
}
