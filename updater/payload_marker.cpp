#include "updater/payload_marker.h"

namespace {

// Blank-led on purpose, see the header.
const Utf16Unit BlankLedMarker[MarkerLength + 1] =
    VEXO_U16(" **** Brackenwood XZ **** Make Updater ***** Start of Archived Data *****");

}  // namespace

void CompletePayloadMarker(Utf16Unit* marker)
{
    for (uint32_t i = 0; i <= MarkerLength; ++i) marker[i] = BlankLedMarker[i];
    marker[0] = '*';
}

bool BlockHoldsMarker(const uint8_t* block, uint32_t length, const Utf16Unit* marker)
{
    if (length < MarkerByteSize) return false;
    for (uint32_t i = 0; i <= MarkerLength; ++i) {
        uint32_t unit = uint32_t(block[2 * i]) | uint32_t(block[2 * i + 1]) << 8;
        if (unit != uint32_t(marker[i])) return false;
    }
    return true;
}

MarkerScanResult ScanForPayloadMarker(uint32_t fileSize, CarrierReadCall read, void* context,
                                      const Utf16Unit* marker, uint32_t* payloadOffset)
{
    constexpr uint32_t PayloadOffsetLimit = 0x80000000u;
    uint8_t block[MarkerScanStep];
    uint32_t scanned = 0;
    while (scanned < fileSize) {
        uint32_t left = fileSize - scanned;
        uint32_t want = left < MarkerScanStep ? left : MarkerScanStep;
        uint32_t got = 0;
        if (!read(context, block, want, &got) || got < want) return MarkerReadFailed;
        if (BlockHoldsMarker(block, got, marker)) {
            if (scanned >= PayloadOffsetLimit - MarkerByteSize) return MarkerNotFound;
            *payloadOffset = scanned + MarkerByteSize;
            return MarkerFound;
        }
        scanned += got;
    }
    return MarkerNotFound;
}
