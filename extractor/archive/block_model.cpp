#include "extractor/archive/block_model.h"

void BuildInitialTree(uint8_t* parent, uint16_t* child, uint32_t internalCount)
{
    uint32_t nodeCount = 2 * internalCount + 1;
    parent[0] = 0;
    for (uint32_t i = 1; i < nodeCount; ++i) parent[i] = uint8_t((i - 1) / 2);
    for (uint32_t i = 0; i < internalCount; ++i) {
        child[2 * i] = uint16_t(2 * i + 1);
        child[2 * i + 1] = uint16_t(2 * i + 2);
    }
}

void BuildSubstitutionTable(uint8_t table[256])
{
    for (uint32_t b = 0; b < 256; ++b) table[b] = SubstitutedByte(uint8_t(b));
}

void BuildInverseSubstitutionTable(uint8_t inverse[256])
{
    for (uint32_t b = 0; b < 256; ++b) inverse[SubstitutedByte(uint8_t(b))] = uint8_t(b);
}
