// The portable part of the name conversion. See name_code_page.h.
#include "vexopack/system/name_code_page.h"

constexpr uint8_t Backslash = 0x5C;

bool IsAnsiCodePage(uint32_t codePage)
{
    switch (codePage) {
    case 874:   // Thai
    case 932:   // Japanese
    case 936:   // Simplified Chinese
    case 949:   // Korean
    case 950:   // Traditional Chinese
        return true;
    default:
        return codePage >= 1250 && codePage <= 1258;  // the European, Middle Eastern and Vietnamese pages
    }
}

bool HasBackslashTrailByte(uint32_t codePage, const char* stored, uint32_t length)
{
    for (uint32_t i = 0; i + 1 < length; ++i) {
        if (!IsLeadByteInCodePage(codePage, uint8_t(stored[i]))) continue;
        if (uint8_t(stored[i + 1]) == Backslash) return true;
        ++i;
    }
    return false;
}
