#pragma once
#include <cstddef>
#include <cstdint>

// The block codec's decoder. A BlockFrame is a 2-byte big-endian header
// (bit 15: stored, bits 0-14: payload length, 0 meaning 32768) and its
// payload. A stored payload is the block through SubstitutionTable; any
// other payload is a compressed bit stream. Every compressed frame starts
// from the same initial model, so frames decode independently.

constexpr uint32_t FrameOutputLimit = 32768;  // what a 15-bit length, 0 meaning 32768, counts
constexpr uint32_t FrameHeaderSize = 2;
constexpr uint32_t FramePayloadLimit = 32768;
constexpr uint16_t FrameStoredBit = 0x8000;
constexpr uint16_t FrameLengthMask = 0x7FFF;

// The payload length a frame header announces (1 to 32768).
inline uint32_t FramePayloadLength(uint16_t header)
{
    uint32_t length = header & FrameLengthMask;
    return length == 0 ? FramePayloadLimit : length;
}

inline uint16_t ReadFrameHeader(const uint8_t* p)
{
    return uint16_t(uint16_t(p[0]) << 8 | p[1]);
}

// Allocates the model tables zero-filled and builds SubstitutionTable.
// Returns 0, or 6 (DecoderSetupFailed) after releasing what it obtained.
// Calling it again when the tables exist returns 0 and changes nothing.
int SetUpBlockDecoder();

// Releases each table that exists; safe to call when none does.
void ReleaseBlockDecoder();

// Replaces the allocator of the tables (calloc's contract: zero-filled,
// nullptr on failure) and its release, so that tests can make an
// allocation fail and see every table given back; nullptr restores
// calloc and free.
void SetBlockDecoderAllocator(void* (*allocate)(size_t count, size_t size),
                              void (*release)(void* table));

// Decodes one frame's payload into destination (room for FrameOutputLimit
// bytes). payloadLength is 1 to 32768; stored is any non-zero value for a
// stored frame. Returns 0 with producedLength set (1 to 32768), or 1 when a
// bit is needed past the payload, the end symbol leaves bytes unfetched, or
// output would pass FrameOutputLimit; then producedLength is untouched.
// Not re-entrant: the model is process-wide. SetUpBlockDecoder must have
// succeeded first.
int DecodeFrame(const uint8_t* payload, uint8_t* destination,
                uint16_t payloadLength, uint16_t* producedLength,
                uint16_t stored);

// The compressed model as an object a caller may own: decoding frames on
// several threads takes one model per thread, set up by
// SetUpBlockDecoderModel (0, or 6 after releasing what it obtained; the
// allocator above applies) and used by DecodeFrameWith. DecodeFrame uses
// the process-wide model that SetUpBlockDecoder allocates. A model's
// contents mean nothing between frames: every compressed frame starts from
// the initial model, and a failed frame leaves nothing that affects the
// next. The fields are the model's own; callers only pass it along.
struct BlockDecoderModel {
    uint16_t* byteTrees;      // the 128 byte trees' slot pairs, leaves' too, one tree after another
    uint16_t* lengthTree;     // the length tree's slot pairs, its leaves numbered as the byte trees'
    uint16_t* positionTable;  // the match predictor's positions by hash
};

int SetUpBlockDecoderModel(BlockDecoderModel* model);

// Releases each of the model's tables that exists.
void ReleaseBlockDecoderModel(BlockDecoderModel* model);

// The model DecodeFrame uses, for a caller that takes over its work (one
// thread of several); valid once SetUpBlockDecoder has succeeded.
BlockDecoderModel* ProcessBlockDecoderModel();

// DecodeFrame on the caller's model. Stored frames use the process-wide
// SubstitutionTable, read-only once SetUpBlockDecoder has succeeded, which
// must have happened first. One frame at a time per model.
int DecodeFrameWith(BlockDecoderModel* model, const uint8_t* payload, uint8_t* destination,
                    uint16_t payloadLength, uint16_t* producedLength, uint16_t stored);
