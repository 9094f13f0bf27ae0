// Extract's targets on Windows, through the wide calls: the names are
// UTF-8 in the tool (wide_name.h) and UTF-16 here, so the ANSI code page
// plays no part. The calls take paths, not a folder handle, so the nearest
// sound form of the POSIX walk: each folder on the way is looked at for a
// reparse point (a symbolic link, a junction) and then opened without
// following one, checked again through its handle, and held open with
// list access and without delete sharing, together with every folder
// above it; Windows then lets nobody rename or remove those folders until
// extract lets them go, so the path keeps naming what was checked. Wine
// does not enforce that sharing against Linux processes, and shows the
// handle of a folder link as a plain folder: under Wine the look before
// the open is the check. See extract_targets.h.
#ifdef _WIN32
#include <windows.h>

#include <cstring>
#include <vector>

#include "extractor/file_times.h"
#include "vexopack/system/extract_targets.h"
#include "vexopack/system/file_identity.h"
#include "vexopack/system/interrupt_cleanup.h"
#include "vexopack/system/platform.h"
#include "vexopack/system/wide_name.h"

struct ExtractFolder {
    std::wstring path;  // as the wide calls take it
    HANDLE handle;
    ExtractFolder* parent;  // held by this folder; nullptr for the root
    uint32_t holders;
};

struct ExtractFile {
    HANDLE handle;
    bool failed;  // a write failed
};

namespace {

constexpr DWORD HeldFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
constexpr DWORD HeldFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD GuardedPathRoom = MAX_PATH;
constexpr DWORD ErrorTextRoom = 256;  // UTF-16 units of a system error's text

DWORD lastError;

bool Failed()
{
    lastError = GetLastError();
    return false;
}

// name (UTF-8) in folder. A UTF-16 unit is a whole character or half of
// one that is no backslash, so a last unit of '\\' is a separator (in 932
// the last byte of 表 is 0x5C; its unit is U+8868). False, as a failed call,
// when name is no valid UTF-8.
bool Join(const ExtractFolder* folder, const char* name, std::wstring* joined)
{
    std::wstring wide;
    if (!WideFromUtf8(name, &wide)) {
        lastError = ERROR_NO_UNICODE_TRANSLATION;
        return false;
    }
    const std::wstring& path = folder->path;
    bool separated = !path.empty() && (path.back() == L'\\' || path.back() == L'/');
    *joined = path + (separated ? L"" : L"\\") + wide;
    return true;
}

FILETIME ToFileTime(int32_t seconds)
{
    uint64_t t = ArchiveTimeToFileTime(seconds);
    FILETIME f;
    f.dwLowDateTime = DWORD(t);
    f.dwHighDateTime = DWORD(t >> 32);
    return f;
}

// Times, then attributes (read-only, hidden, system), on the open file,
// never on a name. A time or attribute that cannot be set is no failure.
void SetTimesAndAttributes(HANDLE file, const int32_t times[3], uint16_t attributes)
{
    FILETIME write = ToFileTime(times[1]);
    FILETIME creation = times[0] == -1 ? write : ToFileTime(times[0]);
    FILETIME access = times[2] == -1 ? write : ToFileTime(times[2]);
    SetFileTime(file, &creation, &access, &write);
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
}

// Deletes the file open as file, read-only or not, without clearing the
// bit for good: a hard link shares its attributes with every other name of
// the file. The bit is cleared, the file marked for deletion and the
// attributes put back, all through this handle, which needs delete and
// attribute access.
bool DeleteOpenFile(HANDLE file)
{
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) return Failed();
    DWORD before = basic.FileAttributes;
    // Zero times are left as they are.
    basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
    basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
    basic.FileAttributes = before & ~DWORD(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    FILE_DISPOSITION_INFO gone = {TRUE};
    bool cleared = (before & FILE_ATTRIBUTE_READONLY) == 0 ||
                   SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
    bool ok = cleared && SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
    if (!ok) Failed();
    if (before & FILE_ATTRIBUTE_READONLY) {
        basic.FileAttributes = before;
        SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
    }
    return ok;
}

// Gives the file open as file the name path (the whole path: Wine takes no
// bare name relative to the file's own folder), through its handle, so
// that whatever now stands at the file's old name plays no part.
bool RenameOpenFile(HANDLE file, const std::wstring& path, bool replace)
{
    DWORD room = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (room == 0) return Failed();
    std::vector<uint8_t> info(sizeof(FILE_RENAME_INFO) + room * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(info.data());
    DWORD units = GetFullPathNameW(path.c_str(), room, rename->FileName, nullptr);
    if (units == 0 || units >= room) return Failed();
    rename->ReplaceIfExists = replace;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = units * sizeof(wchar_t);
    return SetFileInformationByHandle(file, FileRenameInfo, rename, DWORD(info.size())) || Failed();
}

// Whether the folders from folder up to the root (the root itself may be
// a link) still show no reparse point at their paths. Under Wine a Linux
// process may swap a held folder for a link, and the path calls would then
// follow it; so a file is made, put in place or removed only after this
// look.
// From the top down, so that a link is found as such and not as a folder
// missing below it. The depth is bounded by the wide calls' path length.
bool PathHasNoLink(const ExtractFolder* folder)
{
    if (folder == nullptr || folder->parent == nullptr) return true;
    if (!PathHasNoLink(folder->parent)) return false;
    DWORD seen = GetFileAttributesW(folder->path.c_str());
    if (seen == INVALID_FILE_ATTRIBUTES) return Failed();
    if (seen & FILE_ATTRIBUTE_REPARSE_POINT) {
        lastError = ERROR_CANT_ACCESS_FILE;
        return false;
    }
    return true;
}

}  // namespace

std::string TargetCallError()
{
    // In UTF-8, as everything the tool prints; the ANSI form would be in
    // the code page of the system's language.
    wchar_t text[ErrorTextRoom];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, lastError, 0,
                             text, ErrorTextRoom, nullptr);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' || text[n - 1] == L'.'))
        --n;
    std::string shown;
    return n > 0 && Utf8FromWide(text, n, &shown) ? shown : "error " + std::to_string(lastError);
}

