// Entry data decoded on several threads for verify and extract. See
// entry_stream.h. Every entry goes through the reader's DecodeEntryWith,
// so the tool accepts and refuses what Tolvex.exe does, with the same
// checks at the same point of the output.
//
// The calling thread keeps the jobs in order and does what must be done
// in order: it opens, writes and closes for the sink, reads the frames of
// large entries and hands them on. Entries of up to WholeEntryLimit bytes
// are decoded whole, by one worker with a decoder of its own, into a ring
// of pending output, as soon as they are queued (a few small ones go to a
// worker together). A larger entry is decoded when its turn comes by the
// calling thread, whose frames the workers decode before any whole entry
// (the reader's frame workers), so that the whole entries queued behind it
// fill the gaps; its first frames are read and sent to the workers when
// it is queued (a prefetch), so that they are done when its turn comes.
//
// Before the first entry is queued, the caller may have other work that
// takes a while (the folder tree); the leading whole entries of the file
// table are decoded ahead meanwhile, into a buffer of their own, and a job
// queued later for one of them takes its bytes from there.
#include <cstring>
#include <memory>
#include <vector>

#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/block_decoder.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "vexopack/commands/entry_stream.h"
#include "vexopack/commands/tool_options.h"
#include "vexopack/writer/frame_pool.h"

namespace {

// An entry up to EntryWholeLimit bytes (its fileSize, which its output
// never passes) is decoded whole by one worker: some frames, so that no
// entry keeps the others waiting for its turn long, and enough that few
// entries take the calling thread's time for their frames.
constexpr uint32_t WholeEntryLimit = EntryWholeLimit;
// Output of whole entries waiting for their turn, at most: memory stays
// within this whatever the archive holds.
constexpr uint32_t PendingBytesLimit = 32u << 20;
static_assert(WholeEntryLimit <= PendingBytesLimit / 2, "two whole entries fit the ring");
// Jobs in flight per thread: enough that small files keep every worker
// busy while the oldest waits for its turn.
constexpr uint32_t PendingJobsPerThread = 16;
// Whole entries go to the workers in groups of consecutive ones, up to
// these counts: a worker is woken once for a few small files, and a group
// is small enough (about a frame's output) that the calling thread, when
// it must wait for one, waits briefly.
constexpr uint32_t GroupEntryLimit = 4;
constexpr uint32_t GroupBytesLimit = 32u << 10;
// Frames in flight per thread while the calling thread decodes a large
// entry: the workers always find the next frame read.
constexpr uint32_t SlotsPerThread = 2;
// Decoders for large entries: one decodes while another holds the prefetch
// of the next.
constexpr uint32_t LargeDecoders = 2;
constexpr int32_t NoDecoder = -1;
// Output decoded ahead, at most, and the largest entry decoded ahead: the
// calling thread, which makes the folder tree and then every file, is
// slower than the workers, and the larger entries, which come late in a
// package's order, would otherwise be decoded only in their turn, when
// the workers have long been idle. Decoded ahead, a larger entry is done
// by one worker, from the start.
constexpr uint32_t AheadBytesLimit = 24u << 20;
constexpr uint32_t AheadEntryLimit = 2u << 20;
static_assert(WholeEntryLimit <= AheadEntryLimit && AheadEntryLimit <= AheadBytesLimit,
              "a whole entry is decoded ahead, and any fits the buffer");
// Stored bytes of entry data per decoding thread, at least, when the
// thread count is the tool's own choice (no -j).
constexpr uint32_t ThreadDataBytes = 64u << 10;
// The sink takes at most this many bytes per write.
constexpr uint32_t SinkWriteLimit = FrameOutputLimit;

// The key the data are decrypted with: the one AskKey accepted.
ArchiveCipher EntryKey;

// A whole entry decoded ahead: its output lies in the ahead buffer at
// offset, room bytes. The first of a group holds the group's ticket; the
// others name it by lead.
struct AheadEntry {
    FileRecord file;
    uint32_t index;    // in the file table
    uint32_t offset, room;
    uint32_t filled;
    int32_t result;
    uint32_t group;    // the first of a group: its entries; 0 for the others
    uint32_t lead;
    bool awaited;      // the lead's ticket is back
    FrameTicket ticket;
};

// One entry in flight. A whole one's output lies in the ring at offset,
// room bytes reserved for it, or for one decoded ahead in its AheadEntry.
// The first of a group of whole entries holds the group's ticket.
struct PendingJob {
    FileRecord file;
    uint32_t job;
    bool whole;
    uint32_t offset, room;
    uint32_t filled;   // bytes the decoder gave
    int32_t result;    // DecodeEntryWith's
    uint32_t group;    // the first of a group: its entries; 0 for the others
    bool posted;       // the group went to the workers
    int32_t decoder;   // a large one: the decoder holding its prefetch, or NoDecoder
    AheadEntry* ahead; // decoded ahead, or nullptr
    FrameTicket ticket;
};

// A decoder for large entries on the calling thread, with frame workers
// over slots of its own. It decodes its last frames with thread 0's model,
// as the calling thread does the frames it takes back before a worker has
// them; no whole entry runs on the calling thread meanwhile.
struct LargeDecoder {
    FramePool* pool;
    EntryDecoder decoder;
    ArchiveCipher cipher;
    FrameTicket* tickets;
    FrameWorkers workers;
    uint32_t holder;  // the job index whose prefetch it holds, when busy
    bool busy;
};

}  // namespace

