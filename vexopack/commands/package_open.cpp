// Opening a package or an update for list, verify, extract and info: the
// archive is found as the self-extractor finds it (extractor/archive), the
// whole file or the ExtractorImage an update carries, and this file
// answers the reader's reads of it (archive_host.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/block_decoder.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/extract_result.h"
#include "vexopack/commands/carrier_layout.h"
#include "vexopack/commands/package_open.h"
#include "vexopack/commands/reader_host.h"
#include "vexopack/commands/result_text.h"
#include "vexopack/commands/open_seal.h"
#include "vexopack/commands/tool_options.h"
#include "vexopack/commands/utf16_text.h"
#include "vexopack/system/file_open.h"
#include "vexopack/system/platform.h"
#include "vexopack/tree/stored_names.h"

namespace {

// The archive as the reader sees it: a window of the open file (the whole
// package, or the ExtractorImage inside an update).
struct OpenArchive {
    FILE* file = nullptr;
    uint64_t base = 0;
    uint64_t size = 0;
    bool carrier = false;
    std::string parameters;  // an update's built-in parameters, as UTF-8
    std::vector<uint8_t> parameterBytes;  // the same as stored: UTF-16LE
    uint64_t fileSize = 0;
    bool namesNeedKey = false;
    uint16_t folderCount = 0;
    uint32_t fileCount = 0;
    uint64_t bytes = 0, storedBytes = 0;
};

OpenArchive Archive;

// A table read without the key is held whole; a 32-bit reader could not
// hold a larger one either.
constexpr uint64_t SealedTableLimit = 0x7FFFFFFF;

// Opens path as a package or an update; "" or an error.
std::string OpenPackage(const std::string& path)
{
    Archive = OpenArchive{};
    errno = 0;
    Archive.file = OpenNamedFile(path.c_str(), "rb");
    if (Archive.file == nullptr) return "cannot open '" + path + "': " + strerror(errno);
    uint64_t size = SizeOfOpenFile(Archive.file);
    Archive.size = size;
    Archive.fileSize = size;
    CarrierPayload image;
    std::string error = FindCarrierImage(Archive.file, size, &image);
    if (!error.empty()) return "'" + path + "': " + error;
    if (image.found) {
        Archive.base = image.offset;
        Archive.size = image.size;
        Archive.carrier = true;
        std::vector<uint8_t> text(image.parameterSize);
        if (SeekFileTo(Archive.file, image.parameterOffset) == 0 &&
            fread(text.data(), 1, text.size(), Archive.file) == text.size())
            Archive.parameters = Utf16ToUtf8(text);
        Archive.parameterBytes = text;
    }
    return "";
}

// Sequential reads of the directory, never into the trailer.
struct TableCursor {
    uint64_t position, limit;
};

bool ReadAt(TableCursor* cursor, uint8_t* buffer, uint32_t count)
{
    if (cursor->position > cursor->limit || cursor->limit - cursor->position < count) return false;
    uint32_t got = 0;
    if (ArchiveReadAt(cursor->position, buffer, count, &got) != Success || got != count) return false;
    cursor->position += count;
    return true;
}

bool Skip(TableCursor* cursor, uint64_t count)
{
    if (cursor->position > cursor->limit || cursor->limit - cursor->position < count) return false;
    cursor->position += count;
    return true;
}

// Frames from the cursor until exactly size bytes are decoded into table.
bool DecodeTable(TableCursor* cursor, std::vector<uint8_t>* table, uint64_t size)
{
    static uint8_t payload[FramePayloadLimit], output[FrameOutputLimit];
    table->clear();
    while (table->size() < size) {
        uint8_t header[FrameHeaderSize];
        if (!ReadAt(cursor, header, FrameHeaderSize)) return false;
        uint16_t frame = ReadFrameHeader(header);
        uint32_t length = FramePayloadLength(frame);
        uint16_t produced = 0;
        if (!ReadAt(cursor, payload, length) ||
            DecodeFrame(payload, output, uint16_t(length), &produced, uint16_t(frame & FrameStoredBit)) != 0 ||
            produced > size - table->size())
            return false;
        table->insert(table->end(), output, output + produced);
    }
    return true;
}

// The name blocks of a key-encrypted archive are passed over by their
// coded sizes (each unit rounded up to whole cipher blocks), the password
// block by its length; the folder and file tables after them are plain.
std::string ReadTablesWithoutKey(uint64_t end)
{
    const ArchiveDirectory& d = LoadedDirectory();
    if (SetUpBlockDecoder() != Success) return ResultText(DecoderSetupFailed);
    TableCursor cursor = {uint64_t(d.archiveOffset) + d.directoryOffset, end - TrailerSize};
    uint8_t field[4];
    bool read = ReadAt(&cursor, field, 2);
    for (uint32_t block = 0, blocks = read ? ReadLe16(field) : 0; read && block < blocks; ++block)
        read = ReadAt(&cursor, field, 4) && Skip(&cursor, RoundUp16(ReadLe16(field + 2)));
    if (read && (d.header[HeaderFlags] & FlagPasswordProtected))
        read = ReadAt(&cursor, field, 2) && Skip(&cursor, ReadLe16(field));
    std::vector<uint8_t> table;
    if (read) read = ReadAt(&cursor, field, 2);
    if (read) Archive.folderCount = ReadLe16(field);
    if (read && Archive.folderCount != 0)
        read = ReadAt(&cursor, field, 2) &&
               DecodeTable(&cursor, &table, uint64_t(Archive.folderCount) * FolderRecordSize);
    if (read) read = ReadAt(&cursor, field, 4);
    if (read) Archive.fileCount = ReadLe32(field);
    uint64_t size = uint64_t(Archive.fileCount) * FileRecordSize;
    if (read) read = ReadAt(&cursor, field, 4) && ReadLe32(field) <= cursor.limit - cursor.position &&
                     size <= SealedTableLimit && size <= uint64_t(ReadLe32(field) / 3) * FrameOutputLimit;
    if (read) read = DecodeTable(&cursor, &table, size);
    if (!read) return ResultText(ArchiveBroken);
    for (uint32_t i = 0; i < Archive.fileCount; ++i) {
        FileRecord f;
        DecodeFileRecord(table.data() + uint64_t(i) * FileRecordSize, &f);
        Archive.bytes += f.fileSize;
        Archive.storedBytes += f.storedSize;
    }
    Archive.namesNeedKey = true;
    return "";
}

// Double-byte code pages whose second bytes include 0x5C, which read in
// 1252 is a backslash: a name of theirs is refused there as a path.
const uint32_t DoubleByteCodePages[] = {932, 936, 949, 950};

// The double-byte code page the directory reads in, or 0: a package
// packed for one reads as broken without --code-page. Only a package
// without key or password is read again, which asks for nothing.
uint32_t CodePageThatReads()
{
    if ((LoadedDirectory().header[HeaderFlags] & (FlagKeyEncrypted | FlagPasswordProtected)) != 0) return 0;
    uint32_t found = 0;
    for (uint32_t codePage : DoubleByteCodePages) {
        FreeDirectory();
        SetNameCodePage(codePage);
        if (ReadDirectory() == Success) found = codePage;
        if (found != 0) break;
    }
    FreeDirectory();
    SetNameCodePage(NoCodePageGiven);
    return found;
}

}  // namespace

