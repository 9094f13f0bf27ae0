#pragma once
// Names between the tool's UTF-8 and the UTF-16 of the Windows wide calls.
//
// Inside the tool every name is UTF-8, on Windows as on Linux, so one
// name means one text whatever the machine's ANSI code page; the Windows
// platform files convert it here for each wide call (CreateFileW and the
// like) and convert what Windows gives back (the command line, the
// program's path, error texts). Defined in wide_name_windows.cpp only.

#include <string>

// utf8 as UTF-16. False, with wide empty, when utf8 is no valid UTF-8
// (MB_ERR_INVALID_CHARS: no byte is replaced) or holds a zero byte.
bool WideFromUtf8(const std::string& utf8, std::wstring* wide);

// length units of wide as UTF-8. False, with utf8 empty, when wide holds a
// lone surrogate, which has no UTF-8 form.
bool Utf8FromWide(const wchar_t* wide, size_t length, std::string* utf8);
