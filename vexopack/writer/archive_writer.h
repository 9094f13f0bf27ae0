#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "extractor/archive/archive_format.h"
#include "extractor/archive/package_seal.h"

// The archive writer: turns a description of folders and files into a
// self-extractor archive behind a Tolvex.exe program image, byte for byte
// what extractor/archive reads (docs/format.md). The description is plain
// data; file contents come from memory, from a file path, or from a read
// callback, and are streamed in pieces of 32768 bytes, so no whole file is
// ever held in memory. The archive goes to an ArchiveOutput: appended bytes
// plus one patch of the header once the directory's place is known.
//
// Layout written: program image, ArchiveHeader, KeyCheckBlock (with a key),
// the entries' data in file order without gaps, the directory (name blocks,
// PasswordBlock, folder table, file table), the trailer holding the size of
// the program image. A program image that holds one seal slot (Tolvex.exe)
// gets the archive's seal filled in (archive_seal.h); others are copied as
// they are. Folders are stored depth first with folderId = record
// index + 1, whatever order the description lists them in (siblings keep
// their order of description). Files are stored in description order.
//
// Not re-entrant (static buffers), though it may write the entries' frames
// on several threads of its own; the archive is the same for every count.

// Limits of the writer (the format's own are in archive_format.h).
constexpr uint32_t WriterFrameBlock = 32768;      // file bytes per frame
constexpr uint32_t NameBlockDefaultLimit = 65531; // decoded bytes, so that even stored
                                                  // frames (2 of them) keep codedSize 16-bit
constexpr uint64_t ArchivePositionLimit = 0x7FFFFFFF;  // every position below 2^31

constexpr int32_t NoParent = -1;       // a folder or file directly in the extraction root
constexpr int32_t TimeAsWrite = -1;    // accessTime, creationTime: the same as writeTime

enum WriterResult : int32_t {
    WriterOk = 0,
    WriterBadName,            // not one component that Windows can create (IsWritableName)
    WriterNameTooLong,        // a name and its terminator exceed the name block limit
    WriterBadParent,          // a parent index out of range, or folders in a cycle
    WriterDuplicateName,      // two entries of one folder whose names differ only in letter case
    WriterTooManyFolders,     // more than FolderCountLimit
    WriterTooManyNameBlocks,  // names need more than NameBlockCountLimit blocks
    WriterFolderTableTooLarge,// the folder table's frames exceed its 16-bit codedSize
    WriterTooLarge,           // a size past 32 bits or a position past ArchivePositionLimit
    WriterBadKey,             // key text empty, longer than KeyTextLimit, or holding CR
    WriterBadPassword,        // password empty, longer than PasswordInputLimit, or holding 0 or CR
    WriterSourceFailed,       // a file's data could not be opened or read
    WriterSourceChanged,      // a file gave more or fewer bytes than its fileSize
    WriterProgramFailed,      // the program image could not be read, or is empty
    WriterOutputFailed,       // the output could not be written
};

// A fixed English text for each result, for one-line error messages.
const char* WriterResultText(WriterResult result);

// Reads up to count bytes of an entry at position into buffer, sets got;
// fewer than count only at the end. Returns 0, or non-zero on failure.
typedef int32_t (*EntryReadFunction)(void* context, uint64_t position, uint8_t* buffer,
                                     uint32_t count, uint32_t* got);

enum EntrySourceKind : int32_t {
    EntryFromMemory = 0,   // bytes, fileSize of them (may be null when fileSize is 0)
    EntryFromFile = 1,     // path, opened when the entry is written and read to its end
    EntryFromReader = 2,   // read(context, ...)
};

struct EntrySource {
    EntrySourceKind kind;
    const uint8_t* bytes;
    const char* path;
    EntryReadFunction read;
    void* context;
};

enum EntryMethod : int32_t {
    EntryFramed = 0,       // one frame per 32768 bytes, compressed or stored, whichever is smaller
    EntryFramedStored = 1, // one stored frame per 32768 bytes
    EntryRaw = 2,          // the file's bytes as they are
};

struct WriterFolder {
    const char* name;      // one path component, ANSI code page bytes, zero-terminated
    int32_t parent;        // index into the description's folders, or NoParent
};

struct WriterFile {
    const char* name;
    int32_t folder;        // index into the description's folders, or NoParent
    uint16_t attributes;   // Windows attribute bits
    int32_t accessTime;    // seconds since 1970 UTC, or TimeAsWrite
    int32_t writeTime;
    int32_t creationTime;  // or TimeAsWrite
    uint64_t fileSize;     // must fit 32 bits
    EntrySource source;
    EntryMethod method;
};

