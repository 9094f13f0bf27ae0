// Entry decoders a caller owns (DecodeEntryWith): each keeps its own
// buffers, frame cursor and cipher chain, so entries decoded in turns, or
// with frames handed to workers late and in any number of slots, come out
// as the process-wide decoder gives them, byte for byte and result for
// result, also when an entry is damaged.
#include <gtest/gtest.h>

#include <memory>

#include "extractor/archive/block_decoder.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "tests/archive/own_decoder.h"
#include "tests/archive/reader_test_support.h"
#include "tests/archive/tiny_archive.h"
#include "tests/support/archive_test_host.h"

namespace {

// Entries of every path, with frames that straddle the 64 KiB chunks of the
// encrypted path, so that a decoder is left with a pending frame, a part
// of a chunk and a chain in the middle of the unit between its pieces.
Tiny::Archive MixedArchive(const std::string& key)
{
    Tiny::Archive a;
    a.key = key;
    Tiny::File stored;
    stored.name = "stored.bin";
    stored.kind = Tiny::Stored;
    stored.blockSizes = {32768, 32763, 32768, 7, 1000};
    stored.content = Pattern(32768 + 32763 + 32768 + 7 + 1000, 1, false);
    Tiny::File compressed;
    compressed.name = "compressed.txt";
    compressed.content = Pattern(150000, 2, true);
    Tiny::File raw;
    raw.name = "raw.bin";
    raw.kind = Tiny::Raw;
    raw.content = Pattern(70001, 3, false);
    Tiny::File small;
    small.name = "small.txt";
    small.content = Pattern(703, 4, true);
    a.files = {stored, compressed, raw, small};
    return a;
}

class EntryDecoders : public ::testing::Test {
protected:
    void SetUp() override { TestHost::Reset(); }
    void TearDown() override
    {
        FreeDirectory();
        TestHost::Reset();
    }

    // Loads bytes, and what the process-wide decoder makes of every entry.
    void Load(const std::vector<uint8_t>& bytes, const std::string& key)
    {
        TestHost::Reset();
        TestHost::UseMemory(bytes);
        TestHost::typedKeys = {key};
        ASSERT_EQ(0, ReadArchive(&alone));
    }

    std::vector<ReadEntry> alone;
};

// The outer entry's sink decodes the whole inner entry on a second decoder
// at every piece: the outer decoder's state waits in the middle of its
// entry meanwhile.
struct Turns {
    EntryDecoder* inner;
    const ReadEntry* innerEntry;
    std::vector<uint8_t> outer;
    int innerRuns = 0;
    bool innerSame = true;
};

int32_t OuterPiece(void* context, const uint8_t* bytes, uint32_t count)
{
    auto* t = static_cast<Turns*>(context);
    std::vector<uint8_t> inner;
    int32_t result = DecodeEntryWith(t->inner, t->innerEntry->record, Collect, &inner);
    t->innerSame = t->innerSame && result == t->innerEntry->result && inner == t->innerEntry->content;
    ++t->innerRuns;
    return Collect(&t->outer, bytes, count);
}

TEST_F(EntryDecoders, EntriesDecodedInTurnsComeOutAsAlone)
{
    for (const char* key : {"", "turns"}) {
        SCOPED_TRACE(*key ? "key" : "plain");
        Tiny::Archive a = MixedArchive(key);
        ASSERT_NO_FATAL_FAILURE(Load(Tiny::Build(a).bytes, key));
        for (size_t i = 0; i < a.files.size(); ++i) ASSERT_EQ(a.files[i].content, alone[i].content);
        OwnDecoder outer, inner;
        for (size_t o = 0; o < alone.size(); ++o) {
            for (size_t i = 0; i < alone.size(); ++i) {
                SCOPED_TRACE(alone[o].path + " around " + alone[i].path);
                Turns t{&inner.decoder, &alone[i], {}, 0, true};
                EXPECT_EQ(Success, DecodeEntryWith(&outer.decoder, alone[o].record, OuterPiece, &t));
                EXPECT_EQ(alone[o].content, t.outer);
                EXPECT_GE(t.innerRuns, 1);
                EXPECT_TRUE(t.innerSame);
            }
        }
    }
}

// Workers that decode a frame only when it is waited for, each slot with a
// model of its own: the latest a worker can be. The slot counts pass the
// process-wide decoder's own use (two or three workers).
struct LateWorkers {
    std::vector<FrameSlot> slots;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<BlockDecoderModel> models;
    std::vector<bool> started;
    FrameWorkers workers{};
    bool orderKept = true;

