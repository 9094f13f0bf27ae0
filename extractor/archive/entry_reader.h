#pragma once
#include <cstdint>
#include "extractor/archive/archive_format.h"
#include "extractor/archive/block_decoder.h"

// Entry data streams: the data of one FileRecord of the loaded directory
// (directory_reader.h), block-framed or raw, plain or decrypted on the way
// when the archive is key-encrypted, handed piece by piece to a sink. The
// sink writes a file (Tolvex.exe), or only checks or counts (the packing
// tool's verify). Static buffers, reused for every entry; not re-entrant.

// Takes count decoded bytes (1 to 32768). Returns 0, or the ExtractResult
// that ends the entry (100 for a failing write).
typedef int32_t (*EntrySink)(void* context, const uint8_t* bytes, uint32_t count);

// Decodes the data of file to sink; nothing when storedSize is 0. Returns
// 0, 3 (ArchiveBroken) or 100 (a failing read), or what the sink returned.
// 3 when the archive ends early (every read must deliver all its bytes),
// when a frame is rejected or would run past storedSize, and when the
// decoded bytes come to more or fewer than fileSize. After every piece
// given to the sink it calls ProgressAdvance(done) (archive_host.h) with:
//   block frames, plain:      archive bytes of the frames consumed so far
//   block frames, encrypted:  archive bytes read so far, in whole chunks
//   raw data:                 file bytes handed out so far
int32_t DecodeEntry(const FileRecord& file, EntrySink sink, void* context);

// The total that ProgressAdvance counts towards for file: storedSize for
// block frames, fileSize for raw data, 0 for an empty entry.
uint32_t EntryProgressTotal(const FileRecord& file);

// Frames decoded on other threads. Frames are independent, so a program
// with threads gives each of its workers a slot and a model of its own;
// DecodeEntry then reads (and decrypts) the next frames into free slots
// while the workers decode, and hands the frames to the sink in their
// order, with the same results, progress and errors as on one thread.
// An entry's last frame is decoded on the calling thread, which would
// only wait otherwise.
constexpr uint32_t FrameSlotLimit = 4;
struct FrameSlot {
    uint8_t* buffer;           // room for FramePayloadLimit bytes: the payload when a worker decodes it
    uint8_t* output;           // room for FrameOutputLimit bytes
    BlockDecoderModel* model;  // the worker's; nullptr: the process-wide model (DecodeFrame)
    const uint8_t* payload;
    uint32_t length;
    uint16_t stored;
    uint16_t produced;
    int32_t status;    // DecodeFrameWith's
    uint32_t progress;  // for ProgressAdvance once the frame is handed on
};
struct FrameWorkers {
    uint32_t count;  // slots, 1 to FrameSlotLimit
    FrameSlot* slots;
    void (*start)(uint32_t slot);   // the slot's worker decodes it (DecodeFrameSlot)
    void (*finish)(uint32_t slot);  // waits until it has
};

// Decodes the slot's frame with its model; what a worker runs.
void DecodeFrameSlot(FrameSlot* slot);

// DecodeEntry's own payload and output buffers (FramePayloadLimit and
// FrameOutputLimit bytes), which may serve as one of the slots: raw
// entries use them only while no frame is in flight.
void EntryFrameBuffers(uint8_t** payload, uint8_t** output);

// With workers, starts reading and decoding the first frames of file (the
// next entry, as a rule) while the caller finishes the entry before it;
// DecodeEntry of an entry with the same data goes on from there, and drops
// the prefetch otherwise (an entry skipped). A prefetch has no effect of
// its own: it stops at the first failure, which the entry's decoding then
// meets in its place. Without workers it does nothing.
void PrefetchEntry(const FileRecord& file);

// Frames go to workers from now on; nullptr: back to the calling thread.
// No frame may be in flight (no prefetch pending).
void SetFrameWorkers(const FrameWorkers* workers);
