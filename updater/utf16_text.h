#pragma once
#include <cstddef>
#include <cstdint>

// The updater's texts are UTF-16. On Windows wchar_t is that 16-bit unit,
// so the program passes its strings and L"" literals straight through; in
// the native build (tests, fuzzers) char16_t stands in for it, because a
// Linux wchar_t has 32 bits.
#if defined(_WIN32)
typedef wchar_t Utf16Unit;
#define VEXO_U16(text) L##text
#else
typedef char16_t Utf16Unit;
#define VEXO_U16(text) u##text
#endif

static_assert(sizeof(Utf16Unit) == 2, "the updater's texts are 16-bit units");

// Length in units up to the terminating NUL.
uint32_t TextLength(const Utf16Unit* text);

// Copies source with its NUL into destination of capacity units. Returns
// false, leaving destination an empty text, when source has capacity units
// or more (it would not fit with its NUL).
bool CopyText(Utf16Unit* destination, uint32_t capacity, const Utf16Unit* source);

// Appends source to the text in destination; false, leaving destination as
// it was, when the result would not fit in capacity units with its NUL.
bool AppendText(Utf16Unit* destination, uint32_t capacity, const Utf16Unit* source);

// The first occurrence of pattern in text (case-sensitive), or null.
const Utf16Unit* FindText(const Utf16Unit* text, const Utf16Unit* pattern);

// Whole-text comparison that folds only the ASCII letters, as the run
// time's _wcsicmp does in the default locale.
bool EqualIgnoringAsciiCase(const Utf16Unit* a, const Utf16Unit* b);
