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
