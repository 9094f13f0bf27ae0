#pragma once
#include <cstdint>

// The archive cipher: AES-128 CBC decryption (FIPS-197, equivalent inverse
// cipher) under a key derived with MD5 (RFC 1321). All state is static:
// one key schedule and one chaining value for the whole process.

constexpr uint32_t CipherBlockSize = 16;

// The plaintext a right key recovers from the KeyCheckBlock, and the seed
// of DataIv; archive writers use the same 16 bytes.
extern const uint8_t KeyCheckConstant[16];

// MD5 over the first min(length, 16) bytes (length 1 or more).
void DigestPrefix16(const uint8_t* bytes, int32_t length, uint8_t digest[16]);

// Builds the decryption schedule from DigestPrefix16(keyText, length).
void SetKey(const uint8_t* keyText, int32_t length);

// Chaining value := DigestPrefix16(seed, length).
void StartChain(const uint8_t* seed, int32_t length);

// Chaining value := DataIv, the start of every encrypted unit.
void RestartDataChain();

// Decrypts the whole 16-byte blocks of source into destination (a different
// buffer); produced receives 16 * (length / 16). The trailing length % 16
// bytes are neither read nor written. The chain carries over between calls.
void DecryptBlocks(const uint8_t* source, uint8_t* destination,
                   uint32_t length, uint32_t* produced);

// 0 when keyText (1 to 16 bytes count) is the archive's key, else 4
// (KeyWrong). Leaves the schedule of the checked key in force.
int CheckKey(const uint8_t keyCheckBlock[16], const uint8_t* keyText, int32_t length);

// The smallest multiple of 16 not below n, in 32 bits: above 4294967280 it
// wraps to 0, so callers that take sizes from an archive check for that.
uint32_t RoundUp16(uint32_t n);
