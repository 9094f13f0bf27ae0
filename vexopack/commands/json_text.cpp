// See json_text.h.
#include "vexopack/commands/json_text.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0 when the byte
// there starts none (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF).
size_t Utf8SequenceLength(const std::string& text, size_t at)
{
    uint8_t b = uint8_t(text[at]);
    size_t length;
    uint32_t low;  // the smallest code point of that length
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b < 0xE0) length = 2, low = 0x80;
    else if (b >= 0xE0 && b < 0xF0) length = 3, low = 0x800;
    else if (b >= 0xF0 && b < 0xF5) length = 4, low = 0x10000;
    else return 0;
    if (at + length > text.size()) return 0;
    uint32_t c = b & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        uint8_t next = uint8_t(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        c = c << 6 | (next & 0x3F);
    }
    if (c < low || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return 0;
    return length;
}

}  // namespace

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    char escape[8];
    for (size_t i = 0; i < text.size();) {
        uint8_t b = uint8_t(text[i]);
        size_t length = Utf8SequenceLength(text, i);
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
        else if (b < 0x20 || b == 0x7F) {
            snprintf(escape, sizeof escape, "\\u%04x", unsigned(b));
            out += escape;
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out + "\"";
}
