// See carrier_layout.h. The tool's own file: it seeks through the
// platform files (vexopack_platform_*.cpp), and reads at positions on
// several threads.
#include "vexopack/commands/carrier_layout.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "vexopack/system/platform.h"

namespace {

constexpr char MarkerText[] = "***** Brackenwood XZ **** Make Updater ***** Start of Archived Data *****";
constexpr uint32_t ScanChunk = 1u << 20;  // a multiple of CarrierBlockSize
// Threads that read the chunks at once: a package in the page cache is
// copied out about this many times faster than by one.
constexpr uint32_t ScanThreadLimit = 8;
constexpr uint64_t NoPosition = ~0ull;

uint8_t Marker[CarrierMarkerSize];

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool ReadAt(FILE* file, uint64_t position, uint8_t* buffer, size_t count)
{
    return SeekFileTo(file, position) == 0 && fread(buffer, 1, count, file) == count;
}

// The search for the first block that begins with the marker, on several
// threads: each takes the next chunk (so chunks are taken in order) and
// lowers match or failure to what it finds. The serial search's answer is
// the earlier of the two: a chunk that cannot be read ends it unless a
// match lies before it.
struct MarkerScan {
    FILE* file;
    uint64_t limit;
    const uint8_t* marker;
    std::atomic<uint64_t> nextChunk{0};
    std::atomic<uint64_t> match{NoPosition};    // the position of that block
    std::atomic<uint64_t> failure{NoPosition};  // the start of the first chunk that could not be read
};

void LowerTo(std::atomic<uint64_t>* value, uint64_t to)
{
    uint64_t seen = value->load();
    while (to < seen && !value->compare_exchange_weak(seen, to)) {
    }
}

void ScanChunks(MarkerScan* scan)
{
    std::vector<uint8_t> chunk(ScanChunk + CarrierMarkerSize);
    for (;;) {
        uint64_t start = scan->nextChunk.fetch_add(1) * ScanChunk;
        // Every chunk after a match or a failure is of no account.
        if (start >= scan->limit || start >= scan->match.load() || start >= scan->failure.load()) return;
        uint32_t want = uint32_t(std::min<uint64_t>(scan->limit - start, chunk.size()));
        uint32_t got = 0;
        if (!ReadFileAt(scan->file, start, chunk.data(), want, &got) || got != want) {
            LowerTo(&scan->failure, start);
            return;
        }
        for (uint32_t at = 0; at < ScanChunk && at + CarrierMarkerSize <= got; at += CarrierBlockSize) {
            if (memcmp(chunk.data() + at, scan->marker, CarrierMarkerSize) != 0) continue;
            LowerTo(&scan->match, start + at);
            break;
        }
    }
}

}  // namespace

const uint8_t* CarrierMarker()
{
    static_assert(sizeof MarkerText - 1 == 73, "the marker has 73 characters");
    for (uint32_t i = 0; i < 73; ++i) {
        Marker[2 * i] = uint8_t(MarkerText[i]);
        Marker[2 * i + 1] = 0;
    }
    Marker[146] = Marker[147] = 0;
    return Marker;
}

std::string FindCarrierImage(FILE* file, uint64_t size, CarrierPayload* image)
{
    *image = CarrierPayload{};
    MarkerScan scan;
    scan.file = file;
    // The updater takes positions as 32-bit values: only its first 4 GiB count.
    scan.limit = size < 0x100000000ull ? size : 0x100000000ull;
    scan.marker = CarrierMarker();
    uint64_t chunks = (scan.limit + ScanChunk - 1) / ScanChunk;
    std::vector<std::thread> helpers;
    for (uint64_t i = 1; i < chunks && i < ScanThreadLimit; ++i) {
        try {
            helpers.emplace_back(ScanChunks, &scan);
        } catch (const std::system_error&) {
            break;  // fewer threads read every chunk all the same
        }
    }
    ScanChunks(&scan);
    for (std::thread& t : helpers) t.join();
    if (scan.failure.load() < scan.match.load()) return "cannot be read";
    if (scan.match.load() == NoPosition) return "";
    uint64_t position = scan.match.load() + CarrierMarkerSize;
    uint8_t field[4];
    if (!ReadAt(file, position, field, 4)) return "the update ends inside its parameter size";
    uint32_t l = Le32(field);
    image->parameterOffset = uint32_t(position + 4);
    image->parameterSize = l;
    position += 4 + uint64_t(l);
    if (!ReadAt(file, position, field, 4)) return "the update ends inside its parameters";
    image->size = Le32(field);
    image->offset = position + 4;
    if (image->offset + image->size > size) return "the update ends inside its package";
    image->found = true;
    return "";
}
