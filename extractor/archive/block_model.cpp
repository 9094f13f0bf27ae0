/*
 * Tabulates SubstitutedByte in both directions, so the two tables stay exact inverses.
 */
#include "extractor/archive/block_model.h"

void BuildSubstitutionTable(uint8_t table[256])
{
    for (uint32_t b = 0; b < 256; ++b) table[b] = SubstitutedByte(uint8_t(b));
}

void BuildInverseSubstitutionTable(uint8_t inverse[256])
{
    // The permutation reaches every entry once: 0 maps to 188, so inverse[188] = 0.
    for (uint32_t b = 0; b < 256; ++b) inverse[SubstitutedByte(uint8_t(b))] = uint8_t(b);
}
