#pragma once
#include <cstdint>

#include "updater/utf16_text.h"

// Splitting the built-in parameter text into option arguments. Quotes
// group but neither escape nor join: "a"b gives a and b, abc"def stays one
// token, "" is one empty token, an unclosed quote runs to the end.

// Tokens of one block: the table has 64 entries, entry 0 stands for the
// program name and the last token must be followed by a null entry.
constexpr uint32_t TokenTableSize = 64;
constexpr uint32_t TokenLimit = TokenTableSize - 2;

// True for a unit that separates tokens: white space or not printable, in
// the run time's wide-character classes (the program passes its run time's
// tests; the classes of characters outside ASCII are the system's).
typedef bool (*SeparatorTest)(Utf16Unit unit);

enum TokenizeResult : int {
    TokenizeOk = 0,
    TokenizeTooMany = 1,  // more than TokenLimit tokens; tokens holds the first TokenLimit
};

// Tokenizes the NUL-terminated text in place: each token's end is
// overwritten with NUL and tokens[0 .. count-1] point into text. At most
// TokenLimit tokens are stored; tokens needs room for TokenLimit entries.
TokenizeResult TokenizeParameters(Utf16Unit* text, SeparatorTest isSeparator,
                                  Utf16Unit** tokens, uint32_t* count);

// ASCII classes of the default locale (blank, tab, line feed, vertical tab,
// form feed, carriage return and the controls separate); every unit from
// 0x80 on counts as printable. For tests and fuzzers.
bool IsAsciiSeparator(Utf16Unit unit);
