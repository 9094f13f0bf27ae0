/*
 * Checks the encoder and the frame writer against known payloads, against streams built symbol by
 * symbol, and by decoding what they wrote. Encode captures the bare compressed payload, while
 * Write produces a whole frame and splits it into header and payload. ReadBack passes such a frame
 * to the decoder, with the header's stored bit choosing how the payload is read. Decoding needs
 * the tables that the fixture sets up before each test.
 */
#include <gtest/gtest.h>

#include "extractor/archive/block_decoder.h"
#include "tests/codec/codec_test_support.h"
#include "tests/codec/sample_data.h"
#include "vexopack/writer/frame_writer.h"

namespace {

// A fatal failure in SetUp keeps the test body from running, so no test decodes without a model.
class FrameWriter : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, SetUpBlockDecoder()); }
};

// EncodeBlock's result with a guard after the largest payload.
struct Encoded {
    // 0 when EncodeBlock refused the block or gave up on it; the payload is then empty.
    uint32_t length;
    Bytes payload;
    bool guardIntact;
};

Encoded Encode(const Bytes& block)
{
    Bytes buffer(FramePayloadLimit + GuardSize, GuardByte);
    Encoded e{};
    e.length = EncodeBlock(block.data(), uint32_t(block.size()), buffer.data());
    e.payload.assign(buffer.begin(), buffer.begin() + e.length);
    e.guardIntact = true;
    // The guard starts at the payload limit, not at e.length, so bytes the encoder leaves between
    // the two do not count as an overrun.
    for (uint32_t i = FramePayloadLimit; i < buffer.size(); ++i)
        if (buffer[i] != GuardByte) e.guardIntact = false;
    return e;
}

struct Frame {
    uint16_t header;
    Bytes payload;
};

Frame Write(const Bytes& block, FrameMode mode = FrameCompressOrStore)
{
    Bytes buffer(FrameSizeLimit);
    uint32_t size = WriteFrame(block.data(), uint32_t(block.size()), mode, buffer.data());
    EXPECT_GE(size, FrameHeaderSize + 1);
    Frame f{ReadFrameHeader(buffer.data()), Bytes(buffer.begin() + FrameHeaderSize, buffer.begin() + size)};
    EXPECT_EQ(FramePayloadLength(f.header), f.payload.size());
    return f;
}

// The checks here are EXPECT because ASSERT can't be used in a function that returns a value.
// After a failed decode the output is empty, so the caller's comparison fails too.
Bytes ReadBack(const Frame& f)
{
    Decoded d = Decode(f.payload, f.header & FrameStoredBit);
    EXPECT_EQ(0, d.result);
    EXPECT_TRUE(d.guardIntact);
    return d.output;
}

TEST_F(FrameWriter, EncodesExampleBlocks)
{
    for (const auto& v : CodecVectors()) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(v.payload, Encode(v.block).payload);
        // 61 62 grows to 4 bytes and is stored; the others shrink.
        Frame f = Write(v.block);
        // The closest case is "disabled entry", where 12 bytes become 11 and the frame is still
        // compressed.
        if (v.payload.size() > v.block.size()) {
            EXPECT_EQ(FrameStoredBit | v.block.size(), f.header);
        } else {
            EXPECT_EQ(v.payload.size(), f.header);
            EXPECT_EQ(v.payload, f.payload);
        }
        EXPECT_EQ(v.block, ReadBack(f));
    }
}

// Two writers of the same stream, one following parents up (the encoder),
// one searching children down (the test's), agree on runs to the limit.
TEST_F(FrameWriter, AgreesWithSymbolByteStreamAtTheLimit)
{
    SymbolWriter copy;
    copy.Byte(0, 'a');
    for (int i = 0; i < 3; ++i) copy.Byte('a', 'a');
    // 32764 bytes are 1056 lengths of 31 and a last one of 28; with the four literals they make
    // 32768.
    copy.Copy(FrameOutputLimit - 4);
    copy.End('a');
    EXPECT_EQ(copy.payload, Encode(Repeat('a', FrameOutputLimit)).payload);

    SymbolWriter literal;
    literal.Byte(0, 'a');
    for (int i = 0; i < 3; ++i) literal.Byte('a', 'a');
    // One byte less to copy, 1056 lengths of 31 and then 27, leaves room for the literal b as byte
    // 32768. That literal is coded with the tree of a, the byte before it, and the end symbol with
    // the tree of b.
    literal.Copy(FrameOutputLimit - 5);
    literal.Byte('a', 'b');
    literal.End('b');
    Bytes block = Repeat('a', FrameOutputLimit - 1);
    block.push_back('b');
    EXPECT_EQ(literal.payload, Encode(block).payload);
}

