#pragma once
#include <cstdint>

// AES-128 (FIPS-197) pieces shared by the archive cipher, which only
// decrypts, and the packing tool's encryptor. Words hold the bytes of one
// state column, byte 0 in the most significant position; blocks and keys
// are byte arrays in FIPS-197 order.

constexpr uint32_t AesBlockSize = 16;
constexpr uint32_t AesRounds = 10;
constexpr uint32_t AesScheduleWords = 4 * (AesRounds + 1);  // 11 round keys of 4 words

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t AesMultiply(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (b & 1) product = uint8_t(product ^ a);
        const bool carry = (a & 0x80) != 0;
        a = uint8_t(a << 1);
        if (carry) a = uint8_t(a ^ 0x1b);
        b = uint8_t(b >> 1);
    }
    return product;
}

struct AesByteTable {
    uint8_t value[256];
};

// SubBytes: the multiplicative inverse (0 for 0), then the affine map.
constexpr AesByteTable MakeAesSBox()
{
    // Powers of the generator 3 give every inverse without a search.
    uint8_t power[255] = {};
    uint8_t logarithm[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
        power[i] = x;
        logarithm[x] = uint8_t(i);
        x = AesMultiply(x, 3);
    }
    AesByteTable box = {};
    for (int b = 0; b < 256; ++b) {
        const uint8_t inverse = b == 0 ? 0 : power[(255 - logarithm[b]) % 255];
        uint8_t s = 0x63;
        for (int shift = 0; shift < 5; ++shift)
            s = uint8_t(s ^ uint8_t(inverse << shift | inverse >> ((8 - shift) & 7)));
        box.value[b] = s;
    }
    return box;
}

inline constexpr AesByteTable AesSBox = MakeAesSBox();

// The FIPS-197 key expansion of a 16-byte cipher key.
void ExpandAes128Key(const uint8_t key[16], uint32_t schedule[AesScheduleWords]);

// The decryption schedule of the equivalent inverse cipher: the round keys
// in reverse order, those now at positions 1 to 9 through InvMixColumns.
void MakeAes128DecryptionSchedule(const uint8_t key[16], uint32_t schedule[AesScheduleWords]);

// CBC decryption of blockCount 16-byte blocks from source to destination
// under a decryption schedule. chain holds the chaining value on entry and
// the last ciphertext block on return. destination may be source itself:
// each pass reads its blocks, and the one before them, before it writes.
void DecryptAes128Cbc(const uint32_t schedule[AesScheduleWords], uint8_t chain[16],
                      const uint8_t* source, uint8_t* destination, uint32_t blockCount);