void ClosePackage()
{
    FreeDirectory();
    if (Archive.file != nullptr) fclose(Archive.file);
    Archive = OpenArchive{};
}

std::string ReadPackageDirectory(const ToolOptions& options, bool withoutKey, SealHandling seal)
{
    SetReaderSecrets(options.key, options.password, options.command == "extract");
    std::string error = OpenPackage(options.paths[0]);
    if (error.empty()) error = CheckOpenSeal(options.paths[0]);
    if (!error.empty()) return error;
    const std::string& path = options.paths[0];
    std::string sealDiffers = "'" + path + "': " + SealDiffersText;
    if (OpenSeal().verdict == SealDiffers && seal == SealRefused) return sealDiffers;
    // No trailer pointing at an archive header: a program, a text, anything
    // (or a sealed package whose trailer was damaged).
    uint64_t end = 0;
    int32_t result = LocateArchive(&end);
    if (result == ArchiveBroken && OpenSeal().verdict == SealDiffers) return sealDiffers;
    if (result == ArchiveBroken)
        return "'" + path + "': " + (Archive.carrier ? "an update, but what it carries is not a package"
                                                     : "not a package or an update");
    if (result == Success && withoutKey && IsKeyEncrypted() && options.key.kind == SecretNone) {
        error = ReadTablesWithoutKey(end);
        return error.empty() ? "" : "'" + path + "': " + error;
    }
    if (result == Success) result = ReadDirectory();
    if (result == Success) return ConvertLoadedNames(path);
    if (OpenSeal().verdict == SealDiffers) return sealDiffers;
    if (!ReaderSecretError().empty()) return ReaderSecretError();
    if (result == ArchiveBroken && options.codePage == NoCodePageGiven) {
        uint32_t codePage = CodePageThatReads();
        if (codePage != 0)
            return "'" + path + "': " + ResultText(result) + " when its names are read in code page " +
                   std::to_string(ReadingNameCodePage()) + " (the default), but they read in code page " +
                   std::to_string(codePage) + ": give --code-page " + std::to_string(codePage) +
                   ", the code page of the machines it was packed for";
    }
    return "'" + path + "': " + ResultText(result);
}

