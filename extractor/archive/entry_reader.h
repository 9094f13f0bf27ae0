#pragma once
#include <cstdint>
#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/archive_format.h"
#include "extractor/archive/block_decoder.h"

// Entry data streams: the data of one FileRecord of the loaded directory
// (directory_reader.h), block-framed or raw, plain or decrypted on the way
// when the archive is key-encrypted, handed piece by piece to a sink. The
// sink writes a file (Tolvex.exe, the packing tool's extract), or only
// checks or counts (the packing tool's verify). DecodeEntry works on one
// process-wide EntryDecoder (Tolvex.exe); a program that decodes entries
// on several threads at once gives each thread an EntryDecoder of its own
// (DecodeEntryWith). The loaded directory is only read, so decoders may
// run side by side; ArchiveReadAt (archive_host.h) must then be safe to
// call from several threads, and ProgressAdvance too.

// Takes count decoded bytes (1 to 32768). Returns 0, or the ExtractResult
// that ends the entry (100 for a failing write).
typedef int32_t (*EntrySink)(void* context, const uint8_t* bytes, uint32_t count);

// Decodes the data of file to sink; nothing when storedSize is 0. Returns
// 0, 3 (ArchiveBroken) or 100 (a failing read), or what the sink returned.
// 3 when the archive ends early (every read must deliver all its bytes),
// when a frame is rejected or would run past storedSize, and when the
// decoded bytes come to more or fewer than fileSize: the sink never
// receives more than fileSize bytes in all. After every piece given to the
// sink it calls ProgressAdvance(done) (archive_host.h) with:
//   block frames, plain:      archive bytes of the frames consumed so far
//   block frames, encrypted:  archive bytes read so far, in whole chunks
//   raw data:                 file bytes handed out so far
// (DecodeEntry is defined at the end, over the process-wide decoder.)

// The total that ProgressAdvance counts towards for file: storedSize for
// block frames, fileSize for raw data, 0 for an empty entry.
uint32_t EntryProgressTotal(const FileRecord& file);

// Frames decoded on other threads. Frames are independent, so a program
// with threads gives DecodeEntry slots to decode them in; DecodeEntry then
// reads the next frames into free slots while the workers decrypt and
// decode, and hands the frames to the sink in their order, with the same
// results, progress and errors as on one thread.
//
// A slot's buffer holds an encrypted frame's payload as the cipher blocks
// it lies in, up to 15 bytes before and after it, decrypted in place by
// whoever decodes the slot.
constexpr uint32_t FrameSlotBufferSize = FramePayloadLimit + 2 * CipherBlockSize;
struct FrameSlot {
    uint8_t* buffer;           // room for FrameSlotBufferSize bytes: the payload, perhaps still encrypted
    uint8_t* output;           // room for FrameOutputLimit bytes
    BlockDecoderModel* model;  // DecodeFrameSlot's; nullptr: the process-wide model (DecodeFrame)
    const uint8_t* payload;    // in buffer
    uint32_t length;
    uint16_t stored;
    uint16_t produced;
    int32_t status;     // DecodeFrameWith's
    uint32_t progress;  // for ProgressAdvance once the frame is handed on
    bool onWorker;      // the decoder's own: a worker still holds the frame
    bool last;          // the decoder's own: the frame ends its entry
    uint64_t start;     // the decoder's own: where its entry's data begins
    // Encrypted frames: the blocks of buffer to decrypt (0 for none), under
    // the key's schedule, from the chaining value before the first one.
    uint32_t cipherBlocks;
    const uint32_t* schedule;
    uint8_t chain[CipherBlockSize];
};
struct FrameWorkers {
    uint32_t count;  // slots, 1 or more
    FrameSlot* slots;
    // start: a worker decodes the slot (DecodeFrameSlot, or
    // DecodeFrameSlotWith a model of the worker's own); finish: waits until
    // it has. Both are called on the decoding thread only.
    void (*start)(void* context, uint32_t slot);
    void (*finish)(void* context, uint32_t slot);
    void* context;
};

// Decrypts the slot's frame if it is encrypted and decodes it with model
// (nullptr: the process-wide model), or with its own: what a worker runs.
void DecodeFrameSlotWith(FrameSlot* slot, BlockDecoderModel* model);
void DecodeFrameSlot(FrameSlot* slot);

// DecodeEntry's own payload and output buffers (FrameSlotBufferSize and
// FrameOutputLimit bytes), which may serve as one of the slots: raw
// entries use them only while no frame is in flight.
void EntryFrameBuffers(uint8_t** payload, uint8_t** output);

