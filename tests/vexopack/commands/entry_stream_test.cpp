// The packing tool's entry stream (vexopack/commands/entry_stream.cpp) on 1 to 16
// threads, over archives from the writer: every job reaches the sink in
// order, on the calling thread, with the writer's bytes; a damaged entry or
// a failing sink ends the stream at that job with what one thread
// (DecodeEntry) hands on and returns, and no later job is opened. The
// entries' sizes reach both sides of the size that decides between whole
// entries on workers and the calling thread with frame workers, and wrap
// the ring that holds whole entries' output.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "tests/support/archive_test_host.h"
#include "tests/vexopack/writer/writer_fixture.h"
#include "vexopack/commands/entry_stream.h"

namespace {

constexpr uint32_t MiB = 1u << 20;

// What one job should come to, and what the sink saw of it.
struct JobLog {
    bool opened = false, closed = false;
    int32_t result = Success;
    Bytes bytes;
};

struct Recorder {
    std::thread::id caller = std::this_thread::get_id();
    std::vector<JobLog> jobs;
    std::vector<uint32_t> order;      // jobs in the order they were opened
    int32_t openJob = -1;
    bool contractKept = true;         // calling thread, one job at a time, writes of 1 to 32768 bytes
    uint32_t failWriteOf = UINT32_MAX;  // this job's first write fails
};

bool OnCaller(Recorder* r)
{
    return std::this_thread::get_id() == r->caller;
}

int32_t RecordOpen(void* context, uint32_t job)
{
    auto* r = static_cast<Recorder*>(context);
    r->contractKept = r->contractKept && OnCaller(r) && r->openJob == -1 && job < r->jobs.size() &&
                      !r->jobs[job].opened;
    r->jobs[job].opened = true;
    r->order.push_back(job);
    r->openJob = int32_t(job);
    return Success;
}

int32_t RecordWrite(void* context, uint32_t job, const uint8_t* bytes, uint32_t count)
{
    auto* r = static_cast<Recorder*>(context);
    r->contractKept = r->contractKept && OnCaller(r) && r->openJob == int32_t(job) && count >= 1 &&
                      count <= FrameOutputLimit;
    if (job == r->failWriteOf) return SystemError;
    r->jobs[job].bytes.insert(r->jobs[job].bytes.end(), bytes, bytes + count);
    return Success;
}

int32_t RecordClose(void* context, uint32_t job, int32_t result)
{
    auto* r = static_cast<Recorder*>(context);
    r->contractKept = r->contractKept && OnCaller(r) && r->openJob == int32_t(job);
    r->jobs[job].closed = true;
    r->jobs[job].result = result;
    r->openJob = -1;
    return result;
}

int32_t Collect(void* context, const uint8_t* bytes, uint32_t count)
{
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), bytes, bytes + count);
    return Success;
}

// An archive of files with these sizes: small ones compressed, the others
// in stored frames or raw (quick to write), so that every path is taken.
struct Layout {
    const char* what;
    std::vector<uint32_t> sizes;
};

Bytes MakeArchive(const Layout& layout, const std::string& key, std::vector<Bytes>* contents,
                  ArchiveDefect defect = {})
{
    TestTree tree;
    for (size_t i = 0; i < layout.sizes.size(); ++i) {
        uint32_t size = layout.sizes[i];
        Bytes content = i % 3 == 0 ? TextContent(size, uint32_t(i + 1)) : NoiseContent(size, uint32_t(i + 1));
        EntryMethod method = size <= 100000 ? EntryFramed : i % 2 == 0 ? EntryFramedStored : EntryRaw;
        tree.File("f" + std::to_string(i), NoParent, content, method);
        contents->push_back(content);
    }
    if (!key.empty()) tree.Key(key);
    ArchiveDescription d = *tree.Describe();
    Bytes archive;
    EXPECT_EQ(WriterOk, WriteBrokenArchive(&d, defect, nullptr, 0, &archive));
    return archive;
}

// Loads the archive as the tool does (the key question keeps the key).
void Load(const Bytes& archive, const std::string& key)
{
    FreeDirectory();
    // The key question keeps the key for the entries, as the tool's does.
    ResetHost(archive, key);
    TestHost::keyAccepted = KeepEntryKey;
    ASSERT_EQ(Success, ReadDirectory());
}

