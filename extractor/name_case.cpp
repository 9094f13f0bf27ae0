// FoldNameCase of archive_host.h over Win32: the names are converted from
// the ANSI code page as CreateFileA converts them, and upper-cased with the
// system's own table, the one its file names are compared with
// (LCMAP_UPPERCASE without LCMAP_LINGUISTIC_CASING), the same in every
// locale.
#include <windows.h>

#include "extractor/archive/archive_host.h"

uint32_t FoldNameCase(const char* name, uint32_t length, uint16_t* folded, uint32_t room)
{
    WCHAR* wide = reinterpret_cast<WCHAR*>(folded);
    int units = MultiByteToWideChar(CP_ACP, 0, name, int(length), wide, int(room));
    if (units <= 0) return 0;
    if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide, units, wide, units) != units) return 0;
    return uint32_t(units);
}
