// The portable part of the name conversion. See name_code_page.h.
#include "vexopack/system/name_code_page.h"

constexpr uint8_t Backslash = 0x5C;

namespace {

// U+E000 to U+F8FF in UTF-8: EE 80 80 to EF A3 BF.
bool HoldsPrivateUse(const char* utf8, uint32_t length)
{
    for (uint32_t i = 0; i + 1 < length; ++i) {
        uint8_t lead = uint8_t(utf8[i]), next = uint8_t(utf8[i + 1]);
        if (lead == 0xEE || (lead == 0xEF && next >= 0x80 && next <= 0xA3)) return true;
    }
    return false;
}

}  // namespace

int32_t NameToCodePage(uint32_t codePage, const char* utf8, uint32_t length, char output[NameConvertedLimit + 1],
                       uint32_t* outputLength)
{
    int32_t result = SystemNameToCodePage(codePage, utf8, length, output, outputLength);
    if (result == NameConverted && HoldsPrivateUse(utf8, length)) return NameNotInCodePage;
    return result;
}

int32_t NameFromCodePage(uint32_t codePage, const char* stored, uint32_t length,
                         char output[NameConvertedLimit + 1], uint32_t* outputLength)
{
    int32_t result = SystemNameFromCodePage(codePage, stored, length, output, outputLength);
    if (result == NameConverted && HoldsPrivateUse(output, *outputLength)) return NameNotInCodePage;
    return result;
}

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
