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