struct EntryStream {
    EntryJobSink sink;
    FramePool* pool = nullptr;
    // One decoder per thread for whole entries, each with its own buffers,
    // model and cipher state; thread 0 is the calling thread.
    std::vector<BlockDecoderModel> models;
    std::vector<ArchiveCipher> ciphers;
    std::unique_ptr<EntryBuffers[]> buffers;
    std::vector<EntryDecoder> decoders;
    LargeDecoder large[LargeDecoders];
    std::vector<FrameSlot> slots;
    std::vector<FrameTicket> slotTickets;
    std::unique_ptr<uint8_t[]> slotBytes;
    // Jobs in flight, oldest first, in a ring; the output of whole ones in
    // a ring of bytes, taken and given back in the same order.
    std::vector<PendingJob> jobs;
    uint32_t oldest = 0, pending = 0;
    bool grouping = false;     // a group not posted yet, led by job groupLead
    uint32_t groupLead = 0, groupBytes = 0;
    std::unique_ptr<uint8_t[]> ring;
    uint32_t ringHead = 0, ringTail = 0;  // free from head on, in use from tail on
    // Entries decoded ahead, in file-table order; the next one a job may
    // take is aheadNext.
    std::vector<AheadEntry> ahead;
    std::unique_ptr<uint8_t[]> aheadBytes;
    uint32_t aheadNext = 0;
    int32_t failed = Success;
    uint32_t failedJob = 0;
    bool stopping = false;  // what is still in flight is waited for, not handed on
};

