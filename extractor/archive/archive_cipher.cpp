// see archive_cipher.h
#include "extractor/archive/archive_cipher.h"

uint32_t RoundUp16(uint32_t n)
{
    return (n & ~uint32_t(15)) + ((n & 15) != 0 ? 16u : 0u);
}