    explicit LateWorkers(uint32_t count) : slots(count), bytes(count), models(count), started(count, false)
    {
        for (uint32_t i = 0; i < count; ++i) {
            bytes[i].assign(FrameSlotBufferSize + FrameOutputLimit, 0);
            EXPECT_EQ(0, SetUpBlockDecoderModel(&models[i]));
            slots[i] = FrameSlot{};
            slots[i].buffer = bytes[i].data();
            slots[i].output = bytes[i].data() + FrameSlotBufferSize;
            slots[i].model = &models[i];
        }
        workers = FrameWorkers{count, slots.data(), Start, Finish, this};
    }
    ~LateWorkers()
    {
        for (BlockDecoderModel& m : models) ReleaseBlockDecoderModel(&m);
    }

    static void Start(void* context, uint32_t slot)
    {
        auto* w = static_cast<LateWorkers*>(context);
        w->orderKept = w->orderKept && !w->started[slot];
        w->started[slot] = true;
    }
    static void Finish(void* context, uint32_t slot)
    {
        auto* w = static_cast<LateWorkers*>(context);
        w->orderKept = w->orderKept && w->started[slot];
        w->started[slot] = false;
        DecodeFrameSlot(&w->slots[slot]);
    }
};

TEST_F(EntryDecoders, LateWorkersOfAnySlotCountGiveWhatOneThreadGives)
{
    // Stored bytes changed decode as other bytes; a changed header or
    // compressed frame breaks the entry.
    struct Damage { const char* what; size_t file; uint32_t offset; bool breaks; };
    const Damage damages[] = {
        {"intact", 0, UINT32_MAX, false},
        {"a byte of the first frame", 0, 100, false},
        {"a byte in the third chunk", 0, 2 * 65536 + 40, false},
        {"the last frame's header", 0, 32770 + 32765 + 32770 + 9, true},
        {"a compressed frame", 1, 40000, true},
        // Frames after it are in flight when it fails: none of them is handed on.
        {"a compressed entry's first frame", 1, 10, true},
    };
    for (const char* key : {"", "late"}) {
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(*key ? "key, " : "plain, ") + damage.what);
            Tiny::Archive a = MixedArchive(key);
            Tiny::Built built = Tiny::Build(a);
            if (damage.offset != UINT32_MAX)
                built.bytes[built.archiveOffset + built.dataOffsets[damage.file] + damage.offset] ^= 0x5A;
            ASSERT_NO_FATAL_FAILURE(Load(built.bytes, key));
            EXPECT_EQ(damage.breaks, alone[damage.file].result != Success);
            for (uint32_t count : {1u, 2u, 5u, 9u}) {
                SCOPED_TRACE(count);
                OwnDecoder own;
                LateWorkers late(count);
                SetFrameWorkersWith(&own.decoder, &late.workers);
                for (const ReadEntry& entry : alone) {
                    std::vector<uint8_t> content;
                    EXPECT_EQ(entry.result, DecodeEntryWith(&own.decoder, entry.record, Collect, &content))
                        << entry.path;
                    EXPECT_EQ(entry.content, content) << entry.path;
                }
                EXPECT_TRUE(late.orderKept);
                // A prefetch left behind goes back to the workers with an empty entry.
                PrefetchEntryWith(&own.decoder, alone[1].record);
                PrefetchEntryWith(&own.decoder, FileRecord{});
                for (uint32_t i = 0; i < count; ++i) EXPECT_FALSE(late.started[i]) << i;
                SetFrameWorkersWith(&own.decoder, nullptr);
            }
        }
    }
}

}  // namespace