bool ReadPackageOrReport(const ToolOptions& options, SealHandling seal)
{
    std::string error = ReadPackageDirectory(options, seal);
    if (error.empty()) return true;
    ToolError(error);
    ClosePackage();
    return false;
}

bool IsPackageFile(const std::string& path)
{
    Archive = OpenArchive{};
    Archive.file = OpenNamedFile(path.c_str(), "rb");
    if (Archive.file == nullptr) return false;
    Archive.size = SizeOfOpenFile(Archive.file);
    uint64_t end = 0;
    bool found = LocateArchive(&end) == Success;
    ClosePackage();
    return found;
}

void GetPackageFacts(PackageFacts* facts)
{
    facts->carrier = Archive.carrier;
    facts->fileSize = Archive.fileSize;
    facts->imageOffset = Archive.base;
    facts->imageSize = Archive.size;
    facts->archiveOffset = Archive.base + LoadedDirectory().archiveOffset;
    facts->parameters = Archive.parameters;
    facts->parameterBytes = Archive.parameterBytes;
    facts->namesNeedKey = Archive.namesNeedKey;
    facts->folderCount = Archive.namesNeedKey ? Archive.folderCount : LoadedDirectory().folderCount;
    facts->fileCount = Archive.namesNeedKey ? Archive.fileCount : LoadedDirectory().fileCount;
    facts->bytes = Archive.bytes;
    facts->storedBytes = Archive.storedBytes;
    for (uint32_t i = 0; !Archive.namesNeedKey && i < LoadedDirectory().fileCount; ++i) {
        FileRecord f;
        GetFileRecord(i, &f);
        facts->bytes += f.fileSize;
        facts->storedBytes += f.storedSize;
    }
}

// ---- The reader's reads of the archive ------------------------------------

int32_t ArchiveFileSize(uint64_t* size)
{
    *size = Archive.size;
    return Success;
}

int32_t ArchiveReadAt(uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    *got = 0;
    if (position >= Archive.size) return Success;
    uint64_t left = Archive.size - position;
    uint32_t want = left < count ? uint32_t(left) : count;
    // Entries are decoded on several threads: a read neither uses nor moves
    // the file's position.
    return ReadFileAt(Archive.file, Archive.base + position, buffer, want, got) ? Success : SystemError;
}
