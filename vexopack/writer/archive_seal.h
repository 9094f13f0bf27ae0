#pragma once
#include <cstdint>

#include "extractor/archive/package_seal.h"

// Sealing a package as the writer writes it (extractor/archive/package_seal.h):
// the program image is searched for the seal slot while it is copied, the
// archive's CRC-32 is kept as its bytes go out, and the slot's fields are
// patched in once the trailer is written. The header's directoryOffset is
// patched only then too, so the CRC of what follows the header is kept on
// its own and joined to the header's at the end.

struct ArchiveSealer {
    SealMarkerSearch search;   // over the program image
    bool digesting = false;    // the bytes after the header are being counted
    uint32_t bodyCrc = 0;      // CRC-32 of the archive's bytes after the header
};

// The CRC-32 of a followed by b, from the CRC-32 of each and b's length.
uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB);

// The slot to fill: the program image's one marker. An image with none
// (an older Tolvex.exe, another program) or with several, where the one the
// program reads cannot be told, gives an unsealed package: NoSealSlot.
uint64_t SealSlotOf(const ArchiveSealer& sealer);
