// CBC decryption throughput of the archive cipher as a plain program, for
// the 32-bit Windows build under Wine, which the benchmark library does not
// reach. Prints MB/s of DecryptBlocks on 64 KiB chunks (the reader's
// chunk), the best of several rounds.
//   cipher_timing [rounds]   (default 5)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "extractor/archive/archive_cipher.h"

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    if (rounds < 1) rounds = 1;
    constexpr uint32_t Chunk = 65536;
    constexpr int ChunksPerRound = 1024;  // 64 MiB
    std::vector<uint8_t> source(Chunk), destination(Chunk);
    uint32_t x = 12345;
    for (uint8_t& b : source) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    const uint8_t key[] = "timing key";
    SetKey(key, sizeof key - 1);
    RestartDataChain();
    double best = 1e9;
    uint32_t check = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < ChunksPerRound; ++i) {
            uint32_t produced = 0;
            DecryptBlocks(source.data(), destination.data(), Chunk, &produced);
            check += destination[i % Chunk];
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (s < best) best = s;
    }
    // check keeps the work from being optimised away.
    printf("DecryptBlocks 64 KiB chunks  %.1f MB/s  (%u)\n", double(Chunk) * ChunksPerRound / 1e6 / best,
           check & 0xFF);
    return 0;
}
