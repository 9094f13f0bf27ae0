// Name conversion with the system's converters, through UTF-16. See
// name_code_page.h.
#ifdef _WIN32
#include <windows.h>

#include <cstring>

#include "vexopack/system/name_code_page.h"

namespace {

// UTF-16 units of a name: never more than the bytes of its UTF-8 or
// code-page form.
constexpr int WideLimit = int(NameConvertedLimit);

// Text of code page into wide; MB_ERR_INVALID_CHARS refuses a byte
// sequence that is no character there (a lead byte alone, an unassigned
// byte) instead of turning it into a default character.
int32_t ToWide(UINT codePage, const char* input, uint32_t length, wchar_t* wide, int* wideLength)
{
    *wideLength = 0;
    if (length > NameConvertedLimit) return NameTooLong;
    if (memchr(input, 0, length) != nullptr) return NameNotInCodePage;
    if (length == 0) return NameConverted;
    *wideLength = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, input, int(length), wide, WideLimit);
    if (*wideLength > 0) return NameConverted;
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? NameTooLong : NameNotInCodePage;
}

// Wide into code page, with its zero. WC_NO_BEST_FIT_CHARS and the
// used-default report refuse a character that has no form there, which
// Windows would otherwise replace by a look-alike (U+FF3C, a full-width
// backslash, by a backslash in 1252) or by '?'. UTF-8 takes neither.
int32_t FromWide(UINT codePage, const wchar_t* wide, int wideLength, char* output, uint32_t* outputLength)
{
    *outputLength = 0;
    output[0] = 0;
    if (wideLength == 0) return NameConverted;
    BOOL usedDefault = FALSE;
    bool utf8 = codePage == CP_UTF8;
    int n = WideCharToMultiByte(codePage, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide, wideLength,
                                output, int(NameConvertedLimit), nullptr, utf8 ? nullptr : &usedDefault);
    if (n <= 0) return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? NameTooLong : NameNotInCodePage;
    if (usedDefault) return NameNotInCodePage;
    *outputLength = uint32_t(n);
    output[n] = 0;
    return NameConverted;
}

// from -> UTF-16 -> to, and the result back to UTF-16, which must be the
// same units: no two inputs share one result.
int32_t Convert(UINT from, UINT to, const char* input, uint32_t length, char* output, uint32_t* outputLength)
{
    wchar_t wide[WideLimit], again[WideLimit];
    int wideLength = 0, againLength = 0;
    int32_t result = ToWide(from, input, length, wide, &wideLength);
    if (result == NameConverted) result = FromWide(to, wide, wideLength, output, outputLength);
    if (result == NameConverted) result = ToWide(to, output, *outputLength, again, &againLength);
    if (result == NameTooLong) return NameTooLong;
    if (result != NameConverted || againLength != wideLength ||
        memcmp(again, wide, size_t(wideLength) * sizeof(wchar_t)) != 0)
        return NameNotInCodePage;
    // The other way too: the input must be the only spelling of its text.
    char back[NameConvertedLimit + 1];
    uint32_t backLength = 0;
    if (FromWide(from, wide, wideLength, back, &backLength) != NameConverted || backLength != length ||
        memcmp(back, input, length) != 0)
        return NameNotInCodePage;
    return NameConverted;
}

}  // namespace

bool IsNameCodePage(uint32_t codePage)
{
    return IsAnsiCodePage(codePage) && IsValidCodePage(codePage);
}

int32_t SystemNameToCodePage(uint32_t codePage, const char* utf8, uint32_t length,
                             char output[NameConvertedLimit + 1], uint32_t* outputLength)
{
    if (!IsNameCodePage(codePage)) return NameCodePageUnknown;
    return Convert(CP_UTF8, codePage, utf8, length, output, outputLength);
}

int32_t SystemNameFromCodePage(uint32_t codePage, const char* stored, uint32_t length,
                               char output[NameConvertedLimit + 1], uint32_t* outputLength)
{
    if (!IsNameCodePage(codePage)) return NameCodePageUnknown;
    return Convert(codePage, CP_UTF8, stored, length, output, outputLength);
}

uint32_t FoldNameInCodePage(uint32_t codePage, const char* stored, uint32_t length, uint16_t* folded,
                            uint32_t room)
{
    char utf8[NameConvertedLimit + 1];
    uint32_t utf8Length = 0;
    if (NameFromCodePage(codePage, stored, length, utf8, &utf8Length) != NameConverted) return 0;
    WCHAR* wide = reinterpret_cast<WCHAR*>(folded);
    int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, stored, int(length), wide, int(room));
    if (units <= 0) return 0;
    // The table Windows compares file names with, the same in every locale.
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide, units, wide, units) != units) return 0;
    return uint32_t(units);
}

bool IsLeadByteInCodePage(uint32_t codePage, uint8_t byte)
{
    return IsNameCodePage(codePage) && IsDBCSLeadByteEx(codePage, byte);
}
#endif
