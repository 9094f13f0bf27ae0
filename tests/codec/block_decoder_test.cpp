#include <gtest/gtest.h>

#include <set>

#include "extractor/archive/block_decoder.h"
#include "extractor/archive/extract_result.h"
#include "tests/codec/codec_test_support.h"
#include "tests/codec/sample_data.h"
#include "vexopack/writer/frame_writer.h"

namespace {

class BlockDecoder : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, SetUpBlockDecoder()); }
};

TEST_F(BlockDecoder, DecodesExamplePayloads)
{
    for (const auto& v : CodecVectors()) {
        SCOPED_TRACE(v.name);
        Decoded d = Decode(v.payload);
        ASSERT_EQ(0, d.result);
        EXPECT_EQ(v.block.size(), d.produced);
        EXPECT_EQ(v.block, d.output);
    }
}

// The decoder needs a bit past the end of every shorter payload, and leaves
// bytes unfetched in every longer one.
TEST_F(BlockDecoder, RejectsExamplePayloadsCutOrExtended)
{
    ExpectFails(Hex("62 63 00 80 00"));
    ExpectFails(Hex("62 63 00"));
    for (const auto& v : CodecVectors()) {
        SCOPED_TRACE(v.name);
        for (size_t n = 1; n < v.payload.size(); ++n)
            ExpectFails(Bytes(v.payload.begin(), v.payload.begin() + n));
        for (uint8_t extra : {0x00, 0x80, 0xFF}) {
            Bytes longer = v.payload;
            longer.push_back(extra);
            ExpectFails(longer);
        }
    }
}

// Only whole bytes are checked at the end: the padding bits may be anything.
TEST_F(BlockDecoder, IgnoresPaddingBits)
{
    Decoded d = Decode(Hex("62 63 00 FF"));
    ASSERT_EQ(0, d.result);
    EXPECT_EQ(Hex("61 62"), d.output);
}

TEST_F(BlockDecoder, EndSymbolInTheFirstTwoPlacesIsByteZero)
{
    SymbolWriter first;
    first.End(0);
    first.Byte(0, 'q');
    first.Byte('q', 'x');
    first.End('x');
    Decoded d = Decode(first.payload);
    ASSERT_EQ(0, d.result);
    EXPECT_EQ(Hex("00 71 78"), d.output);

    SymbolWriter both;
    both.End(0);
    both.End(0);
    both.Byte(0, 'x');
    both.End('x');
    d = Decode(both.payload);
    ASSERT_EQ(0, d.result);
    EXPECT_EQ(Hex("00 00 78"), d.output);
}

// Bytes differing only in bit 7 select the same tree: 41 C1 7A is coded
// with trees 0, 41 and 41 (C1 AND 7F).
TEST_F(BlockDecoder, TopBitDoesNotChangeContext)
{
    SymbolWriter w;
    w.Byte(0, 0x41);
    w.Byte(0x41, 0xC1);
    w.Byte(0x41, 0x7A);
    w.Byte(0x7A, 0xFF);
    w.Byte(0x7F, 0x7A);
    w.End(0x7A);
    Decoded d = Decode(w.payload);
    ASSERT_EQ(0, d.result);
    EXPECT_EQ(Hex("41 C1 7A FF 7A"), d.output);
}

// Four literals 61, then the second 61 61 61 predicts a copy: the lengths
// that follow fill the output up to the limit or past it.
Bytes RunPayload(uint32_t copied, std::initializer_list<uint8_t> literalsAfter)
{
    SymbolWriter w;
    w.Byte(0, 'a');
    w.Byte('a', 'a');
    w.Byte('a', 'a');
    w.Byte('a', 'a');
    w.Copy(copied);
    uint8_t last = 'a';
    for (uint8_t b : literalsAfter) {
        w.Byte(last & ContextMask, b);
        last = b;
    }
    w.End(last & ContextMask);
    return w.payload;
}

// 63 61 62, a run of 61 up to 32763 bytes, then 63 61 62 again: the
// second 61 62 predicts a copy from position 3, whose first length ends
// the frame.
Bytes LateCopyPayload(uint32_t lastLength)
{
    SymbolWriter w;
    w.Byte(0, 'c');
    w.Byte('c', 'a');
    w.Byte('a', 'b');
    for (int i = 0; i < 4; ++i) w.Byte(i == 0 ? 'b' : 'a', 'a');
    w.Copy(FrameOutputLimit - 12);
    w.Byte('a', 'c');
    w.Byte('c', 'a');
    w.Byte('a', 'b');
    w.Length(lastLength);
    w.End('a');
    return w.payload;
}

