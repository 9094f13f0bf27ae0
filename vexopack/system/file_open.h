#pragma once
// Files of the packing tool's library. fopen and remove for its names,
// which are UTF-8 on every system: on Linux they go to the system as they are; on Windows they are
// converted to UTF-16 for _wfopen and _wremove, since the narrow calls
// would read them in the machine's ANSI code page. file_open_posix.cpp and
// file_open_windows.cpp hold the calls.

#include <cstdint>
#include <cstdio>

// As fopen(path, mode); nullptr also when path is no valid UTF-8.
FILE* OpenNamedFile(const char* path, const char* mode);

// As remove(path): 0 when the file was removed.
int RemoveNamedFile(const char* path);

// Size of the rest of an open file from its current position; false when
// the file cannot be sized by seeking (64-bit offsets on both systems).
bool RemainingFileSize(FILE* file, uint64_t* size);
