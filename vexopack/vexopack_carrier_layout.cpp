// See carrier_layout.h. The tool's own file: it seeks through the
// platform files (vexopack_platform_*.cpp).
#include "vexopack/carrier_layout.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "vexopack/vexopack_tool.h"

namespace {

constexpr char MarkerText[] = "***** Brackenwood XZ **** Make Updater ***** Start of Archived Data *****";
constexpr uint32_t ScanChunk = 1u << 20;  // a multiple of CarrierBlockSize

uint8_t Marker[CarrierMarkerSize];

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool ReadAt(FILE* file, uint64_t position, uint8_t* buffer, size_t count)
{
    return SeekFileTo(file, position) == 0 && fread(buffer, 1, count, file) == count;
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
    const uint8_t* marker = CarrierMarker();
    std::vector<uint8_t> chunk(ScanChunk + CarrierMarkerSize);
    // The updater takes positions as 32-bit values: only its first 4 GiB count.
    uint64_t limit = size < 0x100000000ull ? size : 0x100000000ull;
    for (uint64_t start = 0; start < limit; start += ScanChunk) {
        size_t want = size_t(std::min<uint64_t>(limit - start, chunk.size()));
        if (SeekFileTo(file, start) != 0) return "cannot be read";
        size_t got = fread(chunk.data(), 1, want, file);
        if (got != want) return "cannot be read";
        for (size_t at = 0; at < ScanChunk && at + CarrierMarkerSize <= got; at += CarrierBlockSize) {
            if (memcmp(chunk.data() + at, marker, CarrierMarkerSize) != 0) continue;
            uint64_t position = start + at + CarrierMarkerSize;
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
    }
    return "";
}
