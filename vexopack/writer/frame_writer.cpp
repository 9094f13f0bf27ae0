// See frame_writer.h.
#include "vexopack/writer/frame_writer.h"

#include <cstring>
#include <new>

#include "extractor/archive/block_decoder.h"
#include "extractor/archive/block_model.h"

// The encoder's own copy of the model, established at every block exactly
// as the decoder establishes its own at every frame. The encoder finds a
// symbol's code by following parents up from its leaf, so it keeps them:
// ByteTreeNodes node numbers per tree.
//
// The bit writer: pendingBits collects up to 63 pending bits, the oldest
// highest; every 32 of them go to the payload as 4 bytes, most significant
// bit first. It stops for good once a byte would pass FramePayloadLimit: a
// byte that is complete belongs to the payload, so the payload would be
// longer than the limit.
struct FrameEncoder {
    uint16_t byteTrees[ByteTreeCount * ByteTreeSlots];
    uint8_t byteParents[ByteTreeCount * ByteTreeNodes];
    uint16_t lengthTree[LengthTreeSlots];
    uint8_t lengthParents[LengthTreeNodes];
    uint16_t positionTable[PositionTableSize];
    uint8_t* payloadOut;
    uint32_t payloadCount;
    uint64_t pendingBits;
    uint32_t pendingCount;
    bool payloadFull;
    uint32_t literals;  // bytes of the block coded one by one, for figures
};

