// Entry data streams over arbitrary bytes: the input's tail becomes the
// data of the only entry of a small archive (built from the byte layout by
// the tests' own builder), plain or key-encrypted, read as block frames or
// raw, and DecodeEntry hands it to a sink that counts and may refuse.
//
// Input: byte 0 bit 0 key-encrypted, bit 1 raw, bit 2 the other framed
// method value, bit 3 the sink refuses once it holds more than the cap;
// bytes 1-3 fileSize (little-endian, so at most 16 MiB of output); byte 4
// shifts storedSize against the data's length (signed); bytes 5-6 the cap
// in units of 256 bytes; then the entry data.
//
// Checked: every piece holds 1 to 32768 bytes, the bytes handed out never
// pass fileSize, a result of 0 means exactly fileSize bytes, a refusing
// sink's 100 comes back unchanged, and nothing else but 3 is returned;
// progress only grows and stays within the entry's total.
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "tests/archive/tiny_archive.h"
#include "tests/support/archive_test_host.h"

#include <cstdlib>
#include <cstring>

constexpr size_t ControlBytes = 7;
constexpr int32_t SinkRefusal = 100;

struct Sink {
    uint64_t total;
    uint64_t fileSize;
    uint64_t cap;      // refuse once total passes it; ~0 for never
    bool refused;
    uint32_t sum;
};

static int32_t Count(void* context, const uint8_t* bytes, uint32_t count)
{
    Sink* sink = static_cast<Sink*>(context);
    if (count == 0 || count > 32768) abort();
    for (uint32_t i = 0; i < count; ++i) sink->sum += bytes[i];  // every byte handed out is read
    sink->total += count;
    if (sink->total > sink->fileSize) abort();
    if (sink->total > sink->cap) {
        sink->refused = true;
        return SinkRefusal;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < ControlBytes) return 0;
    bool encrypted = data[0] & 1, raw = data[0] & 2, alternative = data[0] & 4, capped = data[0] & 8;
    uint32_t fileSize = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16;
    int32_t shift = int8_t(data[4]);
    uint64_t cap = capped ? (uint64_t(data[5]) | uint64_t(data[6]) << 8) * 256 : ~uint64_t(0);

    Tiny::Archive a;
    if (encrypted) a.key = "k";
    Tiny::File file;
    file.name = "entry";
    file.kind = Tiny::Raw;  // the data as given (encrypted with the key when there is one)
    file.content.assign(data + ControlBytes, data + size);
    int64_t stored = int64_t(file.content.size()) + shift;
    if (stored < 0) stored = 0;
    a.patchFile = [&](uint8_t* record, size_t) {
        Tiny::Set32(record + FileSize, fileSize);
        Tiny::Set32(record + FileStoredSize, uint32_t(stored));
        Tiny::Set32(record + FileMethod, raw ? MethodRaw : alternative ? MethodFramedAlt : MethodFramed);
    };
    a.files.push_back(file);
    ResetHost(Tiny::Build(a).bytes, "k");

    if (ReadDirectory() == 0 && LoadedDirectory().fileCount == 1) {
        FileRecord record;
        GetFileRecord(0, &record);
        Sink sink = {0, record.fileSize, cap, false, 0};
        TestHost::progress.clear();
        int32_t result = DecodeEntry(record, Count, &sink);
        if (sink.refused != (result == SinkRefusal)) abort();
        if (result == 0 && record.storedSize != 0 && sink.total != record.fileSize) abort();
        if (result != 0 && result != 3 && result != SinkRefusal) abort();
        // Encrypted frames count whole cipher blocks read.
        uint64_t progressLimit = EntryProgressTotal(record);
        if (encrypted && !raw) progressLimit = (progressLimit + 15) & ~uint64_t(15);
        uint32_t last = 0;
        for (uint32_t done : TestHost::progress) {
            if (done < last) abort();
            last = done;
        }
        if (last > progressLimit) abort();
    }
    FreeDirectory();
    return 0;
}