namespace {

void Fail(EntryStream* s, uint32_t job, int32_t result)
{
    s->failed = result;
    s->failedJob = job;
}

// Appends to an entry's output of room bytes, filled of them given. The
// reader never gives more than fileSize bytes; the room is checked all the
// same, since other entries' output lies behind it.
int32_t AppendWithin(uint8_t* output, uint32_t room, uint32_t* filled, const uint8_t* bytes, uint32_t count)
{
    if (count > room - *filled) return ArchiveBroken;
    memcpy(output + *filled, bytes, count);
    *filled += count;
    return Success;
}

int32_t AppendToJob(void* context, const uint8_t* bytes, uint32_t count)
{
    auto* j = static_cast<PendingJob*>(context);
    auto* s = static_cast<EntryStream*>(j->ticket.context);
    return AppendWithin(s->ring.get() + j->offset, j->room, &j->filled, bytes, count);
}

// Decodes the group of whole entries that the job at index leads.
void DecodeWhole(void* context, uint32_t thread, uint32_t index)
{
    auto* s = static_cast<EntryStream*>(context);
    uint32_t count = s->jobs[index].group;
    for (uint32_t k = 0; k < count; ++k) {
        PendingJob& j = s->jobs[(index + k) % uint32_t(s->jobs.size())];
        j.result = DecodeEntryWith(&s->decoders[thread], j.file, AppendToJob, &j);
    }
}

int32_t AppendToAhead(void* context, const uint8_t* bytes, uint32_t count)
{
    auto* a = static_cast<AheadEntry*>(context);
    auto* s = static_cast<EntryStream*>(a->ticket.context);
    return AppendWithin(s->aheadBytes.get() + a->offset, a->room, &a->filled, bytes, count);
}

// Decodes the group of entries decoded ahead that the one at index leads.
void DecodeAheadGroup(void* context, uint32_t thread, uint32_t index)
{
    auto* s = static_cast<EntryStream*>(context);
    for (uint32_t k = 0; k < s->ahead[index].group; ++k) {
        AheadEntry& a = s->ahead[index + k];
        a.result = DecodeEntryWith(&s->decoders[thread], a.file, AppendToAhead, &a);
    }
}

// Waits for the group of the entry decoded ahead.
void AwaitAhead(EntryStream* s, const AheadEntry& a)
{
    AheadEntry& lead = s->ahead[a.lead];
    if (lead.awaited) return;
    AwaitFrameTask(s->pool, &lead.ticket);
    lead.awaited = true;
}

// The group being made goes to the workers.
void PostGroup(EntryStream* s)
{
    if (!s->grouping) return;
    s->grouping = false;
    PendingJob& lead = s->jobs[s->groupLead];
    lead.posted = true;
    PostFrameTask(s->pool, &lead.ticket, false);
}

void DecodeSlot(void* context, uint32_t thread, uint32_t index)
{
    auto* s = static_cast<EntryStream*>(context);
    DecodeFrameSlotWith(&s->slots[index], &s->models[thread]);
}

void StartSlot(void* context, uint32_t index)
{
    auto* l = static_cast<LargeDecoder*>(context);
    PostFrameTask(l->pool, &l->tickets[index], true);
}

void FinishSlot(void* context, uint32_t index)
{
    auto* l = static_cast<LargeDecoder*>(context);
    AwaitFrameTask(l->pool, &l->tickets[index]);
}

// Lets a large decoder go: a prefetch it holds comes back from the workers.
void ReleaseLarge(EntryStream* s, LargeDecoder* l)
{
    if (!l->busy) return;
    PrefetchEntryWith(&l->decoder, FileRecord{});
    s->jobs[l->holder].decoder = NoDecoder;
    l->busy = false;
}

// A decoder for the large job at index, with its prefetch when one is
// free. Without workers nothing is prefetched.
void PrefetchLarge(EntryStream* s, uint32_t index)
{
    if (s->pool == nullptr) return;
    for (uint32_t k = 0; k < LargeDecoders; ++k) {
        LargeDecoder& l = s->large[k];
        if (l.busy) continue;
        l.busy = true;
        l.holder = index;
        s->jobs[index].decoder = int32_t(k);
        PrefetchEntryWith(&l.decoder, s->jobs[index].file);
        return;
    }
}

// Room for count bytes of output in the ring, or false until the oldest
// jobs are handed on. Jobs take their bytes in order, so the bytes in use
// run from the oldest job's offset (tail) to the newest's end (head),
// perhaps around the end.
bool TakeRing(EntryStream* s, uint32_t count, uint32_t* offset)
{
    if (s->pending == 0) s->ringHead = s->ringTail = 0;
    if (s->ringHead >= s->ringTail) {
        if (PendingBytesLimit - s->ringHead >= count) {
            *offset = s->ringHead;
        } else if (count < s->ringTail) {
            *offset = 0;  // the bytes after head stay unused until the ring comes round
        } else {
            return false;
        }
    } else if (s->ringTail - s->ringHead > count) {
        *offset = s->ringHead;
    } else {
        return false;
    }
    s->ringHead = *offset + count;
    return true;
}

// Hands a whole entry to the sink: open, its bytes, close. The bytes the
// reader gave before a fault go out first, as one thread would have
// handed them on before it met the fault.
void HandWhole(EntryStream* s, const PendingJob& j)
{
    int32_t result = Success;
    const uint8_t* bytes = j.ahead != nullptr ? s->aheadBytes.get() + j.ahead->offset : s->ring.get() + j.offset;
    uint32_t filled = j.ahead != nullptr ? j.ahead->filled : j.filled;
    int32_t decoded = j.ahead != nullptr ? j.ahead->result : j.result;
    if (s->sink.whole != nullptr &&
        s->sink.whole(s->sink.context, j.job, bytes, filled, decoded, j.ahead != nullptr, &result)) {
        if (result != Success) Fail(s, j.job, result);
        return;
    }
    result = s->sink.open(s->sink.context, j.job);
    if (result != Success) {
        Fail(s, j.job, result);
        return;
    }
    for (uint32_t done = 0; result == Success && done < filled;) {
        uint32_t count = filled - done < SinkWriteLimit ? filled - done : SinkWriteLimit;
        result = s->sink.write(s->sink.context, j.job, bytes + done, count);
        done += count;
    }
    if (result == Success) result = decoded;
    result = s->sink.close(s->sink.context, j.job, result);
    if (result != Success) Fail(s, j.job, result);
}

struct SinkTarget {
    EntryStream* stream;
    uint32_t job;
};

int32_t PassToSink(void* context, const uint8_t* bytes, uint32_t count)
{
    auto* t = static_cast<SinkTarget*>(context);
    return t->stream->sink.write(t->stream->sink.context, t->job, bytes, count);
}

// A large entry, decoded on the calling thread straight to the sink: by
// the decoder holding its prefetch, or by one that is free (the one whose
// prefetch belongs to the latest job gives it up when none is).
void HandLarge(EntryStream* s, PendingJob& j)
{
    LargeDecoder* l = j.decoder != NoDecoder ? &s->large[j.decoder] : nullptr;
    for (uint32_t k = 0; l == nullptr && k < LargeDecoders; ++k)
        if (!s->large[k].busy) l = &s->large[k];
    if (l == nullptr) {
        uint32_t latest = 0;
        for (uint32_t k = 0; k < LargeDecoders; ++k) {
            uint32_t age = (s->large[k].holder + uint32_t(s->jobs.size()) - s->oldest) % uint32_t(s->jobs.size());
            if (l == nullptr || age > latest) l = &s->large[k], latest = age;
        }
        ReleaseLarge(s, l);
    }
    int32_t result = s->sink.open(s->sink.context, j.job);
    if (result == Success) {
        SinkTarget target{s, j.job};
        result = s->sink.close(s->sink.context, j.job, DecodeEntryWith(&l->decoder, j.file, PassToSink, &target));
    }
    if (result != Success) Fail(s, j.job, result);
    if (l->busy && l->holder == s->oldest) {
        l->busy = false;
        j.decoder = NoDecoder;
    }
}

// Hands the oldest job on, unless the stream has failed or stops (a whole
// one on a worker is waited for all the same); then gives its place and
// bytes back.
void HandOldest(EntryStream* s)
{
    PendingJob& j = s->jobs[s->oldest];
    bool hand = s->failed == Success && !s->stopping;
    if (j.whole) {
        // A group is done when its first entry is: they are decoded in order.
        if (hand && s->grouping && s->groupLead == s->oldest) PostGroup(s);
        if (j.posted) AwaitFrameTask(s->pool, &j.ticket);
        if (j.ahead != nullptr) AwaitAhead(s, *j.ahead);
        if (hand) HandWhole(s, j);
    } else {
        if (hand) HandLarge(s, j);
        if (j.decoder != NoDecoder) ReleaseLarge(s, &s->large[j.decoder]);
    }
    s->oldest = (s->oldest + 1) % uint32_t(s->jobs.size());
    --s->pending;
    if (s->pending != 0) s->ringTail = s->jobs[s->oldest].offset;
}

void HandAll(EntryStream* s)
{
    while (s->pending != 0) HandOldest(s);
}

// Sets up the model of thread index; the models are set up on every
// thread at once, since each takes as long as several small entries.
struct ModelSetUp {
    std::vector<BlockDecoderModel>* models;
    std::vector<int>* results;
};

void SetUpModel(void* context, uint32_t, uint32_t index)
{
    auto* m = static_cast<ModelSetUp*>(context);
    (*m->results)[index] = SetUpBlockDecoderModel(&(*m->models)[index]);
}

}  // namespace

