#pragma once
// Contents for test archives and trees, from fixed generators: the same
// size and seed give the same bytes in every suite.

#include <cstddef>
#include <cstdint>
#include <vector>

// compressible: letters in runs that the block coder packs well; else bytes
// that do not compress.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed, bool compressible)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = compressible ? uint8_t("abcdefgh"[(x >> 16) % 3 + (i / 64) % 5]) : uint8_t(x >> 24);
    }
    return bytes;
}

// Text that compresses well: words and line ends.
inline std::vector<uint8_t> TextContent(size_t size, uint32_t seed = 1)
{
    static const char* words[] = {"setup ", "update ", "vexo ", "disk ", "file\r\n", "tolvex "};
    std::vector<uint8_t> b;
    uint32_t x = seed;
    while (b.size() < size) {
        x = x * 1103515245u + 12345u;
        const char* w = words[(x >> 16) % 6];
        while (*w && b.size() < size) b.push_back(uint8_t(*w++));
    }
    return b;
}

inline std::vector<uint8_t> TextBytes(size_t size, uint32_t seed)
{
    return TextContent(size, seed);
}

// Bytes that do not compress (xorshift from seed, which must not be 0).
inline std::vector<uint8_t> NoiseContent(size_t size, uint32_t seed = 7)
{
    std::vector<uint8_t> b(size);
    uint32_t x = seed;
    for (auto& c : b) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = uint8_t(x >> 24);
    }
    return b;
}

// The same from any seed: an even one is made odd first.
inline std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed)
{
    return NoiseContent(size, seed | 1);
}
