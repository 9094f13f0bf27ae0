// Entry data decoded on several threads for verify and extract. See
// vexopack_tool.h. The frames of the entries are found and read in archive
// order on the calling thread; a batch of them is decrypted and decoded on
// the pool's threads; the batch's output then goes to the sink in order.
// Two batches take turns: while the workers decode one, the calling thread
// hands the one before it to the sink and fills the next.
// Every check of the reader's DecodeEntry is made, at the same point of
// the output, so the tool accepts and refuses what Tolvex.exe does.
#include <cstring>
#include <vector>

#include "extractor/archive/aes128.h"
#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/block_decoder.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "vexopack/frame_pool.h"
#include "vexopack/vexopack_tool.h"

namespace {

// The archive is read in pieces of this size; a frame with its cipher
// blocks around it always fits, so a frame completes with one more read.
constexpr uint32_t WindowSize = 1 << 20;
// A frame's payload with the cipher blocks it touches: up to 15 bytes
// before and after it.
constexpr uint32_t SlotInputSize = FramePayloadLimit + 2 * CipherBlockSize;
// Frames per batch at most: two batches of slots stay within 32 MiB
// whatever the thread count, so memory does not grow with the input.
constexpr uint32_t BatchFrameLimit = 256;

uint32_t dataSchedule[AesScheduleWords];  // of the key AskKey accepted
uint8_t dataIv[CipherBlockSize];

enum ItemKind : uint8_t {
    ItemFrame,  // a frame to decode
    ItemEmpty,  // an entry without data
    ItemFail,   // the entry ends here with result
};

struct Item {
    uint32_t job;
    ItemKind kind;
    bool first, last;  // of its entry
    bool encrypted;
    uint16_t stored;
    uint32_t length;   // the payload's bytes
    uint32_t skip;     // encrypted: payload bytes start this far into the decrypted span
    uint32_t span;     // encrypted: cipher bytes in the slot
    uint32_t fileSize; // of the entry
    int32_t result;    // ItemFail: why; ItemFrame: the decoder's, once decoded
    uint16_t produced;
    uint8_t chain[CipherBlockSize];
};

}  // namespace

struct EntryStream;

namespace {

struct FrameBatch {
    EntryStream* stream;
    std::vector<uint8_t> inputs;   // slot i at i * SlotInputSize
    std::vector<uint8_t> outputs;  // slot i at i * FrameOutputLimit
    std::vector<Item> items;
};

}  // namespace

struct EntryStream {
    EntryJobSink sink;
    FramePool* pool = nullptr;
    uint32_t threads = 1;
    std::vector<BlockDecoderModel> models;     // one per thread
    std::vector<std::vector<uint8_t>> plain;   // one decrypted span per thread
    FrameBatch batches[2];
    uint32_t current = 0;                      // the batch being filled
    FrameBatch* inFlight = nullptr;            // the batch the workers decode
    uint32_t capacity = 0;
    std::vector<uint8_t> window;
    int32_t failed = Success;
    uint32_t failedJob = 0;
    uint64_t written = 0;                      // of the entry being handed on
};

