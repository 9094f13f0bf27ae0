// See frame_writer.h.
#include "vexopack/frame_writer.h"

#include <cstring>

#include "extractor/archive/block_decoder.h"
#include "extractor/archive/block_model.h"

namespace {

// The encoder's own copy of the model, established at every block exactly
// as the decoder establishes its own at every frame. The encoder finds a
// symbol's code by following parents up from its leaf, so it keeps them:
// ByteTreeNodes node numbers per tree.
uint16_t byteTrees[ByteTreeCount * ByteTreeSlots];
uint8_t byteParents[ByteTreeCount * ByteTreeNodes];
uint16_t lengthTree[LengthTreeSlots];
uint8_t lengthParents[LengthTreeNodes];
uint16_t positionTable[PositionTableSize];

// The bit writer: whole bytes go to the payload, most significant bit
// first; it stops for good once a byte would pass FramePayloadLimit.
uint8_t* payloadOut;
uint32_t payloadCount;
uint32_t pendingBits;
uint32_t pendingCount;
bool payloadFull;

void BuildInitialParents(uint8_t* parent, uint32_t internalCount)
{
    parent[0] = 0;
    for (uint32_t i = 1; i < 2 * internalCount + 1; ++i) parent[i] = uint8_t((i - 1) / 2);
}

void EstablishInitialModel()
{
    BuildInitialTree(byteTrees, ByteTreeInternal);
    BuildInitialParents(byteParents, ByteTreeInternal);
    for (uint32_t t = 1; t < ByteTreeCount; ++t) {
        memcpy(byteTrees + t * ByteTreeSlots, byteTrees, ByteTreeSlots * sizeof(uint16_t));
        memcpy(byteParents + t * ByteTreeNodes, byteParents, ByteTreeNodes);
    }
    BuildInitialTree(lengthTree, LengthTreeInternal);
    BuildInitialParents(lengthParents, LengthTreeInternal);
    memset(positionTable, 0, sizeof positionTable);
}

inline void PutBit(uint32_t bit)
{
    pendingBits = pendingBits << 1 | bit;
    if (++pendingCount < 8) return;
    if (payloadCount == FramePayloadLimit) {
        payloadFull = true;
        return;
    }
    payloadOut[payloadCount++] = uint8_t(pendingBits);
    pendingBits = 0;
    pendingCount = 0;
}

// The unused low bits of the last byte are 0.
void FlushBits()
{
    while (pendingCount != 0 && !payloadFull) PutBit(0);
}

// Follows parents up from the leaf, recording the slot taken at each depth
// (the path the decoder will walk down), writes the branch bits root first,
// then splays along the path as the decoder will.
void CodeSymbol(uint16_t* slots, uint8_t* parent, uint32_t internalCount, uint32_t symbol)
{
    uint16_t path[MaxCodeLength];
    uint16_t* top = path + MaxCodeLength;
    uint32_t leaf = NodeOffset(internalCount + symbol);
    for (uint32_t node = leaf; node != 0;) {
        uint32_t p = NodeOffset(parent[node >> 2]);
        uint32_t right = LoadTreeSlot(slots, p + 2) == node;
        *--top = uint16_t(p + 2 * right);
        node = p;
    }
    uint32_t depth = uint32_t(path + MaxCodeLength - top);
    for (uint32_t k = 0; k < depth; ++k) PutBit((top[k] >> 1) & 1);
    SplayPath<true>(slots, parent, top, depth, leaf);
}

inline void CodeByte(uint32_t context, uint32_t symbol)
{
    CodeSymbol(byteTrees + context * ByteTreeSlots, byteParents + context * ByteTreeNodes,
               ByteTreeInternal, symbol);
}

inline void CodeLength(uint32_t length)
{
    CodeSymbol(lengthTree, lengthParents, LengthTreeInternal, length);
}

struct InverseTable {
    uint8_t bytes[256];
    InverseTable() { BuildInverseSubstitutionTable(bytes); }
};

const uint8_t* InverseSubstitution()
{
    static const InverseTable inverse;
    return inverse.bytes;
}

void PutHeader(uint8_t* frame, uint32_t header)
{
    frame[0] = uint8_t(header >> 8);
    frame[1] = uint8_t(header);
}

}  // namespace

uint32_t EncodeBlock(const uint8_t* block, uint32_t length, uint8_t* payload)
{
    if (length < 2 || length > FrameOutputLimit) return 0;
    EstablishInitialModel();
    payloadOut = payload;
    payloadCount = 0;
    pendingBits = 0;
    pendingCount = 0;
    payloadFull = false;

    CodeByte(0, block[0]);
    CodeByte(block[0] & ContextMask, block[1]);
    uint32_t cur = 2;
    while (cur < length && !payloadFull) {
        CodeByte(block[cur - 1] & ContextMask, block[cur]);
        ++cur;
        uint32_t a = block[cur - 3], b = block[cur - 2], c = block[cur - 1];
        uint32_t h = PredictorHash(a, b, c);
        uint32_t e = positionTable[h];
        if (e == PositionDisabled) continue;
        if (e == PositionEmpty || block[e - 1] != c || block[e - 2] != b) {
            positionTable[h] = uint16_t(cur);
            continue;
        }
        // Greedy: every byte that matches is copied; the source may run
        // into the bytes being matched.
        uint32_t match = 0;
        while (cur + match < length && block[e + match] == block[cur + match]) ++match;
        uint32_t firstLength = match < LengthContinues ? match : LengthContinues;
        positionTable[h] = (firstLength != 0 || b == c) ? uint16_t(cur) : PositionDisabled;
        for (uint32_t left = match; ; left -= LengthContinues) {
            if (left < LengthContinues) {
                CodeLength(left);
                break;
            }
            CodeLength(LengthContinues);
        }
        cur += match;
    }
    if (payloadFull) return 0;
    CodeByte(block[length - 1] & ContextMask, EndSymbol);
    FlushBits();
    return payloadFull ? 0 : payloadCount;
}

uint32_t WriteFrame(const uint8_t* block, uint32_t length, FrameMode mode, uint8_t* frame)
{
    if (length == 0 || length > FrameOutputLimit) return 0;
    if (mode != FrameStoreOnly && length >= 2) {
        uint32_t payloadLength = EncodeBlock(block, length, frame + FrameHeaderSize);
        if (payloadLength != 0 && payloadLength <= length) {
            PutHeader(frame, payloadLength & FrameLengthMask);
            return FrameHeaderSize + payloadLength;
        }
    }
    const uint8_t* inverse = InverseSubstitution();
    for (uint32_t i = 0; i < length; ++i) frame[FrameHeaderSize + i] = inverse[block[i]];
    PutHeader(frame, FrameStoredBit | (length & FrameLengthMask));
    return FrameHeaderSize + length;
}
