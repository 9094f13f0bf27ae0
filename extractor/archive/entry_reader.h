#pragma once
#include <cstdint>
#include "extractor/archive/archive_format.h"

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
