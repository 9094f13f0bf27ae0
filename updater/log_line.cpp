#include "updater/log_line.h"

bool TrimLogMessage(Utf16Unit* message)
{
    uint32_t length = TextLength(message);
    if (length == 0 || message[length - 1] != '\n') return true;
    if (length == 1) return false;
    message[length - 1] = 0;
    return true;
}

namespace {

struct LineBuilder {
    Utf16Unit* line;
    uint32_t length;
    void Put(Utf16Unit unit)
    {
        if (length < LogTextLimit) line[length++] = unit;
    }
    void Number(uint32_t value, uint32_t digits)
    {
        Utf16Unit text[10];
        uint32_t count = 0;
        do {
            text[count++] = Utf16Unit('0' + value % 10);
            value /= 10;
        } while (value != 0 && count < 10);
        for (uint32_t i = count; i < digits; ++i) Put('0');
        while (count > 0) Put(text[--count]);
    }
    void Hex2(uint32_t value)
    {
        static const char digits[] = "0123456789ABCDEF";
        // "%02X" widens to as many digits as the value needs.
        Utf16Unit text[8];
        uint32_t count = 0;
        do {
            text[count++] = Utf16Unit(digits[value & 15]);
            value >>= 4;
        } while (value != 0);
        if (count < 2) text[count++] = '0';
        while (count > 0) Put(text[--count]);
    }
};

}  // namespace

uint32_t BuildLogLine(const LogTime& time, uint32_t level, const Utf16Unit* message,
                      Utf16Unit* line)
{
    LineBuilder out{line, 0};
    out.Number(time.year, 4);
    out.Put('/');
    out.Number(time.month, 2);
    out.Put('/');
    out.Number(time.day, 2);
    out.Put(' ');
    out.Number(time.hour, 2);
    out.Put(':');
    out.Number(time.minute, 2);
    out.Put(':');
    out.Number(time.second, 2);
    out.Put('.');
    out.Number(time.millisecond, 3);
    out.Put(',');
    out.Put(' ');
    out.Put('0');
    out.Put('x');
    out.Hex2(level);
    out.Put(',');
    out.Put(' ');
    for (const Utf16Unit* p = message; *p != 0 && out.length < LogTextLimit; ++p) out.Put(*p);
    out.Put('\n');
    line[out.length] = 0;
    return out.length;
}

uint32_t EncodeLogUtf8(const Utf16Unit* line, uint8_t* utf8)
{
    for (uint32_t i = 0; i < LogUtf8Size; ++i) utf8[i] = 0;
    // One byte stays zero so the text is always terminated inside the buffer.
    const uint32_t room = LogUtf8Size - 1;
    uint32_t length = 0;
    for (uint32_t i = 0; line[i] != 0; ++i) {
        uint32_t code = line[i];
        if (code >= 0xD800 && code <= 0xDBFF && line[i + 1] >= 0xDC00 && line[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (uint32_t(line[i + 1]) - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        uint8_t bytes[4];
        uint32_t count;
        if (code < 0x80) {
            bytes[0] = uint8_t(code);
            count = 1;
        } else if (code < 0x800) {
            bytes[0] = uint8_t(0xC0 | code >> 6);
            bytes[1] = uint8_t(0x80 | (code & 0x3F));
            count = 2;
        } else if (code < 0x10000) {
            bytes[0] = uint8_t(0xE0 | code >> 12);
            bytes[1] = uint8_t(0x80 | (code >> 6 & 0x3F));
            bytes[2] = uint8_t(0x80 | (code & 0x3F));
            count = 3;
        } else {
            bytes[0] = uint8_t(0xF0 | code >> 18);
            bytes[1] = uint8_t(0x80 | (code >> 12 & 0x3F));
            bytes[2] = uint8_t(0x80 | (code >> 6 & 0x3F));
            bytes[3] = uint8_t(0x80 | (code & 0x3F));
            count = 4;
        }
        if (length + count > room) break;
        for (uint32_t b = 0; b < count; ++b) utf8[length++] = bytes[b];
    }
    return length;
}
