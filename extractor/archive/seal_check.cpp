// see seal_check.h
#include "extractor/archive/seal_check.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/crc32_digest.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/extract_result.h"

// The archive is read in pieces of this size; held in .bss, it takes no
// room in Tolvex.exe.
constexpr uint32_t SealReadSize = 65536;
// Shared by DigestArchive and FindSealSlot, which overwrite it with every read, so the two must
// not run at the same time.
static uint8_t SealRead[SealReadSize];

int32_t DigestArchive(uint64_t start, uint32_t length, uint32_t* crc)
{
    *crc = 0;
    for (uint32_t left = length; left > 0;) {
        uint32_t want = left < SealReadSize ? left : SealReadSize;
        uint32_t got = 0;
        // length - left is what has been digested so far: 100000 bytes are read as 65536 at start
        // and 34464 at start + 65536.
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
    // Taken only after LocateArchive has succeeded.
    uint64_t start = LoadedDirectory().archiveOffset;
    // Compared in 64 bits before the digest, so an archive of another length is refused without
    // reading it through.
    if (end - start != sealed.archiveLength) return ArchiveBroken;
    uint32_t crc = 0;
    result = DigestArchive(start, sealed.archiveLength, &crc);
    if (result != Success) return result;
    return crc == sealed.crc ? Success : ArchiveBroken;
}

int32_t FindSealSlot(uint64_t limit, uint64_t* slot)
{
    *slot = NoSealSlot;
    if (limit < SealSlotSize) return Success;
    SealMarkerSearch search;
    // The marker must end where its fields still fit below limit.
    uint64_t markerLimit = limit - SealFieldsSize;
    // With a limit of 100 the search covers bytes 0 to 91, so the last marker it can find starts
    // at 76 and its fields fill 92 to 99.
    while (search.consumed < markerLimit && search.found == 0) {
        uint64_t left = markerLimit - search.consumed;
        uint32_t want = left < SealReadSize ? uint32_t(left) : SealReadSize;
        uint32_t got = 0;
        int32_t result = ArchiveReadAt(search.consumed, SealRead, want, &got);
        if (result != Success) return result;
        // A file shorter than limit ends the search without an error, and the slot stays
        // NoSealSlot.
        if (got == 0) break;
        SearchSealMarker(&search, SealRead, got);
    }
    *slot = search.first;
    return Success;
}
