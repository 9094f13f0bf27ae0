// see archive_encryptor.h
#include "vexopack/writer/archive_encryptor.h"

#include "extractor/archive/aes128.h"
#include "extractor/archive/archive_cipher.h"

namespace {

// Te[0][x] is SubBytes of x times the MixColumns column (02, 01, 01, 03);
// each further table is the previous one rotated right by 8 bits.
struct alignas(64) EncryptionTables {
    uint32_t te[4][256];
};

constexpr EncryptionTables MakeEncryptionTables()
{
    EncryptionTables tables = {};
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = AesSBox.value[x];
        uint32_t word = uint32_t(AesMultiply(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 |
                        uint32_t(AesMultiply(s, 3));
        for (int t = 0; t < 4; ++t, word = word >> 8 | word << 24) tables.te[t][x] = word;
    }
    return tables;
}

constexpr EncryptionTables Tables = MakeEncryptionTables();

uint32_t ReadBe32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void WriteBe32(uint32_t x, uint8_t* p)
{
    p[0] = uint8_t(x >> 24);
    p[1] = uint8_t(x >> 16);
    p[2] = uint8_t(x >> 8);
    p[3] = uint8_t(x);
}

// FIPS-197 cipher on one block; in and out may be the same.
void EncryptBlock(const uint32_t* k, const uint8_t in[16], uint8_t out[16])
{
    const uint32_t(*te)[256] = Tables.te;
    const uint8_t* sbox = AesSBox.value;
    uint32_t s[4], t[4];
    for (int c = 0; c < 4; ++c) s[c] = ReadBe32(in + 4 * c) ^ k[c];
    for (uint32_t round = 1; round < AesRounds; ++round) {
        const uint32_t* roundKey = k + 4 * round;
        for (int c = 0; c < 4; ++c)
            t[c] = te[0][s[c] >> 24] ^ te[1][(s[(c + 1) & 3] >> 16) & 255] ^
                   te[2][(s[(c + 2) & 3] >> 8) & 255] ^ te[3][s[(c + 3) & 3] & 255] ^ roundKey[c];
        for (int c = 0; c < 4; ++c) s[c] = t[c];
    }
    const uint32_t* lastKey = k + 4 * AesRounds;
    for (int c = 0; c < 4; ++c)
        t[c] = (uint32_t(sbox[s[c] >> 24]) << 24 | uint32_t(sbox[(s[(c + 1) & 3] >> 16) & 255]) << 16 |
                uint32_t(sbox[(s[(c + 2) & 3] >> 8) & 255]) << 8 | uint32_t(sbox[s[(c + 3) & 3] & 255])) ^
               lastKey[c];
    for (int c = 0; c < 4; ++c) WriteBe32(t[c], out + 4 * c);
}

}  // namespace

void ExpandEncryptionKey(const uint8_t* keyText, int32_t length, EncryptionKey* key)
{
    uint8_t keyDigest[16];
    DigestPrefix16(keyText, length, keyDigest);
    ExpandAes128Key(keyDigest, key->roundKeys);
}

void StartEncryptionUnit(EncryptionChain* chain)
{
    DigestPrefix16(KeyCheckConstant, sizeof KeyCheckConstant, chain->value);
}

void EncryptBlocks(const EncryptionKey* key, EncryptionChain* chain, const uint8_t* source,
                   uint8_t* destination, uint32_t length)
{
    for (uint32_t offset = 0; length - offset >= CipherBlockSize; offset += CipherBlockSize) {
        uint8_t block[CipherBlockSize];
        for (uint32_t i = 0; i < CipherBlockSize; ++i) block[i] = source[offset + i] ^ chain->value[i];
        EncryptBlock(key->roundKeys, block, chain->value);
        for (uint32_t i = 0; i < CipherBlockSize; ++i) destination[offset + i] = chain->value[i];
    }
}

void MakeKeyCheckBlock(const uint8_t* keyText, int32_t length, uint8_t block[16])
{
    // CBC over KeyCheckConstant with the key digest as both key and chaining start.
    EncryptionKey key;
    ExpandEncryptionKey(keyText, length, &key);
    EncryptionChain chain;
    DigestPrefix16(keyText, length, chain.value);
    EncryptBlocks(&key, &chain, KeyCheckConstant, block, CipherBlockSize);
}
