// See archive_writer.h.
#include "vexopack/writer/archive_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/archive_format.h"
#include "extractor/archive/block_decoder.h"
#include "extractor/archive/case_forms.h"
#include "extractor/archive/crc32_digest.h"
#include "extractor/archive/device_names.h"
#include "vexopack/system/file_open.h"
#include "vexopack/system/name_code_page.h"
#include "vexopack/writer/archive_encryptor.h"
#include "vexopack/writer/archive_seal.h"
#include "vexopack/writer/frame_pool.h"
#include "vexopack/writer/frame_writer.h"

namespace {

constexpr uint32_t UnitBufferSize = 65536;  // a multiple of the cipher block
constexpr uint32_t CopyBufferSize = 65536;
constexpr uint32_t NoIndex = 0xFFFFFFFF;
// As the reader's name check: no double-byte code page has a second byte
// below it, so such a pair is no character.
constexpr uint8_t LowestTrailByte = 0x40;

struct WriterState {
    const ArchiveDescription* description;
    ArchiveOutput* output;
    ArchiveWriteReport* report;
    bool encrypted;
    EncryptionKey key;
    uint32_t archiveOffset;
    uint32_t nameBlockLimit;

    // Folders in record order (depth first) and back.
    std::vector<uint32_t> recordOfFolder;   // description index -> record index
    std::vector<uint32_t> folderOfRecord;   // record index -> description index
    std::vector<uint32_t> folderNameRefs;   // by record index
    std::vector<uint32_t> fileNameRefs;     // by description index
    std::vector<std::string> nameBlocks;    // decoded bytes of each block
    std::vector<FileRecord> files;
    std::vector<FolderRecord> folders;
    std::string namesPart, passwordPart, folderPart;  // the directory up to the file table
    uint64_t totalIn;
    ArchiveSealer sealer;
};

uint8_t frameBuffer[FrameSizeLimit];
uint8_t unitBuffer[UnitBufferSize];
uint8_t copyBuffer[CopyBufferSize];

void PutLe16(std::string* out, uint32_t value)
{
    out->push_back(char(value & 0xFF));
    out->push_back(char(value >> 8 & 0xFF));
}

void PutLe32(std::string* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out->push_back(char(value >> (8 * i) & 0xFF));
}

void SetLe16(uint8_t* p, uint32_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

void SetLe32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}

char UpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// ---- Output -------------------------------------------------------------

WriterResult Append(WriterState* s, const uint8_t* bytes, uint32_t count)
{
    if (count == 0) return WriterOk;
    if (s->output->written + count > ArchivePositionLimit) return WriterTooLarge;
    if (s->output->append(s->output->context, bytes, count) != 0) return WriterOutputFailed;
    s->output->written += count;
    if (s->sealer.digesting) s->sealer.bodyCrc = Crc32Update(s->sealer.bodyCrc, bytes, count);
    return WriterOk;
}

// One unit of entry or name-block data: passed on as it is, or gathered
// into whole cipher blocks and encrypted, the last one extended with zeros.
struct UnitWriter {
    WriterState* state;
    EncryptionChain chain;
    uint32_t fill;
    uint64_t written;  // bytes that reached the output
};

void StartUnit(WriterState* s, UnitWriter* unit)
{
    unit->state = s;
    unit->fill = 0;
    unit->written = 0;
    if (s->encrypted) StartEncryptionUnit(&unit->chain);
}

WriterResult FlushUnit(UnitWriter* unit)
{
    WriterState* s = unit->state;
    if (s->encrypted)
        EncryptBlocks(&s->key, &unit->chain, unitBuffer, unitBuffer, unit->fill);
    WriterResult result = Append(s, unitBuffer, unit->fill);
    unit->written += unit->fill;
    unit->fill = 0;
    return result;
}

WriterResult PutUnit(UnitWriter* unit, const uint8_t* bytes, uint32_t count)
{
    while (count > 0) {
        uint32_t take = UnitBufferSize - unit->fill;
        if (take > count) take = count;
        memcpy(unitBuffer + unit->fill, bytes, take);
        unit->fill += take;
        bytes += take;
        count -= take;
        if (unit->fill == UnitBufferSize) {
            WriterResult result = FlushUnit(unit);
            if (result != WriterOk) return result;
        }
    }
    return WriterOk;
}

// Zero extension bytes never complete a frame: a zero header announces
// 32768 payload bytes, more than 15 bytes can hold.
WriterResult FinishUnit(UnitWriter* unit)
{
    if (unit->state->encrypted) {
        uint32_t padded = RoundUp16(unit->fill);
        memset(unitBuffer + unit->fill, 0, padded - unit->fill);
        unit->fill = padded;
    }
    return FlushUnit(unit);
}

// ---- Sources ------------------------------------------------------------

struct SourceReader {
    const EntrySource* source;
    FILE* file;
    uint64_t position;
};

WriterResult OpenSource(const EntrySource* source, SourceReader* reader)
{
    reader->source = source;
    reader->file = nullptr;
    reader->position = 0;
    if (source->kind == EntryFromFile) {
        if (source->path == nullptr) return WriterSourceFailed;
        reader->file = OpenNamedFile(source->path, "rb");
        if (reader->file == nullptr) return WriterSourceFailed;
    } else if (source->kind == EntryFromReader) {
        if (source->read == nullptr) return WriterSourceFailed;
    } else if (source->kind != EntryFromMemory) {
        return WriterSourceFailed;
    }
    return WriterOk;
}

void CloseSource(SourceReader* reader)
{
    if (reader->file != nullptr) fclose(reader->file);
    reader->file = nullptr;
}

// Fills buffer with up to count bytes; got is short only at the source's
// end. memoryLimit bounds a memory source.
WriterResult ReadSource(SourceReader* reader, uint64_t memoryLimit, uint8_t* buffer,
                        uint32_t count, uint32_t* got)
{
    *got = 0;
    const EntrySource* source = reader->source;
    while (*got < count) {
        uint32_t want = count - *got, arrived = 0;
        if (source->kind == EntryFromMemory) {
            uint64_t left = memoryLimit - reader->position;
            arrived = left < want ? uint32_t(left) : want;
            if (arrived > 0) memcpy(buffer + *got, source->bytes + reader->position, arrived);
        } else if (source->kind == EntryFromFile) {
            arrived = uint32_t(fread(buffer + *got, 1, want, reader->file));
            if (arrived < want && ferror(reader->file)) return WriterSourceFailed;
        } else {
            if (source->read(source->context, reader->position, buffer + *got, want, &arrived) != 0 ||
                arrived > want)
                return WriterSourceFailed;
        }
        if (arrived == 0) break;
        *got += arrived;
        reader->position += arrived;
    }
    return WriterOk;
}

// ---- Checks -------------------------------------------------------------

WriterResult CheckDescription(WriterState* s)
{
    const ArchiveDescription* d = s->description;
    ArchiveWriteReport* r = s->report;
    if (d->keyText != nullptr) {
        if (d->keyLength == 0 || d->keyLength > KeyTextLimit) return WriterBadKey;
        for (uint32_t i = 0; i < d->keyLength; ++i)
            if (d->keyText[i] == '\r' || d->keyText[i] == '\n') return WriterBadKey;
    }
    if (d->password != nullptr) {
        size_t length = strlen(d->password);
        if (length == 0 || length > PasswordInputLimit || strchr(d->password, '\r') != nullptr ||
            strchr(d->password, '\n') != nullptr)
            return WriterBadPassword;
    }
    if (d->folderCount > FolderCountLimit) return WriterTooManyFolders;
    if (d->folderCount > 0 && d->folders == nullptr) return WriterBadParent;
    if (d->fileCount > 0 && d->files == nullptr) return WriterSourceFailed;
    for (uint32_t i = 0; i < d->folderCount; ++i) {
        r->failedFolder = int32_t(i);
        const WriterFolder& folder = d->folders[i];
        if (folder.name == nullptr || !IsWritableName(folder.name, d->codePage)) return WriterBadName;
        if (strlen(folder.name) + 1 > s->nameBlockLimit) return WriterNameTooLong;
        if (folder.parent != NoParent && (folder.parent < 0 || uint32_t(folder.parent) >= d->folderCount))
            return WriterBadParent;
    }
    // Every chain of parents must reach the root: walk each chain until a
    // folder known to reach it, marking the walk; meeting the walk's own
    // mark is a cycle. Each folder is walked once.
    std::vector<uint32_t> mark(d->folderCount, 0);  // 0: not seen, 1 + i: on walk i, ~0: reaches root
    for (uint32_t i = 0; i < d->folderCount; ++i) {
        r->failedFolder = int32_t(i);
        int32_t at = int32_t(i);
        while (at != NoParent && mark[uint32_t(at)] == 0) {
            mark[uint32_t(at)] = i + 1;
            at = d->folders[at].parent;
        }
        if (at != NoParent && mark[uint32_t(at)] == i + 1) return WriterBadParent;
        for (at = int32_t(i); at != NoParent && mark[uint32_t(at)] == i + 1; at = d->folders[at].parent)
            mark[uint32_t(at)] = 0xFFFFFFFF;
    }
    r->failedFolder = -1;
    for (uint32_t i = 0; i < d->fileCount; ++i) {
        r->failedFile = int32_t(i);
        const WriterFile& file = d->files[i];
        if (file.name == nullptr || !IsWritableName(file.name, d->codePage)) return WriterBadName;
        if (strlen(file.name) + 1 > s->nameBlockLimit) return WriterNameTooLong;
        if (file.folder != NoParent && (file.folder < 0 || uint32_t(file.folder) >= d->folderCount))
            return WriterBadParent;
        if (file.fileSize > 0xFFFFFFFFu) return WriterTooLarge;
        if (file.method != EntryFramed && file.method != EntryFramedStored && file.method != EntryRaw)
            return WriterSourceFailed;
        if (file.source.kind == EntryFromMemory && file.fileSize > 0 && file.source.bytes == nullptr)
            return WriterSourceFailed;
        s->totalIn += file.fileSize;
    }
    r->failedFile = -1;
    // Two entries of one folder that Windows would take for the same name,
    // by the rule the directory reader refuses them with.
    struct Key {
        int32_t parent;
        std::u16string name;  // folded as the reader folds it (FoldEntryName)
        int32_t file, folder;  // the entry: a file index or a folder index, the other -1
        bool operator<(const Key& o) const { return parent != o.parent ? parent < o.parent : name < o.name; }
    };
    std::vector<Key> keys;
    keys.reserve(d->folderCount + d->fileCount);
    std::vector<uint16_t> folded(FoldedNameLimit);
    auto add = [&](int32_t parent, const char* name, int32_t file, int32_t folder) {
        uint32_t length = uint32_t(strlen(name));
        uint32_t units = FoldNameInCodePage(d->codePage, name, length, folded.data(), FoldedNameLimit);
        if (units == 0) {
            // Without a code page (ASCII names only), or bytes that do not
            // convert: the bytes with ASCII letters folded, as the reader does.
            units = length;
            for (uint32_t k = 0; k < length; ++k) folded[k] = uint8_t(UpperAscii(name[k]));
        }
        JoinCaseForms(folded.data(), units);
        keys.push_back({parent, std::u16string(folded.begin(), folded.begin() + units), file, folder});
    };
    for (uint32_t i = 0; i < d->folderCount; ++i) add(d->folders[i].parent, d->folders[i].name, -1, int32_t(i));
    for (uint32_t i = 0; i < d->fileCount; ++i) add(d->files[i].folder, d->files[i].name, int32_t(i), -1);
    std::stable_sort(keys.begin(), keys.end());
    for (size_t i = 1; i < keys.size(); ++i) {
        if (keys[i].parent == keys[i - 1].parent && keys[i].name == keys[i - 1].name) {
            r->failedFile = keys[i].file;
            r->failedFolder = keys[i].folder;
            return WriterDuplicateName;
        }
    }
    return WriterOk;
}

// ---- Directory ----------------------------------------------------------

// Folders depth first: a folder, its subfolders with their subtrees, then
// its next sibling; siblings in the order of the description.
void OrderFolders(WriterState* s)
{
    const ArchiveDescription* d = s->description;
    uint32_t count = d->folderCount;
    std::vector<std::vector<uint32_t>> children(count + 1);
    for (uint32_t i = 0; i < count; ++i) children[uint32_t(d->folders[i].parent + 1)].push_back(i);
    s->recordOfFolder.assign(count, 0);
    s->folderOfRecord.clear();
    // Explicit stack of (children list, next position): no recursion on the
    // description's depth.
    std::vector<std::pair<uint32_t, size_t>> stack;
    stack.push_back({0, 0});
    while (!stack.empty()) {
        auto& top = stack.back();
        const std::vector<uint32_t>& list = children[top.first];
        if (top.second == list.size()) {
            stack.pop_back();
            continue;
        }
        uint32_t folder = list[top.second++];
        s->recordOfFolder[folder] = uint32_t(s->folderOfRecord.size());
        s->folderOfRecord.push_back(folder);
        stack.push_back({folder + 1, 0});
    }
}

uint32_t AddName(WriterState* s, const char* name)
{
    size_t length = strlen(name) + 1;
    if (s->nameBlocks.empty() || s->nameBlocks.back().size() + length > s->nameBlockLimit)
        s->nameBlocks.emplace_back();
    std::string& block = s->nameBlocks.back();
    uint32_t ref = MakeNameRef(uint32_t(s->nameBlocks.size() - 1), uint32_t(block.size()));
    block.append(name, length);
    return ref;
}

void BuildNames(WriterState* s)
{
    const ArchiveDescription* d = s->description;
    s->folderNameRefs.resize(d->folderCount);
    s->fileNameRefs.resize(d->fileCount);
    for (uint32_t record = 0; record < d->folderCount; ++record)
        s->folderNameRefs[record] = AddName(s, d->folders[s->folderOfRecord[record]].name);
    for (uint32_t i = 0; i < d->fileCount; ++i) s->fileNameRefs[i] = AddName(s, d->files[i].name);
}

// Frames of a table or name block, cut at 32768 bytes, each compressed or
// stored, whichever is smaller.
void PutFrames(std::string* out, const uint8_t* bytes, size_t length)
{
    while (length > 0) {
        uint32_t block = length > WriterFrameBlock ? WriterFrameBlock : uint32_t(length);
        uint32_t size = WriteFrame(bytes, block, FrameCompressOrStore, frameBuffer);
        out->append(reinterpret_cast<const char*>(frameBuffer), size);
        bytes += block;
        length -= block;
    }
}

void BuildFolderRecords(WriterState* s)
{
    const ArchiveDescription* d = s->description;
    uint32_t count = d->folderCount;
    s->folders.assign(count, FolderRecord{});
    // The first child of a record is the next record when it lies inside;
    // the next sibling is the next record with the same parent.
    std::vector<uint32_t> lastOfParent(count + 1, NoIndex);
    for (uint32_t record = 0; record < count; ++record) {
        const WriterFolder& folder = d->folders[s->folderOfRecord[record]];
        FolderRecord& r = s->folders[record];
        r.folderId = uint16_t(record + 1);
        r.nameRef = s->folderNameRefs[record];
        uint32_t parentSlot = folder.parent == NoParent ? 0 : s->recordOfFolder[folder.parent] + 1;
        if (lastOfParent[parentSlot] != NoIndex) {
            s->folders[lastOfParent[parentSlot]].nextSibling = uint16_t(record);
        } else if (parentSlot != 0) {
            s->folders[parentSlot - 1].firstChild = uint16_t(record);
        }
        lastOfParent[parentSlot] = record;
    }
}

void EncodeFolderRecord(const FolderRecord& r, uint8_t* p)
{
    SetLe16(p + FolderId, r.folderId);
    SetLe32(p + FolderNameRef, r.nameRef);
    SetLe16(p + FolderNextSibling, r.nextSibling);
    SetLe16(p + FolderFirstChild, r.firstChild);
}

void EncodeFileRecord(const FileRecord& r, uint8_t* p)
{
    memset(p, 0, FileRecordSize);
    SetLe16(p + FileAttributes, r.attributes);
    SetLe16(p + FileFolderId, r.folderId);
    SetLe32(p + FileAccessTime, uint32_t(r.accessTime));
    SetLe32(p + FileWriteTime, uint32_t(r.writeTime));
    SetLe32(p + FileCreationTime, uint32_t(r.creationTime));
    SetLe32(p + FileSize, r.fileSize);
    SetLe32(p + FileStoredSize, r.storedSize);
    SetLe32(p + FileDataOffset, r.dataOffset);
    SetLe32(p + FileNameRef, r.nameRef);
    SetLe32(p + FileMethod, r.method);
}

// Name blocks, each as its count fields and (encrypted) frames; the
// frames of a block may be encrypted, so this goes through a unit writer
// into a string rather than the output.
WriterResult BuildNameBlocks(WriterState* s, std::string* out)
{
    if (s->nameBlocks.size() > NameBlockCountLimit) return WriterTooManyNameBlocks;
    PutLe16(out, uint32_t(s->nameBlocks.size()));
    for (size_t i = 0; i < s->nameBlocks.size(); ++i) {
        const std::string& block = s->nameBlocks[i];
        std::string frames;
        PutFrames(&frames, reinterpret_cast<const uint8_t*>(block.data()), block.size());
        if (frames.size() > 0xFFFF) return WriterTooLarge;
        PutLe16(out, uint32_t(block.size()));
        PutLe16(out, uint32_t(frames.size()));
        if (s->encrypted) {
            uint32_t padded = RoundUp16(uint32_t(frames.size()));
            frames.resize(padded, '\0');
            EncryptionChain chain;
            StartEncryptionUnit(&chain);
            uint8_t* bytes = reinterpret_cast<uint8_t*>(&frames[0]);
            EncryptBlocks(&s->key, &chain, bytes, bytes, padded);
        }
        out->append(frames);
    }
    return WriterOk;
}

void BuildPasswordBlock(WriterState* s, std::string* out)
{
    const char* password = s->description->password;
    uint32_t size = WriteFrame(reinterpret_cast<const uint8_t*>(password),
                               uint32_t(strlen(password) + 1), FrameCompressOrStore, frameBuffer);
    PutLe16(out, size);
    out->append(reinterpret_cast<const char*>(frameBuffer), size);
}

WriterResult BuildFolderTable(WriterState* s, std::string* out)
{
    const std::vector<FolderRecord>& records = s->folders;
    PutLe16(out, uint32_t(records.size()));
    if (records.empty()) return WriterOk;
    std::vector<uint8_t> table(records.size() * FolderRecordSize);
    for (size_t i = 0; i < records.size(); ++i)
        EncodeFolderRecord(records[i], table.data() + i * FolderRecordSize);
    std::string frames;
    PutFrames(&frames, table.data(), table.size());
    if (frames.size() > 0xFFFF) return WriterFolderTableTooLarge;
    PutLe16(out, uint32_t(frames.size()));
    out->append(frames);
    return WriterOk;
}

void BuildFileTable(WriterState* s, std::string* out)
{
    const std::vector<FileRecord>& records = s->files;
    std::vector<uint8_t> table(records.size() * FileRecordSize);
    for (size_t i = 0; i < records.size(); ++i)
        EncodeFileRecord(records[i], table.data() + i * FileRecordSize);
    std::string frames;
    PutFrames(&frames, table.data(), table.size());
    PutLe32(out, uint32_t(records.size()));
    PutLe32(out, uint32_t(frames.size()));
    out->append(frames);
}

// ---- Entries ------------------------------------------------------------

void Progress(WriterState* s)
{
    const ArchiveDescription* d = s->description;
    if (d->progress != nullptr) d->progress(d->progressContext, s->report->bytesIn, s->totalIn);
}

// Entries go through a batch of blocks: blocks are read in file order,
// possibly from several files, their frames are written on the pool's
// threads, and then the batch goes to the output in order, which is where
// each entry's record is completed. Every frame is the same whichever
// thread wrote it, so the archive does not depend on the thread count.
struct PendingBlock {
    uint32_t file;
    uint32_t length;   // file bytes; 0 only for an empty entry
    uint32_t size;     // its frame's size once written
    bool first, last;  // of its entry
    FrameMode mode;
    bool raw;          // the bytes go out as they are
};

struct EntryBatch {
    WriterState* state;
    FramePool* pool;
    std::vector<FrameEncoder*> encoders;  // one per pool thread
    std::vector<uint8_t> blocks;          // slot i at i * WriterFrameBlock
    std::vector<uint8_t> frames;          // slot i at i * FrameSizeLimit
    std::vector<PendingBlock> pending;
    uint32_t capacity;
    UnitWriter unit;  // of the entry being committed
    uint64_t stored;
};

void EncodePendingBlock(void* context, uint32_t thread, uint32_t index)
{
    auto* batch = static_cast<EntryBatch*>(context);
    PendingBlock& p = batch->pending[index];
    if (p.raw || p.length == 0) return;
    p.size = WriteFrameWith(batch->encoders[thread], batch->blocks.data() + size_t(index) * WriterFrameBlock,
                            p.length, p.mode, batch->frames.data() + size_t(index) * FrameSizeLimit);
}

// Encodes the pending blocks and writes them out in order.
WriterResult CommitBatch(EntryBatch* batch)
{
    WriterState* s = batch->state;
    RunFrameTasks(batch->pool, EncodePendingBlock, batch, uint32_t(batch->pending.size()));
    WriterResult result = WriterOk;
    for (size_t i = 0; result == WriterOk && i < batch->pending.size(); ++i) {
        const PendingBlock& p = batch->pending[i];
        FileRecord& record = s->files[p.file];
        if (p.first) {
            record.dataOffset = uint32_t(s->output->written - s->archiveOffset);
            StartUnit(s, &batch->unit);
            batch->stored = 0;
        }
        if (p.length > 0) {
            if (p.raw) {
                result = PutUnit(&batch->unit, batch->blocks.data() + i * WriterFrameBlock, p.length);
                batch->stored += p.length;
            } else {
                result = PutUnit(&batch->unit, batch->frames.data() + i * FrameSizeLimit, p.size);
                batch->stored += p.size;
            }
            s->report->bytesIn += p.length;
            if (batch->stored > 0xFFFFFFFFu) result = WriterTooLarge;
            Progress(s);
        }
        if (result == WriterOk && p.last) {
            result = FinishUnit(&batch->unit);
            record.storedSize = uint32_t(batch->stored);
            s->report->bytesStored += batch->unit.written;
        }
        if (result != WriterOk) s->report->failedFile = int32_t(p.file);
    }
    batch->pending.clear();
    return result;
}

// Reads the entry's blocks into the batch, committing it whenever it fills.
WriterResult ReadEntry(EntryBatch* batch, uint32_t index)
{
    WriterState* s = batch->state;
    const WriterFile& file = s->description->files[index];
    FileRecord& record = s->files[index];
    record = FileRecord{};
    record.attributes = file.attributes;
    record.folderId = uint16_t(file.folder == NoParent ? 0 : s->recordOfFolder[file.folder] + 1);
    record.accessTime = file.accessTime;
    record.writeTime = file.writeTime;
    record.creationTime = file.creationTime;
    record.fileSize = uint32_t(file.fileSize);
    record.nameRef = s->fileNameRefs[index];
    record.method = file.method == EntryRaw ? MethodRaw : MethodFramed;

    PendingBlock p{};
    p.file = index;
    p.raw = file.method == EntryRaw;
    p.mode = file.method == EntryFramedStored ? FrameStoreOnly : FrameCompressOrStore;
    p.first = true;
    SourceReader reader;
    WriterResult result = OpenSource(&file.source, &reader);
    uint64_t left = file.fileSize;
    bool ended = false, commitFailed = false;
    while (result == WriterOk && !ended) {
        if (batch->pending.size() == batch->capacity) {
            result = CommitBatch(batch);
            commitFailed = result != WriterOk;
            if (commitFailed) break;
        }
        uint32_t want = left < WriterFrameBlock ? uint32_t(left) : WriterFrameBlock, got = 0;
        uint8_t* slot = batch->blocks.data() + batch->pending.size() * WriterFrameBlock;
        if (want > 0) {
            result = ReadSource(&reader, file.fileSize, slot, want, &got);
            if (result != WriterOk) break;
            if (got < want) {
                result = WriterSourceChanged;
                break;
            }
        }
        left -= got;
        ended = left == 0;
        if (ended && file.fileSize > 0) {
            // A file that grew since it was described would be cut silently.
            uint8_t probe = 0;
            uint32_t more = 0;
            result = ReadSource(&reader, file.fileSize, &probe, 1, &more);
            if (result == WriterOk && more != 0) result = WriterSourceChanged;
            if (result != WriterOk) break;
        }
        p.length = got;
        p.last = ended;
        batch->pending.push_back(p);
        p.first = false;
    }
    CloseSource(&reader);
    if (result != WriterOk && !commitFailed) {
        // What was read before the failure still goes out first, as it
        // would have without a batch; a failure there is the one reported.
        WriterResult earlier = CommitBatch(batch);
        if (earlier != WriterOk) return earlier;
        s->report->failedFile = int32_t(index);
    }
    return result;
}

WriterResult WriteEntries(WriterState* s)
{
    const ArchiveDescription* d = s->description;
    EntryBatch batch;
    batch.state = s;
    batch.pool = StartFramePool(d->threads);
    uint32_t threads = FramePoolThreads(batch.pool);
    batch.encoders.assign(threads, nullptr);
    for (uint32_t t = 0; t < threads; ++t) batch.encoders[t] = NewFrameEncoder();
    WriterResult result = WriterOk;
    for (FrameEncoder* e : batch.encoders)
        if (e == nullptr) result = WriterOutputFailed;
    batch.capacity = threads * PoolFramesPerThread;
    if (result == WriterOk) {
        batch.blocks.resize(size_t(batch.capacity) * WriterFrameBlock);
        batch.frames.resize(size_t(batch.capacity) * FrameSizeLimit);
        batch.pending.reserve(batch.capacity);
    }
    for (uint32_t i = 0; result == WriterOk && i < d->fileCount; ++i) result = ReadEntry(&batch, i);
    if (result == WriterOk) result = CommitBatch(&batch);
    StopFramePool(batch.pool);
    for (FrameEncoder* e : batch.encoders) DeleteFrameEncoder(e);
    return result;
}

// ---- Output helpers -----------------------------------------------------

int32_t MemoryAppend(void* context, const uint8_t* bytes, uint32_t count)
{
    auto* v = static_cast<std::vector<uint8_t>*>(context);
    v->insert(v->end(), bytes, bytes + count);
    return 0;
}

int32_t MemoryPatch(void* context, uint64_t position, const uint8_t* bytes, uint32_t count)
{
    auto* v = static_cast<std::vector<uint8_t>*>(context);
    if (position > v->size() || v->size() - position < count) return 1;
    memcpy(v->data() + position, bytes, count);
    return 0;
}

struct FileOutputState {
    FILE* file;
    bool failed;
};

int32_t FileAppend(void* context, const uint8_t* bytes, uint32_t count)
{
    auto* f = static_cast<FileOutputState*>(context);
    if (fwrite(bytes, 1, count, f->file) != count) f->failed = true;
    return f->failed ? 1 : 0;
}

int32_t FilePatch(void* context, uint64_t position, const uint8_t* bytes, uint32_t count)
{
    auto* f = static_cast<FileOutputState*>(context);
    // Positions stay below 2^31, so a long distance holds them everywhere.
    if (fflush(f->file) != 0 || fseek(f->file, long(position), SEEK_SET) != 0 ||
        fwrite(bytes, 1, count, f->file) != count || fseek(f->file, 0, SEEK_END) != 0)
        f->failed = true;
    return f->failed ? 1 : 0;
}

WriterResult WriteArchiveBody(WriterState* s)
{
    const ArchiveDescription* d = s->description;
    uint8_t header[HeaderSize + KeyCheckBlockSize] = {};
    uint32_t headerSize = HeaderSize;
    header[HeaderFlags] = FlagsPlain;
    if (s->encrypted) {
        header[HeaderFlags] |= FlagKeyEncrypted;
        MakeKeyCheckBlock(d->keyText, int32_t(d->keyLength), header + HeaderSize);
        headerSize += KeyCheckBlockSize;
    }
    if (d->password != nullptr) header[HeaderFlags] |= FlagPasswordProtected;
    if (d->createFolders) {
        header[HeaderOptions] = OptionsCreateFolders;
        header[HeaderTreeOptions] = TreeOptionsCreateFolders;
    }
    header[HeaderSignature] = SignatureFirst;
    header[HeaderSignature + 1] = SignatureSecond;

    WriterResult result = Append(s, header, headerSize);
    // Everything after the header's own bytes, its patched directoryOffset among them, goes into the CRC as it is written.
    s->sealer.bodyCrc = Crc32Update(0, header + HeaderSize, headerSize - HeaderSize);
    s->sealer.digesting = true;
    s->files.assign(d->fileCount, FileRecord{});
    if (result == WriterOk) result = WriteEntries(s);
    if (result != WriterOk) return result;

    uint64_t directoryOffset = s->output->written - s->archiveOffset;
    std::string directory = s->namesPart + s->passwordPart + s->folderPart;
    BuildFileTable(s, &directory);
    uint8_t trailer[TrailerSize];
    SetLe32(trailer, s->archiveOffset);
    if (directory.size() > ArchivePositionLimit) return WriterTooLarge;
    result = Append(s, reinterpret_cast<const uint8_t*>(directory.data()), uint32_t(directory.size()));
    if (result == WriterOk) result = Append(s, trailer, TrailerSize);
    if (result != WriterOk) return result;

    SetLe32(header + HeaderDirectoryOffset, uint32_t(directoryOffset));
    if (s->output->patch(s->output->context, s->archiveOffset, header, HeaderSize) != 0)
        return WriterOutputFailed;
    s->sealer.digesting = false;
    uint64_t slot = SealSlotOf(s->sealer);
    if (slot != NoSealSlot && slot + SealSlotSize <= s->archiveOffset) {
        // Below 2 GiB, as every position of the package.
        uint32_t length = uint32_t(s->output->written - s->archiveOffset);
        PackageSeal seal = {length, Crc32Combine(Crc32Update(0, header, HeaderSize), s->sealer.bodyCrc,
                                                 length - HeaderSize)};
        uint8_t fields[SealFieldsSize];
        EncodeSeal(seal, fields);
        if (s->output->patch(s->output->context, slot + SealMarkerSize, fields, SealFieldsSize) != 0)
            return WriterOutputFailed;
        s->report->sealSlot = slot;
        s->report->seal = seal;
    }
    s->report->directoryOffset = uint32_t(directoryOffset);
    s->report->totalSize = s->output->written;
    return WriterOk;
}

WriterResult Prepare(WriterState* s, const ArchiveDescription* description, ArchiveOutput* output,
                     ArchiveWriteReport* report)
{
    *report = ArchiveWriteReport{};
    report->failedFile = -1;
    report->failedFolder = -1;
    report->sealSlot = NoSealSlot;
    s->description = description;
    s->output = output;
    s->report = report;
    s->totalIn = 0;
    s->nameBlockLimit = description->nameBlockLimit;
    if (s->nameBlockLimit == 0 || s->nameBlockLimit > NameBlockDefaultLimit)
        s->nameBlockLimit = NameBlockDefaultLimit;
    s->encrypted = description->keyText != nullptr;
    WriterResult result = CheckDescription(s);
    if (result != WriterOk) return result;
    if (s->encrypted) ExpandEncryptionKey(description->keyText, int32_t(description->keyLength), &s->key);
    // The names and the folder table do not depend on the entries: build
    // them first, so that a description the format cannot hold fails
    // before anything is written.
    OrderFolders(s);
    BuildNames(s);
    BuildFolderRecords(s);
    result = BuildNameBlocks(s, &s->namesPart);
    if (result == WriterOk) result = BuildFolderTable(s, &s->folderPart);
    if (result != WriterOk) return result;
    if (description->password != nullptr) BuildPasswordBlock(s, &s->passwordPart);
    report->nameBlockCount = uint32_t(s->nameBlocks.size());
    output->written = 0;
    return WriterOk;
}

}  // namespace

