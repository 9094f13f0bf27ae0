// see directory_reader.h
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/block_decoder.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "extractor/archive/name_check.h"
#include "extractor/archive/signature_table.h"

#include <cstdlib>
#include <cstring>

// The loaded directory. Only the reader writes its tables: it keeps
// writable pointers to what it allocates while it fills them, and frees
// them through Loaded's.
static ArchiveDirectory Loaded;
// What the heap sort orders: a range of archive bytes (start << 32 | end,
// entry NoEntry) or an entry for the same-name check (CheckSameNames).
struct SortKey {
    uint64_t key;
    uint32_t entry;
};
constexpr uint32_t NoEntry = 0xFFFFFFFF;
// The entries with archive bytes, sorted: the reader's own
static SortKey* DataRanges;

const ArchiveDirectory& LoadedDirectory()
{
    return Loaded;
}

// An encrypted name block is read as one unit of RoundUp16(codedSize) bytes,
// and codedSize is 16-bit.
constexpr uint32_t NameUnitLimit = 65536;
constexpr uint32_t FolderIdCount = 65536;
// A table larger than this cannot be held by a 32-bit program.
constexpr uint64_t TableSizeLimit = 0x7FFFFFFF;
// The password frame decodes to at most one frame's output; one more byte
// ends it when the archive left out the terminator.
constexpr uint32_t PasswordBufferSize = FrameOutputLimit + 1;

static uint8_t FrameOutput[FrameOutputLimit];
static uint8_t FramePayload[FramePayloadLimit];
static uint8_t NameUnitCipher[NameUnitLimit];
static uint8_t NameUnitPlain[NameUnitLimit];
static char StoredPassword[PasswordBufferSize];
static char PasswordInput[PasswordInputLimit + 1];

// Sequential reading of the directory, never past the trailer.
struct DirectoryCursor {
    uint64_t position;
    uint64_t limit;
};

static int32_t ReadExactAt(uint64_t position, uint64_t limit, uint8_t* buffer, uint32_t count)
{
    if (position > limit || limit - position < count) return ArchiveBroken;
    uint32_t got = 0;
    int32_t result = ArchiveReadAt(position, buffer, count, &got);
    if (result != Success) return result;
    return got == count ? Success : ArchiveBroken;
}

static int32_t ReadExact(DirectoryCursor* cursor, uint8_t* buffer, uint32_t count)
{
    int32_t result = ReadExactAt(cursor->position, cursor->limit, buffer, count);
    if (result == Success) cursor->position += count;
    return result;
}

static int32_t Read16(DirectoryCursor* cursor, uint16_t* value)
{
    uint8_t bytes[2];
    int32_t result = ReadExact(cursor, bytes, 2);
    if (result == Success) *value = ReadLe16(bytes);
    return result;
}

static int32_t Read32(DirectoryCursor* cursor, uint32_t* value)
{
    uint8_t bytes[4];
    int32_t result = ReadExact(cursor, bytes, 4);
    if (result == Success) *value = ReadLe32(bytes);
    return result;
}

// Where the frames of one table or block come from: the file, or a
// decrypted unit in memory.
struct FrameSource {
    DirectoryCursor* file;      // null for memory
    const uint8_t* memory;
    uint32_t memoryLength;
    uint32_t memoryPosition;
};

// Takes the next frame: its header and a pointer to its payload. consumed
// grows by the frame's size; when codedLimit is not 0 the frame must end
// within it.
static int32_t TakeFrame(FrameSource* source, uint16_t* header, const uint8_t** payload,
                         uint64_t* consumed, uint64_t codedLimit)
{
    uint8_t headerBytes[FrameHeaderSize];
    if (source->file) {
        int32_t result = ReadExact(source->file, headerBytes, FrameHeaderSize);
        if (result != Success) return result;
    } else {
        if (source->memoryLength - source->memoryPosition < FrameHeaderSize) return ArchiveBroken;
        memcpy(headerBytes, source->memory + source->memoryPosition, FrameHeaderSize);
        source->memoryPosition += FrameHeaderSize;
    }
    *header = ReadFrameHeader(headerBytes);
    uint32_t length = FramePayloadLength(*header);
    *consumed += FrameHeaderSize + length;
    if (codedLimit != 0 && *consumed > codedLimit) return ArchiveBroken;
    if (source->file) {
        int32_t result = ReadExact(source->file, FramePayload, length);
        if (result != Success) return result;
        *payload = FramePayload;
    } else {
        if (source->memoryLength - source->memoryPosition < length) return ArchiveBroken;
        *payload = source->memory + source->memoryPosition;
        source->memoryPosition += length;
    }
    return Success;
}

