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

// Decodes one frame and hands its bytes on; written counts the bytes given
// to the sink, which must never pass fileSize.
static int32_t PassFrame(const uint8_t* payload, uint32_t length, uint16_t stored,
                         const FileRecord& file, uint64_t* written, EntrySink sink, void* context)
{
    uint16_t produced = 0;
    if (DecodeFrame(payload, OutputBuffer, uint16_t(length), &produced, stored) != 0)
        return ArchiveBroken;
    if (produced > file.fileSize - *written) return ArchiveBroken;
    *written += produced;
    return sink(context, OutputBuffer, produced);
}

static int32_t DecodePlainFrames(const FileRecord& file, uint64_t position, EntrySink sink,
                                 void* context)
{
    uint32_t remaining = file.storedSize;
    uint64_t written = 0;
    while (remaining != 0) {
        uint8_t headerBytes[FrameHeaderSize];
        if (remaining < FrameHeaderSize) return ArchiveBroken;
        int32_t result = ReadEntryBytes(position, headerBytes, FrameHeaderSize);
        if (result != Success) return result;
        uint16_t header = ReadFrameHeader(headerBytes);
        uint32_t length = FramePayloadLength(header);
        if (length > remaining - FrameHeaderSize) return ArchiveBroken;
        result = ReadEntryBytes(position + FrameHeaderSize, FrameBuffer, length);
        if (result != Success) return result;
        result = PassFrame(FrameBuffer, length, uint16_t(header & FrameStoredBit), file, &written,
                           sink, context);
        if (result != Success) return result;
        position += FrameHeaderSize + length;
        remaining -= FrameHeaderSize + length;
        ProgressAdvance(file.storedSize - remaining);
    }
    return written == file.fileSize ? Success : ArchiveBroken;
}

static int32_t DecodeEncryptedFrames(const FileRecord& file, uint64_t position, EntrySink sink,
                                     void* context)
{
    uint64_t total = (uint64_t(file.storedSize) + 15) & ~uint64_t(15);
    uint64_t toRead = total;
    uint32_t frameBytesLeft = file.storedSize;  // frames end here; the rest is the extension
    uint32_t fill = 0, cursor = 0;
    bool headerPending = false;
    uint16_t header = 0;
    uint32_t length = 0;
    uint64_t written = 0;
    RestartDataChain();
    while (frameBytesLeft != 0) {
        uint32_t available = fill - cursor;
        bool needMore = headerPending ? available < length : available < FrameHeaderSize;
        if (needMore) {
            if (toRead == 0) return ArchiveBroken;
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
            if (result != Success) return result;
            position += chunk;
            uint32_t produced = 0;
            DecryptBlocks(ReadBuffer, WorkBuffer + fill, chunk, &produced);
            toRead -= chunk;
            if (produced != chunk) return ArchiveBroken;
            fill += produced;
            continue;
        }
        if (!headerPending) {
            if (frameBytesLeft < FrameHeaderSize) return ArchiveBroken;
            header = ReadFrameHeader(WorkBuffer + cursor);
            length = FramePayloadLength(header);
            if (length > frameBytesLeft - FrameHeaderSize) return ArchiveBroken;
            cursor += FrameHeaderSize;
            headerPending = true;
            continue;
        }
        int32_t result = PassFrame(WorkBuffer + cursor, length, (header & FrameStoredBit) ? 1 : 0,
                                   file, &written, sink, context);
        if (result != Success) return result;
        cursor += length;
        frameBytesLeft -= FrameHeaderSize + length;
        headerPending = false;
        ProgressAdvance(uint32_t(total - toRead));
    }
    return written == file.fileSize ? Success : ArchiveBroken;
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
