// AES-128-CBC throughput of the archive cipher, in the chunk sizes the
// extractor reads, and of the packing tool's encryptor.
#include <benchmark/benchmark.h>

#include <vector>

#include "extractor/archive/archive_cipher.h"
#include "vexopack/writer/archive_encryptor.h"

namespace {

const uint8_t BenchKey[] = "bench key text";

std::vector<uint8_t> Filler(size_t length)
{
    std::vector<uint8_t> bytes(length);
    uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return bytes;
}

void BM_DecryptBlocks(benchmark::State& state)
{
    const auto chunk = uint32_t(state.range(0));
    const auto source = Filler(chunk);
    std::vector<uint8_t> destination(chunk);
    SetKey(BenchKey, sizeof BenchKey - 1);
    RestartDataChain();
    for (auto _ : state) {
        uint32_t produced = 0;
        DecryptBlocks(source.data(), destination.data(), chunk, &produced);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * chunk);
}
BENCHMARK(BM_DecryptBlocks)->Arg(16)->Arg(32768)->Arg(65536);

void BM_EncryptBlocks(benchmark::State& state)
{
    const auto chunk = uint32_t(state.range(0));
    const auto source = Filler(chunk);
    std::vector<uint8_t> destination(chunk);
    EncryptionKey key;
    ExpandEncryptionKey(BenchKey, sizeof BenchKey - 1, &key);
    EncryptionChain chain;
    StartEncryptionUnit(&chain);
    for (auto _ : state) {
        EncryptBlocks(&key, &chain, source.data(), destination.data(), chunk);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * chunk);
}
BENCHMARK(BM_EncryptBlocks)->Arg(65536);

// A key check: MD5, the key schedule and one block.
void BM_CheckKey(benchmark::State& state)
{
    uint8_t block[16];
    MakeKeyCheckBlock(BenchKey, sizeof BenchKey - 1, block);
    for (auto _ : state) benchmark::DoNotOptimize(CheckKey(block, BenchKey, sizeof BenchKey - 1));
}
BENCHMARK(BM_CheckKey);

}  // namespace
