#pragma once
// Where an open file lies and which file it is (Win32 side): the checks
// that keep the updater from writing or deleting through a link.
#include <windows.h>

// Paths as the system gives them for open handles; a longer one is not
// compared, and a check that needs it fails.
constexpr DWORD PlacePathSize = 1024;

// The path of the folder named folder, as the system gives it for a handle
// opened on it, joined with name, into place (PlacePathSize units). False
// when the folder cannot be opened or the result does not fit.
bool FindPlace(const wchar_t* folder, const wchar_t* name, wchar_t* place);

// True when the path the system gives for the open handle is place (letter
// case aside): the handle reached the entry itself, not a file that a link
// there points to. With FILE_FLAG_OPEN_REPARSE_POINT Windows opens a link
// as itself; Wine follows a symbolic link to a file in spite of the flag
// and shows the attributes and link count of the file it names, and only
// this path tells.
bool HandleLiesAt(HANDLE file, const wchar_t* place);

// Volume serial number and file index: one file, whatever names lead to it.
struct FileIdentity {
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
};
FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& information);
bool SameFile(const FileIdentity& a, const FileIdentity& b);
