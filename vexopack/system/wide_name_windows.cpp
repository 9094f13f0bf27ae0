// UTF-8 names for the wide calls. See wide_name.h.
#ifdef _WIN32
#include <windows.h>

#include <climits>
#include <cstring>

#include "vexopack/system/wide_name.h"

bool WideFromUtf8(const std::string& utf8, std::wstring* wide)
{
    wide->clear();
    if (utf8.empty()) return true;
    if (utf8.size() > size_t(INT_MAX) || memchr(utf8.data(), 0, utf8.size()) != nullptr) return false;
    int length = int(utf8.size());
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (units <= 0) return false;
    wide->resize(size_t(units));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, &(*wide)[0], units) == units)
        return true;
    wide->clear();
    return false;
}

bool Utf8FromWide(const wchar_t* wide, size_t length, std::string* utf8)
{
    utf8->clear();
    if (length == 0) return true;
    if (length > size_t(INT_MAX / 3)) return false;
    int units = int(length);
    int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return false;
    utf8->resize(size_t(bytes));
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, units, &(*utf8)[0], bytes, nullptr, nullptr) ==
        bytes)
        return true;
    utf8->clear();
    return false;
}
#endif
