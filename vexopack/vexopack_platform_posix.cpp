// The tool's system calls on Linux and other POSIX systems.
#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "vexopack/vexopack_tool.h"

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

bool IsTerminal(int fd)
{
    return isatty(fd) != 0;
}

bool ReadHiddenLine(const char* prompt, std::string* line)
{
    line->clear();
    if (!isatty(STDIN_FILENO)) return false;
    fputs(prompt, stderr);
    fflush(stderr);
    struct termios saved, quiet;
    bool changed = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (changed) {
        quiet = saved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool got = false;
    for (int c; (c = fgetc(stdin)) != EOF;) {
        got = true;
        if (c == '\n') break;
        line->push_back(char(c));
    }
    if (changed) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    fputs("\n", stderr);
    return got;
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

// Linux names are the bytes of argv, UTF-8 as the rest of the system.
std::string TakeToolArguments(int*, char***)
{
    return "";
}

void StartToolOutput()
{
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
