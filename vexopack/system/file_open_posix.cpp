// Files by name on Linux and other POSIX systems: the names are the
// system's own. See file_open.h.
#ifndef _WIN32
#include <sys/types.h>

#include "vexopack/system/file_open.h"

FILE* OpenNamedFile(const char* path, const char* mode)
{
    return fopen(path, mode);
}

int RemoveNamedFile(const char* path)
{
    return remove(path);
}

bool RemainingFileSize(FILE* file, uint64_t* size)
{
    off_t start = ftello(file);
    if (start < 0 || fseeko(file, 0, SEEK_END) != 0) return false;
    off_t end = ftello(file);
    if (end < start || fseeko(file, start, SEEK_SET) != 0) return false;
    *size = uint64_t(end - start);
    return true;
}
#endif
