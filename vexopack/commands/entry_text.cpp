// Paths of the loaded directory's folders and files, as list, verify,
// extract, info and update show or compare them (vexopack_tool.h).
#include <string>

#include "extractor/archive/directory_reader.h"
#include "vexopack/vexopack_code_page.h"
#include "vexopack/vexopack_tool.h"

// Names in the system's form (vexopack_code_page.h), each followed by separator.
std::string FolderPath(uint16_t index, char separator)
{
    std::string path;
    for (uint16_t i = index; i != NoFolder; i = LoadedDirectory().folderParents[i]) {
        FolderRecord record;
        GetFolderRecord(i, &record);
        path = SystemName(record.nameRef) + (separator + path);
    }
    return path;
}

std::string EntryPath(const FileRecord& f, char separator)
{
    std::string path = f.folderId == 0 ? "" : FolderPath(FindFolderIndex(f.folderId), separator);
    return path + SystemName(f.nameRef);
}