// Decodes frames into destination until exactly size bytes are there. With
// a codedSize (not 0), the frames must also take exactly codedSize bytes.
static int32_t DecodeFrames(FrameSource* source, uint8_t* destination, uint64_t size,
                            uint64_t codedSize)
{
    uint64_t decoded = 0, consumed = 0;
    for (;;) {
        bool more = codedSize != 0 ? consumed < codedSize : decoded < size;
        if (!more) break;
        uint16_t header = 0;
        const uint8_t* payload = nullptr;
        int32_t result = TakeFrame(source, &header, &payload, &consumed, codedSize);
        if (result != Success) return result;
        uint16_t produced = 0;
        if (DecodeFrame(payload, FrameOutput, uint16_t(FramePayloadLength(header)), &produced,
                        uint16_t(header & FrameStoredBit)) != 0)
            return ArchiveBroken;
        if (produced > size - decoded) return ArchiveBroken;
        memcpy(destination + decoded, FrameOutput, produced);
        decoded += produced;
    }
    return decoded == size ? Success : ArchiveBroken;
}

static int32_t ReadNameBlocks(DirectoryCursor* cursor)
{
    ArchiveDirectory& d = Loaded;
    uint16_t count = 0;
    int32_t result = Read16(cursor, &count);
    if (result != Success) return result;
    if (count == 0) return Success;
    uint8_t** blocks = static_cast<uint8_t**>(calloc(count, sizeof(uint8_t*)));
    uint16_t* sizes = static_cast<uint16_t*>(calloc(count, sizeof(uint16_t)));
    d.nameBlocks = blocks;
    d.nameBlockSizes = sizes;
    if (!blocks || !sizes) return SystemError;
    d.nameBlockCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t decodedSize = 0, codedSize = 0;
        result = Read16(cursor, &decodedSize);
        if (result == Success) result = Read16(cursor, &codedSize);
        if (result != Success) return result;
        // One byte more than asked, so that even a zero-sized block is a real allocation.
        blocks[i] = static_cast<uint8_t*>(calloc(uint32_t(decodedSize) + 1, 1));
        if (!blocks[i]) return SystemError;
        sizes[i] = decodedSize;
        FrameSource source = {cursor, nullptr, 0, 0};
        if (IsKeyEncrypted()) {
            uint32_t unit = RoundUp16(codedSize);
            result = ReadExact(cursor, NameUnitCipher, unit);
            if (result != Success) return result;
            uint32_t produced = 0;
            RestartDataChain();
            DecryptBlocks(NameUnitCipher, NameUnitPlain, unit, &produced);
            if (produced != unit) return ArchiveBroken;
            // Frames end within codedSize; the extension bytes are never looked at.
            source = {nullptr, NameUnitPlain, codedSize, 0};
        }
        result = DecodeFrames(&source, blocks[i], decodedSize, 0);
        if (result != Success) return result;
    }
    return Success;
}

static int32_t ReadPassword(DirectoryCursor* cursor)
{
    uint16_t length = 0;
    int32_t result = Read16(cursor, &length);
    if (result != Success) return result;
    if (length < FrameHeaderSize + 1) return ArchiveBroken;
    uint8_t headerBytes[FrameHeaderSize];
    result = ReadExact(cursor, headerBytes, FrameHeaderSize);
    if (result != Success) return result;
    uint16_t header = ReadFrameHeader(headerBytes);
    uint32_t payloadLength = FramePayloadLength(header);
    uint32_t blockRest = uint32_t(length) - FrameHeaderSize;
    if (payloadLength > blockRest) return ArchiveBroken;
    result = ReadExact(cursor, FramePayload, blockRest);
    if (result != Success) return result;
    uint16_t produced = 0;
    memset(StoredPassword, 0, sizeof StoredPassword);
    // A password frame the decoder rejects is reported as a system error,
    // as the archive format's readers always have.
    if (DecodeFrame(FramePayload, reinterpret_cast<uint8_t*>(StoredPassword),
                    uint16_t(payloadLength), &produced, uint16_t(header & FrameStoredBit)) != 0)
        return SystemError;
    // Compared only within its decoded bytes: the zero after them ends it
    // when the archive's own terminator is missing.
    StoredPassword[produced] = 0;
    memset(PasswordInput, 0, sizeof PasswordInput);
    result = AskPassword(StoredPassword, PasswordInput);
    memset(PasswordInput, 0, sizeof PasswordInput);
    memset(StoredPassword, 0, sizeof StoredPassword);
    return result;
}