ExtractFolder* OpenRootFolder(const std::string& utf8Path)
{
    std::wstring path;
    if (!WideFromUtf8(utf8Path, &path)) {
        lastError = ERROR_NO_UNICODE_TRANSLATION;
        return nullptr;
    }
    HANDLE handle = CreateFileW(path.c_str(), HeldFolderAccess, HeldFolderSharing, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        Failed();
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        lastError = ERROR_DIRECTORY;
        CloseHandle(handle);
        return nullptr;
    }
    return new ExtractFolder{path, handle, nullptr, 1};
}

ExtractFolder* KeepExtractFolder(ExtractFolder* folder)
{
    ++folder->holders;
    return folder;
}

void ReleaseExtractFolder(ExtractFolder* folder)
{
    while (folder != nullptr && --folder->holders == 0) {
        ExtractFolder* parent = folder->parent;
        CloseHandle(folder->handle);
        delete folder;
        folder = parent;
    }
}

bool LookAtTarget(ExtractFolder* folder, const char* name, TargetFacts* facts)
{
    *facts = TargetFacts{TargetAbsent, false, 0};
    WIN32_FILE_ATTRIBUTE_DATA data;
    std::wstring path;
    if (!Join(folder, name, &path)) return false;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return true;
        lastError = error;
        return false;
    }
    DWORD a = data.dwFileAttributes;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) facts->kind = TargetLink;
    else if (a & FILE_ATTRIBUTE_DIRECTORY) facts->kind = TargetFolder;
    else if (a & FILE_ATTRIBUTE_DEVICE) facts->kind = TargetDevice;
    else facts->kind = TargetFile;
    uint32_t seconds = 0;
    uint64_t written = uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    facts->writeTimeKnown = FileTimeToArchiveSeconds(written, &seconds);
    facts->writeSeconds = seconds;
    return true;
}

bool MakeFolderAt(ExtractFolder* folder, const char* name, bool* made)
{
    if (made != nullptr) *made = false;
    std::wstring path;
    if (!Join(folder, name, &path)) return false;
    bool ok = CreateDirectoryW(path.c_str(), nullptr);
    if (made != nullptr) *made = ok;
    return ok || GetLastError() == ERROR_ALREADY_EXISTS || Failed();
}

