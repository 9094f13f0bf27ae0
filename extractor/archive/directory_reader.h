#pragma once
#include <cstdint>
#include "extractor/archive/archive_format.h"

// The directory reader: locates the archive through the trailer, the
// file's last four bytes or those before an appended signature
// (archive_host.h gives the file), checks the ArchiveHeader, asks the
// key or password question when the archive wants one, loads the name
// blocks, the folder table and the file table, and checks all of them
// before it returns Success. After Success nothing in the directory needs
// further checks: every name is one safe path component, no two entries
// of one folder are one name to Windows (name_check.h), the folder table
// is a tree, every FileRecord names an existing folder and a name, and
// every entry's data lie between the header (with its key block) and the
// directory, and no two entries share a byte of archive data (an entry
// without archive bytes may point anywhere), so that what extraction
// writes is bounded by what the codec can make of the archive's bytes. The
// directory is process-wide and read-only until FreeDirectory.

constexpr uint16_t NoFolder = 0xFFFF;  // a parent index for the root's own folders
constexpr uint32_t PathTooLong = 0xFFFFFFFF;  // a folder path length past counting

struct ArchiveDirectory {
    uint64_t fileLength;          // the whole file, trailer included
    uint32_t archiveOffset;       // A: where the ArchiveHeader starts
    uint8_t header[HeaderSize];
    uint8_t keyCheckBlock[KeyCheckBlockSize];
    uint32_t dataStart;           // first byte after the header and key block, from A
    uint32_t directoryOffset;     // from A
    uint16_t nameBlockCount;
    const uint8_t* const* nameBlocks;   // each decodedSize bytes, names zero-terminated
    const uint16_t* nameBlockSizes;
    uint16_t folderCount;
    const uint8_t* folderTable;         // folderCount FolderRecords
    const uint16_t* folderParents;      // record index of each folder's parent, or NoFolder
    const uint32_t* folderPathLengths;  // length of the folder's path "A\B\" (PathTooLong at most)
    const uint16_t* folderOrder;        // record indexes, depth first: a folder, its subtree, its siblings
    const uint16_t* folderIndexById;    // 65536 entries: record index + 1 of each folderId, 0 for none
    uint32_t fileCount;
    const uint8_t* fileTable;           // fileCount FileRecords
};

// The directory that ReadDirectory loaded, read-only: only the reader
// changes it (ReadDirectory, LocateArchive, FreeDirectory).
const ArchiveDirectory& LoadedDirectory();

// Finds the archive: the trailer at the file's end, or for a file signed
// with a certificate table that ends it (signature_table.h), the trailer
// just before the table and its zero padding, taken only where it points
// at an ArchiveHeader with a directory before the trailer. Sets end to the
// archive's end (trailer included) and loads archiveOffset, header,
// dataStart and directoryOffset. Returns 0, 3 (no such trailer) or 100.
int32_t LocateArchive(uint64_t* end);

// Reads and checks the whole directory, located by LocateArchive. Returns 0 (Success), 1
// (PasswordWrong), 3 (ArchiveBroken), 4 (KeyWrong), 6 (DecoderSetupFailed)
// or 100 (SystemError: a failing read or allocation). Every short read,
// every frame that the decoder rejects or that runs past its table, name
// block or coded size, and every table that decodes to another size than
// its count says, is 3. Whatever was allocated stays until FreeDirectory.
int32_t ReadDirectory();

// Releases the directory tables; safe after a partial read and twice.
void FreeDirectory();

inline bool IsKeyEncrypted() { return (LoadedDirectory().header[HeaderFlags] & FlagKeyEncrypted) != 0; }
inline bool IsPasswordProtected() { return (LoadedDirectory().header[HeaderFlags] & FlagPasswordProtected) != 0; }
// True when every folder is to be made before any file is extracted.
bool WantsFolderTree();

// Records of the loaded directory; index below the count.
void GetFileRecord(uint32_t index, FileRecord* record);
void GetFolderRecord(uint16_t index, FolderRecord* record);

// The zero-terminated name a checked NameRef stands for.
const char* ResolveName(uint32_t nameRef);

// The record index of the folder with folderId, or NoFolder (also for 0,
// the extraction root).
uint16_t FindFolderIndex(uint16_t folderId);

// Writes the path of folder record index from the root, every component
// followed by separator ("A\B\" for B in A), and a terminating zero, when
// its length + 1 fits room. Returns the length, or PathTooLong (nothing
// written) when it does not fit.
uint32_t WriteFolderPath(uint16_t index, char separator, char* destination, uint32_t room);

// The longest path below the extraction root that extracting the directory
// can make: a folder's path ("A\B\") or a file's folder path and name.
// Target paths are checked against it before anything is created.
uint32_t LongestEntryPath();

// The bytes that an entry's data take in the archive: storedSize for block
// frames, fileSize for raw data, rounded up to whole cipher blocks when the
// archive is key-encrypted; 0 for an empty entry (storedSize 0).
uint64_t EntryArchiveBytes(const FileRecord& file);