TEST_F(FrameWriter, RoundTripsVariedBlocks)
{
    Bytes allValues(4096);
    for (uint32_t i = 0; i < allValues.size(); ++i) allValues[i] = uint8_t(i);
    Bytes tailRun = MakeText(20000, 9);
    tailRun.resize(FrameOutputLimit, 0x00);
    // Several sizes sit on edges of the format. If a run is coded as four literals and a copy, as
    // for the byte 61, 35 bytes leave a copy of exactly 31, which takes a length of 31 and then a
    // closing 0, while 31 bytes leave 27, a single length. The alternating bytes 41 and C1 differ
    // only in bit 7, so they share one context tree.
    const struct { const char* name; Bytes block; } cases[] = {
        {"text 2", MakeText(2, 1)},
        {"text 3", MakeText(3, 1)},
        {"text 1000", MakeText(1000, 2)},
        {"text 32767", MakeText(FrameOutputLimit - 1, 3)},
        {"text 32768", MakeText(FrameOutputLimit, 4)},
        {"binary 5000", MakeBinary(5000, 5)},
        {"binary 32768", MakeBinary(FrameOutputLimit, 6)},
        {"random 40", MakeRandom(40, 7)},
        {"random 32768", MakeRandom(FrameOutputLimit, 8)},
        {"runs 32768", MakeRuns(FrameOutputLimit, 10)},
        {"byte values", allValues},
        {"text then zeros", tailRun},
        {"run 31", Repeat(0xFF, 31)},
        {"run 35", Repeat(0x80, 35)},
        {"run 32768", Repeat(0x00, FrameOutputLimit)},
        {"alternating", [] { Bytes b(9000); for (size_t i = 0; i < b.size(); ++i) b[i] = i % 2 ? 0x41 : 0xC1; return b; }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (FrameMode mode : {FrameCompressOrStore, FrameStoreOnly})
            EXPECT_EQ(c.block, ReadBack(Write(c.block, mode)));
        // Encoded again without the frame, because WriteFrame stores a block that would grow, and
        // its compressed form would then go undecoded.
        Encoded e = Encode(c.block);
        EXPECT_TRUE(e.guardIntact);
        if (e.length == 0) continue;  // too large: WriteFrame stored it
        Decoded d = Decode(e.payload);
        ASSERT_EQ(0, d.result);
        EXPECT_EQ(c.block, d.output);
        // A payload cut short runs out of bits.
        ExpectFails(Bytes(e.payload.begin(), e.payload.end() - 1));
    }
}

TEST_F(FrameWriter, CompressesOnlyWhenItPays)
{
    Frame text = Write(MakeText(FrameOutputLimit, 11));
    // The stored bit is clear, so the header is the payload length alone.
    EXPECT_EQ(0, text.header & FrameStoredBit);
    EXPECT_LT(text.payload.size(), FrameOutputLimit / 2);

    // Random bytes grow: stored, whole.
    Frame noise = Write(MakeRandom(FrameOutputLimit, 12));
    EXPECT_EQ(FrameStoredBit, noise.header);  // length 32768 is written as 0
    EXPECT_EQ(FrameOutputLimit, noise.payload.size());
    Frame shortNoise = Write(MakeRandom(100, 13));
    EXPECT_EQ(FrameStoredBit | 100, shortNoise.header);

    // EncodeBlock returns 0 for a single byte, so storing is the only way to frame it.
    Frame one = Write(Bytes{0x61});
    EXPECT_EQ(FrameStoredBit | 1, one.header);
    EXPECT_EQ(Bytes{0x61}, ReadBack(one));

    // This run would compress to 6 bytes, so only the mode can be the reason it is stored.
    Frame forced = Write(Repeat('a', 67), FrameStoreOnly);
    EXPECT_EQ(FrameStoredBit | 67, forced.header);
    EXPECT_EQ(Repeat('a', 67), ReadBack(forced));

    // The stored payload is the inverse image: 0x00 is read as 0xBC.
    EXPECT_EQ(Bytes{0x00}, Write(Bytes{0xBC}).payload);
}

// The encoder gives up on incompressible blocks without writing past the
// largest payload.
TEST_F(FrameWriter, EncoderStopsAtThePayloadLimit)
{
    Encoded e = Encode(MakeRandom(FrameOutputLimit, 14));
    EXPECT_EQ(0u, e.length);
    EXPECT_TRUE(e.guardIntact);
}

// EncodeBlock takes 2 to 32768 bytes and WriteFrame 1 to 32768; outside these ranges both return
// 0. The block is one byte over the limit, so the length of 32769 passed below matches real data.
TEST_F(FrameWriter, RejectsLengthsOutsideTheFrame)
{
    Bytes block(FrameOutputLimit + 1, 0x61);
    Bytes out(FrameSizeLimit + GuardSize);
    EXPECT_EQ(0u, EncodeBlock(block.data(), 1, out.data()));
    EXPECT_EQ(0u, EncodeBlock(block.data(), FrameOutputLimit + 1, out.data()));
    EXPECT_EQ(0u, WriteFrame(block.data(), 0, FrameCompressOrStore, out.data()));
    EXPECT_EQ(0u, WriteFrame(block.data(), FrameOutputLimit + 1, FrameStoreOnly, out.data()));
}

}  // namespace
