#pragma once
#include <cstdint>

// MD5 (RFC 1321) of length bytes, any length. The archive cipher digests at
// most 16 bytes at a time; the general form lets the packing tool and the
// tests use the same code.
void Md5Digest(const uint8_t* bytes, uint32_t length, uint8_t digest[16]);
