#pragma once
// SHA-256 as FIPS 180-4 defines it, for the digests that info shows of a
// package and of the package an update carries. Feed the bytes in pieces
// of any size; the digest is that of their concatenation.

#include <cstdint>
#include <string>

constexpr uint32_t Sha256BlockSize = 64;
constexpr uint32_t Sha256DigestSize = 32;

struct Sha256State {
    uint32_t h[8];
    uint8_t block[Sha256BlockSize];
    uint32_t blockLength;  // bytes waiting in block
    uint64_t totalLength;  // bytes fed so far
};

void Sha256Begin(Sha256State* state);
void Sha256Add(Sha256State* state, const uint8_t* bytes, size_t count);
void Sha256End(Sha256State* state, uint8_t digest[Sha256DigestSize]);

// The digest as 64 lower-case hexadecimal digits, as sha256sum prints it.
std::string Sha256Hex(const uint8_t digest[Sha256DigestSize]);