// Streams every entry as the tool's extract does, finishing the jobs so
// far every settleEvery entries (a later target that meets an earlier one).
struct StreamRun {
    Recorder recorder;
    int32_t result = Success;
    uint32_t failedJob = 0;
};

StreamRun Stream(uint32_t threads, uint32_t settleEvery = 0, uint32_t failWriteOf = UINT32_MAX)
{
    StreamRun run;
    run.recorder.jobs.resize(LoadedDirectory().fileCount);
    run.recorder.failWriteOf = failWriteOf;
    EntryStream* stream =
        StartEntryStream(threads, EntryJobSink{RecordOpen, RecordWrite, RecordClose, &run.recorder});
    for (uint32_t i = 0; i < LoadedDirectory().fileCount; ++i) {
        FileRecord f;
        GetFileRecord(i, &f);
        if (QueueEntry(stream, f, i) != Success) break;
        if (settleEvery != 0 && i % settleEvery == settleEvery - 1 && FinishEntries(stream) != Success) break;
    }
    run.result = FinishEntries(stream);
    run.failedJob = FailedEntryJob(stream);
    StopEntryStream(stream);
    return run;
}

const uint32_t ThreadCounts[] = {1, 2, 7, 16};
constexpr uint32_t Whole = EntryWholeLimit;

// Whole entries of about 200 KiB, with small and large ones among them:
// their output passes the end of the 32 MiB ring.
std::vector<uint32_t> RingSizes()
{
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < 240; ++i) sizes.push_back(i % 37 == 5 ? 3 * MiB : i % 5 == 0 ? i : 200000 + 97 * i);
    return sizes;
}

// Whole entries that fill the ring, then large ones in a row and between
// whole ones: each large decoder holds a later entry's prefetch when an
// earlier large entry without one has its turn.
std::vector<uint32_t> PrefetchSizes()
{
    std::vector<uint32_t> sizes(31, Whole);
    for (uint32_t i = 0; i < 3; ++i) sizes.push_back(Whole + 1 + i);
    for (uint32_t i = 0; i < 4; ++i) sizes.insert(sizes.end(), {Whole - i, 2 * MiB + i});
    sizes.insert(sizes.end(), {7, 8});
    return sizes;
}

const Layout Layouts[] = {
    {"small and empty", {0, 1, 700, 32768, 32769, 0, 150000, 5, 0, 90000}},
    {"around the whole-entry size", {Whole - 1, 3, Whole, Whole + 1, 10, 5 * MiB + 7, 0, 6 * MiB, 100}},
    {"large between small", {100, 9 * MiB, 200, 300, 9 * MiB + 5, 400}},
    {"ring wraps", RingSizes()},
    {"large decoders taken back", PrefetchSizes()},
};

class EntryStreamTest : public ::testing::Test {
protected:
    void TearDown() override { FreeDirectory(); }
};

TEST_F(EntryStreamTest, EveryJobReachesTheSinkInOrderWithItsBytes)
{
    for (const Layout& layout : Layouts) {
        for (const char* key : {"", "stream key"}) {
            std::vector<Bytes> contents;
            Bytes archive = MakeArchive(layout, key, &contents);
            ASSERT_NO_FATAL_FAILURE(Load(archive, key));
            for (uint32_t threads : ThreadCounts) {
                for (uint32_t settle : {0u, 3u}) {
                    SCOPED_TRACE(std::string(layout.what) + (*key ? ", key" : "") + ", threads " +
                                 std::to_string(threads) + ", settle " + std::to_string(settle));
                    StreamRun run = Stream(threads, settle);
                    EXPECT_EQ(Success, run.result);
                    EXPECT_TRUE(run.recorder.contractKept);
                    ASSERT_EQ(contents.size(), run.recorder.order.size());
                    for (uint32_t i = 0; i < contents.size(); ++i) {
                        const JobLog& job = run.recorder.jobs[i];
                        EXPECT_EQ(i, run.recorder.order[i]);
                        EXPECT_TRUE(job.closed) << i;
                        EXPECT_EQ(Success, job.result) << i;
                        EXPECT_TRUE(job.bytes == contents[i]) << i;
                    }
                }
            }
        }
    }
}

