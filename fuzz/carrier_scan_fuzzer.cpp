// The updater's marker scan over arbitrary bytes standing for its own file,
// read piece by piece as the program reads it. The result must agree with
// a plain search for the first 256-byte step that begins with the 148
// marker bytes, and no read may leave the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "updater/payload_marker.h"

namespace {

struct FakeFile {
    const uint8_t* bytes;
    uint32_t size;
    uint32_t position;
};

bool ReadFake(void* context, uint8_t* buffer, uint32_t length, uint32_t* got)
{
    FakeFile* file = static_cast<FakeFile*>(context);
    if (length > MarkerScanStep) abort();  // the scan's block is 256 bytes
    uint32_t left = file->size - file->position;
    uint32_t count = length < left ? length : left;
    memcpy(buffer, file->bytes + file->position, count);
    file->position += count;
    *got = count;
    return true;
}

uint8_t markerBytes[MarkerByteSize];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20) return 0;
    Utf16Unit marker[MarkerLength + 1];
    CompletePayloadMarker(marker);
    for (uint32_t i = 0; i <= MarkerLength; ++i) {
        markerBytes[2 * i] = uint8_t(marker[i]);
        markerBytes[2 * i + 1] = uint8_t(marker[i] >> 8);
    }
    // An exact-size copy, so a read past the end is caught.
    uint8_t* bytes = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (size) memcpy(bytes, data, size);
    FakeFile file = {bytes, uint32_t(size), 0};

    uint32_t payload = 0xDEADBEEF;
    MarkerScanResult result = ScanForPayloadMarker(uint32_t(size), ReadFake, &file, marker, &payload);

    size_t expected = size;  // the oracle: first 256 step with the whole marker
    for (size_t at = 0; at + MarkerByteSize <= size; at += MarkerScanStep) {
        if (memcmp(bytes + at, markerBytes, MarkerByteSize) == 0) {
            expected = at;
            break;
        }
    }
    if (expected == size) {
        if (result != MarkerNotFound || payload != 0xDEADBEEF) abort();
    } else {
        if (result != MarkerFound || payload != expected + MarkerByteSize) abort();
        // The scan stops at the block that holds the marker.
        if (file.position != (expected + MarkerScanStep < size ? expected + MarkerScanStep : size)) abort();
    }
    free(bytes);
    return 0;
}
