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
// re-entrant: the encoder's model is process-wide, like the decoder's.
uint32_t EncodeBlock(const uint8_t* block, uint32_t length, uint8_t* payload);

// Writes one frame (header and payload) for a block of 1 to 32768 bytes
// into frame (room for FrameSizeLimit bytes); returns the frame's size, or
// 0 for a length outside 1 to 32768. The block is stored when the mode
// says so, when it is 1 byte long, or when its compressed payload would be
// longer than the block or than 32768 bytes.
uint32_t WriteFrame(const uint8_t* block, uint32_t length, FrameMode mode, uint8_t* frame);
