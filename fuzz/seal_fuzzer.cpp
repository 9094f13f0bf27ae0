// The seal's reading over arbitrary bytes, as the packing tool and
// Tolvex.exe do it: the archive located, the first slot below it found
// (anywhere when there is no archive), and its fields checked against the
// archive. The check gives only 0, 3 or 100, and 0 for a seal only when
// the located archive has the sealed length and CRC-32.
#include "extractor/archive/archive_host.h"
#include "extractor/archive/crc32_digest.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/seal_check.h"
#include "tests/support/archive_test_host.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    ResetHost(bytes, "k", "p");
    uint64_t end = 0;
    bool located = LocateArchive(&end) == 0;
    uint64_t archive = located ? LoadedDirectory().archiveOffset : size;
    if (located && (archive > end || end > size)) abort();
    uint64_t slot = NoSealSlot;
    if (FindSealSlot(archive, &slot) != 0) abort();
    if (slot == NoSealSlot) return 0;
    if (slot + SealSlotSize > archive) abort();
    const uint8_t* fields = data + slot + SealMarkerSize;
    PackageSeal seal;
    bool sealed = DecodeSeal(fields, &seal);
    int32_t result = CheckArchiveSeal(fields);
    if (result != 0 && result != 3 && result != 100) abort();
    if (result == 0 && sealed) {
        if (!located || end - archive != seal.archiveLength) abort();
        if (Crc32Update(0, data + archive, seal.archiveLength) != seal.crc) abort();
    }
    if (!sealed && result != 0) abort();
    return 0;
}
