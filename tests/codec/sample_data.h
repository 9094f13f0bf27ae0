#pragma once
// Deterministic sample blocks for the codec's tests and benchmarks: the
// same seed gives the same bytes on every machine.
#include <cstdint>
#include <vector>

struct SampleRandom {
    uint64_t state;
    uint32_t Next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

// Pseudo-English prose: words from a small vocabulary, skewed towards the
// frequent ones, with punctuation and line breaks.
inline std::vector<uint8_t> MakeText(uint32_t size, uint64_t seed)
{
    static const char* const words[] = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was",
        "with", "be", "by", "on", "not", "he", "this", "are", "or", "his", "from",
        "at", "which", "but", "have", "an", "had", "they", "you", "were", "their",
        "update", "install", "folder", "archive", "program", "window", "system",
        "version", "setup", "file", "server", "network", "printer", "driver",
        "configuration", "directory", "extraction", "compressed", "Windows",
    };
    const uint32_t wordCount = sizeof words / sizeof words[0];
    SampleRandom random{seed};
    std::vector<uint8_t> text;
    text.reserve(size + 16);
    bool capital = true;
    uint32_t lineLength = 0;
    while (text.size() < size) {
        // Squaring skews the choice towards the first words.
        uint32_t r = random.Below(wordCount * wordCount);
        uint32_t index = 0;
        while ((index + 1) * (index + 1) <= r) ++index;
        index = wordCount - 1 - index;
        const char* w = words[index];
        for (uint32_t i = 0; w[i]; ++i) {
            char ch = w[i];
            if (i == 0 && capital && ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
            text.push_back(uint8_t(ch));
        }
        capital = false;
        lineLength += 8;
        uint32_t p = random.Below(16);
        if (p == 0) {
            text.push_back('.');
            capital = true;
        } else if (p == 1) {
            text.push_back(',');
        }
        if (lineLength > 64) {
            text.push_back('\r');
            text.push_back('\n');
            lineLength = 0;
        } else {
            text.push_back(' ');
        }
    }
    text.resize(size);
    return text;
}

// Machine-code-like bytes: short instruction patterns with small
// immediates and addresses, tables of ascending 32-bit values and zero
// padding, as in a program file.
inline std::vector<uint8_t> MakeBinary(uint32_t size, uint64_t seed)
{
    static const uint8_t opcodes[][3] = {
        {0x55, 0x8B, 0xEC}, {0x8B, 0x45, 0x08}, {0x89, 0x45, 0xFC}, {0x83, 0xC4, 0x04},
        {0xFF, 0x15, 0x00}, {0xE8, 0x00, 0x00}, {0x85, 0xC0, 0x74}, {0x5D, 0xC3, 0xCC},
        {0x6A, 0x00, 0x6A}, {0x33, 0xC0, 0x40}, {0x8D, 0x4D, 0xF0}, {0x50, 0x51, 0x52},
    };
    SampleRandom random{seed};
    std::vector<uint8_t> bytes;
    bytes.reserve(size + 64);
    uint32_t address = 0x00401000;
    while (bytes.size() < size) {
        uint32_t kind = random.Below(20);
        if (kind < 14) {
            const uint8_t* op = opcodes[random.Below(12)];
            bytes.insert(bytes.end(), op, op + 3);
            if (kind < 5) {
                uint32_t value = address + random.Below(0x4000);
                for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
            } else if (kind < 9) {
                bytes.push_back(uint8_t(random.Below(64)));
            }
        } else if (kind < 17) {
            uint32_t value = address + random.Below(0x100) * 4;
            for (uint32_t n = random.Below(12); n != 0; --n, value += 4 + random.Below(2) * 12)
                for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
        } else if (kind < 19) {
            bytes.insert(bytes.end(), random.Below(24), uint8_t(kind == 17 ? 0x00 : 0xCC));
        } else {
            bytes.push_back(uint8_t(random.Next()));
        }
        address += 16;
    }
    bytes.resize(size);
    return bytes;
}

inline std::vector<uint8_t> MakeRandom(uint32_t size, uint64_t seed)
{
    SampleRandom random{seed};
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = uint8_t(random.Next());
    return bytes;
}

// Runs of one byte value with random lengths, up to a few hundred bytes.
inline std::vector<uint8_t> MakeRuns(uint32_t size, uint64_t seed)
{
    SampleRandom random{seed};
    std::vector<uint8_t> bytes;
    while (bytes.size() < size) bytes.insert(bytes.end(), 1 + random.Below(400), uint8_t(random.Next()));
    bytes.resize(size);
    return bytes;
}
