// File identities, stamps, inputs and scratch outputs on Linux and other
// POSIX systems. See file_identity.h.
#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "vexopack/system/file_identity.h"

namespace {

int64_t Nanoseconds(const struct timespec& t)
{
    // The seconds are widened to 64 bits before the multiplication, so a 32-bit time_t cannot
    // overflow it. 2 s and 5 ns give 2000000005.
    return int64_t(t.tv_sec) * 1000000000 + int64_t(t.tv_nsec);
}

FileIdentity IdentityOf(const struct stat& st)
{
    FileIdentity identity;
    identity.volume = uint64_t(st.st_dev);
    identity.index = uint64_t(st.st_ino);
    return identity;
}

bool StampOf(const struct stat& st, FileStamp* stamp)
{
    // Folders, FIFOs and devices are refused before anything is stored, so a false return leaves
    // the stamp as it was.
    if (!S_ISREG(st.st_mode)) return false;
    stamp->identity = IdentityOf(st);
    stamp->size = uint64_t(st.st_size);
    stamp->writeTime = Nanoseconds(st.st_mtim);
    stamp->changeTime = Nanoseconds(st.st_ctim);
    return true;
}

}  // namespace

bool GetPathIdentity(const std::string& path, FileIdentity* identity)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    *identity = IdentityOf(st);
    return true;
}

bool GetPathStamp(const std::string& path, FileStamp* stamp)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && StampOf(st, stamp);
}

InputHandle OpenInput(const std::string& path)
{
    // O_NONBLOCK: a FIFO put where a file was does not hold the open; reads
    // of a regular file ignore it.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return NoInput;
    struct stat st;
    // The type is asked of the descriptor, not of the path, so the answer holds for the very file
    // that will be read, even if the name changes hands meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return NoInput;
    }
    return InputHandle(fd);
}

bool ReadInput(InputHandle input, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    *got = 0;
    // One read may bring less than was asked for, so it is repeated: for a count of 10, reads of 6
    // and 4 bytes fill the buffer. A read that a signal broke off is tried again. After an error,
    // got still counts the bytes that came before it.
    while (*got < count) {
        ssize_t n = read(int(input), buffer + *got, count - *got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        *got += uint32_t(n);
    }
    return true;
}

bool GetInputStamp(InputHandle input, FileStamp* stamp)
{
    struct stat st;
    return fstat(int(input), &st) == 0 && StampOf(st, stamp);
}

void CloseInput(InputHandle input)
{
    if (input != NoInput) close(int(input));
}

FILE* CreateScratchFile(const std::string& target, std::string* path)
{
    std::string stem = target + "." + std::to_string(getpid()) + "-";
    for (uint32_t n = 0; n < ScratchNameAttempts; ++n) {
        *path = stem + std::to_string(n) + ".tmp";
        // O_EXCL also refuses a link at the name, even one that leads nowhere.
        int fd = open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        // A taken name leads to the next number. Other errors, such as a missing folder, would
        // meet the next name as well, so they end the search.
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        FILE* file = fdopen(fd, "w+b");
        if (file != nullptr) return file;
        // Without a stream the descriptor still belongs to this function, and the file it created
        // is still there. Both go here, while path still holds the name.
        close(fd);
        unlink(path->c_str());
        break;
    }
    path->clear();
    return nullptr;
}

bool PutInPlace(FILE* file, const std::string& scratch, const std::string& target)
{
    // The flush comes first: if buffered bytes cannot be written, the rename is not reached and
    // the old target stays.
    return fflush(file) == 0 && rename(scratch.c_str(), target.c_str()) == 0;
}

void DeleteScratchFile(FILE*, const std::string& scratch)
{
    remove(scratch.c_str());
}

#endif
