// see name_check.h
#include "extractor/archive/name_check.h"
#include "extractor/archive/archive_host.h"

static char UpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

static bool IsDeviceName(const char* name, uint32_t length)
{
    // Windows ignores what follows the first dot, and blanks before it.
    uint32_t stem = 0;
    while (stem < length && name[stem] != '.') ++stem;
    while (stem > 0 && name[stem - 1] == ' ') --stem;
    char upper[4];
    if (stem != 3 && stem != 4) return false;
    for (uint32_t i = 0; i < 3; ++i) upper[i] = UpperAscii(name[i]);
    upper[3] = 0;
    auto is = [&](const char* device) {
        return upper[0] == device[0] && upper[1] == device[1] && upper[2] == device[2];
    };
    if (stem == 3) return is("CON") || is("PRN") || is("AUX") || is("NUL");
    return (is("COM") || is("LPT")) && name[3] >= '1' && name[3] <= '9';
}

bool IsSafeEntryName(const char* name, uint32_t length)
{
    if (length == 0) return false;
    bool onlyDotsAndBlanks = true;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t c = uint8_t(name[i]);
        if (IsCodePageLeadByte(c)) {
            if (i + 1 >= length) return false;
            ++i;
            onlyDotsAndBlanks = false;
            continue;
        }
        if (c == '\\' || c == '/' || c == ':') return false;
        if (c != '.' && c != ' ') onlyDotsAndBlanks = false;
    }
    if (onlyDotsAndBlanks) return false;
    return !IsDeviceName(name, length);
}