static int32_t ReadFolderTable(DirectoryCursor* cursor)
{
    ArchiveDirectory& d = Loaded;
    uint16_t count = 0;
    int32_t result = Read16(cursor, &count);
    if (result != Success) return result;
    if (count == 0) return Success;
    uint16_t codedSize = 0;  // not needed: the frames stop at the table's size
    result = Read16(cursor, &codedSize);
    if (result != Success) return result;
    uint8_t* table = static_cast<uint8_t*>(calloc(count, FolderRecordSize));
    d.folderTable = table;
    if (!table) return SystemError;
    d.folderCount = count;
    FrameSource source = {cursor, nullptr, 0, 0};
    return DecodeFrames(&source, table, uint64_t(count) * FolderRecordSize, 0);
}

static int32_t ReadFileTable(DirectoryCursor* cursor)
{
    ArchiveDirectory& d = Loaded;
    uint32_t count = 0, codedSize = 0;
    int32_t result = Read32(cursor, &count);
    if (result != Success) return result;
    result = Read32(cursor, &codedSize);
    if (result != Success) return result;
    uint64_t size = uint64_t(count) * FileRecordSize;
    // The frames must fit before the trailer, and even the smallest frame
    // (3 bytes) decodes to no more than FrameOutputLimit bytes.
    if (codedSize > cursor->limit - cursor->position) return ArchiveBroken;
    if (size > TableSizeLimit || size > uint64_t(codedSize / 3) * FrameOutputLimit)
        return ArchiveBroken;
    uint8_t* table = static_cast<uint8_t*>(calloc(size_t(size) + 1, 1));
    d.fileTable = table;
    // 16 bytes per entry for the overlap check, two fifths of its record.
    DataRanges = static_cast<SortKey*>(calloc(size_t(count) + 1, sizeof(SortKey)));
    if (!table || !DataRanges) return SystemError;
    d.fileCount = count;
    if (count == 0) return codedSize == 0 ? Success : ArchiveBroken;
    FrameSource source = {cursor, nullptr, 0, 0};
    return DecodeFrames(&source, table, size, codedSize);
}

// The length of a checked name, or PathTooLong when nameRef points at no
// safe, terminated name.
static uint32_t CheckedNameLength(uint32_t nameRef)
{
    const ArchiveDirectory& d = Loaded;
    uint32_t block = NameRefBlock(nameRef), offset = NameRefOffset(nameRef);
    if (block >= d.nameBlockCount) return PathTooLong;
    uint32_t size = d.nameBlockSizes[block];
    if (offset >= size) return PathTooLong;
    const uint8_t* start = d.nameBlocks[block] + offset;
    const void* end = memchr(start, 0, size - offset);
    if (!end) return PathTooLong;
    uint32_t length = uint32_t(static_cast<const uint8_t*>(end) - start);
    if (!IsSafeEntryName(reinterpret_cast<const char*>(start), length)) return PathTooLong;
    return length;
}

