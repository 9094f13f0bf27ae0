// see name_check.h
#include "extractor/archive/name_check.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/device_names.h"

constexpr uint8_t LowestTrailByte = 0x40;

bool IsSafeEntryName(const char* name, uint32_t length)
{
    if (length == 0) return false;
    bool onlyDotsAndBlanks = true;
    uint8_t last = 0;  // the last single-byte character; a second byte is never a dot or blank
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
            last = 0;
            continue;
        }
        if (c == '\\' || c == '/' || c == ':') return false;
        if (c != '.' && c != ' ') onlyDotsAndBlanks = false;
        last = c;
    }
    if (onlyDotsAndBlanks || last == '.' || last == ' ') return false;
    return !IsDeviceName(name, length);
}

uint32_t FoldEntryName(const char* name, uint32_t length, uint16_t* folded)
{
    uint32_t count = length <= FoldedNameLimit ? FoldNameCase(name, length, folded, FoldedNameLimit) : 0;
    if (count == 0) {
        // Bytes that are no text of the code page: each byte a unit, ASCII
        // letters folded, which still finds the names that differ only there.
        count = length < FoldedNameLimit ? length : FoldedNameLimit;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t c = uint8_t(name[i]);
            folded[i] = c >= 'a' && c <= 'z' ? uint16_t(c - 'a' + 'A') : c;
        }
    }
    JoinCaseForms(folded, count);
    return count;
}
