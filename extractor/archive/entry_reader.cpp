// see entry_reader.h
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/aes128.h"
#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/block_decoder.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/extract_result.h"

#include <cstring>

static EntryBuffers ProcessBuffers;
// Set up by ReadDirectory, not by an initialiser: Tolvex.exe runs no
// constructors, and static data with values would take room in its file.
EntryDecoder ProcessDecoder;

void SetUpEntryDecoder(EntryDecoder* d, EntryBuffers* buffers, BlockDecoderModel* model, ArchiveCipher* cipher)
{
    *d = EntryDecoder();
    d->workers = &d->ownThread;
    d->cipher = cipher;
    d->work = buffers->work;
    d->ownSlot.buffer = buffers->frame;
    d->ownSlot.output = buffers->output;
    d->ownSlot.model = model;
    d->ownThread.count = 1;
    d->ownThread.slots = &d->ownSlot;
}

// Reads exactly count bytes at position; a short read is a truncated archive.
static int32_t ReadEntryBytes(uint64_t position, uint8_t* buffer, uint32_t count)
{
    uint32_t got = 0;
    int32_t result = ArchiveReadAt(position, buffer, count, &got);
    if (result != Success) return result;
    return got == count ? Success : ArchiveBroken;
}

void SetUpProcessDecoder()
{
    SetUpEntryDecoder(&ProcessDecoder, &ProcessBuffers, nullptr, &ProcessCipher);
}

void DecodeFrameSlotWith(FrameSlot* slot, BlockDecoderModel* model)
{
    if (slot->cipherBlocks != 0)
        DecryptAes128Cbc(slot->schedule, slot->chain, slot->buffer, slot->buffer, slot->cipherBlocks);
    uint16_t length = uint16_t(slot->length);
    slot->status = model ? DecodeFrameWith(model, slot->payload, slot->output, length, &slot->produced, slot->stored)
                         : DecodeFrame(slot->payload, slot->output, length, &slot->produced, slot->stored);
}

void DecodeFrameSlot(FrameSlot* slot)
{
    DecodeFrameSlotWith(slot, slot->model);
}

void EntryFrameBuffers(uint8_t** payload, uint8_t** output)
{
    *payload = ProcessDecoder.ownSlot.buffer;
    *output = ProcessDecoder.ownSlot.output;
}

void SetFrameWorkersWith(EntryDecoder* d, const FrameWorkers* workers)
{
    d->workers = workers ? workers : &d->ownThread;
    d->first = 0;
    d->walking = false;
}

void SetFrameWorkers(const FrameWorkers* workers)
{
    SetFrameWorkersWith(&ProcessDecoder, workers);
}

struct EntryOutput {
    EntryDecoder* decoder;
    const FileRecord* file;
    uint64_t written;  // bytes given to the sink, never past fileSize
    EntrySink sink;
    void* context;
};

// The oldest frame in flight, once its worker is done with it.
static FrameSlot* TakeOldest(EntryDecoder* d)
{
    const FrameWorkers* w = d->workers;
    uint32_t index = d->first;
    FrameSlot* slot = &w->slots[index];
    if (slot->onWorker) w->finish(w->context, index);
    slot->onWorker = false;
    d->first = (index + 1) % w->count;
    --d->used;
    return slot;
}

// Forgets every frame read ahead, once the workers are done with them, and
// where the cursor stood.
static void DropAll(EntryDecoder* d)
{
    while (d->used != 0) TakeOldest(d);
    d->walking = false;
    d->cursor = FrameCursor();
}

// Waits for the oldest frame and hands its bytes on.
static int32_t DeliverOldest(EntryOutput* out)
{
    const FrameSlot& slot = *TakeOldest(out->decoder);
    if (slot.status != 0) return ArchiveBroken;
    if (slot.produced > out->file->fileSize - out->written) return ArchiveBroken;
    out->written += slot.produced;
    int32_t result = out->sink(out->context, slot.output, slot.produced);
    if (result != Success) return result;
    ProgressAdvance(slot.progress);
    return Success;
}

static void StartCursor(EntryDecoder* d, const FileRecord& file, uint64_t position)
{
    FrameCursor& c = d->cursor;
    c = FrameCursor();
    c.start = position;
    c.storedSize = file.storedSize;
    c.encrypted = IsKeyEncrypted();
    c.position = position;
    c.remaining = file.storedSize;
    c.total = (uint64_t(file.storedSize) + 15) & ~uint64_t(15);
    c.toRead = c.total;
    if (c.encrypted) RestartDataChainWith(d->cipher);
}