// The folder table must be one tree in first-child / next-sibling form
// hanging from record 0: every link in range, every record reached exactly
// once. Walked with an explicit stack, so nothing depends on its depth.
static int32_t CheckFolderTree()
{
    ArchiveDirectory& d = Loaded;
    uint32_t count = d.folderCount;
    uint16_t* indexById = static_cast<uint16_t*>(calloc(FolderIdCount, sizeof(uint16_t)));
    d.folderIndexById = indexById;
    if (!indexById) return SystemError;
    if (count == 0) return Success;
    uint16_t* parentOf = static_cast<uint16_t*>(calloc(count, sizeof(uint16_t)));
    uint32_t* pathLengths = static_cast<uint32_t*>(calloc(count, sizeof(uint32_t)));
    uint16_t* order = static_cast<uint16_t*>(calloc(count, sizeof(uint16_t)));
    d.folderParents = parentOf;
    d.folderPathLengths = pathLengths;
    d.folderOrder = order;
    uint16_t* stack = static_cast<uint16_t*>(calloc(count, sizeof(uint16_t)));
    uint8_t* reached = static_cast<uint8_t*>(calloc(count, 1));
    int32_t result = Success;
    uint32_t depth = 0, visited = 0;
    if (!parentOf || !pathLengths || !order || !stack || !reached) {
        result = SystemError;
        goto cleanup;
    }
    for (uint32_t i = 0; i < count; ++i) {
        FolderRecord folder;
        GetFolderRecord(uint16_t(i), &folder);
        if (folder.folderId == 0 || d.folderIndexById[folder.folderId] != 0 ||
            folder.nextSibling >= count || folder.firstChild >= count) {
            result = ArchiveBroken;
            goto cleanup;
        }
        indexById[folder.folderId] = uint16_t(i + 1);
    }
    parentOf[0] = NoFolder;
    reached[0] = 1;
    stack[depth++] = 0;
    while (depth > 0) {
        uint16_t index = stack[--depth];
        order[visited++] = index;
        FolderRecord folder;
        GetFolderRecord(index, &folder);
        uint32_t nameLength = CheckedNameLength(folder.nameRef);
        if (nameLength == PathTooLong) {
            result = ArchiveBroken;
            goto cleanup;
        }
        uint16_t parent = d.folderParents[index];
        uint64_t pathLength = (parent == NoFolder ? 0 : d.folderPathLengths[parent]) + uint64_t(nameLength) + 1;
        pathLengths[index] = pathLength >= PathTooLong ? PathTooLong : uint32_t(pathLength);
        // The sibling goes below the child, so that a folder's subtree comes before its siblings.
        uint16_t links[2] = {folder.nextSibling, folder.firstChild};
        uint16_t parents[2] = {parent, index};
        for (int k = 0; k < 2; ++k) {
            uint16_t next = links[k];
            if (next == 0) continue;
            if (reached[next]) {
                result = ArchiveBroken;
                goto cleanup;
            }
            reached[next] = 1;
            parentOf[next] = parents[k];
            stack[depth++] = next;
        }
    }
    if (visited != count) result = ArchiveBroken;
cleanup:
    free(stack);
    free(reached);
    return result;
}

static uint16_t FoldedFirst[FoldedNameLimit], FoldedSecond[FoldedNameLimit];

// The name of an entry of the same-name check: the folders first, then the files.
static const char* EntryName(uint32_t entry, uint32_t* length)
{
    const ArchiveDirectory& d = Loaded;
    uint32_t nameRef = 0;
    if (entry < d.folderCount) {
        FolderRecord folder;
        GetFolderRecord(uint16_t(entry), &folder);
        nameRef = folder.nameRef;
    } else {
        FileRecord file;
        GetFileRecord(entry - d.folderCount, &file);
        nameRef = file.nameRef;
    }
    const char* name = ResolveName(nameRef);
    *length = uint32_t(strlen(name));
    return name;
}

// Orders by key; entries of equal keys by their folded names themselves,
// so that names of one folded form sort next to each other even where the
// digests of different names agree.
static int CompareKeys(const SortKey& a, const SortKey& b)
{
    if (a.key != b.key) return a.key < b.key ? -1 : 1;
    if (a.entry == NoEntry) return 0;
    uint32_t length = 0;
    const char* name = EntryName(a.entry, &length);
    uint32_t first = FoldEntryName(name, length, FoldedFirst);
    name = EntryName(b.entry, &length);
    uint32_t second = FoldEntryName(name, length, FoldedSecond);
    if (first != second) return first < second ? -1 : 1;
    for (uint32_t i = 0; i < first; ++i)
        if (FoldedFirst[i] != FoldedSecond[i]) return FoldedFirst[i] < FoldedSecond[i] ? -1 : 1;
    return 0;
}

// Moves keys[at] down the max-heap of count keys until its children are
// no larger.
static void SiftDown(SortKey* keys, uint32_t at, uint32_t count)
{
    SortKey value = keys[at];
    for (;;) {
        uint64_t child = uint64_t(at) * 2 + 1;
        if (child >= count) break;
        if (child + 1 < count && CompareKeys(keys[child + 1], keys[child]) > 0) ++child;
        if (CompareKeys(keys[child], value) <= 0) break;
        keys[at] = keys[child];
        at = uint32_t(child);
    }
    keys[at] = value;
}

