#pragma once
#include <cstdint>

// The package seal: the length and CRC-32 of a package's archive bytes
// (from the ArchiveHeader to the end of the trailer), kept in a read-only
// slot of the self-extractor's own program image, so that a package whose bytes
// changed after packing is refused before anything is written. The
// archive format itself has no digest; a package made by another writer,
// or behind an older Tolvex.exe, has no seal and is read as it is. The
// slot lies in the program image, which an Authenticode signature made
// afterwards covers; the signature is what proves the origin, the seal
// only finds damage. Layout in docs/format.md, section 2.6.
//
//   0   16  SealMarker, never changed
//   16   4  archive length in bytes (0 with a CRC of 0: no seal)
//   20   4  CRC-32 (crc32_digest.h) of those bytes

constexpr uint32_t SealMarkerSize = 16;
constexpr uint32_t SealFieldsSize = 8;
constexpr uint32_t SealSlotSize = SealMarkerSize + SealFieldsSize;
constexpr uint32_t SealLengthField = 0, SealCrcField = 4;  // within the fields
// Its first byte occurs nowhere else in it, which SearchSealMarker relies on.
constexpr uint8_t SealMarker[SealMarkerSize] = {'T', 'o', 'l', 'v', 'e', 'x', '.', 'S',
                                                'e', 'a', 'l', '.', 's', 'l', 'o', 't'};
constexpr uint64_t NoSealSlot = ~uint64_t(0);

struct PackageSeal {
    uint32_t archiveLength;
    uint32_t crc;
};

// Reads the slot's fields; false when they are all zero (no seal).
bool DecodeSeal(const uint8_t fields[SealFieldsSize], PackageSeal* seal);
void EncodeSeal(const PackageSeal& seal, uint8_t fields[SealFieldsSize]);

// Finds the first SealMarker in a stream given piece by piece.
struct SealMarkerSearch {
    uint64_t consumed = 0;  // bytes fed so far
    uint32_t matched = 0;   // marker bytes matched at the end of them
    uint32_t found = 0;     // markers seen
    uint64_t first = NoSealSlot;  // the position of the first
};
void SearchSealMarker(SealMarkerSearch* search, const uint8_t* bytes, uint32_t count);
