// VS_VERSIONINFO is a tree of blocks, each: wLength (of the block with its
// children), wValueLength, wType (1 text, 0 binary), a UTF-16 key, padding
// to 4 bytes, the value, padding, then the children. The root's value is
// VS_FIXEDFILEINFO; its children are StringFileInfo, holding one
// StringTable "040904B0" of String blocks, and VarFileInfo, holding the
// Translation pair.
#include "brand/version_info.h"

#include "brand/byte_order.h"
#include "brand/resource_tree.h"
#include "brand/utf16_text.h"

const char* const VERSION_KEYS[] = {
    "CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
    "OriginalFilename", "ProductName", "ProductVersion", "Comments",
};
const size_t VERSION_KEY_COUNT = sizeof VERSION_KEYS / sizeof VERSION_KEYS[0];

namespace {

enum {
    FIXED_SIGNATURE = 0xFEEF04BD,
    FIXED_STRUCTURE_VERSION = 0x00010000,
    FIXED_FLAGS_MASK = 0x3F,
    FIXED_OS_NT_WINDOWS32 = 0x00040004,
    FIXED_TYPE_APPLICATION = 1,
    FIXED_INFO_SIZE = 52,
    CODE_PAGE_UTF16 = 1200,
    BLOCK_BINARY = 0,
    BLOCK_TEXT = 1
};

const char STRING_TABLE_KEY[] = "040904B0";   // RESOURCE_LANGUAGE_US_ENGLISH, CODE_PAGE_UTF16

typedef std::vector<unsigned char> Bytes;

void putText(Bytes* out, const std::u16string& text)
{
    for (char16_t unit : text)
        appendU16(out, unit);
    appendU16(out, 0);
}

void padTo4(Bytes* out)
{
    while (out->size() % 4)
        out->push_back(0);
}

std::u16string utf16(const std::string& text)
{
    std::u16string units;
    utf16FromUtf8(text, &units);
    return units;
}

// One block: header, key, value, children (each child already a block).
// wValueLength counts UTF-16 units for text values, bytes for binary ones.
Bytes block(const std::string& key, int type, const Bytes& value, uint32_t valueLength,
            const std::vector<Bytes>& children)
{
    Bytes out(6, 0);
    putText(&out, utf16(key));
    padTo4(&out);
    out.insert(out.end(), value.begin(), value.end());
    for (const Bytes& child : children) {
        padTo4(&out);
        out.insert(out.end(), child.begin(), child.end());
    }
    storeU16(&out, 0, (uint32_t)out.size());
    storeU16(&out, 2, valueLength);
    storeU16(&out, 4, (uint32_t)type);
    return out;
}

Bytes stringBlock(const std::string& key, const std::string& value)
{
    Bytes text;
    std::u16string units = utf16(value);
    putText(&text, units);
    return block(key, BLOCK_TEXT, text, (uint32_t)units.size() + 1, {});
}

const std::string* find(const VersionStrings& strings, const std::string& key)
{
    const std::string* found = nullptr;
    for (const auto& entry : strings)
        if (entry.first == key)
            found = &entry.second;
    return found;
}

// The numbers of `key`, or of `other` when only that one is given.
void numbersOf(const VersionStrings& strings, const char* key, const char* other, uint16_t numbers[4])
{
    const std::string* text = find(strings, key);
    if (!text)
        text = find(strings, other);
    for (int i = 0; i < 4; i++)
        numbers[i] = 0;
    if (text)
        versionFault(*text, numbers);
}

Bytes fixedFileInfo(const VersionStrings& strings)
{
    uint16_t file[4], product[4];
    numbersOf(strings, "FileVersion", "ProductVersion", file);
    numbersOf(strings, "ProductVersion", "FileVersion", product);
    Bytes out;
    appendU32(&out, FIXED_SIGNATURE);
    appendU32(&out, FIXED_STRUCTURE_VERSION);
    appendU32(&out, (uint32_t)file[0] << 16 | file[1]);
    appendU32(&out, (uint32_t)file[2] << 16 | file[3]);
    appendU32(&out, (uint32_t)product[0] << 16 | product[1]);
    appendU32(&out, (uint32_t)product[2] << 16 | product[3]);
    appendU32(&out, FIXED_FLAGS_MASK);
    appendU32(&out, 0);                        // flags: not debug, not pre-release
    appendU32(&out, FIXED_OS_NT_WINDOWS32);
    appendU32(&out, FIXED_TYPE_APPLICATION);
    appendU32(&out, 0);                        // subtype
    appendU32(&out, 0);                        // date, high
    appendU32(&out, 0);                        // date, low
    return out;
}

bool isKnownKey(const std::string& key)
{
    for (size_t i = 0; i < VERSION_KEY_COUNT; i++)
        if (key == VERSION_KEYS[i])
            return true;
    return false;
}

} // namespace