// Heap sort: n log n steps whatever order the archive chose, no recursion
// and no memory of its own.
static void SortKeys(SortKey* keys, uint32_t count)
{
    for (uint32_t i = count / 2; i > 0; --i) SiftDown(keys, i - 1, count);
    for (uint32_t end = count; end > 1; --end) {
        SortKey largest = keys[0];
        keys[0] = keys[end - 1];
        keys[end - 1] = largest;
        SiftDown(keys, 0, end - 1);
    }
}

static int32_t CheckFiles()
{
    const ArchiveDirectory& d = Loaded;
    uint32_t ranges = 0;
    for (uint32_t i = 0; i < d.fileCount; ++i) {
        FileRecord file;
        GetFileRecord(i, &file);
        if (CheckedNameLength(file.nameRef) == PathTooLong) return ArchiveBroken;
        if (file.folderId != 0 && FindFolderIndex(file.folderId) == NoFolder) return ArchiveBroken;
        uint64_t bytes = EntryArchiveBytes(file);
        if (bytes == 0) continue;
        if (file.dataOffset < d.dataStart || uint64_t(file.dataOffset) + bytes > d.directoryOffset)
            return ArchiveBroken;
        // Both ends lie at or below directoryOffset, a 32-bit value.
        DataRanges[ranges++] = {uint64_t(file.dataOffset) << 32 | (file.dataOffset + bytes), NoEntry};
    }
    // Sorted by start, two ranges share bytes exactly when some range
    // starts before the end of the one sorted before it.
    SortKeys(DataRanges, ranges);
    for (uint32_t i = 1; i < ranges; ++i)
        if ((DataRanges[i].key >> 32) < (DataRanges[i - 1].key & 0xFFFFFFFF)) return ArchiveBroken;
    return Success;
}

// Two entries of one folder that Windows takes for one name: the same name,
// or names that differ only in letter case (FoldEntryName). Each entry's
// key is its folder (record index + 1, 0 for the root) above a digest of
// its folded name; sorted with the range check's heap sort, so that the
// cost stays n log n whatever names the archive holds.
static int32_t CheckSameNames()
{
    const ArchiveDirectory& d = Loaded;
    uint64_t count = uint64_t(d.folderCount) + d.fileCount;
    if (count < 2) return Success;
    SortKey* keys = static_cast<SortKey*>(calloc(size_t(count), sizeof(SortKey)));
    if (!keys) return SystemError;
    for (uint32_t entry = 0; entry < count; ++entry) {
        uint16_t parent = NoFolder;
        if (entry < d.folderCount) {
            parent = d.folderParents[entry];
        } else {
            FileRecord file;
            GetFileRecord(entry - d.folderCount, &file);
            parent = FindFolderIndex(file.folderId);
        }
        uint32_t length = 0;
        const char* name = EntryName(entry, &length);
        uint32_t units = FoldEntryName(name, length, FoldedFirst);
        uint32_t digest = 2166136261u;  // FNV-1a over the folded units
        for (uint32_t i = 0; i < units; ++i) digest = (digest ^ FoldedFirst[i]) * 16777619u;
        uint32_t folder = parent == NoFolder ? 0 : uint32_t(parent) + 1;
        keys[entry] = {uint64_t(folder) << 32 | digest, entry};
    }
    SortKeys(keys, uint32_t(count));
    int32_t result = Success;
    for (uint32_t i = 1; i < count && result == Success; ++i)
        if (CompareKeys(keys[i - 1], keys[i]) == 0) result = ArchiveBroken;
    free(keys);
    return result;
}

// Whether the trailer that ends at end points at an ArchiveHeader (read
// into d.header) whose directory lies before that trailer.
static int32_t ReadHeaderBefore(uint64_t end, bool* found)
{
    ArchiveDirectory& d = Loaded;
    *found = false;
    if (end < TrailerSize) return Success;
    uint8_t trailer[TrailerSize];
    int32_t result = ReadExactAt(end - TrailerSize, end, trailer, TrailerSize);
    if (result != Success) return result == ArchiveBroken ? Success : result;
    d.archiveOffset = ReadLe32(trailer);
    result = ReadExactAt(d.archiveOffset, end - TrailerSize, d.header, HeaderSize);
    if (result != Success) return result == ArchiveBroken ? Success : result;
    if (d.header[HeaderSignature] != SignatureFirst || d.header[HeaderSignature + 1] != SignatureSecond)
        return Success;
    if ((d.header[HeaderFlags] & FlagVersionMask) != FlagVersion) return Success;
    d.dataStart = HeaderSize + (IsKeyEncrypted() ? KeyCheckBlockSize : 0);
    d.directoryOffset = ReadLe32(d.header + HeaderDirectoryOffset);
    *found = d.directoryOffset >= d.dataStart &&
             uint64_t(d.archiveOffset) + d.directoryOffset <= end - TrailerSize;
    return Success;
}