TargetCall OpenFolderAt(ExtractFolder* parent, const char* name, ExtractFolder** child)
{
    *child = nullptr;
    std::wstring path;
    if (!Join(parent, name, &path)) return TargetCallFailed;
    DWORD seen = GetFileAttributesW(path.c_str());
    if (seen == INVALID_FILE_ATTRIBUTES) {
        Failed();
        return TargetCallFailed;
    }
    if (seen & FILE_ATTRIBUTE_REPARSE_POINT) return TargetCallLink;
    HANDLE handle = CreateFileW(path.c_str(), HeldFolderAccess, HeldFolderSharing, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        Failed();
        return TargetCallFailed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    TargetCall result = TargetCallOk;
    if (!GetFileInformationByHandle(handle, &info)) {
        Failed();
        result = TargetCallFailed;
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        result = TargetCallLink;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        lastError = ERROR_DIRECTORY;
        result = TargetCallFailed;
    }
    if (result != TargetCallOk) {
        CloseHandle(handle);
        return result;
    }
    *child = new ExtractFolder{path, handle, KeepExtractFolder(parent), 1};
    return TargetCallOk;
}

TargetCall CreateTargetFile(ExtractFolder* folder, const char* name, ExtractFile** file)
{
    *file = nullptr;
    if (!PathHasNoLink(folder)) return lastError == ERROR_CANT_ACCESS_FILE ? TargetCallLink : TargetCallFailed;
    std::wstring path;
    if (!Join(folder, name, &path)) return TargetCallFailed;
    // Create-new never opens what is there, a link included.
    // Delete access: a file of this run is renamed into place or deleted
    // through this handle, never by its name.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return TargetCallExists;
        lastError = error;
        return TargetCallFailed;
    }
    *file = new ExtractFile{handle, false};
    return TargetCallOk;
}

bool WriteTargetFile(ExtractFile* file, const uint8_t* bytes, uint32_t count)
{
    DWORD wrote = 0;
    BOOL written = WriteFile(file->handle, bytes, count, &wrote, nullptr);
    if (written && wrote == count) return true;
    file->failed = true;
    if (!written) return Failed();
    lastError = ERROR_DISK_FULL;  // a short write
    return false;
}

bool CloseTargetFile(ExtractFile* file, const int32_t times[3], uint16_t attributes)
{
    bool ok = !file->failed;
    if (times != nullptr) SetTimesAndAttributes(file->handle, times, attributes);
    if (!CloseHandle(file->handle) && ok) ok = Failed();
    delete file;
    return ok;
}