void KeepEntryKey(const uint8_t* keyText, int32_t length)
{
    SetKeyWith(&EntryKey, keyText, length);
}

EntryStream* StartEntryStream(uint32_t threads, const EntryJobSink& sink)
{
    auto* s = new EntryStream;
    s->sink = sink;
    // With threads, that many workers decode, and the calling thread keeps
    // the order: it waits more than it works.
    if (threads >= 2) s->pool = StartFramePool(threads + 1);
    uint32_t n = FramePoolThreads(s->pool);
    s->models.assign(n, BlockDecoderModel{});
    s->ciphers.assign(n, EntryKey);
    s->buffers.reset(new EntryBuffers[n + LargeDecoders]);
    s->decoders.resize(n);
    std::vector<int> setUp(n, 0);
    ModelSetUp models{&s->models, &setUp};
    RunFrameTasks(s->pool, SetUpModel, &models, n);
    for (uint32_t t = 0; t < n; ++t) {
        if (setUp[t] != 0) s->failed = DecoderSetupFailed;
        SetUpEntryDecoder(&s->decoders[t], &s->buffers[t], &s->models[t], &s->ciphers[t]);
    }
    uint32_t count = n * SlotsPerThread;  // slots of each large decoder
    if (s->pool != nullptr) {
        size_t slotSize = FrameSlotBufferSize + FrameOutputLimit;
        s->slots.assign(LargeDecoders * count, FrameSlot{});
        s->slotTickets.assign(LargeDecoders * count, FrameTicket{});
        s->slotBytes.reset(new uint8_t[LargeDecoders * count * slotSize]);
        for (uint32_t i = 0; i < LargeDecoders * count; ++i) {
            uint8_t* bytes = s->slotBytes.get() + i * slotSize;
            s->slots[i].buffer = bytes;
            s->slots[i].output = bytes + FrameSlotBufferSize;
            s->slots[i].model = &s->models[0];
            s->slotTickets[i] = FrameTicket{DecodeSlot, s, i, 0};
        }
    }
    for (uint32_t k = 0; k < LargeDecoders; ++k) {
        LargeDecoder& l = s->large[k];
        l.pool = s->pool;
        l.cipher = EntryKey;
        l.busy = false;
        SetUpEntryDecoder(&l.decoder, &s->buffers[n + k], &s->models[0], &l.cipher);
        if (s->pool != nullptr) {
            l.tickets = &s->slotTickets[k * count];
            l.workers = FrameWorkers{count, &s->slots[k * count], StartSlot, FinishSlot, &l};
            SetFrameWorkersWith(&l.decoder, &l.workers);
        }
    }
    s->jobs.assign(size_t(n) * PendingJobsPerThread, PendingJob{});
    // Left uninitialised: only the pages that output reaches become memory.
    s->ring.reset(new uint8_t[PendingBytesLimit]);
    return s;
}

