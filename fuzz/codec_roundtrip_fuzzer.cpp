// Any block of 1 to 32768 bytes written by WriteFrame, and by EncodeBlock
// where it compresses, decodes back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "extractor/archive/block_decoder.h"
#include "vexopack/writer/frame_writer.h"

namespace {
uint8_t frame[FrameSizeLimit];
uint8_t* output;
}  // namespace

// Aborts unless the payload decodes without error to exactly the block; stored is the header's
// flag bit, or 0 for compressed data.
static void ExpectDecodesTo(const uint8_t* payload, uint32_t payloadLength, uint16_t stored,
                            const uint8_t* block, uint32_t length)
{
    uint16_t produced = 0;
    if (DecodeFrame(payload, output, uint16_t(payloadLength), &produced, stored) != 0) abort();
    if (produced != length || memcmp(output, block, length) != 0) abort();
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (SetUpBlockDecoder() != 0) abort();
    // Allocated once at exactly the decoder's limit and reused for each input, so a sanitizer can
    // see a write past its end.
    output = static_cast<uint8_t*>(malloc(FrameOutputLimit));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // Longer inputs are cut, not skipped: of 40000 bytes the first 32768 are tested.
    uint32_t length = size < FrameOutputLimit ? uint32_t(size) : FrameOutputLimit;

    uint32_t frameSize = WriteFrame(data, length, FrameCompressOrStore, frame);
    if (frameSize < FrameHeaderSize + 1 || frameSize > FrameSizeLimit) abort();
    uint16_t header = ReadFrameHeader(frame);
    uint32_t payloadLength = FramePayloadLength(header);
    if (FrameHeaderSize + payloadLength != frameSize) abort();
    // For a 100-byte block, a stored payload must be exactly 100 bytes and a compressed one at
    // most 100.
    if ((header & FrameStoredBit) ? payloadLength != length : payloadLength > length) abort();
    ExpectDecodesTo(frame + FrameHeaderSize, payloadLength, header & FrameStoredBit, data, length);

    if (length >= 2) {
        // Overwrites the frame checked above, this time with a bare payload that has no header.
        uint32_t compressed = EncodeBlock(data, length, frame);
        if (compressed > FramePayloadLimit) abort();
        if (compressed != 0) ExpectDecodesTo(frame, compressed, 0, data, length);
    }
    return 0;
}
