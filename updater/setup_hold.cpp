// The Setup location held from the extractor's end until Setup has ended
// (or, with "/W", started): the folders on its way below the current folder
// without delete sharing, so that no other program can rename or remove
// them, and the file itself with read sharing only, so that nobody can
// write, rename, replace or delete it. Each is checked on its handle before
// Setup is started by the path that leads to them.
#include <windows.h>

#include "updater/handle_location.h"
#include "updater/removal_guard.h"
#include "updater/update_log.h"
#include "updater/updater_state.h"

wchar_t setupPath[SetupPathSize];

namespace {

// One held folder per backslash: the system leaves a "\\?\" path as it
// is, so every character of it may be one.
constexpr uint32_t HeldFolderLimit = SetupPathSize;

enum HoldState {
    HoldNone,        // nothing tried yet
    HoldPathFailed,  // no full path (GetFullPathName)
    HoldMissing,     // no file at the path (GetFileAttributes)
    HoldOpenFailed,  // a folder on the way or the file could not be opened
    HoldRefused,     // opened, but a link, a folder or another place
    HoldTaken,
};

HoldState holdState;
DWORD holdError;
// setupPath's first holdCut characters name what failed or was refused.
uint32_t holdCut;
const wchar_t* holdRefusal;
HANDLE heldFolders[HeldFolderLimit];
uint32_t heldFolderCount;
HANDLE heldSetup;
FileIdentity heldIdentity;

// The Setup location as the full path it names from the current folder,
// with its short names spelled out long: a relative name given to the
// shell is searched for, in the updater's own folder first, and could
// start another Setup.exe than the one checked; and "/" for "\\", "." and
// ".." parts or a short name would each hide the folders on the way from
// the holds and the checks below. A short name that cannot be spelled out
// (the location is missing) is left as it is.
bool BuildSetupPath(const wchar_t* setupFile)
{
    DWORD length = GetFullPathNameW(setupFile, SetupPathSize, setupPath, nullptr);
    if (length >= SetupPathSize) SetLastError(ERROR_FILENAME_EXCED_RANGE);
    if (length == 0 || length >= SetupPathSize) return false;
    wchar_t longPath[SetupPathSize];
    DWORD longLength = GetLongPathNameW(setupPath, longPath, SetupPathSize);
    if (longLength > 0 && longLength < SetupPathSize) CopyText(setupPath, SetupPathSize, longPath);
    return true;
}

bool FolderIdentity(const wchar_t* path, FileIdentity* identity)
{
    HANDLE folder = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool ok = GetFileInformationByHandle(folder, &information) &&
              (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    CloseHandle(folder);
    if (ok) *identity = IdentityOf(information);
    return ok;
}

// Where the folders below the current folder begin in setupPath (after
// the backslash that follows the current folder), or 0 when the path does
// not lead through it. The current folder is found by volume serial number
// and file index, not by its text: "\\?\" or a second drive letter for it
// is the same folder. Each part is opened with its backslash, so that "Z:"
// (the drive's current folder) is taken as the root "Z:\".
uint32_t StartBelowCurrentFolder()
{
    FileIdentity current;
    if (!FolderIdentity(L".", &current)) return 0;
    for (uint32_t i = 2; setupPath[i] != 0; ++i) {
        if (setupPath[i] != L'\\') continue;
        wchar_t saved = setupPath[i + 1];
        setupPath[i + 1] = 0;
        FileIdentity seen;
        bool same = FolderIdentity(setupPath, &seen) && SameFile(seen, current);
        setupPath[i + 1] = saved;
        if (same) return i + 1;
    }
    return 0;
}

bool Fail(HoldState state, uint32_t cut, const wchar_t* refusal)
{
    holdState = state;
    holdError = GetLastError();
    holdCut = cut;
    holdRefusal = refusal;
    return false;
}

// The file at setupPath as the shell will open it, links followed.
bool PathLeadsToHeldFile()
{
    HANDLE file = CreateFileW(setupPath, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool same = GetFileInformationByHandle(file, &information) &&
                SameFile(IdentityOf(information), heldIdentity);
    CloseHandle(file);
    return same;
}

// Whether the handle lies where the first end characters of setupPath
// say: Wine opens a link as what it names in spite of
// FILE_FLAG_OPEN_REPARSE_POINT (its handle then shows no reparse point),
// and only the path the system gives for the handle tells.
bool LiesAtPath(HANDLE handle, uint32_t end)
{
    wchar_t parent[SetupPathSize];
    wchar_t name[SetupPathSize];
    wchar_t place[PlacePathSize];
    CopyText(parent, SetupPathSize, setupPath);
    parent[end] = 0;
    uint32_t parentLength, nameStart, nameLength;
    if (!SplitLastName(parent, &parentLength, &nameStart, &nameLength)) return false;
    // A root keeps its backslash ("C:\"), which the name follows at once.
    CopyText(name, SetupPathSize, parent + nameStart);
    parent[parentLength] = 0;
    return FindPlace(parent, name, place) && HandleLiesAt(handle, place);
}

// Each folder is opened by the path through the folders held before it,
// which nobody can rename any more, and must be a folder, no link, and lie
// where that path says; the access to list it is what makes its sharing
// bind others.
bool HoldFolders(uint32_t start)
{
    for (uint32_t i = start; setupPath[i] != 0; ++i) {
        if (setupPath[i] != L'\\') continue;
        setupPath[i] = 0;
        HANDLE folder = CreateFileW(setupPath, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        setupPath[i] = L'\\';
        if (folder == INVALID_HANDLE_VALUE) return Fail(HoldOpenFailed, i, nullptr);
        heldFolders[heldFolderCount++] = folder;
        FILE_ATTRIBUTE_TAG_INFO tag = {};
        if (!GetFileInformationByHandleEx(folder, FileAttributeTagInfo, &tag, sizeof tag)) {
            return Fail(HoldOpenFailed, i, nullptr);
        }
        if ((tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
            FILE_ATTRIBUTE_DIRECTORY) {
            return Fail(HoldRefused, i, L"is a link or no folder");
        }
        if (!LiesAtPath(folder, i)) return Fail(HoldRefused, i, L"is a link or no folder");
    }
    return true;
}

// The file, opened without following a link, must be a plain file, lie
// where its path says and be what the path opens.
bool HoldFile()
{
    uint32_t length = TextLength(setupPath);
    heldSetup = CreateFileW(setupPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (heldSetup == INVALID_HANDLE_VALUE) {
        heldSetup = nullptr;
        return Fail(HoldOpenFailed, length, nullptr);
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(heldSetup, &information)) return Fail(HoldOpenFailed, length, nullptr);
    if (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        return Fail(HoldRefused, length, L"is a link or a folder");
    }
    heldIdentity = IdentityOf(information);
    if (!LiesAtPath(heldSetup, length) || !PathLeadsToHeldFile()) {
        return Fail(HoldRefused, length, L"leads to another place");
    }
    return true;
}

}  // namespace

void HoldSetup()
{
    if (!BuildSetupPath(updaterOptions.setupFile)) {
        Fail(HoldPathFailed, 0, nullptr);
        return;
    }
    if (GetFileAttributesW(setupPath) == INVALID_FILE_ATTRIBUTES) {
        Fail(HoldMissing, 0, nullptr);
        return;
    }
    uint32_t start = StartBelowCurrentFolder();
    if ((start == 0 || HoldFolders(start)) && HoldFile()) holdState = HoldTaken;
}

bool SetupHeld()
{
    const wchar_t* setupFile = updaterOptions.setupFile;
    switch (holdState) {
    case HoldNone:  // RunExtractor holds before every RunSetup
    case HoldPathFailed:
        WriteLog(1, L"GetFullPathName(\"%s\") LastError=%u", setupFile, holdError);
        return false;
    case HoldMissing:
        WriteLog(1, L"GetFileAttributes(\"%s\") LastError=%u", setupFile, holdError);
        return false;
    case HoldOpenFailed:
    case HoldRefused: {
        wchar_t part[SetupPathSize];
        CopyText(part, SetupPathSize, setupPath);
        part[holdCut] = 0;
        if (holdState == HoldOpenFailed) {
            WriteLog(1, L"CreateFile(\"%s\") LastError=%u", part, holdError);
        } else {
            WriteLog(1, L"Setup \"%s\" is not started: \"%s\" %s", setupFile, part, holdRefusal);
        }
        return false;
    }
    case HoldTaken:
        break;
    }
    // Held, so only a process that share modes do not bind (a Linux one
    // under Wine) can have put another file at the path since.
    if (!PathLeadsToHeldFile()) {
        WriteLog(1, L"Setup \"%s\" is another file now: not started", setupFile);
        return false;
    }
    return true;
}

void ReleaseSetup()
{
    if (heldSetup != nullptr) CloseHandle(heldSetup);
    heldSetup = nullptr;
    while (heldFolderCount > 0) CloseHandle(heldFolders[--heldFolderCount]);
    holdState = HoldNone;
}