TEST_F(BlockDecoder, OutputUpToTheLimit)
{
    Bytes lateCopy = Hex("63 61 62");
    lateCopy.resize(FrameOutputLimit - 5, 'a');
    for (uint8_t b : Hex("63 61 62 61 61")) lateCopy.push_back(b);
    Decoded byFirstLength = Decode(LateCopyPayload(2));
    ASSERT_EQ(0, byFirstLength.result);
    EXPECT_EQ(lateCopy, byFirstLength.output);

    const uint32_t toLimit = FrameOutputLimit - 4;

    Decoded byCopy = Decode(RunPayload(toLimit, {}));
    ASSERT_EQ(0, byCopy.result);
    EXPECT_EQ(Repeat('a', FrameOutputLimit), byCopy.output);

    Bytes expected = Repeat('a', FrameOutputLimit - 1);
    expected.push_back('b');
    Decoded byLiteral = Decode(RunPayload(toLimit - 1, {'b'}));
    ASSERT_EQ(0, byLiteral.result);
    EXPECT_EQ(expected, byLiteral.output);
    EXPECT_TRUE(byLiteral.guardIntact);
}

TEST_F(BlockDecoder, OutputPastTheLimitFails)
{
    const uint32_t toLimit = FrameOutputLimit - 4;
    SCOPED_TRACE("copied byte 32769");
    ExpectFails(RunPayload(toLimit + 1, {}));
    SCOPED_TRACE("a copy of 31 across the limit");
    ExpectFails(RunPayload(toLimit + 20, {}));
    SCOPED_TRACE("a first copy length across the limit");
    ExpectFails(LateCopyPayload(3));
    SCOPED_TRACE("literal after a copy to the limit");
    ExpectFails(RunPayload(toLimit, {'b'}));
    SCOPED_TRACE("literal after a literal at the limit");
    ExpectFails(RunPayload(toLimit - 1, {'b', 'c'}));
}

// A payload of the largest length that runs out of bits, and one whose
// end symbol leaves bytes behind.
TEST_F(BlockDecoder, LargestPayloadFailures)
{
    ExpectFails(Repeat(0x00, FramePayloadLimit));  // no 1 bit, so never the end symbol
    Bytes endFirst = Hex("62 63 00 80");
    endFirst.resize(FramePayloadLimit, 0x00);
    ExpectFails(endFirst);
}

TEST_F(BlockDecoder, SamePayloadTwiceGivesTheSameOutput)
{
    const auto vectors = CodecVectors();
    const Bytes noisy = MakeRandom(FramePayloadLimit, 7);
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.name);
        Decoded first = Decode(v.payload);
        Decode(noisy);                  // fails somewhere, model in disarray
        Decode(vectors[1].payload);     // another frame in between
        Decode(MakeRandom(100, 3), 1);  // and a stored one
        Decoded second = Decode(v.payload);
        ASSERT_EQ(0, second.result);
        EXPECT_EQ(first.output, second.output);
    }
}

// Two models of the caller's own, each decoding its half of a sample in
// turn with the process-wide one in between, so that no model's tables
// stand in for another's.
TEST_F(BlockDecoder, CallerOwnedModelsDecodeIndependently)
{
    BlockDecoderModel models[2] = {};
    ASSERT_EQ(0, SetUpBlockDecoderModel(&models[0]));
    ASSERT_EQ(0, SetUpBlockDecoderModel(&models[1]));
    const Bytes blocks[2] = {MakeText(FrameOutputLimit, 5), MakeBinary(FrameOutputLimit, 6)};
    Bytes payloads[2];
    for (int m = 0; m < 2; ++m) {
        payloads[m].resize(FramePayloadLimit);
        payloads[m].resize(EncodeBlock(blocks[m].data(), FrameOutputLimit, payloads[m].data()));
        ASSERT_FALSE(payloads[m].empty());
    }
    Bytes destination(FrameOutputLimit);
    for (int round = 0; round < 4; ++round) {
        int m = round & 1;
        uint16_t produced = 0;
        ASSERT_EQ(0, DecodeFrameWith(&models[m], payloads[m].data(), destination.data(),
                                     uint16_t(payloads[m].size()), &produced, 0));
        ASSERT_EQ(FrameOutputLimit, produced);
        EXPECT_EQ(blocks[m], destination);
        EXPECT_EQ(blocks[1 - m], Decode(payloads[1 - m]).output);
    }
    ReleaseBlockDecoderModel(&models[0]);
    ReleaseBlockDecoderModel(&models[1]);
    EXPECT_EQ(nullptr, models[0].byteTrees);
}

