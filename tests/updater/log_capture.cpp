#include "log_capture.h"

#include <cstdarg>
#include <cstdio>

#include "updater/update_log.h"

std::vector<CapturedLine> capturedLines;

std::string ToUtf8(const Utf16Unit* text)
{
    std::string out;
    for (; *text != 0; ++text) {
        uint32_t c = uint16_t(*text);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::basic_string<Utf16Unit> FromAscii(const std::string& text)
{
    std::basic_string<Utf16Unit> out;
    for (char c : text) out += Utf16Unit(uint8_t(c));
    return out;
}

// Handles %s (UTF-16 string), %u, %c and %0NX, the conversions the
// portable pieces log with.
void WriteLog(uint32_t level, const Utf16Unit* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out;
    for (const Utf16Unit* p = format; *p != 0; ++p) {
        if (*p != '%') {
            Utf16Unit one[2] = {*p, 0};
            out += ToUtf8(one);
            continue;
        }
        ++p;
        int width = 0;
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        char buffer[32];
        switch (*p) {
        case 's':
            out += ToUtf8(va_arg(args, const Utf16Unit*));
            break;
        case 'u':
            snprintf(buffer, sizeof buffer, "%u", va_arg(args, unsigned));
            out += buffer;
            break;
        case 'X':
            snprintf(buffer, sizeof buffer, "%0*X", width, va_arg(args, unsigned));
            out += buffer;
            break;
        case 'c': {
            Utf16Unit one[2] = {Utf16Unit(va_arg(args, int)), 0};
            out += ToUtf8(one);
            break;
        }
        default:
            out += '%';
            out += char(*p);
        }
    }
    va_end(args);
    capturedLines.push_back({level, out});
}
