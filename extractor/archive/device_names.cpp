// see device_names.h
#include "extractor/archive/device_names.h"

static char UpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool IsDeviceName(const char* name, uint32_t length)
{
    // Windows ignores what follows the first dot, and blanks before it.
    uint32_t stem = 0;
    while (stem < length && name[stem] != '.') ++stem;
    while (stem > 0 && name[stem - 1] == ' ') --stem;
    auto is = [&](const char* device, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            if (UpperAscii(name[i]) != device[i]) return false;
        return true;
    };
    // One table walked, not a call per name: Tolvex.exe counts its bytes.
    if (stem == 3) {
        for (const char* device = "CONPRNAUXNUL"; *device != 0; device += 3)
            if (is(device, 3)) return true;
        return false;
    }
    if (stem == 6 || stem == 7) return is(stem == 6 ? "CONIN$" : "CONOUT$", stem);
    if (stem < 4 || stem > 5 || !(is("COM", 3) || is("LPT", 3))) return false;
    // Windows also takes the superscript digits one to three as port numbers;
    // in the Western code page they are these bytes, in the Korean one (949)
    // the pairs 0xA9 0xF6 to 0xA9 0xF8. Another code page's character there
    // only makes such a rare name a broken archive.
    uint8_t digit = uint8_t(name[3]);
    if (stem == 5) return digit == 0xA9 && uint8_t(uint8_t(name[4]) - 0xF6) <= 2;
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}
