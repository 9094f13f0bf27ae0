// Prints what the name conversion of this build makes of every character
// of the code pages named on the command line, one line each, so that the
// Linux build (glibc's iconv) and the Windows build (the system's
// converters, under Wine) can be compared line by line:
//   to PAGE U+XXXX[ U+XXXX] HEX|-   a character, or a letter and a mark
//   from PAGE HEX HEX|-             one or two bytes of the page, as UTF-8
// "-" for a refusal. A character U+0080 to U+009F counts as refused: the
// tool's name checks refuse those control characters on both builds,
// whatever the converter makes of them (Windows gives them to the bytes
// that most pages leave unassigned, glibc refuses those bytes).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vexopack/system/name_code_page.h"

namespace {

bool HoldsControl(const char* utf8, uint32_t length)
{
    for (uint32_t i = 0; i + 1 < length; ++i)
        if (uint8_t(utf8[i]) == 0xC2 && uint8_t(utf8[i + 1]) < 0xA0) return true;
    return false;
}

bool ToPage(uint32_t page, const std::string& text, char* out, uint32_t* length)
{
    return !HoldsControl(text.data(), uint32_t(text.size())) &&
           NameToCodePage(page, text.data(), uint32_t(text.size()), out, length) == NameConverted;
}

bool FromPage(uint32_t page, const std::string& stored, char* out, uint32_t* length)
{
    return NameFromCodePage(page, stored.data(), uint32_t(stored.size()), out, length) == NameConverted &&
           !HoldsControl(out, *length);
}

std::string Utf8(uint32_t code)
{
    std::string out;
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | code >> 6);
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | code >> 12);
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | code >> 18);
        out += char(0x80 | (code >> 12 & 0x3F));
        out += char(0x80 | (code >> 6 & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
    return out;
}

std::string Hex(const char* bytes, uint32_t length)
{
    std::string out;
    char two[3];
    for (uint32_t i = 0; i < length; ++i) {
        snprintf(two, sizeof two, "%02X", unsigned(uint8_t(bytes[i])));
        out += two;
    }
    return out;
}

void PrintTo(uint32_t page, const std::string& label, const std::string& text)
{
    char out[NameConvertedLimit + 1];
    uint32_t length = 0;
    bool done = ToPage(page, text, out, &length);
    printf("to %u %s %s\n", page, label.c_str(), done ? Hex(out, length).c_str() : "-");
}

// Also what the stored form reads as, so that a name is taken only when it
// comes back as itself.
void PrintFrom(uint32_t page, const std::string& stored)
{
    char out[NameConvertedLimit + 1];
    uint32_t length = 0;
    bool done = FromPage(page, stored, out, &length);
    printf("from %u %s %s\n", page, Hex(stored.data(), uint32_t(stored.size())).c_str(),
           done ? Hex(out, length).c_str() : "-");
}

std::string Label(uint32_t code)
{
    char text[16];
    snprintf(text, sizeof text, "U+%04X", unsigned(code));
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int a = 1; a < argc; ++a) {
        uint32_t page = uint32_t(strtoul(argv[a], nullptr, 10));
        bool doubleByte = false;
        for (int b = 0x80; b <= 0xFF; ++b) doubleByte = doubleByte || IsLeadByteInCodePage(page, uint8_t(b));
        // Every character of the Basic Multilingual Plane (the pages hold
        // no other) but the surrogates.
        std::vector<uint32_t> marks;  // characters the page holds as one byte of 0x80 and above
        for (uint32_t code = 0x80; code <= 0xFFFF; ++code) {
            if (code >= 0xD800 && code <= 0xDFFF) continue;
            PrintTo(page, Label(code), Utf8(code));
        }
        // Every byte and pair of bytes of the page's upper half (after
        // a letter or alone), or every double-byte character.
        for (uint32_t first = 0x80; first <= 0xFF; ++first) {
            std::string one(1, char(first));
            PrintFrom(page, one);
            uint32_t lowest = doubleByte ? 0x30 : 0x80;
            if (!doubleByte || IsLeadByteInCodePage(page, uint8_t(first)))
                for (uint32_t second = lowest; second <= 0xFF; ++second) PrintFrom(page, one + char(second));
            if (!doubleByte) {
                PrintFrom(page, "e" + one);
                char out[NameConvertedLimit + 1];
                uint32_t length = 0;
                if (FromPage(page, one, out, &length)) marks.push_back(first);
            }
        }
        // A letter followed by each character of the upper half: a base
        // and a combining mark, composed by one converter and not the other.
        if (!doubleByte)
            for (uint32_t base : {uint32_t('e'), 0xEAu, 0x5D1u, 0x5E9u, 0x41u, 0x1B0u})
                for (uint32_t byte : marks) {
                    char out[NameConvertedLimit + 1];
                    uint32_t length = 0;
                    std::string one(1, char(byte));
                    FromPage(page, one, out, &length);
                    PrintTo(page, Label(base) + "+" + Hex(one.data(), 1), Utf8(base) + std::string(out, length));
                }
    }
    return 0;
}