const char* WriterResultText(WriterResult result)
{
    switch (result) {
    case WriterOk: return "done";
    case WriterBadName: return "a name the archive cannot hold (one Windows path component is needed)";
    case WriterNameTooLong: return "a name longer than a name block can take";
    case WriterBadParent: return "a folder reference out of range or folders in a cycle";
    case WriterDuplicateName: return "two entries of one folder have the same name (letter case aside)";
    case WriterTooManyFolders: return "more than 65535 folders";
    case WriterTooManyNameBlocks: return "more than 65535 name blocks";
    case WriterFolderTableTooLarge: return "the folder table exceeds its 16-bit coded size";
    case WriterTooLarge: return "the archive would pass 2 GiB or a size would pass 32 bits";
    case WriterBadKey: return "the key must be 1 to 16 bytes without a carriage return or line feed";
    case WriterBadPassword:
        return "the password must be 1 to 64 bytes without a zero byte, carriage return or line feed";
    case WriterSourceFailed: return "a file could not be read";
    case WriterSourceChanged: return "a file changed its size while it was packed";
    case WriterProgramFailed: return "the self-extractor program could not be read";
    case WriterOutputFailed: return "the output could not be written";
    }
    return "unknown result";
}

bool IsWritableName(const char* name, uint32_t codePage)
{
    size_t length = strlen(name);
    if (length == 0) return false;
    bool onlyDotsAndBlanks = true;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = uint8_t(name[i]);
        if (IsLeadByteInCodePage(codePage, c)) {
            if (i + 1 >= length || uint8_t(name[i + 1]) < LowestTrailByte) return false;
            ++i;
            onlyDotsAndBlanks = false;
            continue;
        }
        if (c < 0x20 || strchr("\\/:*?\"<>|", c) != nullptr) return false;
        if (c != '.' && c != ' ') onlyDotsAndBlanks = false;
    }
    if (onlyDotsAndBlanks || name[length - 1] == '.' || name[length - 1] == ' ') return false;
    return !IsDeviceName(name, uint32_t(length));
}

