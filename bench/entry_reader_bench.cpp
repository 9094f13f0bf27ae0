// Entry decoding through the archive reader, from an archive in memory:
// block-framed (compressed and stored frames) and raw, plain and key-encrypted.
#include <benchmark/benchmark.h>

#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "vexopack/writer/archive_writer.h"

#include <cstring>
#include <vector>

// The reader's program-side functions, over one archive in memory.
static std::vector<uint8_t> BenchArchive;

int32_t ArchiveFileSize(uint64_t* size)
{
    *size = BenchArchive.size();
    return 0;
}

int32_t ArchiveReadAt(uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    *got = 0;
    if (position >= BenchArchive.size()) return 0;
    uint64_t available = BenchArchive.size() - position;
    *got = uint32_t(available < count ? available : count);
    memcpy(buffer, BenchArchive.data() + position, *got);
    return 0;
}

int32_t AskKey(const uint8_t keyCheckBlock[16])
{
    return CheckKey(keyCheckBlock, reinterpret_cast<const uint8_t*>("k"), 1);
}

int32_t AskPassword(const char*, char*) { return 0; }
void ProgressAdvance(uint32_t) {}
bool IsCodePageLeadByte(uint8_t) { return false; }
// ASCII names: the reader folds their bytes itself.
uint32_t FoldNameCase(const char*, uint32_t, uint16_t*, uint32_t) { return 0; }

static int32_t Discard(void* context, const uint8_t* bytes, uint32_t count)
{
    *static_cast<uint64_t*>(context) += bytes[count - 1];
    return 0;
}

// 8 MiB of text-like bytes (compressible) or noise (stored frames).
static void DecodeOneEntry(benchmark::State& state)
{
    bool compressible = state.range(0) != 0, encrypted = state.range(1) != 0, raw = state.range(2) != 0;
    std::vector<uint8_t> content(8 << 20);
    uint32_t x = 7;
    for (size_t i = 0; i < content.size(); ++i) {
        x = x * 1103515245u + 12345u;
        content[i] = compressible ? uint8_t("the quick brown fox "[(x >> 16) % 20]) : uint8_t(x >> 24);
    }
    WriterFile file = {};
    file.name = "data";
    file.folder = NoParent;
    file.accessTime = file.creationTime = TimeAsWrite;
    file.fileSize = content.size();
    file.source.kind = EntryFromMemory;
    file.source.bytes = content.data();
    file.method = raw ? EntryRaw : EntryFramed;
    ArchiveDescription description = {};
    description.files = &file;
    description.fileCount = 1;
    if (encrypted) {
        description.keyText = reinterpret_cast<const uint8_t*>("k");
        description.keyLength = 1;
    }
    BenchArchive.clear();
    if (WriteArchiveToMemory(&description, nullptr, 0, &BenchArchive, nullptr) != WriterOk ||
        ReadDirectory() != 0) {
        state.SkipWithError("no archive");
        return;
    }
    FileRecord record;
    GetFileRecord(0, &record);
    uint64_t sum = 0;
    for (auto _ : state) {
        if (DecodeEntry(record, Discard, &sum) != 0) state.SkipWithError("decoding failed");
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(content.size()));
    FreeDirectory();
}
// Arguments: compressible, encrypted, raw.
BENCHMARK(DecodeOneEntry)
    ->ArgNames({"compressible", "encrypted", "raw"})
    ->Args({1, 0, 0})->Args({1, 1, 0})->Args({0, 0, 0})->Args({0, 1, 0})->Args({0, 0, 1})->Args({0, 1, 1})
    ->Unit(benchmark::kMillisecond);
