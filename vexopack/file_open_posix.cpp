// Files by name on Linux and other POSIX systems: the names are the
// system's own. See file_open.h.
#ifndef _WIN32
#include "vexopack/file_open.h"

FILE* OpenNamedFile(const char* path, const char* mode)
{
    return fopen(path, mode);
}

int RemoveNamedFile(const char* path)
{
    return remove(path);
}
#endif
