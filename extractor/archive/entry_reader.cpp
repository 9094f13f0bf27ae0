// see entry_reader.h
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/block_decoder.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/extract_result.h"

#include <cstring>

constexpr uint32_t RawChunkLimit = 32768;
// Encrypted frames are read in chunks of up to 64 KiB; a frame takes at most
// 32770 bytes, so a pending frame always completes with the next chunk.
constexpr uint32_t WorkBufferSize = 65536;

static uint8_t OutputBuffer[FrameOutputLimit];
static uint8_t FrameBuffer[FramePayloadLimit];
static uint8_t ReadBuffer[WorkBufferSize];
static uint8_t WorkBuffer[WorkBufferSize];

// Reads exactly count bytes at position; a short read is a truncated archive.
static int32_t ReadEntryBytes(uint64_t position, uint8_t* buffer, uint32_t count)
{
    uint32_t got = 0;
    int32_t result = ArchiveReadAt(position, buffer, count, &got);
    if (result != Success) return result;
    return got == count ? Success : ArchiveBroken;
}

void DecodeFrameSlot(FrameSlot* slot)
{
    uint16_t length = uint16_t(slot->length);
    slot->status = slot->model ? DecodeFrameWith(slot->model, slot->payload, slot->output, length,
                                                 &slot->produced, slot->stored)
                               : DecodeFrame(slot->payload, slot->output, length, &slot->produced,
                                             slot->stored);
}

// One thread alone: one slot over the static buffers, decoded at once.
static FrameSlot OwnSlot = {FrameBuffer, OutputBuffer, nullptr, nullptr, 0, 0, 0, 0, 0};
static const FrameWorkers OwnThread = {1, &OwnSlot, nullptr, nullptr};
static const FrameWorkers* Workers = &OwnThread;
// The frames of the entry being decoded: the slots from First on, Used of
// them, in the entry's order; OnWorker tells which a worker still holds.
static uint32_t First = 0, Used = 0;
static bool OnWorker[FrameSlotLimit];

void EntryFrameBuffers(uint8_t** payload, uint8_t** output)
{
    *payload = FrameBuffer;
    *output = OutputBuffer;
}

void SetFrameWorkers(const FrameWorkers* workers)
{
    Workers = workers ? workers : &OwnThread;
    First = 0;
}

struct EntryOutput {
    const FileRecord* file;
    uint64_t written;  // bytes given to the sink, never past fileSize
    EntrySink sink;
    void* context;
};

// Waits for the oldest frame and, unless an earlier one failed (result),
// hands its bytes on.
static int32_t DeliverOldest(int32_t result, EntryOutput* out)
{
    uint32_t index = First;
    if (OnWorker[index]) Workers->finish(index);
    OnWorker[index] = false;
    First = (First + 1) % Workers->count;
    --Used;
    if (result != Success) return result;
    const FrameSlot& slot = Workers->slots[index];
    if (slot.status != 0) return ArchiveBroken;
    if (slot.produced > out->file->fileSize - out->written) return ArchiveBroken;
    out->written += slot.produced;
    result = out->sink(out->context, slot.output, slot.produced);
    if (result != Success) return result;
    ProgressAdvance(slot.progress);
    return Success;
}

// Hands on every frame in flight; then error, if they all went well.
static int32_t Finish(int32_t error, EntryOutput* out)
{
    int32_t result = Success;
    while (Used != 0) result = DeliverOldest(result, out);
    return result != Success ? result : error;
}

// The slot for the next frame, after handing on the oldest when all are
// taken. Null after a failure, which result then holds.
static FrameSlot* NextSlot(EntryOutput* out, int32_t* result)
{
    *result = Success;
    if (Used == Workers->count) {
        *result = DeliverOldest(Success, out);
        if (*result != Success) {
            *result = Finish(*result, out);
            return nullptr;
        }
    }
    return &Workers->slots[(First + Used) % Workers->count];
}

// The frame in slot goes to its worker, or is decoded here when there is
// no worker or it is the entry's last.
static void Launch(FrameSlot* slot, bool here)
{
    uint32_t index = (First + Used) % Workers->count;
    ++Used;
    if (here || !Workers->start) {
        DecodeFrameSlot(slot);
        return;
    }
    OnWorker[index] = true;
    Workers->start(index);
}

