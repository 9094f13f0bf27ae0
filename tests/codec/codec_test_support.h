#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "extractor/archive/block_decoder.h"
#include "extractor/archive/block_model.h"
#include "tests/codec/reference_codec.h"

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(const std::string& text)
{
    Bytes bytes;
    for (size_t i = 0; i < text.size(); i += 3)
        bytes.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

// The example blocks and the payloads they encode to.
struct CodecVector {
    const char* name;
    Bytes block;
    Bytes payload;
};

inline std::vector<CodecVector> CodecVectors()
{
    return {
        {"two literals", Hex("61 62"), Hex("62 63 00 80")},
        {"one copy of 5", Hex("61 62 63 64 61 62 63 64 61 62 63 64"), Hex("62 63 64 65 62 AB 28 04")},
        {"run of 67", Repeat(0x61, 67), Hex("62 62 A3 F0 20 04")},
        {"disabled entry", Hex("61 62 63 58 61 62 63 59 61 62 63 58"),
         Hex("62 63 64 59 62 AB 06 4C 40 58 04")},
    };
}

// What one DecodeFrame call left behind. The destination has guard bytes
// after its FrameOutputLimit bytes, which must never change.
struct Decoded {
    int result;
    uint16_t produced;  // 0xBEEF when DecodeFrame did not write it
    Bytes output;       // the produced bytes on success
    bool guardIntact;
};

constexpr uint32_t GuardSize = 64;
constexpr uint8_t GuardByte = 0xCC;

inline Decoded Decode(const Bytes& payload, uint16_t stored = 0)
{
    static Bytes destination(FrameOutputLimit + GuardSize);
    std::fill(destination.begin(), destination.end(), GuardByte);
    Decoded d{};
    d.produced = 0xBEEF;
    d.result = DecodeFrame(payload.data(), destination.data(), uint16_t(payload.size()),
                           &d.produced, stored);
    if (d.result == 0) d.output.assign(destination.begin(), destination.begin() + d.produced);
    d.guardIntact = true;
    for (uint32_t i = FrameOutputLimit; i < destination.size(); ++i)
        if (destination[i] != GuardByte) d.guardIntact = false;
    return d;
}

inline void ExpectFails(const Bytes& payload)
{
    Decoded d = Decode(payload);
    EXPECT_EQ(1, d.result);
    EXPECT_EQ(0xBEEF, d.produced);
    EXPECT_TRUE(d.guardIntact);
}

// Writes a compressed payload symbol by symbol, with the trees named by
// the caller, so that tests can build streams the encoder never writes
// (end symbols in the first places, output past the limit). It keeps the
// plain reference trees and finds a leaf's path by searching down from the
// root, not by the parents the encoder follows up.
struct SymbolWriter {
    std::vector<ReferenceTree> byteTrees = std::vector<ReferenceTree>(ByteTreeCount, ReferenceTree(256));
    ReferenceTree lengthTree{31};
    Bytes payload;
    uint32_t bitCount = 0;

    void Byte(uint32_t context, uint32_t symbol) { Code(byteTrees[context], symbol); }
    void End(uint32_t context) { Byte(context, EndSymbol); }
    void Length(uint32_t length) { Code(lengthTree, length); }
    // A copy of count bytes, as lengths of 31 and a last one below 31.
    void Copy(uint32_t count)
    {
        for (; count >= LengthContinues; count -= LengthContinues) Length(LengthContinues);
        Length(count);
    }

    static bool FindPath(const ReferenceTree& tree, uint32_t node, uint32_t leaf, std::vector<int>& path)
    {
        if (node == leaf) return true;
        if (node >= tree.internalCount) return false;
        for (int bit = 0; bit < 2; ++bit) {
            path.push_back(bit);
            if (FindPath(tree, bit ? tree.right[node] : tree.left[node], leaf, path)) return true;
            path.pop_back();
        }
        return false;
    }

    void Code(ReferenceTree& tree, uint32_t symbol)
    {
        std::vector<int> path;
        ASSERT_TRUE(FindPath(tree, 0, tree.internalCount + symbol, path));
        for (int bit : path) {
            if (bitCount % 8 == 0) payload.push_back(0);
            if (bit) payload.back() |= uint8_t(0x80 >> (bitCount % 8));
            ++bitCount;
        }
        tree.Splay(tree.internalCount + symbol);
    }
};