namespace {

// Whether the file open as file took the name path: not so under Wine when
// a link was swapped in at its old name (see PathNamesOpenFile), a failure
// then, not a success.
bool NamedAfterRename(const std::wstring& path, HANDLE file)
{
    if (PathNamesOpenFile(path.c_str(), file)) return true;
    lastError = ERROR_CANT_ACCESS_FILE;
    return false;
}

// The path the system gives for an open handle; empty when it is not known.
std::wstring FinalPathOf(HANDLE handle)
{
    std::wstring path(GuardedPathRoom, L'\0');
    for (int tries = 0; tries < 2; ++tries) {
        DWORD n = GetFinalPathNameByHandleW(handle, &path[0], DWORD(path.size()), FILE_NAME_OPENED);
        if (n == 0) return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.assign(n + 1, L'\0');
    }
    return std::wstring();
}

// Whether old, opened at name in folder, is the entry of that name itself,
// letter case aside: Wine opens a symbolic link to a file as the file it
// names, and a rename or deletion through such a handle then moves or
// deletes that file, wherever it lies; only the path the system gives for
// the handle tells.
bool LiesInFolder(const ExtractFolder* folder, const std::wstring& name, HANDLE old)
{
    std::wstring place = FinalPathOf(folder->handle);
    std::wstring actual = FinalPathOf(old);
    if (place.empty() || actual.empty()) return false;
    if (place.back() != L'\\') place += L'\\';
    place += name;
    return CompareStringOrdinal(place.c_str(), int(place.size()), actual.c_str(), int(actual.size()), TRUE) ==
           CSTR_EQUAL;
}

// Puts the scratch file open as scratch in the place of name, as a name,
// through handles only.
bool PutOpenInPlace(ExtractFolder* folder, HANDLE scratch, const char* name)
{
    if (!PathHasNoLink(folder)) return false;
    std::wstring target;
    if (!Join(folder, name, &target)) return false;
    // The old file, opened without following a link at its name, and looked
    // at through that handle: Windows does not replace a read-only file,
    // and clearing its bit would clear it for its other names too, so its
    // name goes aside under a scratch name first, and the file is deleted
    // through the same handle once the new one has its place.
    // A handle that reached another file than the entry itself (a link Wine
    // followed) is let go of: renamed aside and deleted through it, that
    // file would go, so the link is replaced as a name, as any other entry.
    HANDLE old = CreateFileW(target.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::wstring wideName;
    BY_HANDLE_FILE_INFORMATION seen;
    bool readOnly = old != INVALID_HANDLE_VALUE && GetFileInformationByHandle(old, &seen) &&
                    (seen.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 &&
                    (seen.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                    WideFromUtf8(name, &wideName) && LiesInFolder(folder, wideName, old);
    if (!readOnly) {
        if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
        return RenameOpenFile(scratch, target, true) && NamedAfterRename(target, scratch);
    }
    std::wstring aside;
    bool moved = false;
    for (uint32_t attempt = 0; !moved; ++attempt) {
        char free[ReplacementNameSize];
        if (!WriteReplacementName(attempt, free)) {
            lastError = ERROR_FILE_EXISTS;
            break;
        }
        if (!Join(folder, free, &aside)) break;
        moved = RenameOpenFile(old, aside, false);
        if (!moved && lastError != ERROR_ALREADY_EXISTS && lastError != ERROR_FILE_EXISTS) break;
    }
    bool placed = moved && RenameOpenFile(scratch, target, true) && NamedAfterRename(target, scratch);
    if (moved && !placed) {
        DWORD error = lastError;
        RenameOpenFile(old, target, true);  // over a link moved in meanwhile, too
        lastError = error;
    }
    if (placed) DeleteOpenFile(old);
    CloseHandle(old);
    return placed;
}

}  // namespace

TargetFinish FinishTargetFile(ExtractFolder* folder, ExtractFile* file, const char*, const int32_t times[3],
                              uint16_t attributes, const char* replaces)
{
    TargetFinish finish = FinishDiscarded;
    if (times != nullptr) {
        finish = file->failed ? FinishWriteFailed : FinishWritten;
        SetTimesAndAttributes(file->handle, times, attributes);
    }
    if (finish == FinishWritten && replaces != nullptr) {
        // The guard goes in the same step as the rename: afterwards the file
        // is the target, which an interrupt must leave.
        HoldInterrupts();
        if (PutOpenInPlace(folder, file->handle, replaces)) ClearTargetGuard();
        else finish = FinishReplaceFailed;
        ReleaseInterrupts();
    }
    if (finish != FinishWritten) {
        DWORD error = lastError;
        DeleteOpenFile(file->handle);
        lastError = error;
    }
    if (!CloseHandle(file->handle) && finish == FinishWritten) {
        Failed();
        finish = FinishWriteFailed;
    }
    delete file;
    return finish;
}

bool RemoveTarget(ExtractFolder* folder, const char* name)
{
    // By path: through a folder become a link it would take an outside file.
    if (!PathHasNoLink(folder)) return false;
    std::wstring path;
    return Join(folder, name, &path) && (DeleteFileW(path.c_str()) || Failed());
}

std::string TargetKey(const std::string& path)
{
    return NameCaseKey(path);
}

// The guarded path, so that ClearTargetGuard can let it go. The file is
// open with delete sharing, so the handler's thread can delete it while
// the main thread writes; it goes when the process ends.
static std::string guardedPath;

// The form of path that the handler's DeleteFileW takes: a path of
// MAX_PATH units or more (Wine makes such files) only in its long form,
// "\\?\" and the full path, which Windows takes as it is.
static bool GuardedForm(const std::wstring& path, std::wstring* guarded)
{
    if (path.size() < GuardedPathRoom) {
        *guarded = path;
        return true;
    }
    DWORD room = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (room == 0) return false;
    std::wstring full(room, L'\0');
    DWORD n = GetFullPathNameW(path.c_str(), room, &full[0], nullptr);
    if (n == 0 || n >= room) return false;
    full.resize(n);
    if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) *guarded = full;
    else if (full.compare(0, 2, L"\\\\") == 0) *guarded = L"\\\\?\\UNC\\" + full.substr(2);
    else *guarded = L"\\\\?\\" + full;
    return true;
}

void GuardTargetName(ExtractFolder* folder, const char* name, const ExtractFile* file)
{
    ClearTargetGuard();
    std::wstring path, guarded;
    if (!Join(folder, name, &path) || !GuardedForm(path, &guarded) ||
        !Utf8FromWide(guarded.c_str(), guarded.size(), &guardedPath))
        return;
    RemoveOnInterruptOpen(guardedPath, file->handle);
}

void ClearTargetGuard()
{
    if (guardedPath.empty()) return;
    KeepOnInterrupt(guardedPath);
    guardedPath.clear();
}

// Files are written on the calling thread only: no guard is ever asked for.
int32_t GuardNewTarget(ExtractFolder*, const char*)
{
    return -1;
}

void ReleaseNewTargetGuard(int32_t) {}

uint32_t TargetWriterThreads(uint32_t)
{
    return 0;
}
#endif
