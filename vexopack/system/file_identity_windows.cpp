// File identities, stamps, inputs and scratch outputs on Windows, through
// the wide calls (the names are UTF-8, wide_name.h). See file_identity.h.
#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "vexopack/system/file_identity.h"
#include "vexopack/system/wide_name.h"

namespace {

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int64_t Ticks(const FILETIME& t)
{
    // The high half is widened before the shift, which would otherwise lose it. High 1 and low 5
    // give 4294967301.
    return int64_t(uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime);
}

// Also hands back the whole info, so that StampOf takes attributes, size and write time from the
// same query as the identity.
bool IdentityOf(HANDLE file, FileIdentity* identity, BY_HANDLE_FILE_INFORMATION* info)
{
    if (!GetFileInformationByHandle(file, info)) return false;
    identity->volume = info->dwVolumeSerialNumber;
    identity->index = uint64_t(info->nFileIndexHigh) << 32 | info->nFileIndexLow;
    return true;
}

bool StampOf(HANDLE file, FileStamp* stamp)
{
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    // The order matters: info is filled by IdentityOf before its attributes are looked at. The
    // identity is stored first, so after a false return the stamp may be partly filled and must
    // not be used.
    if (!IdentityOf(file, &stamp->identity, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        GetFileType(file) != FILE_TYPE_DISK ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return false;
    stamp->size = uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    stamp->writeTime = Ticks(info.ftLastWriteTime);
    // BY_HANDLE_FILE_INFORMATION has no change time, hence the second query for FILE_BASIC_INFO.
    stamp->changeTime = basic.ChangeTime.QuadPart;
    return true;
}

// Opened to ask about the file only; folders too (FILE_FLAG_BACKUP_SEMANTICS).
HANDLE OpenToAsk(const std::string& path)
{
    std::wstring wide;
    if (!WideFromUtf8(path, &wide)) return INVALID_HANDLE_VALUE;
    return CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

bool GetPathIdentity(const std::string& path, FileIdentity* identity)
{
    HANDLE file = OpenToAsk(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = IdentityOf(file, identity, &info);
    CloseHandle(file);
    return ok;
}

bool GetPathStamp(const std::string& path, FileStamp* stamp)
{
    HANDLE file = OpenToAsk(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    // OpenToAsk opens folders too; it is StampOf that turns them away.
    bool ok = StampOf(file, stamp);
    CloseHandle(file);
    return ok;
}

InputHandle OpenInput(const std::string& path)
{
    std::wstring wide;
    if (!WideFromUtf8(path, &wide)) return NoInput;
    // Without delete sharing, Windows lets nobody rename or delete the input while it is open.
    // Without FILE_FLAG_BACKUP_SEMANTICS, opening a folder fails here, so no later check for one
    // is needed.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return NoInput;
    // A name can also open a device or a pipe, which is let go of again.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return NoInput;
    }
    return InputHandle(file);
}

bool ReadInput(InputHandle input, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    *got = 0;
    while (*got < count) {
        DWORD n = 0;
        if (!ReadFile(HANDLE(input), buffer + *got, count - *got, &n, nullptr)) return false;
        // At the end of a file ReadFile succeeds with zero bytes. That ends the loop as a success,
        // with got short of count.
        if (n == 0) break;
        *got += n;
    }
    return true;
}

bool GetInputStamp(InputHandle input, FileStamp* stamp)
{
    return StampOf(HANDLE(input), stamp);
}

void CloseInput(InputHandle input)
{
    if (input != NoInput) CloseHandle(HANDLE(input));
}

FILE* CreateScratchFile(const std::string& target, std::string* path)
{
    // The process id keeps two running tools with the same target apart: for out.bin and process
    // 41 the first name tried is out.bin.41-0.tmp. Lying in the target's folder, the file can
    // later take its place by a mere rename.
    std::string stem = target + "." + std::to_string(GetCurrentProcessId()) + "-";
    for (uint32_t n = 0; n < ScratchNameAttempts; ++n) {
        *path = stem + std::to_string(n) + ".tmp";
        std::wstring wide;
        // The attempts differ in their digits alone, so a name that does not convert now would not
        // convert with the next number either.
        if (!WideFromUtf8(*path, &wide)) break;
        // Delete access, so that the file is renamed into place or deleted
        // through this handle, never by its name.
        HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            break;
        }
        // On success the descriptor takes over the handle. Until then CloseHandle must close it;
        // from here on _close does, and once _fdopen succeeds, the caller's fclose. Closing the
        // handle separately after that would close it twice.
        int fd = _open_osfhandle(intptr_t(file), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(file);
            DeleteFileW(wide.c_str());
            break;
        }
        FILE* stream = _fdopen(fd, "w+b");
        if (stream != nullptr) return stream;
        _close(fd);
        DeleteFileW(wide.c_str());
        break;
    }
    path->clear();
    return nullptr;
}

bool PathNamesOpenFile(const wchar_t* path, void* file)
{
    // Links are followed in this open, so the comparison is with the file that path leads to.
    HANDLE named = CreateFileW(path, FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    FileIdentity own, seen;
    BY_HANDLE_FILE_INFORMATION info;
    // Both queries share info, whose contents are not used; what counts is the two identities. If
    // either query fails, the answer is false.
    bool same = IdentityOf(HANDLE(file), &own, &info) && IdentityOf(named, &seen, &info) && SameIdentity(own, seen);
    CloseHandle(named);
    return same;
}

bool PutInPlace(FILE* file, const std::string& scratch, const std::string& target)
{
    (void)scratch;
    std::wstring to;
    // The stream's buffer is emptied before the handle is used, since the rename works below the
    // stream and knows nothing of bytes still held there. A failure here leaves the old target
    // alone.
    if (fflush(file) != 0 || !WideFromUtf8(target, &to)) return false;
    // The whole path of the new name: Wine takes no bare name relative to
    // the file's own folder.
    DWORD room = GetFullPathNameW(to.c_str(), 0, nullptr, nullptr);
    if (room == 0) return false;
    // The name follows the structure's fixed part in one block, so the buffer is sized for both.
    // Called with no buffer, GetFullPathNameW counts the closing zero: C:\out.bin gives a room of
    // 11.
    std::vector<uint8_t> info(sizeof(FILE_RENAME_INFO) + room * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(info.data());
    DWORD units = GetFullPathNameW(to.c_str(), room, rename->FileName, nullptr);
    // On success the count leaves out the closing zero, 10 for C:\out.bin, so it is below room. A
    // count of room or more means the full path no longer fits, for example after a change of the
    // current folder.
    if (units == 0 || units >= room) return false;
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    // The length is in bytes without the closing zero: 10 units make 20.
    rename->FileNameLength = units * sizeof(wchar_t);
    // The handle is borrowed from the stream and must not be closed here.
    HANDLE handle = HANDLE(_get_osfhandle(_fileno(file)));
    // The look at the name comes after the rename, so false does not prove that target is
    // untouched.
    return SetFileInformationByHandle(handle, FileRenameInfo, rename, DWORD(info.size())) &&
           PathNamesOpenFile(to.c_str(), handle);
}

void DeleteScratchFile(FILE* file, const std::string&)
{
    FILE_DISPOSITION_INFO gone = {TRUE};
    // This needs the delete access that CreateScratchFile asked for. The file is marked here and
    // goes once its handles are closed, so the caller must still close the stream.
    SetFileInformationByHandle(HANDLE(_get_osfhandle(_fileno(file))), FileDispositionInfo, &gone, sizeof gone);
}

#endif
