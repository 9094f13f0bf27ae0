// Packing throughput of the archive writer: file bytes per second for
// text and noise, framed (compressed or stored), stored only and raw,
// plain and key-encrypted, written to an output that only counts.
#include <benchmark/benchmark.h>

#include <vector>

#include "vexopack/writer/archive_writer.h"

namespace {

std::vector<uint8_t> Sample(size_t size, bool text)
{
    static const char* words[] = {"setup ", "update ", "vexo ", "disk ", "file\r\n", "tolvex "};
    std::vector<uint8_t> b;
    b.reserve(size);
    uint32_t x = 12345;
    while (b.size() < size) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        if (!text) {
            b.push_back(uint8_t(x >> 24));
            continue;
        }
        for (const char* w = words[x % 6]; *w && b.size() < size; ++w) b.push_back(uint8_t(*w));
    }
    return b;
}

int32_t Count(void* context, const uint8_t*, uint32_t count)
{
    *static_cast<uint64_t*>(context) += count;
    return 0;
}

int32_t Patch(void*, uint64_t, const uint8_t*, uint32_t)
{
    return 0;
}

void BM_WriteArchive(benchmark::State& state, bool text, EntryMethod method, bool key)
{
    std::vector<uint8_t> content = Sample(4u << 20, text);
    WriterFile file{};
    file.name = "data.bin";
    file.folder = NoParent;
    file.writeTime = 1700000000;
    file.accessTime = file.creationTime = TimeAsWrite;
    file.fileSize = content.size();
    file.source = {EntryFromMemory, content.data(), nullptr, nullptr, nullptr};
    file.method = method;
    ArchiveDescription d{};
    d.files = &file;
    d.fileCount = 1;
    if (key) {
        d.keyText = reinterpret_cast<const uint8_t*>("bench key");
        d.keyLength = 9;
    }
    uint64_t written = 0;
    for (auto _ : state) {
        written = 0;
        ArchiveOutput output{Count, Patch, &written, 0};
        if (WriteArchive(&d, nullptr, 0, &output, nullptr) != WriterOk) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(content.size()));
    state.counters["ratio"] = double(written) / double(content.size());
}

BENCHMARK_CAPTURE(BM_WriteArchive, text_framed, true, EntryFramed, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteArchive, text_framed_key, true, EntryFramed, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteArchive, noise_framed, false, EntryFramed, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteArchive, text_stored, true, EntryFramedStored, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteArchive, noise_raw_key, false, EntryRaw, true)->Unit(benchmark::kMillisecond);

}  // namespace