// The archive's end: the file's end, or for a signed file the unsigned
// length, one of the positions up to SignaturePaddingLimit below the
// certificate table, with only zero bytes between it and the table. Of
// those, the one whose trailer points at an ArchiveHeader is taken, the
// longest first; skipping zero bytes would not do, as the trailer's own
// value usually ends in zero bytes.
static int32_t FindArchiveEnd(uint64_t* end)
{
    ArchiveDirectory& d = Loaded;
    uint64_t table = d.fileLength;
    int32_t result = FindSignatureTable(d.fileLength, &table);
    if (result != Success) return result;
    uint8_t padding[SignaturePaddingLimit];
    uint32_t below = table < SignaturePaddingLimit ? uint32_t(table) : SignaturePaddingLimit;
    if (table != d.fileLength) {
        result = ReadExactAt(table - below, table, padding, below);
        if (result != Success) return result;
    }
    for (uint32_t pad = 0; pad <= below; ++pad) {
        if (pad > 0 && padding[below - pad] != 0) break;
        bool found = false;
        result = ReadHeaderBefore(table - pad, &found);
        if (result != Success) return result;
        if (found) {
            *end = table - pad;
            return Success;
        }
        if (table == d.fileLength) break;
    }
    return ArchiveBroken;
}

int32_t LocateArchive(uint64_t* end)
{
    ArchiveDirectory& d = Loaded;
    FreeDirectory();
    int32_t result = ArchiveFileSize(&d.fileLength);
    if (result != Success) return result;
    return FindArchiveEnd(end);
}

int32_t ReadDirectory()
{
    ArchiveDirectory& d = Loaded;
    uint64_t end = 0;
    int32_t result = LocateArchive(&end);
    if (result != Success) return result;
    uint64_t trailerPosition = end - TrailerSize;

    result = SetUpBlockDecoder();
    if (result != Success) return result;
    // A call into entry_reader.cpp, which reads this module's tables: the
    // two call each other. Tolvex.exe has no initialised data, so its
    // decoder is set up at run time, and every reader of entries (the
    // program, the tool's list, tests, fuzzers, benchmarks) reads the
    // directory first. Set up anywhere else, it would be a check in each of
    // the inline DecodeEntry, PrefetchEntry and ReadAhead, bytes in
    // Tolvex.exe, or a call in every one of those readers.
    SetUpProcessDecoder();

    uint64_t archive = d.archiveOffset;
    if (IsKeyEncrypted()) {
        result = ReadExactAt(archive + HeaderSize, trailerPosition, d.keyCheckBlock, KeyCheckBlockSize);
        if (result != Success) return result;
        result = AskKey(d.keyCheckBlock);
        if (result != Success) return result;
    }

    DirectoryCursor cursor = {archive + d.directoryOffset, trailerPosition};
    result = ReadNameBlocks(&cursor);
    if (result == Success && IsPasswordProtected()) result = ReadPassword(&cursor);
    if (result == Success) result = ReadFolderTable(&cursor);
    if (result == Success) result = ReadFileTable(&cursor);
    if (result == Success) result = CheckFolderTree();
    if (result == Success) result = CheckFiles();
    if (result == Success) result = CheckSameNames();
    return result;
}

void FreeDirectory()
{
    // The reader allocated every table; the view's const ends here.
    ArchiveDirectory& d = Loaded;
    uint8_t** blocks = const_cast<uint8_t**>(d.nameBlocks);
    if (blocks) {
        for (uint32_t i = 0; i < d.nameBlockCount; ++i) free(blocks[i]);
    }
    free(blocks);
    free(const_cast<uint16_t*>(d.nameBlockSizes));
    free(const_cast<uint8_t*>(d.folderTable));
    free(const_cast<uint16_t*>(d.folderParents));
    free(const_cast<uint32_t*>(d.folderPathLengths));
    free(const_cast<uint16_t*>(d.folderOrder));
    free(const_cast<uint16_t*>(d.folderIndexById));
    free(const_cast<uint8_t*>(d.fileTable));
    free(DataRanges);
    DataRanges = nullptr;
    memset(&Loaded, 0, sizeof Loaded);
}

