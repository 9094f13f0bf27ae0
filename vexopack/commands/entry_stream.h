#pragma once
#include <cstdint>

#include "extractor/archive/archive_format.h"
#include "vexopack/commands/tool_options.h"

// ---- Entry data on several threads (verify, extract) -----------------------

// Where the entries' bytes go. A job is one entry, numbered by the caller.
// open comes before a job's first bytes (also for an empty entry); write
// takes 1 to 32768 bytes at a time, in order; close comes after the last
// bytes or at the first failure (result then not Success), once for every
// job that was opened, and returns the job's final result. Each returns
// Success or an ExtractResult that stops the stream.
struct EntryJobSink {
    int32_t (*open)(void* context, uint32_t job);
    int32_t (*write)(void* context, uint32_t job, const uint8_t* bytes, uint32_t count);
    int32_t (*close)(void* context, uint32_t job, int32_t result);
    void* context;
    // When set, an entry decoded whole is first offered here, all its
    // bytes at once with its decoding result; false hands it on through
    // open, write and close as ever, true means it was taken with *result.
    // lasting: the bytes stay valid until StopEntryStream (decoded ahead),
    // else only until whole returns.
    bool (*whole)(void* context, uint32_t job, const uint8_t* bytes, uint32_t count, int32_t decoded, bool lasting,
                  int32_t* result) = nullptr;
};

struct EntryStream;

// Entries of up to this many bytes are decoded whole, one per worker;
// larger ones by the calling thread, with their frames on the workers.
constexpr uint32_t EntryWholeLimit = 1u << 19;

// The key the data are decrypted with: the one AskKey accepted.
void KeepEntryKey(const uint8_t* keyText, int32_t length);

// A stream that decodes frames on threads (1 or more). The directory
// stays loaded while it runs.
EntryStream* StartEntryStream(uint32_t threads, const EntryJobSink& sink);
// The threads a stream of options' command decodes on: -j, else one for
// every core, but only as many as the loaded directory's entry data can
// keep busy (two for a package of a few small files).
uint32_t EntryThreads(const ToolOptions& options);

// Queues the data of file as job: decoded now or on a worker, and handed
// to the sink in order. Returns Success, or the result that stopped the stream
// (this job's or an earlier one's; FailedEntryJob says whose); jobs after
// the failing one are never opened. fileIndex, the entry's place in the
// file table, lets a job take the bytes DecodeAhead decoded for it.
constexpr uint32_t NoFileIndex = 0xFFFFFFFFu;
int32_t QueueEntry(EntryStream* stream, const FileRecord& file, uint32_t job, uint32_t fileIndex = NoFileIndex);

// Has the workers decode the leading whole entries of the loaded
// directory's file table (up to some MiB of output) while the caller
// still has other work before it queues them; a job queued for one of
// them later takes those bytes. Nothing is handed on or reported here: a
// broken entry fails in its turn, and one that is never queued costs only
// the work. Once, before the first QueueEntry; without workers it does
// nothing.
void DecodeAhead(EntryStream* stream);

// Hands every queued job to the sink; Success or the stopping result.
int32_t FinishEntries(EntryStream* stream);
uint32_t FailedEntryJob(const EntryStream* stream);
void StopEntryStream(EntryStream* stream);  // nullptr is allowed
