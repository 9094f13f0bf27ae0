// see name_check.h
#include "extractor/archive/name_check.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/device_names.h"

constexpr uint8_t LowestTrailByte = 0x40;

bool IsSafeEntryName(const char* name, uint32_t length)
{
    if (length == 0) return false;
    bool onlyDotsAndBlanks = true;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t c = uint8_t(name[i]);
        if (IsCodePageLeadByte(c)) {
            if (i + 1 >= length) return false;
            // No double-byte code page has a second byte below 0x40: such a
            // pair is no character, and a conversion that keeps its second
            // byte on its own would see a slash, a colon or a dot there.
            if (uint8_t(name[i + 1]) < LowestTrailByte) return false;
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