int32_t QueueEntry(EntryStream* s, const FileRecord& f, uint32_t job, uint32_t fileIndex)
{
    if (s->failed != Success) return s->failed;
    // Those decoded ahead that were passed over (kept) are left behind.
    while (s->aheadNext < s->ahead.size() && s->ahead[s->aheadNext].index < fileIndex) ++s->aheadNext;
    AheadEntry* ahead = nullptr;
    if (s->aheadNext < s->ahead.size() && s->ahead[s->aheadNext].index == fileIndex &&
        memcmp(&s->ahead[s->aheadNext].file, &f, sizeof f) == 0)
        ahead = &s->ahead[s->aheadNext++];
    // An entry without stored bytes gives none, whatever its fileSize says.
    bool whole = ahead != nullptr || f.storedSize == 0 || f.fileSize <= WholeEntryLimit;
    uint32_t room = whole && ahead == nullptr && f.storedSize != 0 ? f.fileSize : 0;
    uint32_t offset = 0;
    while (s->pending == s->jobs.size() || !TakeRing(s, room, &offset)) {
        HandOldest(s);
        if (s->failed != Success) return s->failed;
    }
    uint32_t index = (s->oldest + s->pending) % uint32_t(s->jobs.size());
    ++s->pending;
    PendingJob& j = s->jobs[index];
    j.file = f;
    j.job = job;
    j.whole = whole;
    j.offset = offset;
    j.room = room;
    j.filled = 0;
    j.result = Success;
    j.group = 0;
    j.posted = false;
    j.decoder = NoDecoder;
    j.ahead = ahead;
    j.ticket = FrameTicket{DecodeWhole, s, index, 0};
    if (ahead != nullptr) {
        PostGroup(s);  // a group's jobs follow one another
        return s->failed;
    }
    if (!whole) {
        PostGroup(s);
        PrefetchLarge(s, index);
        return s->failed;
    }
    if (!s->grouping) {
        s->grouping = true;
        s->groupLead = index;
        s->groupBytes = 0;
    }
    s->groupBytes += room;
    if (++s->jobs[s->groupLead].group == GroupEntryLimit || s->groupBytes >= GroupBytesLimit) PostGroup(s);
    return s->failed;
}