// Where reading an entry's frames stands. Each step below changes it only
// as far as it got, so that a step that failed can be taken again: a
// prefetch (PrefetchEntry) stops at a failure, and the entry's own
// decoding meets it again in its place.
struct FrameCursor {
    uint64_t start;       // the entry's first archive byte and stored size:
    uint32_t storedSize;  // which data the cursor reads
    bool encrypted;
    uint64_t position;    // the next archive byte to read
    uint32_t remaining;   // stored bytes of frames not yet taken
    // Encrypted frames: the archive bytes still to read, in whole blocks,
    // and the frame being taken from the decrypted bytes of WorkBuffer.
    uint64_t total, toRead;
    uint32_t fill, cursor;
    bool headerPending;
    uint16_t header;
    uint32_t length;
};
static FrameCursor Cursor;
static bool Prefetched = false;  // Cursor and the frames in flight belong to a prefetch

static void StartCursor(const FileRecord& file, uint64_t position)
{
    Cursor = FrameCursor();
    Cursor.start = position;
    Cursor.storedSize = file.storedSize;
    Cursor.encrypted = IsKeyEncrypted();
    Cursor.position = position;
    Cursor.remaining = file.storedSize;
    Cursor.total = (uint64_t(file.storedSize) + 15) & ~uint64_t(15);
    Cursor.toRead = Cursor.total;
    if (Cursor.encrypted) RestartDataChain();
}

// Reads the next plain frame into slot; last tells whether it ends the entry.
static int32_t TakePlainFrame(FrameSlot* slot, bool* last)
{
    FrameCursor& c = Cursor;
    uint8_t headerBytes[FrameHeaderSize];
    if (c.remaining < FrameHeaderSize) return ArchiveBroken;
    int32_t result = ReadEntryBytes(c.position, headerBytes, FrameHeaderSize);
    if (result != Success) return result;
    uint16_t header = ReadFrameHeader(headerBytes);
    uint32_t length = FramePayloadLength(header);
    if (length > c.remaining - FrameHeaderSize) return ArchiveBroken;
    result = ReadEntryBytes(c.position + FrameHeaderSize, slot->buffer, length);
    if (result != Success) return result;
    c.position += FrameHeaderSize + length;
    c.remaining -= FrameHeaderSize + length;
    slot->payload = slot->buffer;
    slot->length = length;
    slot->stored = uint16_t(header & FrameStoredBit);
    slot->progress = c.storedSize - c.remaining;
    *last = c.remaining == 0;
    return Success;
}

// Reads and decrypts until the next frame is whole, and gives it to slot:
// a copy, or, when it is decoded at once (here), its place in WorkBuffer.
static int32_t TakeEncryptedFrame(FrameSlot* slot, bool lastHere, bool* last)
{
    FrameCursor& c = Cursor;
    for (;;) {
        uint32_t available = c.fill - c.cursor;
        bool needMore = c.headerPending ? available < c.length : available < FrameHeaderSize;
        if (needMore) {
            if (c.toRead == 0) return ArchiveBroken;
            if (c.cursor == c.fill) {
                c.fill = 0;
            } else {
                memmove(WorkBuffer, WorkBuffer + c.cursor, c.fill - c.cursor);
                c.fill -= c.cursor;
            }
            c.cursor = 0;
            uint64_t n = c.toRead < WorkBufferSize - c.fill ? c.toRead : WorkBufferSize - c.fill;
            uint32_t chunk = RoundUp16(uint32_t(n));
            if (chunk + c.fill > WorkBufferSize) chunk -= 16;
            int32_t result = ReadEntryBytes(c.position, ReadBuffer, chunk);
            if (result != Success) return result;
            c.position += chunk;
            uint32_t produced = 0;
            DecryptBlocks(ReadBuffer, WorkBuffer + c.fill, chunk, &produced);
            c.toRead -= chunk;
            if (produced != chunk) return ArchiveBroken;
            c.fill += produced;
            continue;
        }
        if (!c.headerPending) {
            if (c.remaining < FrameHeaderSize) return ArchiveBroken;
            uint16_t header = ReadFrameHeader(WorkBuffer + c.cursor);
            uint32_t length = FramePayloadLength(header);
            if (length > c.remaining - FrameHeaderSize) return ArchiveBroken;
            c.header = header;
            c.length = length;
            c.cursor += FrameHeaderSize;
            c.headerPending = true;
            continue;
        }
        c.remaining -= FrameHeaderSize + c.length;
        *last = c.remaining == 0;
        // Decoded here, the frame is done before the work buffer moves on.
        if (!Workers->start || (*last && lastHere)) {
            slot->payload = WorkBuffer + c.cursor;
        } else {
            memcpy(slot->buffer, WorkBuffer + c.cursor, c.length);
            slot->payload = slot->buffer;
        }
        slot->length = c.length;
        slot->stored = (c.header & FrameStoredBit) ? 1 : 0;
        slot->progress = uint32_t(c.total - c.toRead);
        c.cursor += c.length;
        c.headerPending = false;
        return Success;
    }
}

