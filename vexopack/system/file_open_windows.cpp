// Files by name on Windows, through the wide calls. See file_open.h.
#ifdef _WIN32
#include <cerrno>
#include <string>

#include "vexopack/system/file_open.h"
#include "vexopack/system/wide_name.h"

FILE* OpenNamedFile(const char* path, const char* mode)
{
    std::wstring widePath, wideMode;
    if (!WideFromUtf8(path, &widePath) || !WideFromUtf8(mode, &wideMode)) {
        errno = EILSEQ;
        return nullptr;
    }
    return _wfopen(widePath.c_str(), wideMode.c_str());
}

int RemoveNamedFile(const char* path)
{
    std::wstring wide;
    if (!WideFromUtf8(path, &wide)) {
        errno = EILSEQ;
        return -1;
    }
    return _wremove(wide.c_str());
}

bool RemainingFileSize(FILE* file, uint64_t* size)
{
    __int64 start = _ftelli64(file);
    if (start < 0 || _fseeki64(file, 0, SEEK_END) != 0) return false;
    __int64 end = _ftelli64(file);
    if (end < start || _fseeki64(file, start, SEEK_SET) != 0) return false;
    *size = uint64_t(end - start);
    return true;
}
#endif