namespace {

void DecodeItem(void* context, uint32_t thread, uint32_t index)
{
    auto* b = static_cast<FrameBatch*>(context);
    EntryStream* s = b->stream;
    Item& item = b->items[index];
    if (item.kind != ItemFrame) return;
    const uint8_t* input = b->inputs.data() + size_t(index) * SlotInputSize;
    const uint8_t* payload = input;
    if (item.encrypted) {
        uint8_t* plain = s->plain[thread].data();
        DecryptAes128Cbc(dataSchedule, item.chain, input, plain, item.span / CipherBlockSize);
        payload = plain + item.skip;
    }
    item.result = DecodeFrameWith(&s->models[thread], payload, b->outputs.data() + size_t(index) * FrameOutputLimit,
                                  uint16_t(item.length), &item.produced, item.stored) == 0
                      ? Success
                      : ArchiveBroken;
}

void Fail(EntryStream* s, uint32_t job, int32_t result)
{
    s->failed = result;
    s->failedJob = job;
}

// Hands a decoded batch to the sink in order; stops at the first failure.
void Hand(EntryStream* s, FrameBatch* b)
{
    for (size_t i = 0; s->failed == Success && i < b->items.size(); ++i) {
        const Item& item = b->items[i];
        if (item.first) {
            s->written = 0;
            int32_t opened = s->sink.open(s->sink.context, item.job);
            if (opened != Success) {
                Fail(s, item.job, opened);
                break;
            }
        }
        int32_t result = Success;
        if (item.kind == ItemFail) {
            result = item.result;
        } else if (item.kind == ItemFrame) {
            result = item.result;
            if (result == Success && item.produced > item.fileSize - s->written) result = ArchiveBroken;
            if (result == Success) {
                s->written += item.produced;
                result = s->sink.write(s->sink.context, item.job, b->outputs.data() + i * FrameOutputLimit,
                                       item.produced);
            }
            if (result == Success && item.last && s->written != item.fileSize) result = ArchiveBroken;
        }
        if (result != Success || item.last) {
            result = s->sink.close(s->sink.context, item.job, result);
            if (result != Success) Fail(s, item.job, result);
        }
    }
    b->items.clear();
}

uint32_t Count(const FrameBatch* b)
{
    return uint32_t(b->items.size());
}

// The batch being filled goes to the workers; the one they decoded before
// goes to the sink meanwhile; the next frames fill the other batch.
void Flip(EntryStream* s)
{
    FrameBatch* filled = &s->batches[s->current];
    FrameBatch* previous = s->inFlight;
    if (previous != nullptr) FinishFrameTasks(s->pool, DecodeItem, previous, Count(previous));
    s->inFlight = nullptr;
    if (s->failed == Success && Count(filled) != 0) {
        StartFrameTasks(s->pool, DecodeItem, filled, Count(filled));
        s->inFlight = filled;
    } else {
        filled->items.clear();
    }
    if (previous != nullptr) {
        if (s->failed == Success) Hand(s, previous);
        previous->items.clear();
    }
    s->current ^= 1;
}

// Decodes and hands on everything queued.
void Commit(EntryStream* s)
{
    Flip(s);
    FrameBatch* last = s->inFlight;
    s->inFlight = nullptr;
    if (last == nullptr) return;
    FinishFrameTasks(s->pool, DecodeItem, last, Count(last));
    if (s->failed == Success) Hand(s, last);
    last->items.clear();
}

FrameBatch& Filling(EntryStream* s)
{
    return s->batches[s->current];
}

// Queues item in the batch being filled; returns its input slot.
uint8_t* Push(EntryStream* s, const Item& item)
{
    if (Count(&Filling(s)) == s->capacity) Flip(s);
    FrameBatch& b = Filling(s);
    b.items.push_back(item);
    return b.inputs.data() + (b.items.size() - 1) * SlotInputSize;
}

// The entry's bytes from the archive, a window at a time. Offsets count
// from the entry's first byte; the window keeps the cipher block before
// the one being read, the chaining value of the next.
struct EntryWindow {
    uint64_t position;   // of the entry in the archive
    uint64_t limit;      // bytes the entry may take
    uint64_t start;      // offset of window[0]
    uint32_t fill;
};

// Makes bytes [from, to) of the entry present; keep is the lowest offset
// still needed. Returns Success, ArchiveBroken when the archive ends, or
// SystemError.
int32_t Need(EntryStream* s, EntryWindow* w, uint64_t keep, uint64_t to)
{
    if (to > w->limit) return ArchiveBroken;
    if (to <= w->start + w->fill) return Success;
    uint8_t* bytes = s->window.data();
    uint64_t drop = keep - w->start;
    memmove(bytes, bytes + drop, size_t(w->fill - drop));
    w->fill -= uint32_t(drop);
    w->start = keep;
    uint64_t at = w->start + w->fill;
    uint64_t want = w->limit - at;
    if (want > WindowSize - w->fill) want = WindowSize - w->fill;
    uint32_t got = 0;
    int32_t result = ArchiveReadAt(w->position + at, bytes + w->fill, uint32_t(want), &got);
    if (result != Success) return result;
    w->fill += got;
    if (got != want) w->limit = at + got;  // the archive ends early: what arrived still counts
    return to <= w->start + w->fill ? Success : ArchiveBroken;
}

uint64_t Floor16(uint64_t n) { return n & ~uint64_t(CipherBlockSize - 1); }
uint64_t Ceil16(uint64_t n) { return Floor16(n + CipherBlockSize - 1); }

// Decrypts the cipher block at offset (a multiple of 16) into plain.
void DecryptBlockAt(const EntryStream* s, const EntryWindow& w, uint64_t offset, uint8_t plain[CipherBlockSize])
{
    uint8_t chain[CipherBlockSize];
    const uint8_t* bytes = s->window.data();
    memcpy(chain, offset == 0 ? dataIv : bytes + (offset - CipherBlockSize - w.start), CipherBlockSize);
    DecryptAes128Cbc(dataSchedule, chain, bytes + (offset - w.start), plain, 1);
}

// Finds the frames of a framed entry; returns Success or why the entry ends.
int32_t QueueFrames(EntryStream* s, const FileRecord& f, uint32_t job, bool* queued)
{
    bool encrypted = IsKeyEncrypted();
    EntryWindow w{uint64_t(LoadedDirectory.archiveOffset) + f.dataOffset,
                  encrypted ? Ceil16(f.storedSize) : f.storedSize, 0, 0};
    Item item{};
    item.job = job;
    item.kind = ItemFrame;
    item.first = true;
    item.encrypted = encrypted;
    item.fileSize = f.fileSize;
    uint64_t at = 0;  // the next frame's header
    while (at < f.storedSize) {
        uint32_t remaining = uint32_t(f.storedSize - at);
        if (remaining < FrameHeaderSize) return ArchiveBroken;
        uint64_t keep = encrypted ? (Floor16(at) >= CipherBlockSize ? Floor16(at) - CipherBlockSize : 0) : at;
        int32_t result = Need(s, &w, keep, encrypted ? Ceil16(at + FrameHeaderSize) : at + FrameHeaderSize);
        if (result != Success) return result;
        uint8_t headerBytes[FrameHeaderSize];
        if (encrypted) {
            uint8_t plain[2 * CipherBlockSize];
            DecryptBlockAt(s, w, Floor16(at), plain);
            if (at % CipherBlockSize == CipherBlockSize - 1) DecryptBlockAt(s, w, Floor16(at) + CipherBlockSize, plain + CipherBlockSize);
            memcpy(headerBytes, plain + at % CipherBlockSize, FrameHeaderSize);
        } else {
            memcpy(headerBytes, s->window.data() + (at - w.start), FrameHeaderSize);
        }
        uint16_t header = ReadFrameHeader(headerBytes);
        uint32_t length = FramePayloadLength(header);
        if (length > remaining - FrameHeaderSize) return ArchiveBroken;
        uint64_t from = at + FrameHeaderSize, to = from + length;
        item.stored = uint16_t(header & FrameStoredBit) != 0 ? 1 : 0;
        item.length = length;
        item.last = to == f.storedSize;
        if (encrypted) {
            uint64_t spanStart = Floor16(from), spanEnd = Ceil16(to);
            result = Need(s, &w, spanStart >= CipherBlockSize ? spanStart - CipherBlockSize : 0, spanEnd);
            if (result != Success) return result;
            item.skip = uint32_t(from - spanStart);
            item.span = uint32_t(spanEnd - spanStart);
            memcpy(item.chain, spanStart == 0 ? dataIv : s->window.data() + (spanStart - CipherBlockSize - w.start),
                   CipherBlockSize);
            uint8_t* slot = Push(s, item);
            memcpy(slot, s->window.data() + (spanStart - w.start), item.span);
        } else {
            result = Need(s, &w, at, to);
            if (result != Success) return result;
            uint8_t* slot = Push(s, item);
            memcpy(slot, s->window.data() + (from - w.start), length);
        }
        *queued = true;
        if (s->failed != Success) return Success;
        item.first = false;
        at = to;
    }
    return Success;
}

struct RawTarget {
    EntryStream* stream;
    uint32_t job;
};

int32_t PassRaw(void* context, const uint8_t* bytes, uint32_t count)
{
    auto* t = static_cast<RawTarget*>(context);
    return t->stream->sink.write(t->stream->sink.context, t->job, bytes, count);
}

}  // namespace

