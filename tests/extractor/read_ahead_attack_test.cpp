// Frames read ahead across entries (ReadAheadWith) against a hostile
// table: a raw entry among framed ones, entries whose frames break ahead
// and are then passed over or decoded, a broken frame far ahead; tables
// whose entries share or overlap data are refused before any read. Whatever is passed over, every entry decoded
// gives what one thread gives it alone, byte for byte and result for
// result, plain and key-encrypted.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>

#include "extractor/archive/block_decoder.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "tests/archive/own_decoder.h"
#include "tests/archive/reader_test_support.h"
#include "tests/archive/tiny_archive.h"
#include "tests/support/archive_test_host.h"

namespace {

// Workers that decode a slot when it is waited for, each slot with a model
// of its own.
struct WaitedWorkers {
    std::vector<FrameSlot> slots;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<BlockDecoderModel> models;
    FrameWorkers workers{};

    explicit WaitedWorkers(uint32_t count) : slots(count), bytes(count), models(count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            bytes[i].assign(FrameSlotBufferSize + FrameOutputLimit, 0);
            EXPECT_EQ(0, SetUpBlockDecoderModel(&models[i]));
            slots[i] = FrameSlot{};
            slots[i].buffer = bytes[i].data();
            slots[i].output = bytes[i].data() + FrameSlotBufferSize;
            slots[i].model = &models[i];
        }
        workers = FrameWorkers{count, slots.data(), [](void*, uint32_t) {}, Finish, this};
    }
    ~WaitedWorkers()
    {
        for (BlockDecoderModel& m : models) ReleaseBlockDecoderModel(&m);
    }
    static void Finish(void* context, uint32_t slot)
    {
        auto* w = static_cast<WaitedWorkers*>(context);
        DecodeFrameSlot(&w->slots[slot]);
    }
};

constexpr uint32_t Frame = 1000;           // content bytes per stored frame
constexpr uint32_t StoredFrame = Frame + 2;  // with its header

// Entries 0 and 1 have three stored frames each, entry 2 is compressed,
// entry 3 raw, entry 4 compressed again. A case gives entry 0's record
// other sizes, points entry 1's record somewhere into entry 0's data, or
// damages a byte of an entry's data.
struct Layout {
    const char* what;
    uint32_t size0, stored0;   // entry 0's record: fileSize, storedSize
    int32_t shift1;            // entry 1's dataOffset: entry 0's plus this (Apart: as packed)
    uint32_t size1, stored1;   // entry 1's record
    std::set<uint32_t> passedOver;
    size_t damaged = 0;        // the entry whose byte at offset is changed
    uint32_t offset = UINT32_MAX;
};
constexpr int32_t Apart = INT32_MAX;

Tiny::File Entry(const char* name, Tiny::EntryKind kind, std::vector<uint8_t> content)
{
    Tiny::File f;
    f.name = name;
    f.kind = kind;
    f.content = std::move(content);
    return f;
}

Tiny::Archive SharedArchive(const std::string& key)
{
    Tiny::Archive a;
    a.key = key;
    for (const char* name : {"first.bin", "second.bin"}) {
        a.files.push_back(Entry(name, Tiny::Stored, Pattern(3 * Frame, 7, false)));
        a.files.back().blockSizes = {Frame, Frame, Frame};
    }
    a.files.push_back(Entry("compressed.txt", Tiny::Compressed, Pattern(70000, 8, true)));
    a.files.push_back(Entry("raw.bin", Tiny::Raw, Pattern(5000, 9, false)));
    a.files.push_back(Entry("tail.txt", Tiny::Compressed, Pattern(40000, 10, true)));
    return a;
}

class ReadAheadAttack : public ::testing::Test {
protected:
    void SetUp() override { TestHost::Reset(); }
    void TearDown() override
    {
        FreeDirectory();
        TestHost::Reset();
    }
};