static int32_t TakeFrame(FrameSlot* slot, bool lastHere, bool* last)
{
    return Cursor.encrypted ? TakeEncryptedFrame(slot, lastHere, last) : TakePlainFrame(slot, last);
}

// Decodes the frames of the entry at Cursor, from where it stands.
static int32_t DecodeFrames(const FileRecord& file, EntrySink sink, void* context)
{
    EntryOutput out = {&file, 0, sink, context};
    while (Cursor.remaining != 0) {
        int32_t result = Success;
        FrameSlot* slot = NextSlot(&out, &result);
        if (!slot) return result;
        bool last = false;
        result = TakeFrame(slot, true, &last);
        if (result != Success) return Finish(result, &out);
        Launch(slot, last);
    }
    int32_t result = Finish(Success, &out);
    if (result != Success) return result;
    return out.written == file.fileSize ? Success : ArchiveBroken;
}

// Forgets a prefetch that the entries did not take up, once its frames are
// back from the workers.
static void DropPrefetch()
{
    Prefetched = false;
    while (Used != 0) {
        if (OnWorker[First]) Workers->finish(First);
        OnWorker[First] = false;
        First = (First + 1) % Workers->count;
        --Used;
    }
}

void PrefetchEntry(const FileRecord& file)
{
    DropPrefetch();
    if (!Workers->start || file.storedSize == 0 || !IsFramed(file)) return;
    StartCursor(file, uint64_t(LoadedDirectory.archiveOffset) + file.dataOffset);
    Prefetched = true;
    while (Cursor.remaining != 0 && Used < Workers->count) {
        FrameSlot* slot = &Workers->slots[(First + Used) % Workers->count];
        bool last = false;
        if (TakeFrame(slot, false, &last) != Success) return;
        Launch(slot, false);
    }
}

static int32_t CopyRaw(const FileRecord& file, uint64_t position, EntrySink sink, void* context)
{
    bool encrypted = IsKeyEncrypted();
    if (encrypted) RestartDataChain();
    uint32_t remaining = file.fileSize;
    while (remaining != 0) {
        uint32_t chunk = remaining > RawChunkLimit ? RawChunkLimit
                         : encrypted              ? RoundUp16(remaining)
                                                  : remaining;
        uint32_t count = chunk;
        const uint8_t* bytes = FrameBuffer;
        if (encrypted) {
            int32_t result = ReadEntryBytes(position, ReadBuffer, chunk);
            if (result != Success) return result;
            uint32_t produced = 0;
            DecryptBlocks(ReadBuffer, FrameBuffer, chunk, &produced);
            if (produced != chunk) return ArchiveBroken;
            if (remaining < chunk) count = remaining;  // the extension bytes are dropped
        } else {
            int32_t result = ReadEntryBytes(position, FrameBuffer, chunk);
            if (result != Success) return result;
        }
        int32_t result = sink(context, bytes, count);
        if (result != Success) return result;
        position += chunk;
        remaining -= count;
        ProgressAdvance(file.fileSize - remaining);
    }
    return Success;
}

int32_t DecodeEntry(const FileRecord& file, EntrySink sink, void* context)
{
    uint64_t position = uint64_t(LoadedDirectory.archiveOffset) + file.dataOffset;
    bool framed = file.storedSize != 0 && IsFramed(file);
    // A prefetch of the same data goes on; any other is dropped.
    bool resumed = Prefetched && framed && Cursor.start == position && Cursor.storedSize == file.storedSize;
    if (!resumed) DropPrefetch();
    Prefetched = false;
    if (file.storedSize == 0) return Success;
    if (!IsFramed(file)) return CopyRaw(file, position, sink, context);
    if (!resumed) StartCursor(file, position);
    return DecodeFrames(file, sink, context);
}

uint32_t EntryProgressTotal(const FileRecord& file)
{
    if (file.storedSize == 0) return 0;
    return IsFramed(file) ? file.storedSize : file.fileSize;
}
