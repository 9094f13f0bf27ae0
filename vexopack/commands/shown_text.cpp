// Control characters written out before text reaches a terminal. See
// shown_text.h.
#include "vexopack/commands/shown_text.h"

#include <cstdint>

namespace {

void AppendHex(std::string* out, uint8_t byte)
{
    static const char digits[] = "0123456789ABCDEF";
    *out += "\\x";
    *out += digits[byte >> 4];
    *out += digits[byte & 15];
}

}  // namespace

size_t Utf8SequenceAt(const std::string& text, size_t at, uint32_t* codePoint)
{
    uint8_t lead = uint8_t(text[at]);
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size()) return 0;
    uint32_t c = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        uint8_t next = uint8_t(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        c = c << 6 | (next & 0x3F);
    }
    static const uint32_t lowest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < lowest[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    *codePoint = c;
    return length;
}

std::string ShownText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint8_t byte = uint8_t(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += char(byte);
            ++i;
            continue;
        }
        if (byte < 0x80 || byte == 0x7F) {
            static const char named[] = "\a" "a" "\b" "b" "\t" "t" "\n" "n" "\v" "v" "\f" "f" "\r" "r";
            size_t k = 0;
            while (k < sizeof named - 1 && uint8_t(named[k]) != byte) k += 2;
            if (k < sizeof named - 1) {
                out += '\\';
                out += named[k + 1];
            } else {
                AppendHex(&out, byte);
            }
            ++i;
            continue;
        }
        uint32_t codePoint = 0;
        size_t length = Utf8SequenceAt(text, i, &codePoint);
        if (length != 0 && codePoint >= 0xA0) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // A C1 control, or a byte of no character: each byte written out.
        if (length == 0) length = 1;
        for (size_t k = 0; k < length; ++k) AppendHex(&out, uint8_t(text[i + k]));
        i += length;
    }
    return out;
}
