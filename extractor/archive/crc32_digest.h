#pragma once
#include <cstdint>

// CRC-32 as zip, gzip and PNG compute it (polynomial 0x04C11DB7, bits
// reflected, register preset to all ones and inverted at the end): the
// check value of "123456789" is 0xCBF43926. The package seal digests the
// archive with it (docs/format.md, section 2.6).
//
// Crc32Update continues crc (0 to start) over length bytes and returns the
// CRC of everything fed so far, so Crc32Update(Crc32Update(0, a), b) is the
// CRC of a followed by b. Its tables are filled at the first call, which
// must not run on two threads at once.
uint32_t Crc32Update(uint32_t crc, const uint8_t* bytes, uint32_t length);
