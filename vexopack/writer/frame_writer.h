#pragma once
#include <cstdint>

// Writes BlockFrames for the packing tool. Uses the decoder's model and
// splay step from extractor/archive, so both sides hold identical trees.

constexpr uint32_t FrameSizeLimit = 2 + 32768;  // header plus the largest payload

enum FrameMode : int {
    FrameCompressOrStore = 0,  // compressed unless the payload would be larger than the block
    FrameStoreOnly = 1,
};

// Encodes a block of 2 to 32768 bytes into its one compressed payload.
// Returns the payload length, or 0 when it would exceed 32768 bytes (the
// block must then be stored; the encoder stops as soon as it knows) or the
// length is outside 2 to 32768. payload needs room for 32768 bytes. Not
// re-entrant: it uses the process-wide encoder; threads each take their own
// FrameEncoder and the ...With forms.
uint32_t EncodeBlock(const uint8_t* block, uint32_t length, uint8_t* payload);

// Writes one frame (header and payload) for a block of 1 to 32768 bytes
// into frame (room for FrameSizeLimit bytes); returns the frame's size, or
// 0 for a length outside 1 to 32768. The block is stored when the mode
// says so, when it is 1 byte long, or when its compressed payload would be
// longer than the block or than 32768 bytes.
uint32_t WriteFrame(const uint8_t* block, uint32_t length, FrameMode mode, uint8_t* frame);

// An encoder's model and bit writer as an object (about 210 KiB): one per
// thread lets threads encode blocks at once. Its contents mean nothing
// between blocks, since every block starts from the initial model, so the
// frames do not depend on which encoder wrote them. NewFrameEncoder returns
// nullptr when memory is short.
struct FrameEncoder;
FrameEncoder* NewFrameEncoder();
void DeleteFrameEncoder(FrameEncoder* encoder);  // nullptr is allowed

uint32_t EncodeBlockWith(FrameEncoder* encoder, const uint8_t* block, uint32_t length, uint8_t* payload);
uint32_t WriteFrameWith(FrameEncoder* encoder, const uint8_t* block, uint32_t length, FrameMode mode,
                        uint8_t* frame);

// The bytes of the encoder's last block that were coded one by one (the
// rest were copies of earlier bytes), for throughput figures per literal.
uint32_t EncodedLiterals(const FrameEncoder* encoder);
