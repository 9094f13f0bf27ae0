#pragma once
#include <cstdint>

#include "updater/utf16_text.h"

// The line that separates the updater's program image from its payload:
// 73 UTF-16LE characters and a NUL at an offset that is a multiple of 256.
// The program keeps it with a blank in place of its first asterisk and
// completes its copy at run time, so its own image never holds the marker.

constexpr uint32_t MarkerLength = 73;                       // characters before the NUL
constexpr uint32_t MarkerByteSize = (MarkerLength + 1) * 2;  // 148, with the NUL
constexpr uint32_t MarkerScanStep = 256;

// Fills marker (MarkerLength + 1 units) with the complete marker text.
void CompletePayloadMarker(Utf16Unit* marker);

// True when the length bytes of block begin with marker (UTF-16LE) and its
// NUL; a block shorter than MarkerByteSize never matches.
bool BlockHoldsMarker(const uint8_t* block, uint32_t length, const Utf16Unit* marker);

// Reads up to length bytes at the carrier's current position into buffer
// and sets got to the count read; false when the read itself failed.
typedef bool (*CarrierReadCall)(void* context, uint8_t* buffer, uint32_t length, uint32_t* got);

enum MarkerScanResult : int {
    MarkerFound = 0,
    MarkerNotFound = 1,    // no 256-byte block begins with the marker, or the file is empty
    MarkerReadFailed = 2,  // a read failed or came back short
};

// Scans a carrier of fileSize bytes from offset 0 (read continues from
// there) in 256-byte blocks for the first block that begins with marker.
// On MarkerFound, payloadOffset is that block's offset plus MarkerByteSize.
// A marker whose payload would start at 2^31 or later is not taken: the
// program moves to the payload with a signed 32-bit distance.
MarkerScanResult ScanForPayloadMarker(uint32_t fileSize, CarrierReadCall read, void* context,
                                      const Utf16Unit* marker, uint32_t* payloadOffset);
