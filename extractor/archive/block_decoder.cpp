// See block_decoder.h.
#include "extractor/archive/block_decoder.h"

#include <cstdlib>
#include <cstring>

#include "extractor/archive/block_model.h"
#include "extractor/archive/extract_result.h"

namespace {

BlockDecoderModel processModel;
uint8_t* substitutionTable;

void* (*allocateTable)(size_t count, size_t size) = calloc;
void (*releaseTable)(void* table) = free;

template <typename T>
bool Allocate(T*& table, size_t count)
{
    table = static_cast<T*>(allocateTable(count, sizeof(T)));
    return table != nullptr;
}

template <typename T>
void Release(T*& table)
{
    if (!table) return;
    releaseTable(table);
    table = nullptr;
}

// The bit reader works on a machine word: bits holds the fetched bits not
// yet taken, most significant first, and count says how many there are;
// the bytes before at are the fetched ones. Before a symbol finds fewer
// than half a word of bits, the word is topped up to at least WordBits - 8
// bits where the payload has them, so the walk takes its bits without a
// check per bit and checks once at the leaf that it used no more than it
// had.
//
// Below the count, bits holds either zeros or the true bits of the bytes
// from at on (a whole-word load brings in more bytes than it counts):
// ORing the next fetch in at the count position is right in both cases.
using BitWord = uintptr_t;
constexpr uint32_t WordBytes = sizeof(BitWord);
constexpr uint32_t WordBits = 8 * WordBytes;

inline BitWord LoadBigEndian(const uint8_t* p)
{
    BitWord w;
    memcpy(&w, p, sizeof w);
    if (WordBytes == 8) return BitWord(__builtin_bswap64(uint64_t(w)));
    return BitWord(__builtin_bswap32(uint32_t(w)));
}

struct BitReader {
    const uint8_t* at;
    const uint8_t* end;
    BitWord bits;
    uint32_t count;

    // Fetches whole bytes while they fit in the word.
    inline __attribute__((always_inline)) void TopUp()
    {
        if (size_t(end - at) >= WordBytes) {
            bits |= LoadBigEndian(at) >> count;
            at += (WordBits - 1 - count) >> 3;
            count |= WordBits - 8;
            return;
        }
        while (count <= WordBits - 8 && at != end) {
            bits |= BitWord(*at++) << (WordBits - 8 - count);
            count += 8;
        }
    }

