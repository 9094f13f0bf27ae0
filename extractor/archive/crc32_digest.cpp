// see crc32_digest.h
#include "extractor/archive/crc32_digest.h"

namespace {

constexpr uint32_t ReflectedPolynomial = 0xEDB88320;
// Eight tables, one for each byte of an 8-byte step, so that a step's
// eight lookups do not wait for one another (about four times the speed of
// one lookup per byte). Filled at run time: Tolvex.exe carries no
// initialised tables.
constexpr uint32_t SliceCount = 8;
uint32_t SliceTable[SliceCount][256];
bool TablesFilled = false;

void FillTables()
{
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = c & 1 ? (c >> 1) ^ ReflectedPolynomial : c >> 1;
        SliceTable[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (uint32_t k = 1; k < SliceCount; ++k)
            SliceTable[k][n] = (SliceTable[k - 1][n] >> 8) ^ SliceTable[0][SliceTable[k - 1][n] & 0xFF];
    TablesFilled = true;
}

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, uint32_t length)
{
    if (!TablesFilled) FillTables();
    const uint32_t(*t)[256] = SliceTable;
    uint32_t c = ~crc;
    for (; length >= SliceCount; length -= SliceCount, bytes += SliceCount) {
        uint32_t low = c ^ Le32(bytes), high = Le32(bytes + 4);
        c = t[7][low & 0xFF] ^ t[6][low >> 8 & 0xFF] ^ t[5][low >> 16 & 0xFF] ^ t[4][low >> 24] ^
            t[3][high & 0xFF] ^ t[2][high >> 8 & 0xFF] ^ t[1][high >> 16 & 0xFF] ^ t[0][high >> 24];
    }
    for (; length > 0; --length, ++bytes) c = (c >> 8) ^ t[0][(c ^ *bytes) & 0xFF];
    return ~c;
}
