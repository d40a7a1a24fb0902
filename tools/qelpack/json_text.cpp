// JSON string quoting for qelpack's --json output; see json_text.h.
#include "tools/qelpack/json_text.h"

#include <stdio.h>

std::string jsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        unsigned char byte = (unsigned char)c;
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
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
