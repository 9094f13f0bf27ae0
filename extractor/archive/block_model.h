#pragma once
#include <cstdint>

// The compressed frame's model, shared by the decoder here and the encoder
// in the packing tool so that both sides always hold identical trees.
//
// A code tree keeps its internal nodes first (node 0 the root) and its
// leaves after them: leaf internalCount + s stands for symbol s. Each node
// has an 8-bit parent (always an internal node); each internal node has its
// two children side by side, child[2 * node] the left (bit 0) and
// child[2 * node + 1] the right (bit 1), so a walk takes child[2 * node + bit].

constexpr uint32_t ByteTreeCount = 128;        // one per previous byte AND 0x7F
constexpr uint32_t ByteTreeInternal = 256;     // internal nodes 0 to 255
constexpr uint32_t ByteTreeNodes = 513;        // and leaves 256 to 512
constexpr uint32_t ByteTreeChildren = 2 * ByteTreeInternal;
constexpr uint32_t EndSymbol = 256;            // the symbol after the 256 byte values
constexpr uint32_t LengthTreeInternal = 31;    // internal nodes 0 to 30
constexpr uint32_t LengthTreeNodes = 63;       // and leaves 31 to 62
constexpr uint32_t LengthTreeParents = 64;     // one spare entry keeps the size even
constexpr uint32_t LengthTreeChildren = 2 * 32;
constexpr uint32_t LengthContinues = 31;       // a copy length of 31 is followed by another
constexpr uint32_t PositionTableSize = 8192;   // indexed by a 13-bit hash
constexpr uint32_t ContextMask = 0x7F;         // b and b XOR 0x80 share a tree

// Stored positions are output counts after a literal, never 0 or 1, so
// those two values are free to mean "empty" and "disabled".
constexpr uint16_t PositionEmpty = 0;
constexpr uint16_t PositionDisabled = 1;

// Fills one tree with the complete binary tree in heap order: the parent
// of node i is (i - 1) / 2, the children of node i are 2i + 1 and 2i + 2.
void BuildInitialTree(uint8_t* parent, uint16_t* child, uint32_t internalCount);

// The semi-splaying step applied to a leaf just coded: each step moves the
// node into its grandparent's other child slot, roughly halving its depth.
// A leaf whose parent is the root does not move.
inline void SplayLeaf(uint8_t* parent, uint16_t* child, uint32_t a)
{
    for (;;) {
        uint32_t p = parent[a];
        if (p == 0) return;
        uint32_t g = parent[p];
        uint16_t* gc = child + 2 * g;
        uint32_t u;
        if (gc[0] == p) {
            u = gc[1];
            gc[1] = uint16_t(a);
        } else {
            u = gc[0];
            gc[0] = uint16_t(a);
        }
        uint16_t* pc = child + 2 * p;
        if (pc[0] == a) pc[0] = uint16_t(u);
        else pc[1] = uint16_t(u);
        parent[a] = uint8_t(g);
        parent[u] = uint8_t(p);
        a = g;
        if (a == 0) return;
    }
}

// The match predictor's 13-bit hash of the last three output bytes
// (a oldest, c the byte just output).
inline uint32_t PredictorHash(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t t = (b & 0xF8) ^ a;
    t = (t << 2) ^ (b & 0x07);
    return (t << 3) ^ c;
}

// The fixed byte substitution of stored frames, a permutation because 77
// is odd. Archives written by this system depend on it: never change it.
constexpr uint8_t SubstitutedByte(uint8_t b)
{
    return uint8_t(uint8_t(b ^ 0xA5) * 77u + 27u);
}

// Fills table[b] = SubstitutedByte(b) for every byte value.
void BuildSubstitutionTable(uint8_t table[256]);

// Fills the inverse: a writer of stored frames writes inverse[b] for each
// block byte b, which the reader turns back into b.
void BuildInverseSubstitutionTable(uint8_t inverse[256]);