TEST_F(BlockDecoder, StoredFramesSubstituteEachByte)
{
    const struct { uint8_t in, out; } cases[] = {{0x00, 0xBC}, {0xA5, 0x1B}, {0xA4, 0x68}, {0xFF, 0x2D}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.in));
        Decoded d = Decode(Bytes{c.in}, FrameStoredBit);
        ASSERT_EQ(0, d.result);
        EXPECT_EQ(Bytes{c.out}, d.output);
    }

    // Every stored flag value counts; 32768 bytes decode to 32768 bytes.
    Bytes payload(FramePayloadLimit);
    for (uint32_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 + i / 256);
    for (uint16_t stored : {uint16_t(FrameStoredBit), uint16_t(1)}) {
        Decoded d = Decode(payload, stored);
        ASSERT_EQ(0, d.result);
        ASSERT_EQ(FrameOutputLimit, d.produced);
        for (uint32_t i = 0; i < payload.size(); ++i)
            ASSERT_EQ(uint8_t(((payload[i] ^ 0xA5) * 77 + 27) & 0xFF), d.output[i]) << i;
        EXPECT_TRUE(d.guardIntact);
    }

    std::set<uint8_t> images;
    for (uint32_t b = 0; b < 256; ++b) images.insert(SubstitutedByte(uint8_t(b)));
    EXPECT_EQ(256u, images.size());
}

// The decoder against the plain reference decoder: same result, and on
// success the same bytes. The payloads end at every kind of place for the
// bit reader: valid frames cut anywhere in their last bytes or extended,
// with single bits flipped (corrupt trees, copies past the limit), and
// random or constant payloads of every short length, across the bit
// buffer's refills.
void ExpectSameAsReference(const Bytes& payload, int& failures)
{
    Bytes expected;
    int result = ReferenceDecode(payload, expected);
    Decoded d = Decode(payload);
    bool same = d.result == result && d.guardIntact &&
                (result == 0 ? d.output == expected : d.produced == 0xBEEF);
    if (!same && ++failures <= 5) {
        ADD_FAILURE() << "payload of " << payload.size() << " bytes: reference " << result
                      << ", decoder " << d.result;
    }
}

