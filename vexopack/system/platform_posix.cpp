// The tool's system calls on Linux and other POSIX systems.
#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstdio>

#include "vexopack/system/platform.h"

constexpr uint16_t AttributeReadOnly = 0x01;
constexpr uint16_t AttributeArchive = 0x20;

bool GetFileFacts(const std::string& path, FileFacts* facts)
{
    *facts = FileFacts{};
    struct stat link;
    if (lstat(path.c_str(), &link) != 0) return false;
    facts->exists = true;
    facts->isLink = S_ISLNK(link.st_mode);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        facts->linkLoop = errno == ELOOP;
        facts->linkDangles = !facts->linkLoop;
        st = link;  // a dangling link: neither file nor folder
    }
    facts->isFolder = S_ISDIR(st.st_mode);
    facts->isFile = S_ISREG(st.st_mode);
    facts->size = uint64_t(st.st_size);
    facts->writeTime = int64_t(st.st_mtime);
    // The read-only attribute follows the owner's write permission.
    facts->attributes = AttributeArchive;
    if ((st.st_mode & S_IWUSR) == 0) facts->attributes |= AttributeReadOnly;
    return true;
}

std::string ToolProgramPath()
{
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    return std::string(buffer, size_t(n));
}

char PathSeparator()
{
    return '/';
}

std::string NameCaseKey(const std::string& name)
{
    // Not the process's locale, which the caller chooses; C.UTF-8 is built
    // into glibc.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    std::string key;
    for (size_t i = 0; i < name.size();) {
        uint8_t lead = uint8_t(name[i]);
        uint32_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > name.size()) return name;
        uint32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (uint32_t k = 1; k < length; ++k) {
            uint8_t next = uint8_t(name[i + k]);
            if ((next & 0xC0) != 0x80) return name;
            c = c << 6 | (next & 0x3F);
        }
        if (utf8 != locale_t(0)) c = uint32_t(towupper_l(wint_t(c), utf8));
        else if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c < 0x80) {
            key += char(c);
        } else if (c < 0x800) {
            key += char(0xC0 | c >> 6);
            key += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            key += char(0xE0 | c >> 12);
            key += char(0x80 | ((c >> 6) & 0x3F));
            key += char(0x80 | (c & 0x3F));
        } else {
            key += char(0xF0 | c >> 18);
            key += char(0x80 | ((c >> 12) & 0x3F));
            key += char(0x80 | ((c >> 6) & 0x3F));
            key += char(0x80 | (c & 0x3F));
        }
        i += length;
    }
    return key;
}

// Linux names are the bytes of argv, UTF-8 as the rest of the system.
std::string TakeToolArguments(int*, char***)
{
    return "";
}

int SeekFileTo(FILE* file, uint64_t position)
{
    return fseeko(file, off_t(position), SEEK_SET);
}

uint64_t SizeOfOpenFile(FILE* file)
{
    fseek(file, 0, SEEK_END);
    return uint64_t(ftello(file));
}
// Positioned reads: verify and extract decode entries on the frame pool's
// threads, which share the package's descriptor.
bool ReadFileAt(FILE* file, uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    *got = 0;
    int fd = fileno(file);
    while (*got < count) {
        ssize_t read = pread(fd, buffer + *got, count - *got, off_t(position + *got));
        if (read < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (read == 0) return true;
        *got += uint32_t(read);
    }
    return true;
}
#endif