// A fault met on any thread ends the stream where one thread would have:
// the jobs before it whole, the failing one with the bytes DecodeEntry
// handed on before the fault and its result, none after it opened. The
// oracle is the process-wide decoder, entry after entry.
TEST_F(EntryStreamTest, FirstFaultEndsTheStreamAsOnOneThread)
{
    struct Fault {
        const char* what;
        uint32_t layout;
        ArchiveDefect defect;
        uint32_t failWriteOf;
        bool breaks;  // an entry fails to decode
    };
    const Fault faults[] = {
        {"a whole entry's frame", 0, {DefectEntryByte, 9, 1000}, UINT32_MAX, true},
        {"a whole entry's size", 0, {DefectFileSizeLong, 4, 1}, UINT32_MAX, true},
        {"a large entry's middle frame", 2, {DefectEntryByte, 4, 100 * (FrameHeaderSize + 32768)}, UINT32_MAX, true},
        {"a large entry's end", 2, {DefectFileSizeShort, 4, 1}, UINT32_MAX, true},
        {"the entry after a large one", 2, {DefectFileSizeLong, 2, 3}, UINT32_MAX, true},
        {"late in the ring", 3, {DefectFileSizeShort, 232, 1}, UINT32_MAX, true},
        {"a sink that cannot write a whole entry", 0, {}, 4, false},
        {"a sink that cannot write a large entry", 2, {}, 4, false},
        // No fault: an entry without stored bytes is empty, and takes no
        // room, whatever size it claims.
        {"an empty entry claiming 100 MiB", 0, {DefectFileSizeLong, 0, 100 * MiB}, UINT32_MAX, false},
        {"9 MiB claimed without stored bytes", 2, {DefectFileStoredSizeShort, 1, 9 * MiB}, UINT32_MAX, false},
    };
    for (const Fault& fault : faults) {
        for (const char* key : {"", "stream key"}) {
            std::vector<Bytes> contents;
            Bytes archive = MakeArchive(Layouts[fault.layout], key, &contents, fault.defect);
            ASSERT_NO_FATAL_FAILURE(Load(archive, key));
            uint32_t failing = fault.failWriteOf;
            int32_t expected = fault.failWriteOf != UINT32_MAX ? SystemError : Success;
            std::vector<Bytes> handed(LoadedDirectory().fileCount);
            for (uint32_t i = 0; i < LoadedDirectory().fileCount; ++i) {
                FileRecord f;
                GetFileRecord(i, &f);
                int32_t result = DecodeEntry(f, Collect, &handed[i]);
                if (i == fault.failWriteOf) handed[i].clear();
                if (result != Success && failing == UINT32_MAX) {
                    failing = i;
                    expected = result;
                }
            }
            if (fault.breaks) {
                ASSERT_NE(UINT32_MAX, failing) << fault.what;
            }
            uint32_t opened = failing == UINT32_MAX ? LoadedDirectory().fileCount : failing + 1;
            for (uint32_t threads : ThreadCounts) {
                SCOPED_TRACE(std::string(fault.what) + (*key ? ", key" : "") + ", threads " +
                             std::to_string(threads));
                StreamRun run = Stream(threads, 0, fault.failWriteOf);
                EXPECT_EQ(expected, run.result);
                if (failing != UINT32_MAX) {
                    EXPECT_EQ(failing, run.failedJob);
                }
                EXPECT_TRUE(run.recorder.contractKept);
                ASSERT_EQ(opened, run.recorder.order.size());
                for (uint32_t i = 0; i < opened; ++i) {
                    const JobLog& job = run.recorder.jobs[i];
                    EXPECT_TRUE(job.closed) << i;
                    EXPECT_EQ(i == failing ? expected : Success, job.result) << i;
                    EXPECT_TRUE(job.bytes == handed[i]) << i << ": " << job.bytes.size() << " bytes, not "
                                                        << handed[i].size();
                }
                for (uint32_t i = opened; i < run.recorder.jobs.size(); ++i)
                    EXPECT_FALSE(run.recorder.jobs[i].opened) << i;
            }
        }
    }
}

}  // namespace
