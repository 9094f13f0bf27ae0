// Folder removal: depth first, every problem logged, the removal going on
// with what it can remove. It deletes what it looked at: each folder is
// opened once without following a link, listed through that handle, and
// its entries are opened relative to it and deleted through their own
// handles (by disposition), so a name swapped for a link while the removal
// runs is never followed to what the link names.
#include <windows.h>
#include <winternl.h>

#include "updater/handle_location.h"
#include "updater/removal_guard.h"
#include "updater/system_dlls.h"
#include "updater/update_log.h"
#include "updater/updater_state.h"

namespace {

constexpr uint32_t FolderPathSize = 264;
constexpr uint32_t FolderPathLimit = 257;  // characters of a folder's own path
constexpr uint32_t EntryPathSize = 260;    // an entry's path and the pattern: 259 at most
// Full and final paths (the current directory, its parents, the target and
// the folders on the way down); a longer one is refused.
constexpr uint32_t FullPathSize = 1024;
constexpr uint32_t EntryNameSize = 256;  // a file system name has 255 units at most
// One listed entry: the record and the longest name, kept 8-byte aligned.
constexpr uint32_t EntryRecordSize =
    (sizeof(FILE_ID_BOTH_DIR_INFO) + EntryNameSize * sizeof(wchar_t) + 7) / 8 * 8;
constexpr NTSTATUS StatusNoMoreFiles = NTSTATUS(0x80000006);
constexpr ULONG ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The native open's options: without following a link, as Win32's backup
// semantics open folders, and waiting for each call to finish.
constexpr ULONG OpenOptions =
    FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_SYNCHRONOUS_IO_NONALERT;

struct ListedEntry {
    ULONG attributes;
    LARGE_INTEGER fileId;  // the file index; 0 where the file system has none
    wchar_t name[EntryNameSize];
};

// The folder whose entries are being removed: its volume and its path on
// that volume; a level appends its name on the way down and cuts it off
// again on the way back. An entry whose handle is on another volume or has
// another path than this one joined with its name was reached through a
// link: Wine opens links as what they name (its handle then shows no
// reparse point) and deletes through them, so this comparison is what keeps
// its removals inside the folder. The names are the handles' own (Wine's
// final-path call fails on paths longer than 260 characters).
DWORD folderVolume;
wchar_t folderOnVolume[FullPathSize];
wchar_t entryOnVolume[FullPathSize];
alignas(8) unsigned char nameRecord[sizeof(FILE_NAME_INFO) + FullPathSize * sizeof(wchar_t)];

// Opens path as the system resolves it, links followed, for its identity
// and (when finalPath is not null) its final path.
bool ReadIdentity(const wchar_t* path, FileIdentity* identity, wchar_t* finalPath)
{
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool read = GetFileInformationByHandle(file, &information) != 0;
    if (read && finalPath != nullptr) {
        DWORD length = GetFinalPathNameByHandleW(file, finalPath, FullPathSize, VOLUME_NAME_DOS);
        read = length > 0 && length < FullPathSize;
    }
    CloseHandle(file);
    if (!read) return false;
    *identity = IdentityOf(information);
    return true;
}

bool UpperCase(wchar_t* text)
{
    DWORD length = TextLength(text);
    return SystemCharUpperBuff(text, length) == length;
}

// The target, followed through links, must not be the current directory,
// one of its parents or a drive or share root in any spelling: compared
// first as text (full paths and final paths), then by volume serial number
// and file index against the current directory's parents and every drive's
// root. Whatever cannot be read is refused, except a link that leads
// nowhere: it is no folder at all, and it is removed as a link.
bool RemovalRefused(const wchar_t* path, DWORD attributes)
{
    static wchar_t target[FullPathSize];
    static wchar_t current[FullPathSize];
    DWORD targetLength = GetFullPathNameW(path, FullPathSize, target, nullptr);
    DWORD currentLength = GetCurrentDirectoryW(FullPathSize, current);
    if (targetLength == 0 || targetLength >= FullPathSize || currentLength == 0 ||
        currentLength >= FullPathSize) {
        return true;
    }
    if (!UpperCase(target) || !UpperCase(current) || IsProtectedRemovalTarget(target, current)) {
        return true;
    }

    FileIdentity targetIdentity, other;
    if (!ReadIdentity(path, &targetIdentity, target)) return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (!ReadIdentity(L".", &other, current)) return true;
    if (!UpperCase(target) || !UpperCase(current) || IsProtectedRemovalTarget(target, current)) {
        return true;
    }
    // The current directory and each parent up to its root, by the final
    // path, so that a link on the current directory's path is no way round.
    for (;;) {
        if (!ReadIdentity(current, &other, nullptr) || SameFile(targetIdentity, other)) return true;
        uint32_t parentLength, nameStart, nameLength;
        if (!SplitLastName(current, &parentLength, &nameStart, &nameLength)) break;
        current[parentLength] = 0;
    }
    // A drive letter may name any folder (a substituted drive; under Wine
    // every drive). A network drive's root is opened only for a target on a
    // network, as reconnecting a lost one can take long.
    bool remoteTarget = FindText(target, L"\\\\?\\UNC\\") == target;
    UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    bool refused = false;
    DWORD drives = GetLogicalDrives();
    for (wchar_t letter = L'A'; letter <= L'Z' && !refused; ++letter) {
        if ((drives & (1u << (letter - L'A'))) == 0) continue;
        wchar_t root[4] = {letter, L':', L'\\', 0};
        if (GetDriveTypeW(root) == DRIVE_REMOTE && !remoteTarget) continue;
        refused = ReadIdentity(root, &other, nullptr) && SameFile(targetIdentity, other);
    }
    SetErrorMode(oldMode);
    return refused;
}

// Opens name in folder without following a link; kind is 0,
// FILE_DIRECTORY_FILE or FILE_NON_DIRECTORY_FILE.
HANDLE OpenInFolder(HANDLE folder, const wchar_t* name, ACCESS_MASK access, ULONG kind,
                    DWORD* error)
{
    UNICODE_STRING objectName;
    objectName.Buffer = const_cast<wchar_t*>(name);
    objectName.Length = USHORT(TextLength(name) * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &objectName, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status;
    HANDLE file = nullptr;
    NTSTATUS opened = SystemNtCreateFile(&file, access | SYNCHRONIZE, &object, &status, ShareAll,
                                         FILE_OPEN, OpenOptions | kind);
    if (!NT_SUCCESS(opened)) {
        *error = SystemRtlNtStatusToDosError(opened);
        return nullptr;
    }
    return file;
}

// The next entry of folder (the first one with restart), or only the one
// that mask names; false at the end (error 0) and on failure.
bool ReadEntry(HANDLE folder, bool restart, const wchar_t* mask, ListedEntry* entry, DWORD* error)
{
    alignas(8) unsigned char record[EntryRecordSize];
    UNICODE_STRING maskName;
    if (mask != nullptr) {
        maskName.Buffer = const_cast<wchar_t*>(mask);
        maskName.Length = USHORT(TextLength(mask) * sizeof(wchar_t));
        maskName.MaximumLength = maskName.Length;
    }
    IO_STATUS_BLOCK status;
    NTSTATUS listed = SystemNtQueryDirectoryFile(folder, &status, record, EntryRecordSize,
                                                 FileIdBothDirectoryInformation, true,
                                                 mask != nullptr ? &maskName : nullptr, restart);
    *error = 0;
    if (listed == StatusNoMoreFiles) return false;
    if (!NT_SUCCESS(listed)) {
        *error = SystemRtlNtStatusToDosError(listed);
        return false;
    }
    const FILE_ID_BOTH_DIR_INFO* information = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
    uint32_t nameLength = information->FileNameLength / sizeof(wchar_t);
    if (nameLength >= EntryNameSize) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    for (uint32_t i = 0; i < nameLength; ++i) entry->name[i] = information->FileName[i];
    entry->name[nameLength] = 0;
    entry->attributes = information->FileAttributes;
    entry->fileId = information->FileId;
    return true;
}

bool IsReparsePoint(HANDLE file)
{
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    return GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The identity of file and its path on its volume, into path (FullPathSize).
bool ReadHandleInfo(HANDLE file, FileIdentity* identity, wchar_t* path)
{
    BY_HANDLE_FILE_INFORMATION information;
    const FILE_NAME_INFO* name = reinterpret_cast<const FILE_NAME_INFO*>(nameRecord);
    if (!GetFileInformationByHandle(file, &information) ||
        !GetFileInformationByHandleEx(file, FileNameInfo, nameRecord, sizeof nameRecord)) {
        return false;
    }
    uint32_t length = name->FileNameLength / sizeof(wchar_t);
    if (length >= FullPathSize) return false;
    for (uint32_t i = 0; i < length; ++i) path[i] = name->FileName[i];
    path[length] = 0;
    *identity = IdentityOf(information);
    return true;
}

// Whether file, opened as the listed entry in the folder of folderOnVolume,
// is on that folder's volume, has its path joined with the entry's name as
// its own (left in entryOnVolume), and, for a folder, is the file the
// listing showed: Wine opens a name and finds its path in two steps, so a
// swap in between gives a handle on one file under the other one's path.
bool StaysInFolder(HANDLE file, const ListedEntry& entry)
{
    FileIdentity identity;
    if (!ReadHandleInfo(file, &identity, entryOnVolume) || identity.volume != folderVolume) return false;
    bool folder = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder && entry.fileId.QuadPart != 0 &&
        (identity.indexHigh != DWORD(entry.fileId.HighPart) || identity.indexLow != entry.fileId.LowPart)) {
        return false;
    }
    static wchar_t expected[FullPathSize];
    if (!CopyText(expected, FullPathSize, folderOnVolume)) return false;
    uint32_t folderLength = TextLength(expected);
    if (folderLength > 0 && expected[folderLength - 1] != L'\\' &&
        !AppendText(expected, FullPathSize, L"\\")) {
        return false;
    }
    return AppendText(expected, FullPathSize, entry.name) && wcscmp(expected, entryOnVolume) == 0;
}

void ResetAttributes(HANDLE file)
{
    FILE_BASIC_INFO basic = {};  // times of 0 stay as they are
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
}

// Deletes file through its handle and closes it, with the line of the call
// the deletion stands for ("DeleteFile", "RemoveDirectory", "RemoveLink").
void DeleteAndLog(HANDLE file, const wchar_t* call, const wchar_t* path)
{
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    DWORD error = 0;
    if (!SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) {
        error = GetLastError();
    }
    CloseHandle(file);
    if (error != 0) {
        WriteLog(1, L"%s(\"%s\") LastError=%u", call, path, error);
    } else {
        WriteLog(4, L"%s(\"%s\")", call, path);
    }
}

// A junction or symbolic link is removed as the link itself, never by
// deleting what it points to, and only when the handle opened on it shows
// a reparse point; otherwise the system followed the link after all (Wine
// does) and the link stays.
void RemoveLink(HANDLE folder, const wchar_t* name, const wchar_t* path)
{
    DWORD error = 0;
    HANDLE link = OpenInFolder(folder, name, DELETE | FILE_READ_ATTRIBUTES, 0, &error);
    if (link != nullptr && IsReparsePoint(link)) {
        DeleteAndLog(link, L"RemoveLink", path);
        return;
    }
    if (link != nullptr) {
        CloseHandle(link);
        error = ERROR_NOT_A_REPARSE_POINT;
    }
    WriteLog(1, L"RemoveLink(\"%s\") LastError=%u", path, error);
}

// An entry that reached outside its folder is left as it is.
bool KeptOutside(HANDLE file, const ListedEntry& entry, const wchar_t* path)
{
    if (StaysInFolder(file, entry)) return false;
    WriteLog(1, L"Entry leads outside its folder (\"%s\"): kept", path);
    CloseHandle(file);
    return true;
}

void RemoveFile(HANDLE folder, const ListedEntry& entry, const wchar_t* path)
{
    const wchar_t* name = entry.name;
    DWORD error = 0;
    HANDLE file = OpenInFolder(folder, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                               FILE_NON_DIRECTORY_FILE, &error);
    if (file == nullptr) {
        WriteLog(1, L"DeleteFile(\"%s\") LastError=%u", path, error);
        return;
    }
    // A link put in the file's place since the listing is the link itself
    // here, and deleting it removes only the link.
    if (!IsReparsePoint(file) && KeptOutside(file, entry, path)) return;
    ResetAttributes(file);
    DeleteAndLog(file, L"DeleteFile", path);
}

void RemoveEntry(HANDLE folder, const ListedEntry& entry, const wchar_t* path);

// Removes the listed folder in parent, shown as path, with everything below it.
void RemoveLevel(HANDLE parent, const ListedEntry& folderEntry, const wchar_t* path)
{
    const wchar_t* name = folderEntry.name;
    uint32_t length = TextLength(path);
    if (length > FolderPathLimit) {
        WriteLog(1, L"Deleted Folder Name is too long (\"%s\")", path);
        return;
    }
    wchar_t folder[FolderPathSize];
    CopyText(folder, FolderPathSize, path);
    if (folder[length - 1] != L'\\') AppendText(folder, FolderPathSize, L"\\");
    wchar_t pattern[EntryPathSize];
    CopyText(pattern, EntryPathSize, folder);
    AppendText(pattern, EntryPathSize, L"*");

    DWORD error = 0;
    HANDLE handle = OpenInFolder(parent, name,
                                 DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                 FILE_DIRECTORY_FILE, &error);
    if (handle == nullptr) {
        WriteLog(1, L"FindFirstFile(\"%s\") LastError=%u", pattern, error);
        return;
    }
    if (IsReparsePoint(handle)) {
        // Swapped for a link since the listing: the handle is on the link.
        DeleteAndLog(handle, L"RemoveLink", path);
        return;
    }
    if (KeptOutside(handle, folderEntry, path)) return;
    uint32_t folderLength = TextLength(folderOnVolume);
    CopyText(folderOnVolume, FullPathSize, entryOnVolume);

    ListedEntry entry;
    bool listed = ReadEntry(handle, true, nullptr, &entry, &error);
    if (!listed && error != 0) {
        WriteLog(1, L"FindFirstFile(\"%s\") LastError=%u", pattern, error);
        CloseHandle(handle);
        folderOnVolume[folderLength] = 0;
        return;
    }
    for (; listed; listed = ReadEntry(handle, false, nullptr, &entry, &error)) {
        if (wcscmp(entry.name, L".") == 0 || wcscmp(entry.name, L"..") == 0) continue;
        wchar_t entryPath[EntryPathSize];
        CopyText(entryPath, EntryPathSize, folder);
        if (!AppendText(entryPath, EntryPathSize, entry.name)) {
            WriteLog(1, L"Entry path is too long (\"%s%s\")", folder, entry.name);
            continue;
        }
        RemoveEntry(handle, entry, entryPath);
    }
    folderOnVolume[folderLength] = 0;
    ResetAttributes(handle);
    DeleteAndLog(handle, L"RemoveDirectory", path);
}

void RemoveEntry(HANDLE folder, const ListedEntry& entry, const wchar_t* path)
{
    if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        RemoveLink(folder, entry.name, path);
    } else if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveLevel(folder, entry, path);
    } else {
        RemoveFile(folder, entry, path);
    }
}