bool WantsFolderTree()
{
    const ArchiveDirectory& d = Loaded;
    return (d.header[HeaderOptions] & OptionsCreateFolders) != 0 &&
           (d.header[HeaderTreeOptions] & TreeOptionsCreateFolders) != 0 && d.folderCount != 0;
}

void DecodeFileRecord(const uint8_t* p, FileRecord* r)
{
    r->attributes = ReadLe16(p + FileAttributes);
    r->folderId = ReadLe16(p + FileFolderId);
    r->accessTime = int32_t(ReadLe32(p + FileAccessTime));
    r->writeTime = int32_t(ReadLe32(p + FileWriteTime));
    r->creationTime = int32_t(ReadLe32(p + FileCreationTime));
    r->fileSize = ReadLe32(p + FileSize);
    r->storedSize = ReadLe32(p + FileStoredSize);
    r->dataOffset = ReadLe32(p + FileDataOffset);
    r->nameRef = ReadLe32(p + FileNameRef);
    r->method = ReadLe32(p + FileMethod);
}

void DecodeFolderRecord(const uint8_t* p, FolderRecord* r)
{
    r->folderId = ReadLe16(p + FolderId);
    r->nameRef = ReadLe32(p + FolderNameRef);
    r->nextSibling = ReadLe16(p + FolderNextSibling);
    r->firstChild = ReadLe16(p + FolderFirstChild);
}

void GetFileRecord(uint32_t index, FileRecord* record)
{
    DecodeFileRecord(Loaded.fileTable + uint64_t(index) * FileRecordSize, record);
}

void GetFolderRecord(uint16_t index, FolderRecord* record)
{
    DecodeFolderRecord(Loaded.folderTable + uint32_t(index) * FolderRecordSize, record);
}

const char* ResolveName(uint32_t nameRef)
{
    return reinterpret_cast<const char*>(Loaded.nameBlocks[NameRefBlock(nameRef)] +
                                         NameRefOffset(nameRef));
}

uint16_t FindFolderIndex(uint16_t folderId)
{
    const ArchiveDirectory& d = Loaded;
    if (folderId == 0 || !d.folderIndexById || d.folderIndexById[folderId] == 0) return NoFolder;
    return uint16_t(d.folderIndexById[folderId] - 1);
}

uint32_t WriteFolderPath(uint16_t index, char separator, char* destination, uint32_t room)
{
    const ArchiveDirectory& d = Loaded;
    uint32_t length = d.folderPathLengths[index];
    if (length == PathTooLong || length >= room) return PathTooLong;
    destination[length] = 0;
    uint32_t end = length;
    // From the folder up to the root, each name in front of the previous one.
    for (uint16_t i = index; i != NoFolder; i = d.folderParents[i]) {
        FolderRecord folder;
        GetFolderRecord(i, &folder);
        const char* name = ResolveName(folder.nameRef);
        uint32_t nameLength = uint32_t(strlen(name));
        destination[--end] = separator;
        end -= nameLength;
        memcpy(destination + end, name, nameLength);
    }
    return length;
}

uint64_t EntryArchiveBytes(const FileRecord& file)
{
    if (file.storedSize == 0) return 0;
    uint64_t bytes = IsFramed(file) ? file.storedSize : file.fileSize;
    if (IsKeyEncrypted()) bytes = (bytes + 15) & ~uint64_t(15);
    return bytes;
}

uint32_t LongestEntryPath()
{
    const ArchiveDirectory& d = Loaded;
    uint64_t longest = 0;
    for (uint32_t i = 0; i < d.folderCount; ++i)
        if (d.folderPathLengths[i] > longest) longest = d.folderPathLengths[i];
    for (uint32_t i = 0; i < d.fileCount; ++i) {
        FileRecord file;
        GetFileRecord(i, &file);
        uint16_t folder = FindFolderIndex(file.folderId);
        uint64_t length = strlen(ResolveName(file.nameRef));
        if (folder != NoFolder) length += d.folderPathLengths[folder];
        if (length > longest) longest = length;
    }
    return longest >= PathTooLong ? PathTooLong : uint32_t(longest);
}