// With workers, starts reading and decoding the first frames of file (the
// next entry, as a rule) while the caller finishes the entry before it;
// DecodeEntry of an entry with the same data goes on from there, and drops
// the prefetch otherwise (an entry skipped). A prefetch has no effect of
// its own: it stops at the first failure, which the entry's decoding then
// meets in its place. Without workers it does nothing; for an empty entry
// it only drops a prefetch made before. (PrefetchEntry is defined at the
// end, over the process-wide decoder.)
//
// ReadAhead is the prefetch of a program that decodes the entries of the
// loaded directory in its order, from entry index on, passing over some:
// frames of the entries ahead are read and decoded whenever a slot is
// free, across entries, up to a raw entry (the walk goes on when
// ReadAhead is called after it). DecodeEntry of an entry passed over drops
// the frames read for it. Results are those without it.

// Frames go to workers from now on; nullptr: back to the calling thread.
// No frame may be in flight (no prefetch pending).
void SetFrameWorkers(const FrameWorkers* workers);

// ---- Decoders a caller owns -------------------------------------------------

constexpr uint32_t RawChunkLimit = 32768;
// Encrypted frames are read in chunks of up to 64 KiB; a frame takes at most
// 32770 bytes, so a pending frame always completes with the next chunk.
constexpr uint32_t WorkBufferSize = 65536;

// Where reading an entry's frames stands. Each step changes it only as far
// as it got, so that a step that failed can be taken again: a prefetch
// stops at a failure, and the entry's own decoding meets it again in its
// place.
struct FrameCursor {
    uint64_t start;       // the entry's first archive byte and stored size:
    uint32_t storedSize;  // which data the cursor reads
    bool encrypted;
    uint64_t position;    // the next archive byte to read
    uint32_t remaining;   // stored bytes of frames not yet taken
    // Encrypted frames: the archive bytes still to read, in whole blocks,
    // and the ciphertext read but not yet taken, in the work buffer: fill
    // bytes, whole blocks, the next frame at cursor. The cipher's chain is
    // the block before the work buffer's first.
    uint64_t total, toRead;
    uint32_t fill, cursor;
};

// The buffers of a decoder (about 128 KiB): the decoded bytes of a frame,
// a frame's payload or a raw chunk, and on the encrypted framed path the
// ciphertext of the chunks being taken apart.
struct EntryBuffers {
    uint8_t output[FrameOutputLimit];
    uint8_t frame[FrameSlotBufferSize];
    uint8_t work[WorkBufferSize];
};

// Everything DecodeEntry keeps while it decodes an entry: its buffers, the
// frames in flight, the model it decodes with on its own thread and the
// cipher state it decrypts with. One entry at a time per decoder. The
// fields are the decoder's own; callers only pass it along.
struct EntryDecoder {
    const FrameWorkers* workers;
    ArchiveCipher* cipher;
    uint8_t* work;         // the buffers' (ownSlot holds frame and output)
    uint32_t first, used;  // the frames in flight: slots from first on, in the entry's order
    bool walking;          // ReadAhead's: the cursor goes on to the entries from nextIndex
    uint32_t nextIndex;
    FrameCursor cursor;
    FrameSlot ownSlot;     // one thread alone: one slot over the buffers
    FrameWorkers ownThread;
};

// Makes decoder ready to decode on the calling thread: over buffers, with
// model (set up by SetUpBlockDecoderModel; nullptr: the process-wide model)
// and cipher, whose schedule must hold the archive's key (a copy of the
// state that CheckKey left) and whose chain then belongs to this decoder
// alone.
void SetUpEntryDecoder(EntryDecoder* decoder, EntryBuffers* buffers, BlockDecoderModel* model,
                       ArchiveCipher* cipher);

// DecodeEntry on the caller's decoder, with the same results and checks.
int32_t DecodeEntryWith(EntryDecoder* decoder, const FileRecord& file, EntrySink sink, void* context);

// PrefetchEntry, ReadAhead and SetFrameWorkers for the caller's decoder.
void PrefetchEntryWith(EntryDecoder* decoder, const FileRecord& file);
void ReadAheadWith(EntryDecoder* decoder, uint32_t index);
void SetFrameWorkersWith(EntryDecoder* decoder, const FrameWorkers* workers);

// Tolvex.exe's decoder: static buffers, the process-wide model and cipher;
// ReadDirectory sets it up afresh (on the calling thread, no prefetch).
extern EntryDecoder ProcessDecoder;
void SetUpProcessDecoder();

inline int32_t DecodeEntry(const FileRecord& file, EntrySink sink, void* context)
{
    return DecodeEntryWith(&ProcessDecoder, file, sink, context);
}

inline void PrefetchEntry(const FileRecord& file)
{
    PrefetchEntryWith(&ProcessDecoder, file);
}

inline void ReadAhead(uint32_t index)
{
    ReadAheadWith(&ProcessDecoder, index);
}