static uint64_t DataPosition(const FileRecord& file)
{
    return uint64_t(LoadedDirectory().archiveOffset) + file.dataOffset;
}

// On a walk, starts the cursor at the next entry of the table with frames.
// A raw entry stops the walk where it is: it is copied through the
// decoder's own buffers, which a worker may be using (ReadAhead starts the
// walk again after it).
static bool AdvanceCursor(EntryDecoder* d)
{
    const ArchiveDirectory& directory = LoadedDirectory();
    while (d->walking && d->nextIndex < directory.fileCount) {
        FileRecord file;
        GetFileRecord(d->nextIndex, &file);
        if (file.storedSize != 0 && !IsFramed(file)) return false;
        ++d->nextIndex;
        if (file.storedSize == 0) continue;
        StartCursor(d, file, DataPosition(file));
        return true;
    }
    return false;
}

// Reads the next plain frame into slot; last tells whether it ends the entry.
static int32_t TakePlainFrame(FrameCursor& c, FrameSlot* slot, bool* last)
{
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
    slot->cipherBlocks = 0;
    *last = c.remaining == 0;
    return Success;
}

// Reads until the next frame is whole and gives it to slot as the cipher
// blocks it lies in, for whoever decodes the slot to decrypt: this thread
// decrypts only the blocks of the frame's header.
static int32_t TakeEncryptedFrame(EntryDecoder* d, FrameSlot* slot, bool* last)
{
    FrameCursor& c = d->cursor;
    uint8_t* work = d->work;
    ArchiveCipher* cipher = d->cipher;
    for (;;) {
        uint16_t header = 0;
        uint32_t length = 0;
        if (c.cursor + FrameHeaderSize <= c.fill) {
            if (c.remaining < FrameHeaderSize) return ArchiveBroken;
            uint32_t block = c.cursor & ~(CipherBlockSize - 1);
            uint8_t chain[CipherBlockSize];
            uint8_t plain[2 * CipherBlockSize];
            memcpy(chain, block == 0 ? cipher->chain : work + block - CipherBlockSize, CipherBlockSize);
            DecryptAes128Cbc(cipher->schedule, chain, work + block, plain,
                             c.cursor - block + FrameHeaderSize > CipherBlockSize ? 2 : 1);
            header = ReadFrameHeader(plain + (c.cursor - block));
            length = FramePayloadLength(header);
            if (length > c.remaining - FrameHeaderSize) return ArchiveBroken;
        }
        if (length == 0 || c.cursor + FrameHeaderSize + length > c.fill) {
            if (c.toRead == 0) return ArchiveBroken;
            // The blocks before the frame's first are done with; the last of
            // them chains to what stays.
            uint32_t keep = c.cursor & ~(CipherBlockSize - 1);
            if (keep != 0) {
                memcpy(cipher->chain, work + keep - CipherBlockSize, CipherBlockSize);
                memmove(work, work + keep, c.fill - keep);
                c.fill -= keep;
                c.cursor -= keep;
            }
            uint32_t chunk = c.toRead < WorkBufferSize - c.fill ? uint32_t(c.toRead) : WorkBufferSize - c.fill;
            int32_t result = ReadEntryBytes(c.position, work + c.fill, chunk);
            if (result != Success) return result;
            c.position += chunk;
            c.toRead -= chunk;
            c.fill += chunk;
            continue;
        }
        uint32_t from = c.cursor + FrameHeaderSize;
        uint32_t first = from & ~(CipherBlockSize - 1);
        uint32_t blocks = (from + length - first + CipherBlockSize - 1) / CipherBlockSize;
        memcpy(slot->buffer, work + first, blocks * CipherBlockSize);
        memcpy(slot->chain, first == 0 ? cipher->chain : work + first - CipherBlockSize, CipherBlockSize);
        slot->schedule = cipher->schedule;
        slot->cipherBlocks = blocks;
        slot->payload = slot->buffer + (from - first);
        slot->length = length;
        slot->stored = (header & FrameStoredBit) ? 1 : 0;
        slot->progress = uint32_t(c.total - c.toRead);
        c.remaining -= FrameHeaderSize + length;
        *last = c.remaining == 0;
        c.cursor = from + length;
        return Success;
    }
}

static int32_t TakeFrame(EntryDecoder* d, FrameSlot* slot, bool* last)
{
    return d->cursor.encrypted ? TakeEncryptedFrame(d, slot, last) : TakePlainFrame(d->cursor, slot, last);
}

