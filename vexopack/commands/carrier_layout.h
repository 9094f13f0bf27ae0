#pragma once
// Finding the ExtractorImage inside a VexoUpdater carrier, for the packing
// tool's list, verify and extract. The carrier: the updater program padded
// to a multiple of 256 bytes, the 148-byte PayloadMarker (73 UTF-16LE
// characters and a NUL) at the first 256-byte block that begins with it,
// L (32-bit little-endian), L bytes of parameters, S, then S bytes of the
// ExtractorImage; anything after it (a signature) is ignored.

#include <cstdint>
#include <cstdio>
#include <string>

constexpr uint32_t CarrierBlockSize = 256;
constexpr uint32_t CarrierMarkerSize = 148;

// The marker's 148 bytes.
const uint8_t* CarrierMarker();

struct CarrierPayload {
    bool found;       // false: no marker, the file is no carrier
    uint64_t offset;  // where the ExtractorImage starts
    uint32_t size;    // S
    uint32_t parameterOffset, parameterSize;  // L bytes of UTF-16LE text at that offset
};

// Scans file (size bytes) for the marker. Returns "" (image->found tells
// whether it is a carrier), or an error for a carrier whose fields run
// past the end of the file.
std::string FindCarrierImage(FILE* file, uint64_t size, CarrierPayload* image);
