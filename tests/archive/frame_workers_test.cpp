// The process-wide entry decoder with frames on worker threads, as
// Tolvex.exe runs it (extractor/frame_workers.cpp, the extraction engine's
// prefetch of the next entry), natively: the same archive through one
// thread and through one to four workers gives the same bytes, results,
// progress and failing entry, also when entries are skipped after their
// prefetch.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "extractor/archive/block_decoder.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "tests/support/archive_defects.h"
#include "tests/support/archive_test_host.h"
#include "tests/vexopack/writer/writer_fixture.h"

namespace {

// Threads that decode frames when started, as Tolvex.exe's workers do: the
// first takes over the process-wide model and the decoder's own buffers,
// each further one has a model and a slot of its own.
class ThreadWorkers {
public:
    explicit ThreadWorkers(uint32_t count) : slots_(count)
    {
        // Each thread reads its entry while the later ones are added: the
        // table must not move under it.
        workers_.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            workers_.emplace_back(new Worker);
            Worker& w = *workers_.back();
            FrameSlot& slot = slots_[i];
            slot = FrameSlot{};
            if (i == 0) {
                EntryFrameBuffers(&slot.buffer, &slot.output);
                slot.model = ProcessBlockDecoderModel();
            } else {
                w.payload.assign(FrameSlotBufferSize, 0);
                w.output.assign(FrameOutputLimit, 0);
                EXPECT_EQ(0, SetUpBlockDecoderModel(&w.model));
                w.ownModel = true;
                slot.buffer = w.payload.data();
                slot.output = w.output.data();
                slot.model = &w.model;
            }
            w.thread = std::thread([this, i] { Run(i); });
        }
        pool_ = FrameWorkers{count, slots_.data(), Start, Finish, this};
    }

    ~ThreadWorkers()
    {
        for (auto& w : workers_) {
            {
                std::lock_guard<std::mutex> hold(w->lock);
                w->stop = true;
            }
            w->wake.notify_all();
            w->thread.join();
            if (w->ownModel) ReleaseBlockDecoderModel(&w->model);
        }
    }

    const FrameWorkers* pool() const { return &pool_; }
    uint32_t started() const { return started_; }

private:
    struct Worker {
        std::thread thread;
        std::mutex lock;
        std::condition_variable wake;
        bool pending = false, done = false, stop = false, ownModel = false;
        std::vector<uint8_t> payload, output;
        BlockDecoderModel model{};
    };

    void Run(uint32_t index)
    {
        Worker& w = *workers_[index];
        std::unique_lock<std::mutex> hold(w.lock);
        for (;;) {
            w.wake.wait(hold, [&] { return w.pending || w.stop; });
            if (w.stop) return;
            w.pending = false;
            hold.unlock();
            DecodeFrameSlot(&slots_[index]);
            hold.lock();
            w.done = true;
            w.wake.notify_all();
        }
    }

    static void Start(void* context, uint32_t slot)
    {
        auto* self = static_cast<ThreadWorkers*>(context);
        Worker& w = *self->workers_[slot];
        ++self->started_;
        std::lock_guard<std::mutex> hold(w.lock);
        w.done = false;
        w.pending = true;
        w.wake.notify_all();
    }

    static void Finish(void* context, uint32_t slot)
    {
        Worker& w = *static_cast<ThreadWorkers*>(context)->workers_[slot];
        std::unique_lock<std::mutex> hold(w.lock);
        w.wake.wait(hold, [&] { return w.done; });
    }

    std::vector<FrameSlot> slots_;
    std::vector<std::unique_ptr<Worker>> workers_;
    FrameWorkers pool_{};
    uint32_t started_ = 0;
};

int32_t Collect(void* context, const uint8_t* bytes, uint32_t count)
{
    auto* content = static_cast<std::vector<uint8_t>*>(context);
    content->insert(content->end(), bytes, bytes + count);
    return Success;
}

// What one pass over the archive's entries gave.
struct Pass {
    std::vector<int32_t> results;
    std::vector<std::vector<uint8_t>> contents;
    std::vector<uint32_t> progress;
    int32_t firstFailure = -1;  // entry index
};