WriterResult WriteArchive(const ArchiveDescription* description, const uint8_t* programImage,
                          uint32_t programSize, ArchiveOutput* output, ArchiveWriteReport* report)
{
    ArchiveWriteReport ownReport;
    if (report == nullptr) report = &ownReport;
    WriterState state;
    WriterResult result = Prepare(&state, description, output, report);
    if (result != WriterOk) return result;
    if (programSize > 0 && programImage == nullptr) return WriterProgramFailed;
    state.archiveOffset = programSize;
    report->archiveOffset = programSize;
    if (programSize > 0) SearchSealMarker(&state.sealer.search, programImage, programSize);
    result = Append(&state, programImage, programSize);
    if (result != WriterOk) return result;
    return WriteArchiveBody(&state);
}

WriterResult WriteArchiveWithProgramFile(const ArchiveDescription* description,
                                         const char* programPath, ArchiveOutput* output,
                                         ArchiveWriteReport* report)
{
    ArchiveWriteReport ownReport;
    if (report == nullptr) report = &ownReport;
    WriterState state;
    WriterResult result = Prepare(&state, description, output, report);
    if (result != WriterOk) return result;
    FILE* program = OpenNamedFile(programPath, "rb");
    if (program == nullptr) return WriterProgramFailed;
    uint64_t size = 0;
    while (result == WriterOk) {
        size_t got = fread(copyBuffer, 1, CopyBufferSize, program);
        if (got == 0) break;
        SearchSealMarker(&state.sealer.search, copyBuffer, uint32_t(got));
        result = Append(&state, copyBuffer, uint32_t(got));
        size += got;
    }
    bool failed = ferror(program) != 0;
    fclose(program);
    if (result != WriterOk) return result;
    if (failed || size == 0) return WriterProgramFailed;
    state.archiveOffset = uint32_t(size);
    report->archiveOffset = uint32_t(size);
    return WriteArchiveBody(&state);
}