// The frame in slot goes to a worker, or is decoded here without one.
static void Launch(EntryDecoder* d, FrameSlot* slot)
{
    const FrameWorkers* w = d->workers;
    uint32_t index = (d->first + d->used) % w->count;
    ++d->used;
    slot->start = d->cursor.start;
    if (!w->start) {
        DecodeFrameSlot(slot);
        return;
    }
    slot->onWorker = true;
    w->start(w->context, index);
}

// Reads frames into the free slots and starts them: the rest of the
// cursor's entry, and on a walk those of the entries after it. Returns the
// failure that stopped it: the entry that it belongs to meets it again in
// its place, and until then it has no effect.
static int32_t FillFrames(EntryDecoder* d)
{
    const FrameWorkers* w = d->workers;
    while (d->used < w->count) {
        if (d->cursor.remaining == 0 && !AdvanceCursor(d)) return Success;
        FrameSlot* slot = &w->slots[(d->first + d->used) % w->count];
        int32_t result = TakeFrame(d, slot, &slot->last);
        if (result != Success) return result;
        Launch(d, slot);
    }
    return Success;
}

// Hands on the entry's frames in their order, up to its last, reading
// more as slots come free. When nothing is in flight, what stopped the
// reading is this entry's failure: the frames before it went out first.
static int32_t DecodeFrames(EntryDecoder* d, const FileRecord& file, EntrySink sink, void* context)
{
    EntryOutput out = {d, &file, 0, sink, context};
    for (bool last = false; !last;) {
        int32_t result = FillFrames(d);
        if (d->used == 0) return result != Success ? result : ArchiveBroken;
        last = d->workers->slots[d->first].last;
        result = DeliverOldest(&out);
        if (result != Success) {
            // The frames in flight come after the failing one.
            DropAll(d);
            return result;
        }
    }
    FillFrames(d);
    return out.written == file.fileSize ? Success : ArchiveBroken;
}

void PrefetchEntryWith(EntryDecoder* d, const FileRecord& file)
{
    DropAll(d);
    if (!d->workers->start || file.storedSize == 0 || !IsFramed(file)) return;
    StartCursor(d, file, DataPosition(file));
    FillFrames(d);
}

void ReadAheadWith(EntryDecoder* d, uint32_t index)
{
    if (!d->workers->start) return;
    if (!d->walking) {
        DropAll(d);
        d->walking = true;
        d->nextIndex = index;
    }
    FillFrames(d);
}

static int32_t CopyRaw(EntryDecoder* d, const FileRecord& file, uint64_t position, EntrySink sink, void* context)
{
    bool encrypted = IsKeyEncrypted();
    if (encrypted) RestartDataChainWith(d->cipher);
    uint32_t remaining = file.fileSize;
    while (remaining != 0) {
        uint32_t chunk = remaining > RawChunkLimit ? RawChunkLimit
                         : encrypted              ? RoundUp16(remaining)
                                                  : remaining;
        uint32_t count = chunk;
        uint8_t* bytes = d->ownSlot.buffer;
        int32_t result = ReadEntryBytes(position, bytes, chunk);
        if (result != Success) return result;
        if (encrypted) {
            uint32_t produced = 0;
            DecryptBlocksWith(d->cipher, bytes, bytes, chunk, &produced);  // in place
            if (produced != chunk) return ArchiveBroken;
            if (remaining < chunk) count = remaining;  // the extension bytes are dropped
        }
        result = sink(context, bytes, count);
        if (result != Success) return result;
        position += chunk;
        remaining -= count;
        ProgressAdvance(file.fileSize - remaining);
    }
    return Success;
}

int32_t DecodeEntryWith(EntryDecoder* d, const FileRecord& file, EntrySink sink, void* context)
{
    if (file.storedSize == 0) return Success;
    uint64_t position = DataPosition(file);
    // Frames read ahead for entries passed over go.
    while (d->used != 0 && d->workers->slots[d->first].start != position) TakeOldest(d);
    if (!IsFramed(file)) {
        DropAll(d);
        return CopyRaw(d, file, position, sink, context);
    }
    if (d->used == 0) {
        // The walk passes over the entries before this one; a cursor
        // anywhere else, or done with this entry, starts here afresh.
        while (d->walking && d->cursor.start != position) d->walking = AdvanceCursor(d);
        if (d->cursor.start != position || d->cursor.remaining == 0) StartCursor(d, file, position);
    }
    return DecodeFrames(d, file, sink, context);
}

uint32_t EntryProgressTotal(const FileRecord& file)
{
    if (file.storedSize == 0) return 0;
    return IsFramed(file) ? file.storedSize : file.fileSize;
}
