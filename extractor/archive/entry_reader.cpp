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
static void Launch(FrameSlot* slot, bool last)
{
    uint32_t index = (First + Used) % Workers->count;
    ++Used;
    if (last || !Workers->start) {
        DecodeFrameSlot(slot);
        return;
    }
    OnWorker[index] = true;
    Workers->start(index);
}

static int32_t DecodePlainFrames(const FileRecord& file, uint64_t position, EntrySink sink,
                                 void* context)
{
    EntryOutput out = {&file, 0, sink, context};
    uint32_t remaining = file.storedSize;
    while (remaining != 0) {
        int32_t result = Success;
        FrameSlot* slot = NextSlot(&out, &result);
        if (!slot) return result;
        uint8_t headerBytes[FrameHeaderSize];
        if (remaining < FrameHeaderSize) return Finish(ArchiveBroken, &out);
        result = ReadEntryBytes(position, headerBytes, FrameHeaderSize);
        if (result != Success) return Finish(result, &out);
        uint16_t header = ReadFrameHeader(headerBytes);
        uint32_t length = FramePayloadLength(header);
        if (length > remaining - FrameHeaderSize) return Finish(ArchiveBroken, &out);
        result = ReadEntryBytes(position + FrameHeaderSize, slot->buffer, length);
        if (result != Success) return Finish(result, &out);
        position += FrameHeaderSize + length;
        remaining -= FrameHeaderSize + length;
        slot->payload = slot->buffer;
        slot->length = length;
        slot->stored = uint16_t(header & FrameStoredBit);
        slot->progress = file.storedSize - remaining;
        Launch(slot, remaining == 0);
    }
    int32_t result = Finish(Success, &out);
    if (result != Success) return result;
    return out.written == file.fileSize ? Success : ArchiveBroken;
}

static int32_t DecodeEncryptedFrames(const FileRecord& file, uint64_t position, EntrySink sink,
                                     void* context)
{
    EntryOutput out = {&file, 0, sink, context};
    uint64_t total = (uint64_t(file.storedSize) + 15) & ~uint64_t(15);
    uint64_t toRead = total;
    uint32_t frameBytesLeft = file.storedSize;  // frames end here; the rest is the extension
    uint32_t fill = 0, cursor = 0;
    bool headerPending = false;
    uint16_t header = 0;
    uint32_t length = 0;
    RestartDataChain();
    while (frameBytesLeft != 0) {
        uint32_t available = fill - cursor;
        bool needMore = headerPending ? available < length : available < FrameHeaderSize;
        if (needMore) {
            if (toRead == 0) return Finish(ArchiveBroken, &out);
            if (cursor == fill) {
                fill = 0;
            } else {
                memmove(WorkBuffer, WorkBuffer + cursor, fill - cursor);
                fill -= cursor;
            }
            cursor = 0;
            uint64_t n = toRead < WorkBufferSize - fill ? toRead : WorkBufferSize - fill;
            uint32_t chunk = RoundUp16(uint32_t(n));
            if (chunk + fill > WorkBufferSize) chunk -= 16;
            int32_t result = ReadEntryBytes(position, ReadBuffer, chunk);
            if (result != Success) return Finish(result, &out);
            position += chunk;
            uint32_t produced = 0;
            DecryptBlocks(ReadBuffer, WorkBuffer + fill, chunk, &produced);
            toRead -= chunk;
            if (produced != chunk) return Finish(ArchiveBroken, &out);
            fill += produced;
            continue;
        }
        if (!headerPending) {
            if (frameBytesLeft < FrameHeaderSize) return Finish(ArchiveBroken, &out);
            header = ReadFrameHeader(WorkBuffer + cursor);
            length = FramePayloadLength(header);
            if (length > frameBytesLeft - FrameHeaderSize) return Finish(ArchiveBroken, &out);
            cursor += FrameHeaderSize;
            headerPending = true;
            continue;
        }
        int32_t result = Success;
        FrameSlot* slot = NextSlot(&out, &result);
        if (!slot) return result;
        frameBytesLeft -= FrameHeaderSize + length;
        bool last = frameBytesLeft == 0;
        // Decoded here, the frame is done before the work buffer moves on.
        if (last || !Workers->start) {
            slot->payload = WorkBuffer + cursor;
        } else {
            memcpy(slot->buffer, WorkBuffer + cursor, length);
            slot->payload = slot->buffer;
        }
        slot->length = length;
        slot->stored = (header & FrameStoredBit) ? 1 : 0;
        slot->progress = uint32_t(total - toRead);
        Launch(slot, last);
        cursor += length;
        headerPending = false;
    }
    int32_t result = Finish(Success, &out);
    if (result != Success) return result;
    return out.written == file.fileSize ? Success : ArchiveBroken;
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
    if (file.storedSize == 0) return Success;
    uint64_t position = uint64_t(LoadedDirectory.archiveOffset) + file.dataOffset;
    if (!IsFramed(file)) return CopyRaw(file, position, sink, context);
    if (IsKeyEncrypted()) return DecodeEncryptedFrames(file, position, sink, context);
    return DecodePlainFrames(file, position, sink, context);
}

uint32_t EntryProgressTotal(const FileRecord& file)
{
    if (file.storedSize == 0) return 0;
    return IsFramed(file) ? file.storedSize : file.fileSize;
}