// Reports progress of the entries' data: bytes of file contents taken so far.
typedef void (*WriterProgressFunction)(void* context, uint64_t done, uint64_t total);

struct ArchiveDescription {
    const WriterFolder* folders;
    uint32_t folderCount;
    const WriterFile* files;
    uint32_t fileCount;
    const uint8_t* keyText;        // KeyEncrypted when not null: 1 to KeyTextLimit bytes
    uint32_t keyLength;
    const char* password;          // PasswordProtected when not null: 1 to PasswordInputLimit bytes
    bool createFolders;            // options bit 0 and treeOptions bit 6: make every folder first
    uint32_t codePage;             // of the names (name_code_page.h); 0: single-byte names
    uint32_t nameBlockLimit;       // decoded bytes per name block; 0: NameBlockDefaultLimit
    WriterProgressFunction progress;  // may be null
    void* progressContext;
    uint32_t threads;              // threads that write the entries' frames; 0 or 1: the caller's only
};

// Where the archive goes. Append writes bytes at the end; Patch overwrites
// bytes already written at position (from the first byte of the output).
// Both return 0, or non-zero on failure.
struct ArchiveOutput {
    int32_t (*append)(void* context, const uint8_t* bytes, uint32_t count);
    int32_t (*patch)(void* context, uint64_t position, const uint8_t* bytes, uint32_t count);
    void* context;
    uint64_t written;              // kept by the writer: bytes appended so far
};

// The facts of a written archive, for summaries and tests.
struct ArchiveWriteReport {
    uint32_t archiveOffset;        // the size of the program image
    uint32_t directoryOffset;      // from the ArchiveHeader
    uint64_t totalSize;            // the whole output, trailer included
    uint64_t bytesIn;              // file contents taken
    uint64_t bytesStored;          // entry data written (with their cipher extension)
    uint32_t nameBlockCount;
    int32_t failedFile;            // on WriterSourceFailed/Changed, a bad name or size: the
    int32_t failedFolder;          // file or folder index from the description, else -1
    uint64_t sealSlot;             // where the seal slot starts in the output, or NoSealSlot:
                                   // the program image holds no slot (or several), no seal
    PackageSeal seal;              // what it was filled with
};

// True when name is one path component that the self-extractor accepts and
// Windows can create: not empty, not only dots and blanks, no control byte,
// none of \ / : * ? " < > |, no trailing dot or blank (Windows would drop
// it), and no name that Windows opens as a device (IsDeviceName in
// extractor/archive/device_names.h, the reader's own test). Bytes from 0x80
// on pass as they are: their meaning depends on the code page of the system
// that extracts. A double-byte character of codePage passes whole,
// whatever its second byte, when that byte is one a double-byte code page
// uses (0x40 or more) as the reader demands.
bool IsWritableName(const char* name, uint32_t codePage = 0);

// Writes the archive for description behind the program image to output.
// Returns WriterOk, or the first failure; the description is checked whole
// before anything is written, so only source and output failures leave a
// partial output behind. report may be null.
WriterResult WriteArchive(const ArchiveDescription* description, const uint8_t* programImage,
                          uint32_t programSize, ArchiveOutput* output, ArchiveWriteReport* report);

// The same with the program image taken from the file programPath, copied
// in pieces.
WriterResult WriteArchiveWithProgramFile(const ArchiveDescription* description,
                                         const char* programPath, ArchiveOutput* output,
                                         ArchiveWriteReport* report);

// Convenience outputs. A memory output appends to a vector; a file output
// creates (truncates) the file at path. CloseFileOutput returns 0, or
// non-zero when a write or the close failed; the file is removed unless
// keep is set and nothing failed, so a failed pack leaves no half archive.
void MakeMemoryOutput(std::vector<uint8_t>* bytes, ArchiveOutput* output);
int32_t OpenFileOutput(const char* path, ArchiveOutput* output);
int32_t CloseFileOutput(ArchiveOutput* output, const char* path, bool keep);

// A file output on a stream that the caller opened for reading and writing
// and closes itself; nothing is removed, so the caller decides what becomes
// of the file (the packing tool renames a scratch file into place).
// ReleaseFileOutput flushes and returns 0, or non-zero when a write or the
// flush failed; the stream stays open.
void AttachFileOutput(FILE* file, ArchiveOutput* output);
int32_t ReleaseFileOutput(ArchiveOutput* output);

// Whole archive in memory, for tests: programImage may be null (programSize 0
// then means an archive at offset 0).
WriterResult WriteArchiveToMemory(const ArchiveDescription* description,
                                  const uint8_t* programImage, uint32_t programSize,
                                  std::vector<uint8_t>* archive, ArchiveWriteReport* report);
