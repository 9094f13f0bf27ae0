// Positioned reads of the package, from several threads at once (verify
// and extract decode entries on the frame pool's threads): pread on POSIX
// systems, ReadFile with the offset in an OVERLAPPED record on Windows.
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>

#include "vexopack/vexopack_tool.h"

bool ReadFileAt(FILE* file, uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    *got = 0;
#ifdef _WIN32
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE) return false;
    while (*got < count) {
        uint64_t at = position + *got;
        OVERLAPPED where = {};
        where.Offset = DWORD(at);
        where.OffsetHigh = DWORD(at >> 32);
        DWORD read = 0;
        if (!ReadFile(handle, buffer + *got, count - *got, &read, &where)) {
            if (GetLastError() == ERROR_HANDLE_EOF) return true;
            return false;
        }
        if (read == 0) return true;
        *got += read;
    }
#else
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
#endif
    return true;
}
