// see package_seal.h
#include "extractor/archive/package_seal.h"
#include "extractor/archive/archive_format.h"

// Converts the seal's two fields between stored bytes and PackageSeal, and looks for the marker in
// front of them in a stream. The search keeps its progress in the caller's SealMarkerSearch, so
// pieces must be fed in stream order.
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
            // The start may lie in an earlier piece: with 64 bytes consumed and the match ending
            // at i = 3, it is 64 + 3 + 1 - 16 = 52.
            if (search->found++ == 0) search->first = search->consumed + i + 1 - SealMarkerSize;
            search->matched = 0;
        }
    }
    search->consumed += count;
}
