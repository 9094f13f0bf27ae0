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
    auto is = [&](const char* device) {
        for (uint32_t i = 0; device[i] != 0; ++i)
            if (UpperAscii(name[i]) != device[i]) return false;
        return true;
    };
    if (stem == 3) return is("CON") || is("PRN") || is("AUX") || is("NUL");
    if (stem == 6) return is("CONIN$");
    if (stem == 7) return is("CONOUT$");
    if (stem < 4 || stem > 5 || !(is("COM") || is("LPT"))) return false;
    // Windows also takes the superscript digits one to three as port numbers;
    // in the Western code page they are these bytes, in the Korean one (949)
    // the pairs 0xA9 0xF6 to 0xA9 0xF8. Another code page's character there
    // only makes such a rare name a broken archive.
    uint8_t digit = uint8_t(name[3]);
    if (stem == 5) return digit == 0xA9 && uint8_t(name[4]) >= 0xF6 && uint8_t(name[4]) <= 0xF8;
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}
