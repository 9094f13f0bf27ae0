// DecodeFrame on arbitrary payloads: the first input byte's low bit is the
// stored flag, the rest is the payload (1 to 32768 bytes). The output must
// stay inside its 32768 bytes (ASan sees the exact-size destination) and a
// second decode of the same payload must give the same result.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "extractor/archive/block_decoder.h"

namespace {
uint8_t* first;
uint8_t* second;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (SetUpBlockDecoder() != 0) abort();
    first = static_cast<uint8_t*>(malloc(FrameOutputLimit));
    second = static_cast<uint8_t*>(malloc(FrameOutputLimit));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    uint16_t stored = data[0] & 1 ? FrameStoredBit : 0;
    size_t length = size - 1 < FramePayloadLimit ? size - 1 : FramePayloadLimit;
    // An exact-size copy, so a read past the payload is caught.
    uint8_t* payload = static_cast<uint8_t*>(malloc(length));
    memcpy(payload, data + 1, length);

    uint16_t firstLength = 0xBEEF, secondLength = 0xBEEF;
    int firstResult = DecodeFrame(payload, first, uint16_t(length), &firstLength, stored);
    int secondResult = DecodeFrame(payload, second, uint16_t(length), &secondLength, stored);
    free(payload);

    if (firstResult != secondResult || firstLength != secondLength) abort();
    if (firstResult == 0) {
        if (firstLength == 0 || firstLength > FrameOutputLimit) abort();
        if (stored && firstLength != length) abort();
        if (!stored && firstLength < 2) abort();
        if (memcmp(first, second, firstLength) != 0) abort();
    } else if (firstResult != 1 || stored || firstLength != 0xBEEF) {
        abort();
    }
    return 0;
}
