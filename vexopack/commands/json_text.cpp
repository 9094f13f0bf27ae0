// See json_text.h.
#include "vexopack/commands/json_text.h"

#include <cstdio>

#include "vexopack/commands/shown_text.h"

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    char escape[8];
    for (size_t i = 0; i < text.size();) {
        uint8_t b = uint8_t(text[i]);
        uint32_t codePoint = 0;
        size_t length = Utf8SequenceAt(text, i, &codePoint);
        if (length == 0) {
            snprintf(escape, sizeof escape, "\\udc%02x", unsigned(b));
            out += escape;
            ++i;
            continue;
        }
        if (b == '"') out += "\\\"";
        else if (b == '\\') out += "\\\\";
        else if (b == '\n') out += "\\n";
        else if (b == '\r') out += "\\r";
        else if (b == '\t') out += "\\t";
        else if (b < 0x20 || b == 0x7F || (codePoint >= 0x80 && codePoint < 0xA0)) {
            // The C1 controls too: some terminals obey them.
            snprintf(escape, sizeof escape, "\\u%04x", unsigned(codePoint));
            out += escape;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}
