// Name conversion with glibc's iconv. See name_code_page.h.
#ifndef _WIN32
#include <errno.h>
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "vexopack/system/name_code_page.h"

namespace {

const iconv_t NoConverter = reinterpret_cast<iconv_t>(-1);

// One character's bytes: 1 to 4, or 0 for a refusal.
struct CharacterBytes {
    uint8_t count;
    char bytes[4];
};

// The converters of the code page used last, both ways; the tool converts
// every name of a tree or a package in one code page.
struct Converters {
    uint32_t codePage = 0;
    iconv_t toPage = NoConverter;
    iconv_t fromPage = NoConverter;
    // Each character converted so far, both ways, by its bytes (at most
    // four) and their count: a tree's names share few characters, and
    // iconv is the costly part.
    std::unordered_map<uint64_t, CharacterBytes> toCache, fromCache;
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
    Open = Converters{codePage, toPage, fromPage, {}, {}};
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

// Where glibc's tables and Windows' disagree on a character that both
// hold, the customer's machine decides: 1255 has U+05BA at 0xCA since
// Windows Vista, and in 950 Windows gives four box-drawing characters the
// bytes of their second spelling (its A2A4 to A2A7 read as the same
// characters, but do not come back as themselves).
struct CharacterOverride {
    uint32_t codePage;
    uint32_t code;
    const char* bytes;
};
constexpr CharacterOverride Overrides[] = {
    {1255, 0x05BA, "\xCA"},
    {950, 0x2550, "\xF9\xF9"},
    {950, 0x255E, "\xF9\xE9"},
    {950, 0x2561, "\xF9\xEB"},
    {950, 0x256A, "\xF9\xEA"},
};

// The code point of the one UTF-8 character in text[0, length), or
// NoCharacter when it holds none or more than one.
constexpr uint32_t NoCharacter = 0xFFFFFFFF;
uint32_t OneCharacter(const char* text, uint32_t length)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    uint32_t expected = p[0] < 0x80 ? 1 : p[0] < 0xE0 ? 2 : p[0] < 0xF0 ? 3 : 4;
    if (length == 0 || length != expected) return NoCharacter;
    uint32_t code = expected == 1 ? p[0] : p[0] & (0x7Fu >> expected);
    for (uint32_t i = 1; i < length; ++i) code = code << 6 | (p[i] & 0x3Fu);
    return code;
}

// One character of the page (one byte, or a lead byte and its second) as
// UTF-8; false when it is none.
bool CharacterFromPageOnce(uint32_t codePage, const char* bytes, uint32_t count, char* utf8, uint32_t* length)
{
    for (const CharacterOverride& o : Overrides)
        if (o.codePage == codePage && strlen(o.bytes) == count && memcmp(o.bytes, bytes, count) == 0) {
            char scratch[8];
            uint32_t n = 0;
            // The override's code point, in UTF-8 (it is below U+10000).
            if (o.code < 0x800) {
                scratch[n++] = char(0xC0 | o.code >> 6);
            } else {
                scratch[n++] = char(0xE0 | o.code >> 12);
                scratch[n++] = char(0x80 | (o.code >> 6 & 0x3F));
            }
            scratch[n++] = char(0x80 | (o.code & 0x3F));
            memcpy(utf8, scratch, n);
            *length = n;
            return true;
        }
    return Run(Open.fromPage, bytes, count, utf8, length) == NameConverted &&
           OneCharacter(utf8, *length) != NoCharacter;
}

// One character (UTF-8) as bytes of the page: one byte, or a lead byte
// and its second; false when the page has no such single character.
bool CharacterToPageOnce(uint32_t codePage, const char* utf8, uint32_t count, char* bytes, uint32_t* length)
{
    uint32_t code = OneCharacter(utf8, count);
    for (const CharacterOverride& o : Overrides)
        if (o.codePage == codePage && o.code == code) {
            *length = uint32_t(strlen(o.bytes));
            memcpy(bytes, o.bytes, *length);
            return true;
        }
    if (Run(Open.toPage, utf8, count, bytes, length) != NameConverted) return false;
    // glibc writes some characters of 1255 and 1258 as a letter and a
    // combining mark, which Windows does not: it has no such character.
    bool lead = IsLeadByteInCodePage(codePage, uint8_t(bytes[0]));
    return *length == (lead ? 2u : 1u);
}

// The two through the caches; a character has at most 4 bytes either way.
bool Cached(std::unordered_map<uint64_t, CharacterBytes>* cache,
            bool (*convert)(uint32_t, const char*, uint32_t, char*, uint32_t*), uint32_t codePage,
            const char* input, uint32_t count, char* output, uint32_t* length)
{
    uint64_t key = count;
    for (uint32_t i = 0; i < count; ++i) key = key << 8 | uint8_t(input[i]);
    auto known = cache->find(key);
    if (known == cache->end()) {
        char out[NameConvertedLimit + 1];
        uint32_t got = 0;
        CharacterBytes result{0, {}};
        if (convert(codePage, input, count, out, &got) && got <= sizeof result.bytes) {
            result.count = uint8_t(got);
            memcpy(result.bytes, out, got);
        }
        known = cache->emplace(key, result).first;
    }
    if (known->second.count == 0) return false;
    memcpy(output, known->second.bytes, known->second.count);
    *length = known->second.count;
    return true;
}

bool CharacterToPage(uint32_t codePage, const char* utf8, uint32_t count, char* bytes, uint32_t* length)
{
    return Cached(&Open.toCache, CharacterToPageOnce, codePage, utf8, count, bytes, length);
}

bool CharacterFromPage(uint32_t codePage, const char* bytes, uint32_t count, char* utf8, uint32_t* length)
{
    return Cached(&Open.fromCache, CharacterFromPageOnce, codePage, bytes, count, utf8, length);
}

}  // namespace

