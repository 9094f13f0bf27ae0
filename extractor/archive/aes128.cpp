// see aes128.h
#include "extractor/archive/aes128.h"

namespace {

#define AES_INLINE inline __attribute__((always_inline))

// The decryption rounds look up one 32-bit word per state byte: Td[0][x]
// is InvSubBytes of x times the InvMixColumns column (0E, 09, 0D, 0B);
// each further table is the previous one rotated right by 8 bits.
struct alignas(64) DecryptionTables {
    uint32_t td[4][256];
    uint8_t inverseSBox[256];
    uint8_t sBox[256];
    bool ready;
};

constexpr uint32_t RotateRight8(uint32_t x)
{
    return x >> 8 | x << 24;
}

// Td and the inverse S-box from an S-box.
constexpr void FillDecryptionTables(DecryptionTables& tables)
{
    for (int x = 0; x < 256; ++x) tables.inverseSBox[tables.sBox[x]] = uint8_t(x);
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = tables.inverseSBox[x];
        uint32_t word = uint32_t(AesMultiply(s, 0x0e)) << 24 | uint32_t(AesMultiply(s, 0x09)) << 16 |
                        uint32_t(AesMultiply(s, 0x0d)) << 8 | uint32_t(AesMultiply(s, 0x0b));
        for (int t = 0; t < 4; ++t, word = RotateRight8(word)) tables.td[t][x] = word;
    }
    tables.ready = true;
}

#if AES_RUNTIME_TABLES
// The self-extractor's build fills the tables at run time, in zero-filled
// storage that takes no room in its file (4.6 KiB as constants).
DecryptionTables Tables;

constexpr uint8_t RotateLeft8(uint8_t x, int n)
{
    return uint8_t(x << n | x >> (8 - n));
}

void PrepareTables()
{
    if (Tables.ready) return;
    // p runs through the powers of 3, q through those of its inverse, so q
    // is the multiplicative inverse of p at every step; then the affine map.
    uint8_t p = 1, q = 1;
    do {
        p = uint8_t(p ^ p << 1 ^ ((p & 0x80) ? 0x1b : 0));
        q = uint8_t(q ^ q << 1);
        q = uint8_t(q ^ q << 2);
        q = uint8_t(q ^ q << 4);
        if (q & 0x80) q = uint8_t(q ^ 0x09);
        Tables.sBox[p] = uint8_t(q ^ RotateLeft8(q, 1) ^ RotateLeft8(q, 2) ^ RotateLeft8(q, 3) ^
                                 RotateLeft8(q, 4) ^ 0x63);
    } while (p != 1);
    Tables.sBox[0] = 0x63;
    FillDecryptionTables(Tables);
}
#else
constexpr DecryptionTables MakeDecryptionTables()
{
    DecryptionTables tables = {};
    for (int x = 0; x < 256; ++x) tables.sBox[x] = AesSBox.value[x];
    FillDecryptionTables(tables);
    return tables;
}

constexpr DecryptionTables Tables = MakeDecryptionTables();

void PrepareTables() {}
#endif

constexpr const uint32_t* Td0 = Tables.td[0];
constexpr const uint32_t* Td1 = Tables.td[1];
constexpr const uint32_t* Td2 = Tables.td[2];
constexpr const uint32_t* Td3 = Tables.td[3];
constexpr const uint8_t* InverseSBox = Tables.inverseSBox;
constexpr const uint8_t* SBox = Tables.sBox;

constexpr uint8_t RoundConstant[AesRounds] = {0x01, 0x02, 0x04, 0x08, 0x10,
                                              0x20, 0x40, 0x80, 0x1b, 0x36};

AES_INLINE uint32_t ReadBe32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

AES_INLINE void WriteBe32(uint32_t x, uint8_t* p)
{
    p[0] = uint8_t(x >> 24);
    p[1] = uint8_t(x >> 16);
    p[2] = uint8_t(x >> 8);
    p[3] = uint8_t(x);
}

AES_INLINE uint32_t SubWord(uint32_t w)
{
    const uint8_t* s = SBox;
    return uint32_t(s[w >> 24]) << 24 | uint32_t(s[(w >> 16) & 255]) << 16 |
           uint32_t(s[(w >> 8) & 255]) << 8 | uint32_t(s[w & 255]);
}

// Td[i][SBox[b]] undoes the table's InvSubBytes, leaving InvMixColumns alone.
AES_INLINE uint32_t InverseMixColumn(uint32_t w)
{
    const uint8_t* s = SBox;
    return Td0[s[w >> 24]] ^ Td1[s[(w >> 16) & 255]] ^ Td2[s[(w >> 8) & 255]] ^ Td3[s[w & 255]];
}

// One middle round (InvSubBytes, InvShiftRows, InvMixColumns, round key)
// for Lanes independent blocks at once, so that their table loads overlap.
template <unsigned Lanes>
AES_INLINE void InverseRound(const uint32_t* roundKey, const uint32_t (&in)[Lanes][4],
                             uint32_t (&out)[Lanes][4])
{
#pragma GCC unroll 8
    for (unsigned l = 0; l < Lanes; ++l) {
        const uint32_t* s = in[l];
        out[l][0] = Td0[s[0] >> 24] ^ Td1[(s[3] >> 16) & 255] ^ Td2[(s[2] >> 8) & 255] ^
                    Td3[s[1] & 255] ^ roundKey[0];
        out[l][1] = Td0[s[1] >> 24] ^ Td1[(s[0] >> 16) & 255] ^ Td2[(s[3] >> 8) & 255] ^
                    Td3[s[2] & 255] ^ roundKey[1];
        out[l][2] = Td0[s[2] >> 24] ^ Td1[(s[1] >> 16) & 255] ^ Td2[(s[0] >> 8) & 255] ^
                    Td3[s[3] & 255] ^ roundKey[2];
        out[l][3] = Td0[s[3] >> 24] ^ Td1[(s[2] >> 16) & 255] ^ Td2[(s[1] >> 8) & 255] ^
                    Td3[s[0] & 255] ^ roundKey[3];
    }
}

