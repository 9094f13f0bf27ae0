#pragma once
// Names between UTF-8 and a Windows code page.
//
// The archive holds each name as bytes in the ANSI code page of the
// machines that extract it, and does not say which one that is. The packing
// tool takes names as UTF-8 (on Windows too, where its system calls convert
// them to UTF-16) and converts them here. A conversion is exact or
// refused: the result is converted back and must give the input byte for
// byte, so a package never holds a name that extracts as another one (no
// best-fit character, no replacement character, no second spelling of one
// character).
//
// The platform converts: glibc's iconv (name_code_page_posix.cpp), or
// MultiByteToWideChar and WideCharToMultiByte through UTF-16
// (name_code_page_windows.cpp). Call from one thread: the POSIX side keeps
// the converters of the code page used last.

#include <cstdint>

enum NameConversion : int32_t {
    NameConverted = 0,
    NameCodePageUnknown = 1,  // not an ANSI code page (IsAnsiCodePage), or one the platform lacks
    NameNotInCodePage = 2,    // a character without an exact form there, or bytes that are no text of it
    NameTooLong = 3,          // input or result longer than NameConvertedLimit bytes
};

// Room for a name on either side, without its terminator. A Windows name
// has at most 255 UTF-16 units: at most 765 bytes of UTF-8 (a pair of
// surrogates, 4 bytes, is two units) and 510 bytes of a double-byte page.
constexpr uint32_t NameConvertedLimit = 1024;

// The code page a reader takes when none is given: the format stores none,
// and Western European machines are the most common readers.
constexpr uint32_t DefaultNameCodePage = 1252;

// The code page that a Windows machine can have as its ANSI code page: 874,
// 932, 936, 949, 950 and 1250 to 1258. Each keeps the bytes 0x01 to 0x7F
// as ASCII, so a slash, a backslash or a dot means the same on every
// machine; OEM, EBCDIC and the Unicode forms are not among them.
bool IsAnsiCodePage(uint32_t codePage);

// True when IsAnsiCodePage(codePage) and the platform converts it.
bool IsNameCodePage(uint32_t codePage);

// Converts the length bytes of utf8 to codePage (NameToCodePage), or the
// length bytes of stored, in codePage, to UTF-8 (NameFromCodePage), into
// output with its length and a terminating zero. A zero byte in the input
// is refused (NameNotInCodePage). Returns NameConverted or the reason;
// output is undefined then.
// A character of the private use area (U+E000 to U+F8FF) is refused too:
// Windows gives it to the bytes of a code page's user-defined area, whose
// glyphs each machine defines for itself, and glibc has none of them.
int32_t NameToCodePage(uint32_t codePage, const char* utf8, uint32_t length,
                       char output[NameConvertedLimit + 1], uint32_t* outputLength);
int32_t NameFromCodePage(uint32_t codePage, const char* stored, uint32_t length,
                         char output[NameConvertedLimit + 1], uint32_t* outputLength);

// The platform's halves of the two, one character of the page to one
// character of UTF-8 and each there and back, so that both builds give
// and take the same bytes for a name.
int32_t SystemNameToCodePage(uint32_t codePage, const char* utf8, uint32_t length,
                             char output[NameConvertedLimit + 1], uint32_t* outputLength);
int32_t SystemNameFromCodePage(uint32_t codePage, const char* stored, uint32_t length,
                               char output[NameConvertedLimit + 1], uint32_t* outputLength);

// True when byte begins a double-byte character in codePage, as Windows
// steps through ANSI text of that code page (IsDBCSLeadByteEx); false for
// the single-byte code pages and for every code page IsNameCodePage refuses.
bool IsLeadByteInCodePage(uint32_t codePage, uint8_t byte);

// True when stored, in codePage, holds a double-byte character whose
// second byte is 0x5C. A machine of a single-byte code page reads that byte
// as a backslash, a path separator, so such a name extracts only on
// machines whose code page has the same lead bytes.
bool HasBackslashTrailByte(uint32_t codePage, const char* stored, uint32_t length);

// The UTF-16 units of stored, in codePage, in upper case: on Windows with
// the system's table for file names (LCMAP_UPPERCASE), elsewhere with
// towupper of glibc's C.UTF-8 locale; the two differ on a few characters
// that JoinCaseForms (extractor/archive/name_check.h) then joins. Writes at
// most room units into folded and returns their count; 0 when stored does
// not convert exactly, needs more room, or codePage is none
// (NoCodePageGiven: ASCII names only, folded by the caller).
uint32_t FoldNameInCodePage(uint32_t codePage, const char* stored, uint32_t length, uint16_t* folded,
                            uint32_t room);