namespace {

FrameEncoder processEncoder;  // the one EncodeBlock and WriteFrame use

void BuildInitialParents(uint8_t* parent, uint32_t internalCount)
{
    parent[0] = 0;
    for (uint32_t i = 1; i < 2 * internalCount + 1; ++i) parent[i] = uint8_t((i - 1) / 2);
}

void EstablishInitialModel(FrameEncoder* e)
{
    BuildInitialTree(e->byteTrees, ByteTreeInternal);
    BuildInitialParents(e->byteParents, ByteTreeInternal);
    for (uint32_t t = 1; t < ByteTreeCount; ++t) {
        memcpy(e->byteTrees + t * ByteTreeSlots, e->byteTrees, ByteTreeSlots * sizeof(uint16_t));
        memcpy(e->byteParents + t * ByteTreeNodes, e->byteParents, ByteTreeNodes);
    }
    BuildInitialTree(e->lengthTree, LengthTreeInternal);
    BuildInitialParents(e->lengthParents, LengthTreeInternal);
    memset(e->positionTable, 0, sizeof e->positionTable);
}

// Appends the low count bits of code (count at most 32).
inline void PutBits(FrameEncoder* e, uint32_t code, uint32_t count)
{
    e->pendingBits = e->pendingBits << count | code;
    e->pendingCount += count;
    if (e->pendingCount < 32) return;
    e->pendingCount -= 32;
    if (e->payloadCount + 4 > FramePayloadLimit) {
        e->payloadFull = true;
        return;
    }
    uint32_t word = uint32_t(e->pendingBits >> e->pendingCount);
    uint8_t* out = e->payloadOut + e->payloadCount;
    out[0] = uint8_t(word >> 24);
    out[1] = uint8_t(word >> 16);
    out[2] = uint8_t(word >> 8);
    out[3] = uint8_t(word);
    e->payloadCount += 4;
}

// Writes the pending bits as whole bytes; the unused low bits of the last
// byte are 0.
void FlushBits(FrameEncoder* e)
{
    if (e->payloadFull) return;
    uint32_t bytes = (e->pendingCount + 7) / 8;
    if (e->payloadCount + bytes > FramePayloadLimit) {
        e->payloadFull = true;
        return;
    }
    uint64_t bits = e->pendingBits << (8 * bytes - e->pendingCount);
    for (uint32_t i = 0; i < bytes; ++i) e->payloadOut[e->payloadCount++] = uint8_t(bits >> (8 * (bytes - 1 - i)));
    e->pendingCount = 0;
}

// Follows parents up from the leaf, recording the slot taken at each depth
// (the path the decoder will walk down), writes the branch bits root first,
// then splays along the path as the decoder will.
void CodeSymbol(FrameEncoder* e, uint16_t* slots, uint8_t* parent, uint32_t internalCount, uint32_t symbol)
{
    uint16_t path[MaxCodeLength];
    uint16_t* top = path + MaxCodeLength;
    uint32_t leaf = NodeOffset(internalCount + symbol);
    uint32_t code = 0;  // the branch bits, root highest, while they fit
    uint32_t depth = 0;
    for (uint32_t node = leaf; node != 0; ++depth) {
        uint32_t p = NodeOffset(parent[node >> 2]);
        uint32_t right = LoadTreeSlot(slots, p + 2) == node;
        *--top = uint16_t(p + 2 * right);
        code |= right << (depth & 31);
        node = p;
    }
    if (depth <= 32) {
        PutBits(e, code, depth);
    } else {
        for (uint32_t k = 0; k < depth; ++k) PutBits(e, (top[k] >> 1) & 1, 1);
    }
    SplayPath<true>(slots, parent, top, depth, leaf);
}

inline void CodeByte(FrameEncoder* e, uint32_t context, uint32_t symbol)
{
    CodeSymbol(e, e->byteTrees + context * ByteTreeSlots, e->byteParents + context * ByteTreeNodes,
               ByteTreeInternal, symbol);
}

inline void CodeLength(FrameEncoder* e, uint32_t length)
{
    CodeSymbol(e, e->lengthTree, e->lengthParents, LengthTreeInternal, length);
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

uint32_t EncodeBlockWith(FrameEncoder* e, const uint8_t* block, uint32_t length, uint8_t* payload)
{
    if (length < 2 || length > FrameOutputLimit) return 0;
    EstablishInitialModel(e);
    e->payloadOut = payload;
    e->payloadCount = 0;
    e->pendingBits = 0;
    e->pendingCount = 0;
    e->payloadFull = false;
    e->literals = 0;

    CodeByte(e, 0, block[0]);
    CodeByte(e, block[0] & ContextMask, block[1]);
    uint32_t cur = 2, copied = 0;
    while (cur < length && !e->payloadFull) {
        CodeByte(e, block[cur - 1] & ContextMask, block[cur]);
        ++cur;
        uint32_t a = block[cur - 3], b = block[cur - 2], c = block[cur - 1];
        uint32_t h = PredictorHash(a, b, c);
        uint32_t earlier = e->positionTable[h];
        if (earlier == PositionDisabled) continue;
        if (earlier == PositionEmpty || block[earlier - 1] != c || block[earlier - 2] != b) {
            e->positionTable[h] = uint16_t(cur);
            continue;
        }
        // Greedy: every byte that matches is copied; the source may run
        // into the bytes being matched.
        uint32_t match = 0;
        while (cur + match < length && block[earlier + match] == block[cur + match]) ++match;
        uint32_t firstLength = match < LengthContinues ? match : LengthContinues;
        e->positionTable[h] = (firstLength != 0 || b == c) ? uint16_t(cur) : PositionDisabled;
        for (uint32_t left = match; ; left -= LengthContinues) {
            if (left < LengthContinues) {
                CodeLength(e, left);
                break;
            }
            CodeLength(e, LengthContinues);
        }
        cur += match;
        copied += match;
    }
    e->literals = cur - copied;
    if (e->payloadFull) return 0;
    CodeByte(e, block[length - 1] & ContextMask, EndSymbol);
    FlushBits(e);
    return e->payloadFull ? 0 : e->payloadCount;
}

uint32_t WriteFrameWith(FrameEncoder* e, const uint8_t* block, uint32_t length, FrameMode mode, uint8_t* frame)
{
    if (length == 0 || length > FrameOutputLimit) return 0;
    if (mode != FrameStoreOnly && length >= 2) {
        uint32_t payloadLength = EncodeBlockWith(e, block, length, frame + FrameHeaderSize);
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

uint32_t EncodeBlock(const uint8_t* block, uint32_t length, uint8_t* payload)
{
    return EncodeBlockWith(&processEncoder, block, length, payload);
}

uint32_t WriteFrame(const uint8_t* block, uint32_t length, FrameMode mode, uint8_t* frame)
{
    return WriteFrameWith(&processEncoder, block, length, mode, frame);
}

FrameEncoder* NewFrameEncoder()
{
    return new (std::nothrow) FrameEncoder;
}

void DeleteFrameEncoder(FrameEncoder* encoder)
{
    delete encoder;
}

uint32_t EncodedLiterals(const FrameEncoder* encoder)
{
    return encoder->literals;
}