    // Every payload byte has had a bit taken: the whole payload is fetched
    // and fewer than 8 bits of the last byte are left.
    bool AllFetched() const { return at == end && count < 8; }
};

// The decoder's trees differ from the encoder's in layout only, never in
// shape. The length tree's leaves are numbered as the byte trees' are,
// from LeafStart on, so that one walk with one leaf test serves every tree
// and a leaf's symbol is (offset - LeafStart) / 4 in both; its internal
// nodes keep their offsets, and the splay moves offsets without looking
// at them. Every leaf has a slot pair too, both slots holding the leaf
// itself: a walk that has reached a leaf stays there, so it can take a
// fixed number of steps before it looks. The splay changes internal
// nodes' slots only, so the leaves' pairs are set once, with the tables.
constexpr uint32_t LeafStart = ByteLeafStart;
constexpr uint32_t DecoderTreeSlots = 2 * ByteTreeNodes;
constexpr uint32_t DecoderLengthSlots = 2 * (ByteTreeInternal + LengthTreeNodes - LengthTreeInternal);
// Walk steps between leaf tests. Three end most text codes and nearly half
// the machine-code ones at the first test; two pay more mispredicted tests,
// four more wasted loads at the leaf, and both were slower (natively and
// in the 32-bit build) on the codec timing samples.
constexpr uint32_t StepsPerLook = 3;

void SetLeafLoops(uint16_t* slots, uint32_t leafCount)
{
    for (uint32_t leaf = 0; leaf < leafCount; ++leaf) {
        uint16_t self = uint16_t(LeafStart + NodeOffset(leaf));
        slots[2 * (ByteTreeInternal + leaf)] = self;
        slots[2 * (ByteTreeInternal + leaf) + 1] = self;
    }
}

void BuildInitialLengthTree(uint16_t* slots)
{
    for (uint32_t i = 0; i < 2 * LengthTreeInternal; ++i) {
        uint32_t child = i + 1;
        slots[i] = uint16_t(child < LengthTreeInternal ? NodeOffset(child)
                                                       : LeafStart + NodeOffset(child - LengthTreeInternal));
    }
}

// A code longer than the bits at hand, near the payload's end or longer
// than a word: walks again one bit at a time, fetching a byte whenever the
// word runs dry. Returns the leaf's node offset and its depth, or false
// when a bit is needed past the payload. The tree is unchanged until the
// splay, so the walk can start over.
__attribute__((noinline)) bool WalkSlowly(BitReader& r, const uint16_t* slots, uint32_t* path,
                                          uint32_t& leaf, uint32_t& depth)
{
    uint32_t node = 0;
    uint32_t d = 0;
    do {
        if (r.count == 0) {
            if (r.at == r.end) return false;
            r.bits = BitWord(*r.at++) << (WordBits - 8);
            r.count = 8;
        }
        uint32_t slot = node + uint32_t(r.bits >> (WordBits - 2) & 2);
        r.bits <<= 1;
        --r.count;
        path[d++] = slot;
        node = LoadTreeSlot(slots, slot);
    } while (node < LeafStart);
    leaf = node;
    depth = d;
    return true;
}

// Copies length bytes (at most 31) from output position source on; the
// source may run into the bytes being written, which then repeat as in a
// run.
inline void CopyOutput(uint8_t* output, uint32_t& count, uint32_t& source, uint32_t length)
{
    uint8_t* to = output + count;
    const uint8_t* from = output + source;
    for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    count += length;
    source += length;
}

constexpr uint32_t NoEntry = PositionTableSize;

// One loop decodes every symbol of the frame, literals and copy lengths
// alike, from the tree chosen by the previous one, so that the walk and
// the splay exist once in the code and the bit reader stays in registers.
int DecodeCompressed(BlockDecoderModel* model, const uint8_t* payload, uint8_t* output,
                     uint32_t payloadLength, uint16_t* producedLength)
{
    uint16_t* byteTrees = model->byteTrees;
    BuildInitialTree(byteTrees, ByteTreeInternal);
    for (uint32_t t = 1; t < ByteTreeCount; ++t)
        memcpy(byteTrees + t * DecoderTreeSlots, byteTrees, ByteTreeSlots * sizeof(uint16_t));
    uint16_t* lengthTree = model->lengthTree;
    BuildInitialLengthTree(lengthTree);
    uint16_t* positions = model->positionTable;
    memset(positions, 0, PositionTableSize * sizeof(uint16_t));

    BitReader r{payload, payload + payloadLength, 0, 0};
    uint32_t count = 0;
    uint32_t source = 0;
    // The entry to disable should the first length of the copy be 0.
    uint32_t disable = NoEntry;
    uint16_t* tree = byteTrees;
    uint32_t path[MaxCodeLength + 1];  // and the entry past the leaf

    for (;;) {
        if (r.count < WordBits / 2) r.TopUp();
        // The walk: the chain of dependent loads per bit is the load alone,
        // the bit's byte offset joining the tree's address beside it. It
        // looks for a leaf only every StepsPerLook steps, so that most
        // codes end without a mispredicted exit; the steps at a leaf take
        // no bit and leave the depth, but overwrite the path entry past it.
        BitWord w = r.bits;
        uint32_t depth = 0;
        uint32_t node = 0;
        const char* base = reinterpret_cast<const char*>(tree);
        do {
            for (uint32_t i = 0; i < StepsPerLook; ++i) {
                uint32_t side = uint32_t(w >> (WordBits - 2)) & 2;
                w <<= 1;
                path[depth] = node + side;
                depth += node < LeafStart;
                node = *reinterpret_cast<const uint16_t*>(base + side + node);
            }
        } while (node < LeafStart);
        if (depth <= r.count) {
            r.bits <<= depth;
            r.count -= depth;
        } else {
            // A copy of the reader goes to the slow walk, so that the
            // reader itself never has its address taken and stays in
            // registers.
            BitReader slow = r;
            if (!WalkSlowly(slow, tree, path, node, depth)) return 1;
            r = slow;
        }

        // The semi-splay along the walked path: each step puts the node a
        // in place of its parent's sibling u and u in a's old place, then
        // goes two levels up; the steps touch disjoint slots.
        uint32_t moving = node;
        for (uint32_t k = depth; k >= 2; k -= 2) {
            uint32_t gSlot = path[k - 2];
            uint16_t* uSlot = TreeSlot(tree, gSlot ^ 2);
            uint32_t u = *uSlot;
            *uSlot = uint16_t(moving);
            *TreeSlot(tree, path[k - 1]) = uint16_t(u);
            moving = gSlot & ~3u;
        }
        uint32_t symbol = (node - LeafStart) >> 2;

        if (tree != lengthTree) {
            // The first two symbols are always bytes, even the end symbol's code.
            if (symbol == EndSymbol && count >= 2) {
                if (!r.AllFetched()) return 1;
                *producedLength = uint16_t(count);
                return 0;
            }
            if (count == FrameOutputLimit) return 1;
            uint32_t c = symbol & 0xFF;
            output[count++] = uint8_t(c);
            tree = byteTrees + (c & ContextMask) * DecoderTreeSlots;
            if (count < 3) continue;

            // The match predictor, after each literal from the third byte on.
            uint32_t a = output[count - 3], b = output[count - 2];
            uint32_t h = PredictorHash(a, b, c);
            uint32_t e = positions[h];
            // One branch for the three outcomes: an empty or disabled entry
            // reads the first two bytes instead, and a disabled one stays so.
            uint32_t probe = e > PositionDisabled ? e : 2;
            uint32_t match = (e > PositionDisabled) & (output[probe - 1] == c) & (output[probe - 2] == b);
            positions[h] = e == PositionDisabled ? PositionDisabled : uint16_t(count);
            if (!match) continue;
            // A copy of nothing where the last two bytes differ will not pay off again.
            disable = b != c ? h : NoEntry;
            source = e;
            tree = lengthTree;
            continue;
        }

        if (symbol == 0 && disable != NoEntry) positions[disable] = PositionDisabled;
        disable = NoEntry;
        if (count + symbol > FrameOutputLimit) return 1;
        CopyOutput(output, count, source, symbol);
        if (symbol != LengthContinues)
            tree = byteTrees + (output[count - 1] & ContextMask) * DecoderTreeSlots;
    }
}

}  // namespace