void KeepEntryKey(const uint8_t* keyText, int32_t length)
{
    uint8_t digest[16];
    DigestPrefix16(keyText, length, digest);
    MakeAes128DecryptionSchedule(digest, dataSchedule);
    DigestPrefix16(KeyCheckConstant, sizeof KeyCheckConstant, dataIv);
}

EntryStream* StartEntryStream(uint32_t threads, const EntryJobSink& sink)
{
    auto* s = new EntryStream;
    s->sink = sink;
    s->pool = StartFramePool(threads);
    s->threads = FramePoolThreads(s->pool);
    s->models.assign(s->threads, BlockDecoderModel{});
    s->plain.assign(s->threads, std::vector<uint8_t>(SlotInputSize));
    for (BlockDecoderModel& m : s->models)
        if (SetUpBlockDecoderModel(&m) != 0) s->failed = DecoderSetupFailed;
    s->capacity = s->threads * PoolFramesPerThread;
    if (s->capacity > BatchFrameLimit) s->capacity = BatchFrameLimit;
    for (FrameBatch& b : s->batches) {
        b.stream = s;
        b.inputs.resize(size_t(s->capacity) * SlotInputSize);
        b.outputs.resize(size_t(s->capacity) * FrameOutputLimit);
        b.items.reserve(s->capacity);
    }
    s->window.resize(WindowSize);
    return s;
}