void MakeMemoryOutput(std::vector<uint8_t>* bytes, ArchiveOutput* output)
{
    output->append = MemoryAppend;
    output->patch = MemoryPatch;
    output->context = bytes;
    output->written = 0;
}

void AttachFileOutput(FILE* file, ArchiveOutput* output)
{
    output->append = FileAppend;
    output->patch = FilePatch;
    output->context = new FileOutputState{file, false};
    output->written = 0;
}

int32_t ReleaseFileOutput(ArchiveOutput* output)
{
    auto* f = static_cast<FileOutputState*>(output->context);
    if (f == nullptr) return 1;
    bool failed = f->failed || fflush(f->file) != 0;
    delete f;
    output->context = nullptr;
    return failed ? 1 : 0;
}

int32_t OpenFileOutput(const char* path, ArchiveOutput* output)
{
    FILE* file = OpenNamedFile(path, "w+b");
    if (file == nullptr) return 1;
    AttachFileOutput(file, output);
    return 0;
}

int32_t CloseFileOutput(ArchiveOutput* output, const char* path, bool keep)
{
    auto* f = static_cast<FileOutputState*>(output->context);
    if (f == nullptr) return 1;
    FILE* file = f->file;
    bool failed = ReleaseFileOutput(output) != 0;
    if (fclose(file) != 0) failed = true;
    if (failed || !keep) RemoveNamedFile(path);
    return failed ? 1 : 0;
}

WriterResult WriteArchiveToMemory(const ArchiveDescription* description,
                                  const uint8_t* programImage, uint32_t programSize,
                                  std::vector<uint8_t>* archive, ArchiveWriteReport* report)
{
    archive->clear();
    ArchiveOutput output;
    MakeMemoryOutput(archive, &output);
    return WriteArchive(description, programImage, programSize, &output, report);
}
