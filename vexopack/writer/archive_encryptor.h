#pragma once
#include <cstdint>

// AES-128 encryption for archive writers: the KeyCheckBlock and CBC units
// that the self-extractor's archive cipher decrypts. Unlike the reader's
// static cipher, the state lives in caller-owned records so that several
// archives or threads can encrypt at once.

struct EncryptionKey {
    uint32_t roundKeys[44];  // FIPS-197 key expansion of the key text's KeyDigest
};

struct EncryptionChain {
    uint8_t value[16];  // the last ciphertext block written
};

// Expands DigestPrefix16(keyText, length) into the encryption schedule.
void ExpandEncryptionKey(const uint8_t* keyText, int32_t length, EncryptionKey* key);

// Starts a unit: the chain becomes DataIv.
void StartEncryptionUnit(EncryptionChain* chain);

// Encrypts the whole 16-byte blocks of source into destination (may be the
// same buffer), continuing the chain; the trailing length % 16 bytes are
// neither read nor written, so callers extend a unit to RoundUp16 first.
void EncryptBlocks(const EncryptionKey* key, EncryptionChain* chain,
                   const uint8_t* source, uint8_t* destination, uint32_t length);

// The 16-byte KeyCheckBlock for a key text: AES-128 under KeyDigest of
// KeyCheckConstant XOR KeyDigest.
void MakeKeyCheckBlock(const uint8_t* keyText, int32_t length, uint8_t block[16]);
