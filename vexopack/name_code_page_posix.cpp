// Name conversion with glibc's iconv. See name_code_page.h.
#ifndef _WIN32
#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cstdio>
#include <cstring>

#include "vexopack/name_code_page.h"

namespace {

const iconv_t NoConverter = reinterpret_cast<iconv_t>(-1);

// The converters of the code page used last, both ways; the tool converts
// every name of a tree or a package in one code page.
struct Converters {
    uint32_t codePage = 0;
    iconv_t toPage = NoConverter;
    iconv_t fromPage = NoConverter;
};
Converters Open;

bool OpenConverters(uint32_t codePage)
{
    if (Open.codePage == codePage && codePage != 0) return true;
    if (!IsAnsiCodePage(codePage)) return false;
    char name[16];
    snprintf(name, sizeof name, "CP%u", codePage);
    iconv_t toPage = iconv_open(name, "UTF-8");
    if (toPage == NoConverter) return false;
    iconv_t fromPage = iconv_open("UTF-8", name);
    if (fromPage == NoConverter) {
        iconv_close(toPage);
        return false;
    }
    if (Open.toPage != NoConverter) iconv_close(Open.toPage);
    if (Open.fromPage != NoConverter) iconv_close(Open.fromPage);
    Open = Converters{codePage, toPage, fromPage};
    return true;
}

// One whole conversion into output (NameConvertedLimit bytes and a zero).
// Without //TRANSLIT, iconv stops at a character that has no form in the
// target (EILSEQ) instead of putting another one in its place.
int32_t Run(iconv_t converter, const char* input, uint32_t length, char* output, uint32_t* outputLength)
{
    if (length > NameConvertedLimit) return NameTooLong;
    if (memchr(input, 0, length) != nullptr) return NameNotInCodePage;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input);
    size_t inLeft = length;
    char* out = output;
    size_t outLeft = NameConvertedLimit;
    size_t irreversible = iconv(converter, &in, &inLeft, &out, &outLeft);
    if (irreversible == size_t(-1)) return errno == E2BIG ? NameTooLong : NameNotInCodePage;
    if (iconv(converter, nullptr, nullptr, &out, &outLeft) == size_t(-1)) return NameTooLong;
    if (irreversible != 0) return NameNotInCodePage;
    *outputLength = uint32_t(NameConvertedLimit - outLeft);
    output[*outputLength] = 0;
    return NameConverted;
}

// Converts there and back: only a result that gives the input again is
// taken, so no two inputs share one result.
int32_t RoundTrip(iconv_t there, iconv_t back, const char* input, uint32_t length, char* output,
                  uint32_t* outputLength)
{
    int32_t result = Run(there, input, length, output, outputLength);
    if (result != NameConverted) return result;
    char again[NameConvertedLimit + 1];
    uint32_t againLength = 0;
    result = Run(back, output, *outputLength, again, &againLength);
    if (result == NameTooLong) return NameTooLong;
    if (result != NameConverted || againLength != length || memcmp(again, input, length) != 0)
        return NameNotInCodePage;
    return NameConverted;
}

// Lead bytes as Windows steps through ANSI text (IsDBCSLeadByteEx), which is
// how Tolvex.exe splits the names on the machines that extract: glibc's
// tables leave some of these out for 949 and 950.
struct LeadRange {
    uint32_t codePage;
    uint8_t first, last;
};
constexpr LeadRange LeadRanges[] = {
    {932, 0x81, 0x9F}, {932, 0xE0, 0xFC}, {936, 0x81, 0xFE}, {949, 0x81, 0xFE}, {950, 0x81, 0xFE},
};

}  // namespace

bool IsNameCodePage(uint32_t codePage)
{
    return OpenConverters(codePage);
}

int32_t NameToCodePage(uint32_t codePage, const char* utf8, uint32_t length, char output[NameConvertedLimit + 1],
                       uint32_t* outputLength)
{
    if (!OpenConverters(codePage)) return NameCodePageUnknown;
    return RoundTrip(Open.toPage, Open.fromPage, utf8, length, output, outputLength);
}

int32_t NameFromCodePage(uint32_t codePage, const char* stored, uint32_t length,
                         char output[NameConvertedLimit + 1], uint32_t* outputLength)
{
    if (!OpenConverters(codePage)) return NameCodePageUnknown;
    return RoundTrip(Open.fromPage, Open.toPage, stored, length, output, outputLength);
}

uint32_t FoldNameInCodePage(uint32_t codePage, const char* stored, uint32_t length, uint16_t* folded,
                            uint32_t room)
{
    // The C locale's towupper knows ASCII only; C.UTF-8 has Unicode's case
    // mappings whatever locale the tool was started in.
    static locale_t Unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    char utf8[NameConvertedLimit + 1];
    uint32_t utf8Length = 0;
    if (Unicode == locale_t(0) || NameFromCodePage(codePage, stored, length, utf8, &utf8Length) != NameConverted)
        return 0;
    uint32_t units = 0;
    for (uint32_t i = 0; i < utf8Length;) {
        uint8_t c = uint8_t(utf8[i]);
        uint32_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        uint32_t point = extra == 0 ? c : c & (0x3F >> extra);
        for (uint32_t k = 1; k <= extra && i + k < utf8Length; ++k) point = point << 6 | (uint8_t(utf8[i + k]) & 0x3F);
        i += extra + 1;
        point = uint32_t(towupper_l(wint_t(point), Unicode));
        if (point >= 0x10000) {
            // The code pages' characters all lie in the first plane; a pair
            // of surrogates keeps any other exact all the same.
            if (units + 2 > room) return 0;
            point -= 0x10000;
            folded[units++] = uint16_t(0xD800 | point >> 10);
            folded[units++] = uint16_t(0xDC00 | (point & 0x3FF));
            continue;
        }
        if (units + 1 > room) return 0;
        folded[units++] = uint16_t(point);
    }
    return units;
}

bool IsLeadByteInCodePage(uint32_t codePage, uint8_t byte)
{
    for (const LeadRange& range : LeadRanges)
        if (range.codePage == codePage && byte >= range.first && byte <= range.last) return true;
    return false;
}
#endif
