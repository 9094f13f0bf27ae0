#pragma once
#include <cstdint>

// The compressed frame's model, shared by the decoder here and the encoder
// in the packing tool so that both sides always hold identical trees.
//
// A code tree keeps its internal nodes first (node 0 the root) and its
// leaves after them: leaf internalCount + s stands for symbol s. Each
// internal node n has two 16-bit child slots side by side, slot 2n the
// left child (bit 0) and slot 2n + 1 the right (bit 1). A slot holds the
// child's node offset, 4 times its number: the byte offset of the child's
// own slots. One step of a walk is then a single load at byte offset
// (node offset + 2 * bit), with no scaling on the chain of dependent
// loads, and a node is a leaf when its offset reaches 4 * internalCount.
// Leaves have no slots; the byte trees need no parents to decode, because
// the walk itself records the path that the splay step changes.

constexpr uint32_t ByteTreeCount = 128;        // one per previous byte AND 0x7F
constexpr uint32_t ByteTreeInternal = 256;     // internal nodes 0 to 255
constexpr uint32_t ByteTreeNodes = 513;        // and leaves 256 to 512
constexpr uint32_t ByteTreeSlots = 2 * ByteTreeInternal;
constexpr uint32_t EndSymbol = 256;            // the symbol after the 256 byte values
constexpr uint32_t LengthTreeInternal = 31;    // internal nodes 0 to 30
constexpr uint32_t LengthTreeNodes = 63;       // and leaves 31 to 62
constexpr uint32_t LengthTreeSlots = 2 * 32;   // one spare pair keeps the size even
constexpr uint32_t LengthContinues = 31;       // a copy length of 31 is followed by another
constexpr uint32_t PositionTableSize = 8192;   // indexed by a 13-bit hash
constexpr uint32_t ContextMask = 0x7F;         // b and b XOR 0x80 share a tree

// A leaf's depth is at most the number of internal nodes.
constexpr uint32_t MaxCodeLength = ByteTreeInternal;

constexpr uint32_t NodeOffset(uint32_t node) { return 4 * node; }
constexpr uint32_t ByteLeafStart = NodeOffset(ByteTreeInternal);
constexpr uint32_t LengthLeafStart = NodeOffset(LengthTreeInternal);

// Stored positions are output counts after a literal, never 0 or 1, so
// those two values are free to mean "empty" and "disabled".
constexpr uint16_t PositionEmpty = 0;
constexpr uint16_t PositionDisabled = 1;

// The slot at a byte offset inside a tree's slots.
inline uint16_t* TreeSlot(uint16_t* slots, uint32_t byteOffset)
{
    return reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(slots) + byteOffset);
}

inline uint32_t LoadTreeSlot(const uint16_t* slots, uint32_t byteOffset)
{
    return *reinterpret_cast<const uint16_t*>(reinterpret_cast<const char*>(slots) + byteOffset);
}

// Fills one tree's slots with the complete binary tree in heap order: the
// children of node i are 2i + 1 and 2i + 2.
inline void BuildInitialTree(uint16_t* slots, uint32_t internalCount)
{
    for (uint32_t i = 0; i < internalCount; ++i) {
        slots[2 * i] = uint16_t(NodeOffset(2 * i + 1));
        slots[2 * i + 1] = uint16_t(NodeOffset(2 * i + 2));
    }
}

// The semi-splaying step applied to a leaf just coded, along the path from
// the root to it: path[k] is the byte offset of the slot taken at depth k,
// depth the leaf's depth and leaf its node offset. Each step puts the node
// a in place of its parent p's sibling u under the grandparent g, and u in
// a's old place under p; then a becomes g, two levels up. A leaf whose
// parent is the root does not move.
//
// The walk knows which side each node hangs on, so no step compares
// children, and the steps touch disjoint slots: the next one changes the
// two levels above. When parents are kept (the encoder follows them up),
// they change along: a's parent becomes g, u's becomes p.
template <bool KeepParents>
inline void SplayPath(uint16_t* slots, uint8_t* parent, const uint16_t* path, uint32_t depth,
                      uint32_t leaf)
{
    uint32_t a = leaf;
    for (uint32_t k = depth; k >= 2; k -= 2) {
        uint32_t gSlot = path[k - 2];
        uint32_t pSlot = path[k - 1];
        uint16_t* uSlot = TreeSlot(slots, gSlot ^ 2);  // g's other child
        uint32_t u = *uSlot;
        *uSlot = uint16_t(a);
        *TreeSlot(slots, pSlot) = uint16_t(u);
        if (KeepParents) {
            parent[a >> 2] = uint8_t(gSlot >> 2);
            parent[u >> 2] = uint8_t(pSlot >> 2);
        }
        a = gSlot & ~3u;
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
