#pragma once
#include <cstdint>

// The archive cipher: AES-128 CBC decryption (FIPS-197, equivalent inverse
// cipher) under a key derived with MD5 (RFC 1321). Tolvex.exe decrypts on
// one thread with one process-wide state (SetKey, RestartDataChain,
// DecryptBlocks); a program that decrypts units on several threads at once
// gives each thread an ArchiveCipher of its own (the ...With forms).

constexpr uint32_t CipherBlockSize = 16;
constexpr uint32_t CipherScheduleWords = 44;  // 11 round keys of 4 words

// One cipher state: the decryption schedule of a key and the chaining value
// of the unit being decrypted. Copying a state copies its key; each copy
// then keeps a chain of its own. The fields are the cipher's own.
struct ArchiveCipher {
    uint32_t schedule[CipherScheduleWords];
    uint8_t chain[CipherBlockSize];
};

// The plaintext a right key recovers from the KeyCheckBlock, and the seed
// of DataIv; archive writers use the same 16 bytes.
extern const uint8_t KeyCheckConstant[16];

// MD5 over the first min(length, 16) bytes (length 1 or more).
void DigestPrefix16(const uint8_t* bytes, int32_t length, uint8_t digest[16]);

// Builds the decryption schedule from DigestPrefix16(keyText, length).
void SetKeyWith(ArchiveCipher* cipher, const uint8_t* keyText, int32_t length);

// Chaining value := DataIv, the start of every encrypted unit.
void RestartDataChainWith(ArchiveCipher* cipher);

// Decrypts the whole 16-byte blocks of source into destination (another
// buffer, or source itself); produced receives 16 * (length / 16). The
// trailing length % 16 bytes are neither read nor written. The chain
// carries over between calls.
void DecryptBlocksWith(ArchiveCipher* cipher, const uint8_t* source, uint8_t* destination,
                       uint32_t length, uint32_t* produced);

// The process-wide state: the forms below use it, and CheckKey leaves it
// with the schedule of the key it checked.
extern ArchiveCipher ProcessCipher;

inline void SetKey(const uint8_t* keyText, int32_t length)
{
    SetKeyWith(&ProcessCipher, keyText, length);
}

// Chaining value := DigestPrefix16(seed, length).
inline void StartChain(const uint8_t* seed, int32_t length)
{
    DigestPrefix16(seed, length, ProcessCipher.chain);
}

inline void RestartDataChain()
{
    RestartDataChainWith(&ProcessCipher);
}

inline void DecryptBlocks(const uint8_t* source, uint8_t* destination, uint32_t length, uint32_t* produced)
{
    DecryptBlocksWith(&ProcessCipher, source, destination, length, produced);
}

// 0 when keyText (1 to 16 bytes count) is the archive's key, else 4
// (KeyWrong). Leaves the schedule of the checked key in force.
int CheckKey(const uint8_t keyCheckBlock[16], const uint8_t* keyText, int32_t length);

// The smallest multiple of 16 not below n, in 32 bits: above 4294967280 it
// wraps to 0, so callers that take sizes from an archive check for that.
uint32_t RoundUp16(uint32_t n);
