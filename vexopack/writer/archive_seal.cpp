// See archive_seal.h.
#include "vexopack/writer/archive_seal.h"

namespace {

constexpr uint32_t ReflectedPolynomial = 0xEDB88320;
constexpr uint32_t PolynomialOne = 0x80000000;  // x^0 in the reflected order

// a(x) * b(x) modulo the CRC polynomial, both reflected.
uint32_t MultiplyModulo(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t bit = PolynomialOne; bit != 0; bit >>= 1) {
        if (a & bit) product ^= b;
        b = b & 1 ? (b >> 1) ^ ReflectedPolynomial : b >> 1;
    }
    return product;
}

// x^(8 * bytes) modulo the polynomial, by squaring: x^(2^k) for each bit of the bit count.
uint32_t PowerForBytes(uint64_t bytes)
{
    uint32_t result = PolynomialOne;
    uint32_t square = PolynomialOne >> 8;  // x^8: one byte
    for (; bytes != 0; bytes >>= 1) {
        if (bytes & 1) result = MultiplyModulo(result, square);
        square = MultiplyModulo(square, square);
    }
    return result;
}

}  // namespace

uint32_t Crc32Combine(uint32_t crcA, uint32_t crcB, uint64_t lengthB)
{
    // The CRC is linear: a's register runs on through lengthB bytes, to
    // which b's CRC (of the same length from the same preset) adds.
    return MultiplyModulo(PowerForBytes(lengthB), crcA) ^ crcB;
}

uint64_t SealSlotOf(const ArchiveSealer& sealer)
{
    return sealer.search.found == 1 ? sealer.search.first : NoSealSlot;
}