std::string parseVersionString(const std::string& argument, std::pair<std::string, std::string>* entry)
{
    size_t equals = argument.find('=');
    if (equals == std::string::npos)
        return "--version-info takes KEY=VALUE, not " + argument;
    entry->first = argument.substr(0, equals);
    entry->second = argument.substr(equals + 1);
    if (!isKnownKey(entry->first)) {
        std::string known;
        for (size_t i = 0; i < VERSION_KEY_COUNT; i++)
            known += std::string(i ? ", " : "") + VERSION_KEYS[i];
        return "unknown --version-info key " + entry->first + " (known: " + known + ")";
    }
    if (!isUtf8(entry->second))
        return "the --version-info value of " + entry->first + " is not UTF-8 text";
    return "";
}

std::string checkVersionStrings(const VersionStrings& strings)
{
    for (size_t i = 0; i < strings.size(); i++)
        for (size_t k = i + 1; k < strings.size(); k++)
            if (strings[i].first == strings[k].first)
                return "--version-info " + strings[i].first + " is given twice";
    for (const char* key : {"FileVersion", "ProductVersion"}) {
        const std::string* text = find(strings, key);
        uint16_t numbers[4];
        std::string fault = text ? versionFault(*text, numbers) : "";
        if (!fault.empty())
            return std::string("--version-info ") + key + "=" + *text + ": " + fault + "; " + key +
                   " must be one to four numbers of 0 to 65535 separated by dots, such as 1.2.3 or 1.2.3.4, which"
                   " Windows also keeps as numbers (words such as beta belong in Comments)";
    }
    if (versionInfoData(strings).size() > 0xFFFF)
        return "the --version-info strings are too long: a version resource holds at most 64 KiB";
    return "";
}

std::string versionFault(const std::string& text, uint16_t numbers[4])
{
    for (int i = 0; i < 4; i++)
        numbers[i] = 0;
    if (text.empty())
        return "it is empty";
    size_t at = 0;
    for (int count = 0;; count++) {
        size_t start = at;
        uint32_t value = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; at++)
            value = value > 65535 ? value : value * 10 + (uint32_t)(text[at] - '0');
        if (at == start)
            return count == 0 ? "it does not start with a number" : "a dot is not followed by a number";
        if (value > 65535)
            return text.substr(start, at - start) + " is larger than 65535";
        if (count == 4)
            return "it has more than four numbers";
        numbers[count] = (uint16_t)value;
        if (at == text.size())
            return "";
        if (text[at] != '.')
            return "\"" + text.substr(at) + "\" follows the version " + text.substr(0, at);
        at++;
    }
}

std::vector<unsigned char> versionInfoData(const VersionStrings& strings)
{
    std::vector<Bytes> table;
    for (size_t i = 0; i < VERSION_KEY_COUNT; i++)
        if (const std::string* value = find(strings, VERSION_KEYS[i]))
            table.push_back(stringBlock(VERSION_KEYS[i], *value));
    Bytes stringTable = block(STRING_TABLE_KEY, BLOCK_TEXT, {}, 0, table);
    Bytes stringFileInfo = block("StringFileInfo", BLOCK_TEXT, {}, 0, {stringTable});
    Bytes translation;
    appendU16(&translation, RESOURCE_LANGUAGE_US_ENGLISH);
    appendU16(&translation, CODE_PAGE_UTF16);
    Bytes var = block("Translation", BLOCK_BINARY, translation, (uint32_t)translation.size(), {});
    Bytes varFileInfo = block("VarFileInfo", BLOCK_TEXT, {}, 0, {var});
    Bytes fixed = fixedFileInfo(strings);
    return block("VS_VERSION_INFO", BLOCK_BINARY, fixed, FIXED_INFO_SIZE, {stringFileInfo, varFileInfo});
}
