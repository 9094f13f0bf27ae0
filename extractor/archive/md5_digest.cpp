// see md5_digest.h
#include "extractor/archive/md5_digest.h"

#include <cstring>

namespace {

// Computes an MD5 digest in one call over bytes that are all in memory, keeping nothing between
// calls. Md5Digest passes the whole blocks of the input through TransformBlock in order, then
// builds the padded end in a stack buffer and transforms that too. The four state words carry the
// result from block to block, so the order of the blocks matters, and they become bytes only after
// the last one.
constexpr uint32_t Md5BlockSize = 64;
constexpr uint32_t Md5LengthOffset = 56;  // where the bit count sits in the last block

// The sine-derived constants of RFC 1321, 3.4, in step order.
constexpr uint32_t StepConstant[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts, four per round.
constexpr uint32_t StepShift[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21},
};

// n must lie between 1 and 31, since a shift by 32 is undefined for n = 0; the amounts in
// StepShift run from 4 to 23.
uint32_t RotateLeft(uint32_t x, uint32_t n)
{
    return (x << n) | (x >> (32 - n));
}

// Put together byte by byte, so p needs no alignment and the host's byte order does not matter: 01
// 02 00 00 gives 0x0201.
uint32_t ReadLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteLe32(uint32_t x, uint8_t* p)
{
    p[0] = uint8_t(x);
    p[1] = uint8_t(x >> 8);
    p[2] = uint8_t(x >> 16);
    p[3] = uint8_t(x >> 24);
}

void TransformBlock(uint32_t state[4], const uint8_t block[Md5BlockSize])
{
    uint32_t words[16];
    for (uint32_t i = 0; i < 16; ++i) words[i] = ReadLe32(block + 4 * i);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (uint32_t step = 0; step < 64; ++step) {
        const uint32_t round = step / 16;
        uint32_t f, index;
        switch (round) {
        case 0: f = (b & c) | (~b & d); index = step; break;
        // The mask takes the index modulo 16, so a round uses each word once in a new order: step
        // 16 gives 81 & 15 = 1, step 17 gives 86 & 15 = 6.
        case 1: f = (b & d) | (c & ~d); index = (5 * step + 1) & 15; break;
        case 2: f = b ^ c ^ d; index = (3 * step + 5) & 15; break;
        default: f = c ^ (b | ~d); index = (7 * step) & 15; break;
        }
        const uint32_t rotated =
            RotateLeft(a + f + StepConstant[step] + words[index], StepShift[round][step & 3]);
        // The order matters: each variable takes its neighbour's value before that neighbour is
        // overwritten, and b changes last because c needs the old one.
        a = d;
        d = c;
        c = b;
        b += rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Read-only, so that the program file holds no initialised writable data.
const uint32_t InitialState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

}  // namespace

void Md5Digest(const uint8_t* bytes, uint32_t length, uint8_t digest[16])
{
    uint32_t state[4];
    memcpy(state, InitialState, sizeof state);

    uint32_t remaining = length;
    for (; remaining >= Md5BlockSize; remaining -= Md5BlockSize, bytes += Md5BlockSize)
        TransformBlock(state, bytes);

    // Padding: 0x80, zeros up to 56 mod 64, then the 64-bit little-endian
    // bit count; one or two more blocks.
    uint8_t tail[2 * Md5BlockSize] = {};
    // Here remaining is at most 63, so the 0x80 after the copied bytes still falls in the first
    // block.
    for (uint32_t i = 0; i < remaining; ++i) tail[i] = bytes[i];
    tail[remaining] = 0x80;
    // The count needs the last 8 bytes of a block. With 55 bytes left, 0x80 goes to offset 55 and
    // the count to 56; with 56 left it no longer fits, and the count goes to offset 120 of a
    // second block.
    const uint32_t tailLength = remaining < Md5LengthOffset ? Md5BlockSize : 2 * Md5BlockSize;
    // Widened before the multiplication, as a length of 0x20000000 would wrap to 0 bits in 32-bit
    // arithmetic.
    const uint64_t bitCount = uint64_t(length) * 8;
    WriteLe32(uint32_t(bitCount), tail + tailLength - 8);
    WriteLe32(uint32_t(bitCount >> 32), tail + tailLength - 4);
    TransformBlock(state, tail);
    if (tailLength > Md5BlockSize) TransformBlock(state, tail + Md5BlockSize);

    for (uint32_t i = 0; i < 4; ++i) WriteLe32(state[i], digest + 4 * i);
}