bool IsNameCodePage(uint32_t codePage)
{
    return OpenConverters(codePage);
}

// Character by character, as Windows' converters map them, each one
// there and back: glibc's converters for 1255 and 1258 would compose a
// letter and a mark into one character on the way to UTF-8, and split it
// on the way back, so that one build's name would be the other's refusal.
int32_t SystemNameToCodePage(uint32_t codePage, const char* utf8, uint32_t length,
                             char output[NameConvertedLimit + 1], uint32_t* outputLength)
{
    if (!OpenConverters(codePage)) return NameCodePageUnknown;
    if (length > NameConvertedLimit) return NameTooLong;
    if (memchr(utf8, 0, length) != nullptr) return NameNotInCodePage;
    uint32_t out = 0;
    for (uint32_t i = 0; i < length;) {
        uint8_t c = uint8_t(utf8[i]);
        uint32_t count = c < 0x80 ? 1 : c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
        if (count == 0 || i + count > length) return NameNotInCodePage;
        char bytes[8], back[8];
        uint32_t got = 0, backLength = 0;
        if (!CharacterToPage(codePage, utf8 + i, count, bytes, &got)) return NameNotInCodePage;
        if (!CharacterFromPage(codePage, bytes, got, back, &backLength) || backLength != count ||
            memcmp(back, utf8 + i, count) != 0)
            return NameNotInCodePage;
        if (out + got > NameConvertedLimit) return NameTooLong;
        memcpy(output + out, bytes, got);
        out += got;
        i += count;
    }
    output[out] = 0;
    *outputLength = out;
    return NameConverted;
}

int32_t SystemNameFromCodePage(uint32_t codePage, const char* stored, uint32_t length,
                               char output[NameConvertedLimit + 1], uint32_t* outputLength)
{
    if (!OpenConverters(codePage)) return NameCodePageUnknown;
    if (length > NameConvertedLimit) return NameTooLong;
    if (memchr(stored, 0, length) != nullptr) return NameNotInCodePage;
    uint32_t out = 0;
    for (uint32_t i = 0; i < length;) {
        uint32_t count = IsLeadByteInCodePage(codePage, uint8_t(stored[i])) ? 2 : 1;
        if (i + count > length) return NameNotInCodePage;
        char utf8[8], back[8];
        uint32_t got = 0, backLength = 0;
        if (!CharacterFromPage(codePage, stored + i, count, utf8, &got)) return NameNotInCodePage;
        if (!CharacterToPage(codePage, utf8, got, back, &backLength) || backLength != count ||
            memcmp(back, stored + i, count) != 0)
            return NameNotInCodePage;
        if (out + got > NameConvertedLimit) return NameTooLong;
        memcpy(output + out, utf8, got);
        out += got;
        i += count;
    }
    output[out] = 0;
    *outputLength = out;
    return NameConverted;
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
