#include "updater/utf16_text.h"

uint32_t TextLength(const Utf16Unit* text)
{
    uint32_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

bool CopyText(Utf16Unit* destination, uint32_t capacity, const Utf16Unit* source)
{
    uint32_t length = TextLength(source);
    if (capacity == 0) return false;
    if (length >= capacity) {
        destination[0] = 0;
        return false;
    }
    for (uint32_t i = 0; i <= length; ++i) destination[i] = source[i];
    return true;
}

bool AppendText(Utf16Unit* destination, uint32_t capacity, const Utf16Unit* source)
{
    uint32_t start = TextLength(destination);
    uint32_t length = TextLength(source);
    if (uint64_t(start) + length >= capacity) return false;
    for (uint32_t i = 0; i <= length; ++i) destination[start + i] = source[i];
    return true;
}

const Utf16Unit* FindText(const Utf16Unit* text, const Utf16Unit* pattern)
{
    if (pattern[0] == 0) return text;
    for (; *text != 0; ++text) {
        uint32_t i = 0;
        while (pattern[i] != 0 && text[i] == pattern[i]) ++i;
        if (pattern[i] == 0) return text;
    }
    return nullptr;
}

static Utf16Unit FoldAscii(Utf16Unit unit)
{
    return (unit >= 'A' && unit <= 'Z') ? Utf16Unit(unit + 32) : unit;
}

bool EqualIgnoringAsciiCase(const Utf16Unit* a, const Utf16Unit* b)
{
    for (;; ++a, ++b) {
        if (FoldAscii(*a) != FoldAscii(*b)) return false;
        if (*a == 0) return true;
    }
}