AES_INLINE uint32_t LastRoundColumn(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t roundKey)
{
    return (uint32_t(InverseSBox[a >> 24]) << 24 | uint32_t(InverseSBox[(b >> 16) & 255]) << 16 |
            uint32_t(InverseSBox[(c >> 8) & 255]) << 8 | uint32_t(InverseSBox[d & 255])) ^
           roundKey;
}

// Decrypts Lanes consecutive CBC blocks; chain (four words) moves to the
// last of them. Every source word that the XOR and the new chain need is
// read before any output is written, so the chain never depends on the
// destination.
template <unsigned Lanes>
AES_INLINE void DecryptLanes(const uint32_t* k, uint32_t chain[4], const uint8_t* source,
                             uint8_t* destination)
{
    uint32_t a[Lanes][4];
    uint32_t b[Lanes][4];
    for (unsigned l = 0; l < Lanes; ++l)
        for (unsigned c = 0; c < 4; ++c) a[l][c] = ReadBe32(source + 16 * l + 4 * c) ^ k[c];

#if AES_ROLLED_ROUNDS
    // The self-extractor's build keeps one loop of two rounds: its program
    // must stay small, and the 32-bit code spills the state to memory in
    // either form.
#pragma GCC unroll 1
    for (unsigned round = 1; round < AesRounds - 1; round += 2) {
        InverseRound<Lanes>(k + 4 * round, a, b);
        InverseRound<Lanes>(k + 4 * round + 4, b, a);
    }
    InverseRound<Lanes>(k + 36, a, b);
#else
    InverseRound<Lanes>(k + 4, a, b);
    InverseRound<Lanes>(k + 8, b, a);
    InverseRound<Lanes>(k + 12, a, b);
    InverseRound<Lanes>(k + 16, b, a);
    InverseRound<Lanes>(k + 20, a, b);
    InverseRound<Lanes>(k + 24, b, a);
    InverseRound<Lanes>(k + 28, a, b);
    InverseRound<Lanes>(k + 32, b, a);
    InverseRound<Lanes>(k + 36, a, b);
#endif

    for (unsigned l = 0; l < Lanes; ++l) {
        const uint32_t* s = b[l];
        a[l][0] = LastRoundColumn(s[0], s[3], s[2], s[1], k[40]);
        a[l][1] = LastRoundColumn(s[1], s[0], s[3], s[2], k[41]);
        a[l][2] = LastRoundColumn(s[2], s[1], s[0], s[3], k[42]);
        a[l][3] = LastRoundColumn(s[3], s[2], s[1], s[0], k[43]);
    }
    for (unsigned c = 0; c < 4; ++c) a[0][c] ^= chain[c];
    for (unsigned l = 1; l < Lanes; ++l)
        for (unsigned c = 0; c < 4; ++c) a[l][c] ^= ReadBe32(source + 16 * (l - 1) + 4 * c);
    for (unsigned c = 0; c < 4; ++c) chain[c] = ReadBe32(source + 16 * (Lanes - 1) + 4 * c);
    for (unsigned l = 0; l < Lanes; ++l)
        for (unsigned c = 0; c < 4; ++c) WriteBe32(a[l][c], destination + 16 * l + 4 * c);
}

// How many blocks one pass decrypts together.
constexpr uint32_t InterleavedBlocks = 2;

}  // namespace

void ExpandAes128Key(const uint8_t key[16], uint32_t schedule[AesScheduleWords])
{
    PrepareTables();
    for (uint32_t i = 0; i < 4; ++i) schedule[i] = ReadBe32(key + 4 * i);
    for (uint32_t i = 4; i < AesScheduleWords; ++i) {
        uint32_t temp = schedule[i - 1];
        if (i % 4 == 0)
            temp = SubWord(temp << 8 | temp >> 24) ^ uint32_t(RoundConstant[i / 4 - 1]) << 24;
        schedule[i] = schedule[i - 4] ^ temp;
    }
}

void MakeAes128DecryptionSchedule(const uint8_t key[16], uint32_t schedule[AesScheduleWords])
{
    uint32_t forward[AesScheduleWords];
    ExpandAes128Key(key, forward);
    for (uint32_t round = 0; round <= AesRounds; ++round)
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t word = forward[4 * (AesRounds - round) + c];
            schedule[4 * round + c] =
                round == 0 || round == AesRounds ? word : InverseMixColumn(word);
        }
}

void DecryptAes128Cbc(const uint32_t schedule[AesScheduleWords], uint8_t chain[16],
                      const uint8_t* source, uint8_t* destination, uint32_t blockCount)
{
    PrepareTables();
    uint32_t chainWords[4];
    for (uint32_t c = 0; c < 4; ++c) chainWords[c] = ReadBe32(chain + 4 * c);

    uint32_t done = 0;
    for (; blockCount - done >= InterleavedBlocks; done += InterleavedBlocks)
        DecryptLanes<InterleavedBlocks>(schedule, chainWords, source + AesBlockSize * done,
                                        destination + AesBlockSize * done);
    for (; done < blockCount; ++done)
        DecryptLanes<1>(schedule, chainWords, source + AesBlockSize * done,
                        destination + AesBlockSize * done);

    for (uint32_t c = 0; c < 4; ++c) WriteBe32(chainWords[c], chain + 4 * c);
}
