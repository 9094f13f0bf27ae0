// The room the stored paths leave for the customer's folder. See
// extract_room.h.
#include "vexopack/tree/extract_room.h"

#include <algorithm>
#include <cstring>

#include "extractor/archive/directory_reader.h"

#include "vexopack/tree/stored_names.h"
#include "vexopack/writer/archive_writer.h"

namespace {

// What the ANSI calls reach: a path of at most MAX_PATH - 1 characters; a
// folder made by CreateDirectoryA leaves room for an 8.3 name below it.
constexpr int32_t FilePathLimit = 260 - 1;
constexpr int32_t FolderPathLimit = 260 - 12 - 1;
// An existing file is replaced through a scratch file "~vxNNNNNNNN.tmp"
// in its folder, so a shorter name counts as that long.
constexpr uint32_t ScratchNameBytes = 15;

}  // namespace

// The folder joined with '\' and the path: the folder's own length, one
// for the separator, the path.
int32_t FolderRoomForFolder(uint32_t folderPathBytes)
{
    return std::min(CurrentFolderLimit, FolderPathLimit - int32_t(folderPathBytes));
}

int32_t FolderRoomForFile(uint32_t folderPathBytes, uint32_t nameBytes)
{
    uint32_t path = folderPathBytes + std::max(nameBytes, ScratchNameBytes);
    return std::min(CurrentFolderLimit, FilePathLimit - 1 - int32_t(path));
}

int32_t FolderRoomForTree(const PackTree& tree, std::string* longest)
{
    // Parents come before their subfolders, so each parent's length is known.
    std::vector<uint32_t> folderBytes(tree.folderNames.size());
    int32_t room = CurrentFolderLimit;
    longest->clear();
    for (size_t i = 0; i < tree.folderNames.size(); ++i) {
        int32_t parent = tree.folderParents[i];
        folderBytes[i] = (parent == NoParent ? 0 : folderBytes[size_t(parent)]) +
                         uint32_t(StoredName(tree.folderNames[i]).size()) + 1;
        int32_t here = FolderRoomForFolder(folderBytes[i]);
        if (here < room) room = here, *longest = tree.folderPaths[i];
    }
    for (size_t i = 0; i < tree.fileNames.size(); ++i) {
        int32_t folder = tree.fileFolders[i];
        int32_t here = FolderRoomForFile(folder == NoParent ? 0 : folderBytes[size_t(folder)],
                                         uint32_t(StoredName(tree.fileNames[i]).size()));
        if (here < room) room = here, *longest = tree.entryPaths[i];
    }
    return room;
}

int32_t FolderRoomForLoadedDirectory()
{
    const ArchiveDirectory& d = LoadedDirectory();
    int32_t room = CurrentFolderLimit;
    for (uint32_t i = 0; i < d.folderCount; ++i) room = std::min(room, FolderRoomForFolder(d.folderPathLengths[i]));
    for (uint32_t i = 0; i < d.fileCount; ++i) {
        FileRecord file;
        GetFileRecord(i, &file);
        uint16_t folder = FindFolderIndex(file.folderId);
        room = std::min(room, FolderRoomForFile(folder == NoFolder ? 0 : d.folderPathLengths[folder],
                                                uint32_t(strlen(ResolveName(file.nameRef)))));
    }
    return room;
}