int32_t QueueEntry(EntryStream* s, const FileRecord& f, uint32_t job)
{
    if (s->failed != Success) return s->failed;
    if (f.storedSize == 0) {
        Item item{};
        item.job = job;
        item.kind = ItemEmpty;
        item.first = item.last = true;
        Push(s, item);
        return s->failed;
    }
    if (!IsFramed(f)) {
        // Raw entries are copied as they are, in turn.
        Commit(s);
        if (s->failed != Success) return s->failed;
        int32_t result = s->sink.open(s->sink.context, job);
        if (result != Success) {
            Fail(s, job, result);
            return result;
        }
        RawTarget target{s, job};
        result = s->sink.close(s->sink.context, job, DecodeEntry(f, PassRaw, &target));
        if (result != Success) Fail(s, job, result);
        return result;
    }
    bool queued = false;
    int32_t result = QueueFrames(s, f, job, &queued);
    if (s->failed != Success) return s->failed;
    if (result != Success) {
        // The frames found so far go out first, as the reader would have
        // handed them on before it met the fault.
        Item item{};
        item.job = job;
        item.kind = ItemFail;
        item.result = result;
        item.first = !queued;
        item.last = true;
        Push(s, item);
        Commit(s);
    }
    return s->failed;
}

int32_t FinishEntries(EntryStream* s)
{
    if (s->failed == Success) Commit(s);
    return s->failed;
}

uint32_t FailedEntryJob(const EntryStream* s)
{
    return s->failedJob;
}

void StopEntryStream(EntryStream* s)
{
    if (s == nullptr) return;
    // A batch still in flight (after a failure) is waited for, not handed on.
    if (s->inFlight != nullptr) FinishFrameTasks(s->pool, DecodeItem, s->inFlight, Count(s->inFlight));
    StopFramePool(s->pool);
    for (BlockDecoderModel& m : s->models) ReleaseBlockDecoderModel(&m);
    delete s;
}
