#include "updater/handle_location.h"

#include "updater/utf16_text.h"

namespace {

// Paths from the system, a folder's with a name joined: a longer one is
// not compared, and the check fails.
constexpr DWORD FinalPathSize = 1024;

// The path the handle was opened by, as the system resolved it; 0 when it
// is not known or does not fit.
DWORD FinalPath(HANDLE file, wchar_t* path)
{
    DWORD length = GetFinalPathNameByHandleW(file, path, FinalPathSize, FILE_NAME_OPENED);
    return length < FinalPathSize ? length : 0;
}

}  // namespace

bool HandleLiesAt(HANDLE file, const wchar_t* folder, const wchar_t* name)
{
    wchar_t actual[FinalPathSize];
    wchar_t expected[FinalPathSize];
    if (FinalPath(file, actual) == 0) return false;
    HANDLE place = CreateFileW(folder, FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (place == INVALID_HANDLE_VALUE) return false;
    DWORD length = FinalPath(place, expected);
    CloseHandle(place);
    if (length == 0) return false;
    // Only a root's path ends with its backslash.
    if (expected[length - 1] != L'\\' && !AppendText(expected, FinalPathSize, L"\\")) return false;
    if (!AppendText(expected, FinalPathSize, name)) return false;
    return CompareStringOrdinal(actual, -1, expected, -1, TRUE) == CSTR_EQUAL;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& information)
{
    return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                        information.nFileIndexLow};
}

bool SameFile(const FileIdentity& a, const FileIdentity& b)
{
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}