TEST_F(ReadAheadAttack, EntriesPassedOverOrBrokenAheadGiveWhatOneThreadGives)
{
    const uint32_t whole = 3 * Frame, wholeStored = 3 * StoredFrame;
    const Layout layouts[] = {
        {"as packed", whole, wholeStored, Apart, whole, wholeStored, {}},
        {"the first passed over", whole, wholeStored, Apart, whole, wholeStored, {0}},
        {"the first two passed over", whole, wholeStored, Apart, whole, wholeStored, {0, 1}},
        {"the raw entry passed over", whole, wholeStored, Apart, whole, wholeStored, {3}},
        {"all before the raw entry passed over", whole, wholeStored, Apart, whole, wholeStored, {0, 1, 2}},
        // Its second frame runs past its stored size: the read-ahead stops
        // there, and the entries after it must not meet that.
        {"a cut entry passed over", 2 * Frame, StoredFrame + 500, Apart, whole, wholeStored, {0}},
        {"a cut entry decoded", 2 * Frame, StoredFrame + 500, Apart, whole, wholeStored, {}},
        {"a broken header passed over", whole, wholeStored, Apart, whole, wholeStored, {0}, 0, 2 * StoredFrame},
        {"a broken header decoded", whole, wholeStored, Apart, whole, wholeStored, {}, 0, 2 * StoredFrame},
        {"a broken frame far ahead", whole, wholeStored, Apart, whole, wholeStored, {}, 4, 20},
        {"a broken frame far ahead, passed over", whole, wholeStored, Apart, whole, wholeStored, {4}, 4, 20},
        {"a broken frame before the raw entry", whole, wholeStored, Apart, whole, wholeStored, {2}, 2, 200},
        // Tables whose entries share data are refused before any entry is read.
        {"the same range twice", whole, wholeStored, 0, whole, wholeStored, {0}},
        {"a shorter entry over the same start", Frame, StoredFrame, 0, whole, wholeStored, {0}},
        {"a longer entry over the same start", whole, wholeStored, 0, Frame, StoredFrame, {0}},
        {"overlapping ranges", whole, wholeStored, int32_t(StoredFrame), 2 * Frame, 2 * StoredFrame, {}},
    };
    for (const char* key : {"", "shared"}) {
        for (const Layout& l : layouts) {
            SCOPED_TRACE(std::string(*key ? "key, " : "plain, ") + l.what);
            Tiny::Archive a = SharedArchive(key);
            Tiny::Built packed = Tiny::Build(a);
            uint32_t at0 = packed.dataOffsets[0];
            a.patchFile = [&](uint8_t* r, size_t i) {
                if (i == 0) {
                    Tiny::Set32(r + 16, l.size0);
                    Tiny::Set32(r + 20, l.stored0);
                } else if (i == 1 && l.shift1 != Apart) {
                    Tiny::Set32(r + 16, l.size1);
                    Tiny::Set32(r + 20, l.stored1);
                    Tiny::Set32(r + 24, uint32_t(int64_t(at0) + l.shift1));
                }
            };
            Tiny::Built built = Tiny::Build(a);
            if (l.offset != UINT32_MAX) built.bytes[built.archiveOffset + built.dataOffsets[l.damaged] + l.offset] ^= 0x5A;
            TestHost::Reset();
            TestHost::UseMemory(built.bytes);
            TestHost::typedKeys = {key};
            std::vector<ReadEntry> alone;
            if (l.shift1 != Apart) {
                EXPECT_EQ(ArchiveBroken, ReadArchive(&alone));
                continue;
            }
            ASSERT_EQ(0, ReadArchive(&alone));
            ASSERT_EQ(5u, alone.size());
            // The reference itself: the damaged or cut entry breaks on one thread.
            if (l.offset != UINT32_MAX) {
                EXPECT_EQ(ArchiveBroken, alone[l.damaged].result);
            }
            EXPECT_EQ(l.stored0 == wholeStored, alone[0].result == Success || l.offset != UINT32_MAX);
            for (uint32_t count : {2u, 3u, 8u}) {
                SCOPED_TRACE(count);
                OwnDecoder own;
                WaitedWorkers workers(count);
                SetFrameWorkersWith(&own.decoder, &workers.workers);
                ReadAheadWith(&own.decoder, 0);
                for (uint32_t i = 0; i < alone.size(); ++i) {
                    if (l.passedOver.count(i)) continue;
                    std::vector<uint8_t> content;
                    int32_t result = DecodeEntryWith(&own.decoder, alone[i].record, Collect, &content);
                    EXPECT_EQ(alone[i].result, result) << alone[i].path;
                    EXPECT_EQ(alone[i].content, content) << alone[i].path;
                    if (result == Success) ReadAheadWith(&own.decoder, i + 1);
                }
                PrefetchEntryWith(&own.decoder, FileRecord{});
                SetFrameWorkersWith(&own.decoder, nullptr);
            }
        }
    }
}

}  // namespace