// The top folder is listed in its parent and removed like every folder
// below it.
void RemoveTop(const wchar_t* path)
{
    static wchar_t parent[FullPathSize];
    DWORD fullLength = GetFullPathNameW(path, FullPathSize, parent, nullptr);
    uint32_t parentLength, nameStart, nameLength;
    if (fullLength == 0 || fullLength >= FullPathSize ||
        !SplitLastName(parent, &parentLength, &nameStart, &nameLength) || nameLength >= EntryNameSize) {
        WriteLog(1, L"Folder removal refused (\"%s\"): the current directory, a parent of it or a root",
                 path);
        return;
    }
    wchar_t name[EntryNameSize];
    for (uint32_t i = 0; i < nameLength; ++i) name[i] = parent[nameStart + i];
    name[nameLength] = 0;
    parent[parentLength] = 0;

    HANDLE folder = CreateFileW(parent, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, ShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        WriteLog(1, L"CreateFile(\"%s\") LastError=%u", parent, GetLastError());
        return;
    }
    FileIdentity identity;
    ListedEntry entry;
    DWORD error = 0;
    if (!ReadHandleInfo(folder, &identity, folderOnVolume)) {
        WriteLog(1, L"GetFileInformationByHandleEx(\"%s\") LastError=%u", parent, GetLastError());
    } else if (!ReadEntry(folder, true, name, &entry, &error)) {
        WriteLog(1, L"GetFileAttributes(\"%s\") LastError=%u", path, error);
    } else if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        WriteLog(1, L"Folder name is invalid (\"%s\", attr=0x%08X)", path, entry.attributes);
    } else {
        folderVolume = identity.volume;
        RemoveEntry(folder, entry, path);
    }
    CloseHandle(folder);
}

void RemoveTree(const wchar_t* path)
{
    if (path == nullptr || path[0] == 0) return;
    if (TextLength(path) > FolderPathLimit) {
        WriteLog(1, L"Deleted Folder Name is too long (\"%s\")", path);
        return;
    }
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        WriteLog(1, L"GetFileAttributes(\"%s\") LastError=%u", path, GetLastError());
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        WriteLog(1, L"Folder name is invalid (\"%s\", attr=0x%08X)", path, attributes);
        return;
    }
    if (RemovalRefused(path, attributes)) {
        WriteLog(1, L"Folder removal refused (\"%s\"): the current directory, a parent of it or a root",
                 path);
        return;
    }
    RemoveTop(path);
}

}  // namespace

void RemoveLeftoverFolder(const wchar_t* path)
{
    RemoveTree(path);
}

void RemoveFolderTree(const wchar_t* path)
{
    RemoveTree(path);
}
