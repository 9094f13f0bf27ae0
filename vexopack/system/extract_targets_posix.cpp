// Extract's targets on Linux and other POSIX systems: every folder below
// the root is opened with openat relative to its parent's descriptor, with
// O_DIRECTORY | O_NOFOLLOW, and every file is looked at, made and replaced
// relative to its folder's descriptor, so that a link met on the way is
// refused by the same call that would have passed through it.
// See extract_targets.h.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vexopack/system/extract_targets.h"
#include "vexopack/system/interrupt_cleanup.h"

struct ExtractFolder {
    int descriptor;
    uint32_t holders;
};

struct ExtractFile {
    int descriptor;
    bool failed;  // a write failed
};

namespace {

constexpr uint16_t AttributeReadOnly = 0x01;
constexpr mode_t WriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr mode_t NewFileMode = 0666;  // narrowed by the umask
constexpr mode_t NewFolderMode = 0777;
// Writer threads beside the decoding ones, at most: more add contention in
// the file system's journal, not speed.
constexpr uint32_t WriterThreadLimit = 4;

// Per thread: the writer threads fail on their own files.
thread_local int lastError;

bool Failed()
{
    lastError = errno;
    return false;
}

ExtractFolder* HoldDescriptor(int descriptor)
{
    return new ExtractFolder{descriptor, 1};
}

}  // namespace

std::string TargetCallError()
{
    return strerror(lastError);
}

ExtractFolder* OpenRootFolder(const std::string& path)
{
    int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        Failed();
        return nullptr;
    }
    return HoldDescriptor(descriptor);
}

ExtractFolder* KeepExtractFolder(ExtractFolder* folder)
{
    ++folder->holders;
    return folder;
}

void ReleaseExtractFolder(ExtractFolder* folder)
{
    if (folder == nullptr || --folder->holders != 0) return;
    close(folder->descriptor);
    delete folder;
}

bool LookAtTarget(ExtractFolder* folder, const char* name, TargetFacts* facts)
{
    *facts = TargetFacts{TargetAbsent, false, 0};
    struct stat st;
    if (fstatat(folder->descriptor, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT || Failed();
    if (S_ISLNK(st.st_mode)) facts->kind = TargetLink;
    else if (S_ISDIR(st.st_mode)) facts->kind = TargetFolder;
    else if (S_ISREG(st.st_mode)) facts->kind = TargetFile;
    else facts->kind = TargetDevice;
    facts->writeTimeKnown = true;
    facts->writeSeconds = int64_t(st.st_mtime);
    return true;
}

bool MakeFolderAt(ExtractFolder* folder, const char* name, bool* made)
{
    bool ok = mkdirat(folder->descriptor, name, NewFolderMode) == 0;
    if (made != nullptr) *made = ok;
    return ok || errno == EEXIST || Failed();
}

TargetCall OpenFolderAt(ExtractFolder* parent, const char* name, ExtractFolder** child)
{
    *child = nullptr;
    int descriptor = openat(parent->descriptor, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        // Linux says ELOOP for a link; other systems may say ENOTDIR.
        int error = errno;
        struct stat st;
        if (error == ELOOP ||
            (fstatat(parent->descriptor, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
            return TargetCallLink;
        lastError = error;
        return TargetCallFailed;
    }
    *child = HoldDescriptor(descriptor);
    return TargetCallOk;
}

TargetCall CreateTargetFile(ExtractFolder* folder, const char* name, ExtractFile** file)
{
    *file = nullptr;
    int descriptor = openat(folder->descriptor, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            NewFileMode);
    if (descriptor < 0) {
        if (errno == EEXIST) return TargetCallExists;
        Failed();
        return TargetCallFailed;
    }
    *file = new ExtractFile{descriptor, false};
    return TargetCallOk;
}

bool WriteTargetFile(ExtractFile* file, const uint8_t* bytes, uint32_t count)
{
    while (count != 0) {
        ssize_t wrote = write(file->descriptor, bytes, count);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            if (wrote == 0) errno = ENOSPC;
            file->failed = true;
            return Failed();
        }
        bytes += wrote;
        count -= uint32_t(wrote);
    }
    return true;
}

bool CloseTargetFile(ExtractFile* file, const int32_t times[3], uint16_t attributes)
{
    bool ok = !file->failed;
    if (times != nullptr) {
        // Linux keeps no creation time that can be set.
        struct timespec set[2] = {{time_t(times[2] == -1 ? times[1] : times[2]), 0}, {time_t(times[1]), 0}};
        futimens(file->descriptor, set);
        struct stat st;
        if ((attributes & AttributeReadOnly) != 0 && fstat(file->descriptor, &st) == 0)
            fchmod(file->descriptor, st.st_mode & 07777 & ~WriteBits);
    }
    if (close(file->descriptor) != 0 && ok) ok = Failed();
    delete file;
    return ok;
}

// The folder's descriptor pins every step to the file's folder; the file
// is closed first, so that a failed close keeps the old file.
TargetFinish FinishTargetFile(ExtractFolder* folder, ExtractFile* file, const char* name, const int32_t times[3],
                              uint16_t attributes, const char* replaces)
{
    TargetFinish finish = FinishDiscarded;
    if (times != nullptr) {
        finish = FinishWriteFailed;
        if (CloseTargetFile(file, times, attributes)) {
            finish = replaces == nullptr ||
                             renameat(folder->descriptor, name, folder->descriptor, replaces) == 0 || Failed()
                         ? FinishWritten
                         : FinishReplaceFailed;
        }
    } else {
        CloseTargetFile(file, nullptr, 0);
    }
    if (finish != FinishWritten) {
        int error = lastError;
        unlinkat(folder->descriptor, name, 0);
        lastError = error;
    }
    return finish;
}

bool RemoveTarget(ExtractFolder* folder, const char* name)
{
    return unlinkat(folder->descriptor, name, 0) == 0 || Failed();
}

std::string TargetKey(const std::string& path)
{
    return path;
}

// The guarded name, so that ClearTargetGuard can let it go.
static int guardedFolder = -1;
static char guardedName[GuardedNameLimit + 1];

// The folder's descriptor already pins the removal to the file's folder.
void GuardTargetName(ExtractFolder* folder, const char* name, const ExtractFile*)
{
    ClearTargetGuard();
    size_t length = strlen(name);
    if (length > GuardedNameLimit) return;
    memcpy(guardedName, name, length + 1);
    guardedFolder = folder->descriptor;
    RemoveOnInterruptAt(guardedFolder, guardedName);
}

void ClearTargetGuard()
{
    if (guardedFolder < 0) return;
    KeepOnInterruptAt(guardedFolder, guardedName);
    guardedFolder = -1;
}

int32_t GuardNewTarget(ExtractFolder* folder, const char* name)
{
    return RemoveOnInterruptSlotAt(folder->descriptor, name);
}

void ReleaseNewTargetGuard(int32_t guard)
{
    KeepOnInterruptSlot(guard);
}

uint32_t TargetWriterThreads(uint32_t threads)
{
    if (threads < 2) return 0;
    return threads < WriterThreadLimit ? threads : WriterThreadLimit;
}
#endif
