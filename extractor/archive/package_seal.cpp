// see package_seal.h
#include "extractor/archive/package_seal.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/crc32_digest.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/extract_result.h"

// The archive is read in pieces of this size; held in .bss, it takes no
// room in Tolvex.exe.
constexpr uint32_t SealReadSize = 65536;
static uint8_t SealRead[SealReadSize];

bool DecodeSeal(const uint8_t fields[SealFieldsSize], PackageSeal* seal)
{
    seal->archiveLength = ReadLe32(fields + SealLengthField);
    seal->crc = ReadLe32(fields + SealCrcField);
    return (seal->archiveLength | seal->crc) != 0;
}

void EncodeSeal(const PackageSeal& seal, uint8_t fields[SealFieldsSize])
{
    for (uint32_t i = 0; i < 4; ++i) {
        fields[SealLengthField + i] = uint8_t(seal.archiveLength >> (8 * i));
        fields[SealCrcField + i] = uint8_t(seal.crc >> (8 * i));
    }
}

int32_t DigestArchive(uint64_t start, uint32_t length, uint32_t* crc)
{
    *crc = 0;
    for (uint32_t left = length; left > 0;) {
        uint32_t want = left < SealReadSize ? left : SealReadSize;
        uint32_t got = 0;
        int32_t result = ArchiveReadAt(start + (length - left), SealRead, want, &got);
        if (result != Success) return result;
        if (got != want) return ArchiveBroken;
        *crc = Crc32Update(*crc, SealRead, got);
        left -= got;
    }
    return Success;
}

int32_t CheckArchiveSeal(const uint8_t fields[SealFieldsSize])
{
    PackageSeal sealed;
    if (!DecodeSeal(fields, &sealed)) return Success;
    uint64_t end = 0;
    int32_t result = LocateArchive(&end);
    if (result != Success) return result;
    uint64_t start = LoadedDirectory().archiveOffset;
    if (end - start != sealed.archiveLength) return ArchiveBroken;
    uint32_t crc = 0;
    result = DigestArchive(start, sealed.archiveLength, &crc);
    if (result != Success) return result;
    return crc == sealed.crc ? Success : ArchiveBroken;
}

void SearchSealMarker(SealMarkerSearch* search, const uint8_t* bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        // A mismatch can restart a match only at its own byte: the
        // marker's first byte is nowhere else in it.
        if (b == SealMarker[search->matched]) {
            ++search->matched;
        } else {
            search->matched = b == SealMarker[0] ? 1 : 0;
        }
        if (search->matched == SealMarkerSize) {
            if (search->found++ == 0) search->first = search->consumed + i + 1 - SealMarkerSize;
            search->matched = 0;
        }
    }
    search->consumed += count;
}

int32_t FindSealSlot(uint64_t limit, uint64_t* slot)
{
    *slot = NoSealSlot;
    if (limit < SealSlotSize) return Success;
    SealMarkerSearch search;
    // The marker must end where its fields still fit below limit.
    uint64_t markerLimit = limit - SealFieldsSize;
    while (search.consumed < markerLimit && search.found == 0) {
        uint64_t left = markerLimit - search.consumed;
        uint32_t want = left < SealReadSize ? uint32_t(left) : SealReadSize;
        uint32_t got = 0;
        int32_t result = ArchiveReadAt(search.consumed, SealRead, want, &got);
        if (result != Success) return result;
        if (got == 0) break;
        SearchSealMarker(&search, SealRead, got);
    }
    *slot = search.first;
    return Success;
}
