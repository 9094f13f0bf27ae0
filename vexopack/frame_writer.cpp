// See frame_writer.h.
#include "vexopack/frame_writer.h"

#include <cstring>

#include "extractor/archive/block_decoder.h"
#include "extractor/archive/block_model.h"

namespace {

// The encoder's own copy of the model, established at every block exactly
// as the decoder establishes its own at every frame.
uint8_t byteParents[ByteTreeCount * ByteTreeNodes];
uint16_t byteChildren[ByteTreeCount * ByteTreeChildren];
uint8_t lengthParents[LengthTreeParents];
uint16_t lengthChildren[LengthTreeChildren];
uint16_t positionTable[PositionTableSize];

// The bit writer: whole bytes go to the payload, most significant bit
// first; it stops for good once a byte would pass FramePayloadLimit.
uint8_t* payloadOut;
uint32_t payloadCount;
uint32_t pendingBits;
uint32_t pendingCount;
bool payloadFull;

void EstablishInitialModel()
{
    BuildInitialTree(byteParents, byteChildren, ByteTreeInternal);
    for (uint32_t t = 1; t < ByteTreeCount; ++t) {
        memcpy(byteParents + t * ByteTreeNodes, byteParents, ByteTreeNodes);
        memcpy(byteChildren + t * ByteTreeChildren, byteChildren,
               ByteTreeChildren * sizeof(uint16_t));
    }
    BuildInitialTree(lengthParents, lengthChildren, LengthTreeInternal);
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

// Writes the branch bits from the root to the leaf, then splays as the
// decoder will after reading them. A path is at most internalCount long.
void CodeSymbol(uint8_t* parent, uint16_t* child, uint32_t internalCount, uint32_t symbol)
{
    uint8_t path[ByteTreeInternal];
    uint32_t depth = 0;
    uint32_t leaf = internalCount + symbol;
    for (uint32_t node = leaf; node != 0;) {
        uint32_t p = parent[node];
        path[depth++] = uint8_t(child[2 * p + 1] == node);
        node = p;
    }
    while (depth != 0) PutBit(path[--depth]);
    SplayLeaf(parent, child, leaf);
}

inline void CodeByte(uint32_t context, uint32_t symbol)
{
    CodeSymbol(byteParents + context * ByteTreeNodes, byteChildren + context * ByteTreeChildren,
               ByteTreeInternal, symbol);
}

inline void CodeLength(uint32_t length)
{
    CodeSymbol(lengthParents, lengthChildren, LengthTreeInternal, length);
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