// Every entry in order, the next one prefetched after each success as the
// extraction engine does; entries with skip set are passed over after
// their prefetch (a newer file kept), and their result stays -1.
Pass DecodeAll(const std::vector<bool>& skip)
{
    Pass p;
    const ArchiveDirectory& d = LoadedDirectory();
    TestHost::progress.clear();
    for (uint32_t i = 0; i < d.fileCount; ++i) {
        p.results.push_back(-1);
        p.contents.emplace_back();
        if (skip[i]) continue;
        FileRecord file;
        GetFileRecord(i, &file);
        int32_t result = DecodeEntry(file, Collect, &p.contents.back());
        p.results.back() = result;
        if (result != Success && p.firstFailure < 0) p.firstFailure = int32_t(i);
        if (result == Success && i + 1 < d.fileCount) {
            FileRecord next;
            GetFileRecord(i + 1, &next);
            PrefetchEntry(next);
        }
    }
    // No frame may stay in flight when the workers go.
    PrefetchEntry(FileRecord{});
    p.progress = TestHost::progress;
    return p;
}

// Entries with many frames of every kind, and small ones between them.
TestTree WorkTree()
{
    TestTree t;
    int32_t disk = t.Folder("Disk1");
    t.File("big.txt", disk, TextContent(400000, 21));
    t.File("small.txt", disk, TextContent(300, 22));
    t.File("stored.bin", NoParent, NoiseContent(200000, 23));
    t.File("empty", disk, {});
    t.File("raw.bin", disk, NoiseContent(70001, 24), EntryRaw);
    t.File("exact.txt", NoParent, TextContent(32768, 25));
    t.File("after.txt", disk, TextContent(150000, 26));
    // Data of the same stored size at other places: a prefetch of the first
    // is no start for the second.
    t.File("twin1.bin", disk, NoiseContent(40000, 27), EntryFramedStored);
    t.File("twin2.bin", disk, NoiseContent(40000, 28), EntryFramedStored);
    return t;
}

class FrameWorkerPaths : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetFrameWorkers(nullptr);
        FreeDirectory();
        TestHost::Reset();
    }
};

TEST_F(FrameWorkerPaths, OneThreadAndAnyWorkerCountGiveTheSame)
{
    struct Damage {
        const char* what;
        ArchiveDefect defect;
        int32_t failing;  // the entry that fails, or -1
    } damages[] = {
        {"intact", {DefectNone, 0, 0}, -1},
        {"a frame in the middle of a large entry", {DefectEntryByte, 0, 5000}, 0},
        {"frames give one byte more than the record says", {DefectFileSizeShort, 2, 1}, 2},
        {"the last frame runs past the stored size", {DefectFileStoredSizeShort, 6, 1}, 6},
        {"the frames give one byte less than the record says", {DefectFileSizeLong, 0, 1}, 0},
    };
    const std::vector<bool> all(9, false),
        someSkipped = {false, true, false, true, false, false, false, true, false};
    for (const char* key : {"", "workers"}) {
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(*key ? "key, " : "plain, ") + damage.what);
            TestTree tree = WorkTree();
            if (*key) tree.Key(key);
            Bytes archive;
            ASSERT_EQ(WriterOk, WriteBrokenArchive(tree.Describe(), damage.defect, nullptr, 0, &archive));
            ResetHost(archive, key);
            ASSERT_EQ(Success, ReadDirectory());
            for (const std::vector<bool>* skip : {&all, &someSkipped}) {
                SCOPED_TRACE(skip == &all ? "every entry" : "some skipped");
                SetFrameWorkers(nullptr);
                Pass one = DecodeAll(*skip);
                if (skip == &all) {
                    EXPECT_EQ(damage.failing, one.firstFailure);
                    for (size_t i = 0; i < tree.contents.size(); ++i) {
                        if (one.results[i] != Success) continue;
                        EXPECT_EQ(tree.contents[i], one.contents[i]) << i;
                    }
                }
                for (uint32_t count : {1u, 2u, 3u, 4u}) {
                    SCOPED_TRACE(testing::Message() << count << " workers");
                    ThreadWorkers workers(count);
                    SetFrameWorkers(workers.pool());
                    Pass many = DecodeAll(*skip);
                    SetFrameWorkers(nullptr);
                    EXPECT_GT(workers.started(), 0u);
                    EXPECT_EQ(one.results, many.results);
                    EXPECT_EQ(one.firstFailure, many.firstFailure);
                    EXPECT_EQ(one.progress, many.progress);
                    for (size_t i = 0; i < one.contents.size(); ++i)
                        EXPECT_EQ(one.contents[i], many.contents[i]) << i;
                }
            }
            FreeDirectory();
        }
    }
}

}  // namespace