int SetUpBlockDecoderModel(BlockDecoderModel* model)
{
    if (!Allocate(model->byteTrees, size_t(ByteTreeCount) * DecoderTreeSlots) ||
        !Allocate(model->lengthTree, DecoderLengthSlots) ||
        !Allocate(model->positionTable, PositionTableSize)) {
        ReleaseBlockDecoderModel(model);
        return DecoderSetupFailed;
    }
    for (uint32_t t = 0; t < ByteTreeCount; ++t)
        SetLeafLoops(model->byteTrees + t * DecoderTreeSlots, ByteTreeNodes - ByteTreeInternal);
    SetLeafLoops(model->lengthTree, LengthTreeNodes - LengthTreeInternal);
    return 0;
}

void ReleaseBlockDecoderModel(BlockDecoderModel* model)
{
    Release(model->byteTrees);
    Release(model->lengthTree);
    Release(model->positionTable);
}

int SetUpBlockDecoder()
{
    if (substitutionTable) return 0;
    if (SetUpBlockDecoderModel(&processModel) != 0 || !Allocate(substitutionTable, 256)) {
        ReleaseBlockDecoder();
        return DecoderSetupFailed;
    }
    BuildSubstitutionTable(substitutionTable);
    return 0;
}

void ReleaseBlockDecoder()
{
    ReleaseBlockDecoderModel(&processModel);
    Release(substitutionTable);
}

void SetBlockDecoderAllocator(void* (*allocate)(size_t count, size_t size),
                              void (*release)(void* table))
{
    allocateTable = allocate ? allocate : calloc;
    releaseTable = release ? release : free;
}

int DecodeFrameWith(BlockDecoderModel* model, const uint8_t* payload, uint8_t* destination,
                    uint16_t payloadLength, uint16_t* producedLength, uint16_t stored)
{
    if (stored != 0) {
        for (uint32_t i = 0; i < payloadLength; ++i)
            destination[i] = substitutionTable[payload[i]];
        *producedLength = payloadLength;
        return 0;
    }
    return DecodeCompressed(model, payload, destination, payloadLength, producedLength);
}

BlockDecoderModel* ProcessBlockDecoderModel()
{
    return &processModel;
}

int DecodeFrame(const uint8_t* payload, uint8_t* destination,
                uint16_t payloadLength, uint16_t* producedLength,
                uint16_t stored)
{
    return DecodeFrameWith(&processModel, payload, destination, payloadLength, producedLength,
                           stored);
}
