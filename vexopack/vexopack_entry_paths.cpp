// Paths of the loaded directory's folders and files, as list, verify,
// extract, info and update show or compare them (vexopack_tool.h).
#include <string>

#include "extractor/archive/directory_reader.h"
#include "vexopack/vexopack_tool.h"

namespace {

constexpr uint32_t PathRoom = 65536;

}  // namespace

std::string FolderPath(uint16_t index, char separator)
{
    static char path[PathRoom];
    if (WriteFolderPath(index, separator, path, PathRoom) == PathTooLong) return "?";
    return path;
}

std::string EntryPath(const FileRecord& f, char separator)
{
    std::string path = f.folderId == 0 ? "" : FolderPath(FindFolderIndex(f.folderId), separator);
    return path + ResolveName(f.nameRef);
}