void DecodeAhead(EntryStream* s)
{
    if (s->pool == nullptr || !s->ahead.empty()) return;
    const ArchiveDirectory& d = LoadedDirectory();
    uint32_t bytes = 0;
    for (uint32_t i = 0; i < d.fileCount; ++i) {
        FileRecord f;
        GetFileRecord(i, &f);
        if (f.storedSize == 0 || f.fileSize > AheadEntryLimit) continue;  // nothing to decode, or decoded in its turn
        if (AheadBytesLimit - bytes < f.fileSize) break;
        s->ahead.push_back(AheadEntry{f, i, bytes, f.fileSize, 0, Success, 0, 0, false, FrameTicket{}});
        bytes += f.fileSize;
    }
    // Left uninitialised, as the ring.
    s->aheadBytes.reset(new uint8_t[bytes == 0 ? 1 : bytes]);
    // Whole entries in groups of consecutive ones, as when they are
    // queued; a larger one alone.
    uint32_t lead = 0, groupBytes = 0;
    for (uint32_t k = 0; k < s->ahead.size(); ++k) {
        AheadEntry& a = s->ahead[k];
        bool alone = a.room > WholeEntryLimit;
        if (k == 0 || alone || s->ahead[lead].room > WholeEntryLimit || s->ahead[lead].group == GroupEntryLimit ||
            groupBytes >= GroupBytesLimit) {
            lead = k;
            groupBytes = 0;
        }
        a.lead = lead;
        a.ticket = FrameTicket{DecodeAheadGroup, s, k, 0};
        ++s->ahead[lead].group;
        groupBytes += a.room;
    }
    // The larger ones first: each takes a worker for longest.
    std::vector<FrameTicket*> leads;
    for (bool larger : {true, false})
        for (AheadEntry& a : s->ahead)
            if (a.group != 0 && (a.room > WholeEntryLimit) == larger) leads.push_back(&a.ticket);
    PostFrameTasks(s->pool, leads.data(), uint32_t(leads.size()), false);
}

uint32_t EntryThreads(const ToolOptions& options)
{
    if (options.jobs != 0) return options.jobs;
    // All cores, but no more threads than the entries' data can keep busy:
    // each thread and its decoder model cost start-up time and memory,
    // more than decoding a few KiB takes. Two at least, so that a small
    // package takes the same paths (workers, writers) as a large one.
    const ArchiveDirectory& d = LoadedDirectory();
    uint32_t data = d.directoryOffset > d.dataStart ? d.directoryOffset - d.dataStart : 0;
    uint32_t useful = 2 + data / ThreadDataBytes;
    uint32_t cores = SystemThreadCount();
    return useful < cores ? useful : cores;
}

int32_t FinishEntries(EntryStream* s)
{
    HandAll(s);
    return s->failed;
}

uint32_t FailedEntryJob(const EntryStream* s)
{
    return s->failedJob;
}

void StopEntryStream(EntryStream* s)
{
    if (s == nullptr) return;
    // Entries still in flight (after a failure) are waited for, not handed on.
    s->stopping = true;
    HandAll(s);
    for (LargeDecoder& l : s->large) ReleaseLarge(s, &l);
    for (const AheadEntry& a : s->ahead) AwaitAhead(s, a);
    StopFramePool(s->pool);
    for (BlockDecoderModel& m : s->models) ReleaseBlockDecoderModel(&m);
    delete s;
}
