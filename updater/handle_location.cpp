#include "updater/handle_location.h"

#include "updater/utf16_text.h"

namespace {

// The path the handle was opened by, as the system resolved it; 0 when it
// is not known or does not fit.
DWORD FinalPath(HANDLE file, wchar_t* path)
{
    DWORD length = GetFinalPathNameByHandleW(file, path, PlacePathSize, FILE_NAME_OPENED);
    return length < PlacePathSize ? length : 0;
}

}  // namespace

bool FindPlace(const wchar_t* folder, const wchar_t* name, wchar_t* place)
{
    HANDLE handle = CreateFileW(folder, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD length = FinalPath(handle, place);
    CloseHandle(handle);
    if (length == 0) return false;
    // Only a root's path ends with its backslash.
    if (place[length - 1] != L'\\' && !AppendText(place, PlacePathSize, L"\\")) return false;
    return AppendText(place, PlacePathSize, name);
}

bool HandleLiesAt(HANDLE file, const wchar_t* place)
{
    wchar_t actual[PlacePathSize];
    if (FinalPath(file, actual) == 0) return false;
    return CompareStringOrdinal(actual, -1, place, -1, TRUE) == CSTR_EQUAL;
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