TEST_F(BlockDecoder, AgreesWithReferenceDecoder)
{
    std::vector<Bytes> valid;
    for (const auto& v : CodecVectors()) valid.push_back(v.payload);
    Bytes payload(FramePayloadLimit);
    const Bytes blocks[] = {MakeText(3000, 21), MakeText(FrameOutputLimit, 22),
                            MakeBinary(FrameOutputLimit, 23), MakeRuns(FrameOutputLimit, 24),
                            MakeRandom(200, 25), Repeat(0x00, FrameOutputLimit)};
    for (const Bytes& block : blocks) {
        uint32_t n = EncodeBlock(block.data(), uint32_t(block.size()), payload.data());
        ASSERT_NE(0u, n);
        valid.emplace_back(payload.begin(), payload.begin() + n);
    }

    int failures = 0;
    SampleRandom random{31};
    for (const Bytes& v : valid) {
        ExpectSameAsReference(v, failures);
        for (size_t cut = 1; cut <= 20 && cut < v.size(); ++cut)
            ExpectSameAsReference(Bytes(v.begin(), v.end() - cut), failures);
        for (size_t extra = 1; extra <= 9; ++extra) {
            Bytes longer = v;
            longer.resize(v.size() + extra, uint8_t(extra & 1 ? 0x00 : 0x80));
            ExpectSameAsReference(longer, failures);
        }
        for (int flip = 0; flip < 40; ++flip) {
            Bytes changed = v;
            uint32_t bit = flip < 16 ? uint32_t(changed.size() * 8 - 1 - flip)
                                     : random.Below(uint32_t(changed.size() * 8));
            changed[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
            ExpectSameAsReference(changed, failures);
        }
    }
    for (uint32_t length = 1; length <= 40; ++length) {
        for (uint64_t seed = 0; seed < 8; ++seed) ExpectSameAsReference(MakeRandom(length, seed), failures);
        ExpectSameAsReference(Repeat(0x00, length), failures);
        ExpectSameAsReference(Repeat(0xFF, length), failures);
    }
    ExpectSameAsReference(MakeRandom(FramePayloadLimit, 32), failures);
    EXPECT_EQ(0, failures);
}

// Streams whose end symbol ends exactly on a byte boundary, at every
// position of the last byte inside the bit reader's word: they decode, and
// one byte more is one byte unfetched, however much of the word is left.
// The literals never repeat a pair of bytes, so no copy length is read.
TEST_F(BlockDecoder, EndOnAByteBoundaryLeavesNoByteToSpare)
{
    std::set<size_t> residues;
    for (uint32_t literals = 2; literals < 250 && residues.size() < 8; ++literals) {
        SymbolWriter w;
        Bytes block;
        uint32_t previous = 0;
        for (uint32_t i = 0; i < literals; ++i) {
            uint8_t b = uint8_t(i * 37 + 11);
            w.Byte(previous & ContextMask, b);
            block.push_back(b);
            previous = b;
        }
        w.End(previous & ContextMask);
        if (w.bitCount % 8 != 0 || !residues.insert(w.payload.size() % 8).second) continue;
        SCOPED_TRACE(w.payload.size());
        Decoded d = Decode(w.payload);
        ASSERT_EQ(0, d.result);
        EXPECT_EQ(block, d.output);
        for (uint8_t extra : {0x00, 0xFF}) {
            Bytes longer = w.payload;
            longer.push_back(extra);
            ExpectFails(longer);
        }
    }
    EXPECT_EQ(8u, residues.size());
}

// Codes longer than the bits a word holds after topping up, in the middle
// of a payload. One tree, that of 00, codes the descending symbols
// 236, 235, ..., 0 twice over (but for 0 and 80, which would bring in
// other symbols), which pushes some leaves 64 levels down; the byte before
// each symbol is 80 in the first round and 00 in the second, so no three
// bytes repeat and no copy replaces them.
TEST_F(BlockDecoder, DecodesCodesLongerThanTheBitsAtHand)
{
    Bytes block;
    for (uint32_t round = 0; round < 2; ++round) {
        for (uint32_t s = 237; s-- > 0;) {
            if ((s & ContextMask) == 0) continue;
            block.push_back(round == 0 ? 0x80 : 0x00);
            block.push_back(uint8_t(s));
        }
    }
    block.insert(block.end(), 200, 0x41);
    Bytes payload(FramePayloadLimit);
    payload.resize(EncodeBlock(block.data(), uint32_t(block.size()), payload.data()));
    ASSERT_FALSE(payload.empty());

    ReferenceDecoder reference;
    ASSERT_EQ(0, reference.Decode(payload.data(), uint32_t(payload.size())));
    ASSERT_EQ(block, reference.output);
    EXPECT_GE(reference.longestCode, 64u);

    Decoded d = Decode(payload);
    ASSERT_EQ(0, d.result);
    EXPECT_EQ(block, d.output);
    int failures = 0;
    for (size_t cut = 1; cut < payload.size(); cut += 7)
        ExpectSameAsReference(Bytes(payload.begin(), payload.end() - cut), failures);
    EXPECT_EQ(0, failures);
}

// An allocator that fails at a chosen call and counts the tables alive.
int failAtCall;
int allocationCalls;
int tablesAlive;

void* FailingAllocate(size_t count, size_t size)
{
    if (++allocationCalls == failAtCall) return nullptr;
    ++tablesAlive;
    return calloc(count, size);
}

void CountingRelease(void* table)
{
    --tablesAlive;
    free(table);
}

TEST_F(BlockDecoder, FailedSetUpReleasesWhatItObtained)
{
    ReleaseBlockDecoder();
    SetBlockDecoderAllocator(FailingAllocate, CountingRelease);
    int tableCount = 0;
    for (failAtCall = 1;; ++failAtCall) {
        SCOPED_TRACE(failAtCall);
        allocationCalls = 0;
        tablesAlive = 0;
        int result = SetUpBlockDecoder();
        if (result == 0) {
            tableCount = allocationCalls;
            break;
        }
        EXPECT_EQ(DecoderSetupFailed, result);
        EXPECT_EQ(0, tablesAlive);
    }
    EXPECT_GE(tableCount, 4);
    EXPECT_EQ(tableCount, tablesAlive);

    ReleaseBlockDecoder();
    EXPECT_EQ(0, tablesAlive);
    ReleaseBlockDecoder();  // nothing left: a no-op
    SetBlockDecoderAllocator(nullptr, nullptr);
    ASSERT_EQ(0, SetUpBlockDecoder());
    EXPECT_EQ(Hex("61 62"), Decode(Hex("62 63 00 80")).output);
}

}  // namespace
