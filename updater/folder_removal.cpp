// RemoveFolderTree: depth-first removal of a folder with everything below
// it. Problems are logged and the removal goes on with what it can remove.
#include <windows.h>

#include "updater/removal_guard.h"
#include "updater/system_dlls.h"
#include "updater/update_log.h"
#include "updater/updater_state.h"

namespace {

constexpr uint32_t FolderPathSize = 264;
constexpr uint32_t FolderPathLimit = 257;  // characters of a folder's own path
constexpr uint32_t EntryPathSize = 260;    // an entry's path and the pattern: 259 at most
// Full forms of a relative folder name and of the current directory; a
// longer one is refused.
constexpr uint32_t FullPathSize = 1024;

// A junction or symbolic link is removed as the link itself, never by
// deleting what it points to. The deletion goes through a handle opened on
// the link (not followed), and only when that handle shows a reparse point;
// otherwise the system followed the link after all and the link stays.
void RemoveLink(const wchar_t* path)
{
    HANDLE link = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
    if (link == INVALID_HANDLE_VALUE) {
        WriteLog(1, L"RemoveLink(\"%s\") LastError=%u", path, GetLastError());
        return;
    }
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    DWORD error = 0;
    if (!GetFileInformationByHandleEx(link, FileAttributeTagInfo, &tag, sizeof tag)) {
        error = GetLastError();
    } else if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        error = ERROR_NOT_A_REPARSE_POINT;
    } else {
        FILE_DISPOSITION_INFO disposition = {};
        disposition.DeleteFile = TRUE;
        if (!SetFileInformationByHandle(link, FileDispositionInfo, &disposition,
                                        sizeof disposition)) {
            error = GetLastError();
        }
    }
    CloseHandle(link);
    if (error != 0) {
        WriteLog(1, L"RemoveLink(\"%s\") LastError=%u", path, error);
    } else {
        WriteLog(4, L"RemoveLink(\"%s\")", path);
    }
}

// The removal target resolved against the current directory must neither
// hold the current directory nor be a root; a path that cannot be resolved
// is refused as well.
bool RemovalRefused(const wchar_t* path)
{
    wchar_t fullTarget[FullPathSize];
    wchar_t fullCurrent[FullPathSize];
    DWORD targetLength = GetFullPathNameW(path, FullPathSize, fullTarget, nullptr);
    DWORD currentLength = GetCurrentDirectoryW(FullPathSize, fullCurrent);
    if (targetLength == 0 || targetLength >= FullPathSize || currentLength == 0 ||
        currentLength >= FullPathSize) {
        return true;
    }
    if (SystemCharUpperBuff(fullTarget, targetLength) != targetLength ||
        SystemCharUpperBuff(fullCurrent, currentLength) != currentLength) {
        return true;
    }
    return IsProtectedRemovalTarget(fullTarget, fullCurrent);
}

void RemoveLevel(const wchar_t* path)
{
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

    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(pattern, &entry);
    if (search == INVALID_HANDLE_VALUE) {
        WriteLog(1, L"FindFirstFile(\"%s\") LastError=%u", pattern, GetLastError());
        return;
    }
    do {
        if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
        wchar_t entryPath[EntryPathSize];
        CopyText(entryPath, EntryPathSize, folder);
        if (!AppendText(entryPath, EntryPathSize, entry.cFileName)) {
            WriteLog(1, L"Entry path is too long (\"%s%s\")", folder, entry.cFileName);
            continue;
        }
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            RemoveLink(entryPath);
        } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            RemoveLevel(entryPath);
        } else {
            SetFileAttributesW(entryPath, FILE_ATTRIBUTE_NORMAL);
            if (DeleteFileW(entryPath)) {
                WriteLog(4, L"DeleteFile(\"%s\")", entryPath);
            } else {
                WriteLog(1, L"DeleteFile(\"%s\") LastError=%u", entryPath, GetLastError());
            }
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);

    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    if (RemoveDirectoryW(path)) {
        WriteLog(4, L"RemoveDirectory(\"%s\")", path);
    } else {
        WriteLog(1, L"RemoveDirectory(\"%s\") LastError=%u", path, GetLastError());
    }
}

}  // namespace

void RemoveFolderTree(const wchar_t* path)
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
    if (RemovalRefused(path)) {
        WriteLog(1, L"Folder removal refused (\"%s\"): the current directory, a parent of it or a root",
                 path);
        return;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        RemoveLink(path);
        return;
    }
    RemoveLevel(path);
}
