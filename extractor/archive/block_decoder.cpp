// See block_decoder.h.
#include "extractor/archive/block_decoder.h"

#include <cstdlib>
#include <cstring>

#include "extractor/archive/block_model.h"
#include "extractor/archive/extract_result.h"

namespace {

// The model tables, allocated once; the byte trees lie one after another,
// ByteTreeNodes parents and ByteTreeChildren children per tree.
uint8_t* byteParents;
uint16_t* byteChildren;
uint8_t* lengthParents;
uint16_t* lengthChildren;
uint16_t* positionTable;
uint8_t* substitutionTable;

void* (*allocateTable)(size_t count, size_t size) = calloc;
void (*releaseTable)(void* table) = free;

// The bit reader: BitBuffer holds the bits of the current byte not yet
// taken above a marker bit; bit 15 set means none is left.
const uint8_t* input;
uint32_t inputPosition;
uint32_t inputEnd;
uint16_t bitBuffer;

// The output of the frame being decoded.
uint8_t* output;
uint32_t outputCount;

void EstablishInitialModel()
{
    BuildInitialTree(byteParents, byteChildren, ByteTreeInternal);
    for (uint32_t t = 1; t < ByteTreeCount; ++t) {
        memcpy(byteParents + t * ByteTreeNodes, byteParents, ByteTreeNodes);
        memcpy(byteChildren + t * ByteTreeChildren, byteChildren,
               ByteTreeChildren * sizeof(uint16_t));
    }
    BuildInitialTree(lengthParents, lengthChildren, LengthTreeInternal);
    memset(positionTable, 0, PositionTableSize * sizeof(uint16_t));
    bitBuffer = 0x8000;
}

// Returns 0 or 1 for the next bit, or -1 when the payload is used up.
inline int TakeBit()
{
    if (bitBuffer & 0x8000) {
        if (inputPosition == inputEnd) return -1;
        uint32_t b = input[inputPosition++];
        bitBuffer = uint16_t((b | 0x80) << 1);
        return int(b >> 7);
    }
    int bit = (bitBuffer >> 7) & 1;
    bitBuffer = uint16_t(bitBuffer << 1);
    return bit;
}

// Returns the symbol, or -1 when the payload ends inside its code.
inline int DecodeSymbol(uint8_t* parent, uint16_t* child, uint32_t internalCount)
{
    uint32_t node = 0;
    do {
        int bit = TakeBit();
        if (bit < 0) return -1;
        node = child[2 * node + uint32_t(bit)];
    } while (node < internalCount);
    SplayLeaf(parent, child, node);
    return int(node - internalCount);
}

inline int DecodeByteSymbol(uint32_t context)
{
    return DecodeSymbol(byteParents + context * ByteTreeNodes,
                        byteChildren + context * ByteTreeChildren, ByteTreeInternal);
}

inline int DecodeLength()
{
    return DecodeSymbol(lengthParents, lengthChildren, LengthTreeInternal);
}

// Copies length bytes from output position source on; the source may run
// into the bytes being written, which then repeat as in a run.
inline void CopyOutput(uint32_t source, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i) output[outputCount + i] = output[source + i];
    outputCount += length;
}

// Runs after each literal from the third output byte on.
int PredictMatch()
{
    uint32_t cur = outputCount;
    uint32_t a = output[cur - 3], b = output[cur - 2], c = output[cur - 1];
    uint32_t h = PredictorHash(a, b, c);
    uint32_t e = positionTable[h];
    if (e == PositionDisabled) return 0;
    if (e == PositionEmpty || output[e - 1] != c || output[e - 2] != b) {
        positionTable[h] = uint16_t(cur);
        return 0;
    }
    int length = DecodeLength();
    if (length < 0) return 1;
    // A copy of nothing where the last two bytes differ will not pay off again.
    positionTable[h] = (length != 0 || b == c) ? uint16_t(cur) : PositionDisabled;
    if (outputCount + uint32_t(length) > FrameOutputLimit) return 1;
    uint32_t source = e;
    CopyOutput(source, uint32_t(length));
    source += uint32_t(length);
    while (uint32_t(length) == LengthContinues) {
        length = DecodeLength();
        if (length < 0) return 1;
        if (outputCount + uint32_t(length) > FrameOutputLimit) return 1;
        CopyOutput(source, uint32_t(length));
        source += uint32_t(length);
    }
    return 0;
}

int DecodeCompressed(const uint8_t* payload, uint8_t* destination,
                     uint32_t payloadLength, uint16_t* producedLength)
{
    EstablishInitialModel();
    input = payload;
    inputPosition = 0;
    inputEnd = payloadLength;
    output = destination;
    outputCount = 0;

    // The first two symbols are always bytes, even the end symbol's code.
    int s = DecodeByteSymbol(0);
    if (s < 0) return 1;
    output[outputCount++] = uint8_t(s);
    s = DecodeByteSymbol(output[0] & ContextMask);
    if (s < 0) return 1;
    output[outputCount++] = uint8_t(s);

    for (;;) {
        s = DecodeByteSymbol(output[outputCount - 1] & ContextMask);
        if (s < 0) return 1;
        if (uint32_t(s) == EndSymbol) {
            if (inputPosition != inputEnd) return 1;
            *producedLength = uint16_t(outputCount);
            return 0;
        }
        if (outputCount == FrameOutputLimit) return 1;
        output[outputCount++] = uint8_t(s);
        if (PredictMatch() != 0) return 1;
    }
}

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

}  // namespace

int SetUpBlockDecoder()
{
    if (substitutionTable) return 0;
    if (!Allocate(byteParents, size_t(ByteTreeCount) * ByteTreeNodes) ||
        !Allocate(byteChildren, size_t(ByteTreeCount) * ByteTreeChildren) ||
        !Allocate(lengthParents, LengthTreeParents) ||
        !Allocate(lengthChildren, LengthTreeChildren) ||
        !Allocate(positionTable, PositionTableSize) ||
        !Allocate(substitutionTable, 256)) {
        ReleaseBlockDecoder();
        return DecoderSetupFailed;
    }
    BuildSubstitutionTable(substitutionTable);
    return 0;
}

void ReleaseBlockDecoder()
{
    Release(byteParents);
    Release(byteChildren);
    Release(lengthParents);
    Release(lengthChildren);
    Release(positionTable);
    Release(substitutionTable);
}

void SetBlockDecoderAllocator(void* (*allocate)(size_t count, size_t size),
                              void (*release)(void* table))
{
    allocateTable = allocate ? allocate : calloc;
    releaseTable = release ? release : free;
}

int DecodeFrame(const uint8_t* payload, uint8_t* destination,
                uint16_t payloadLength, uint16_t* producedLength,
                uint16_t stored)
{
    if (stored != 0) {
        for (uint32_t i = 0; i < payloadLength; ++i)
            destination[i] = substitutionTable[payload[i]];
        *producedLength = payloadLength;
        return 0;
    }
    return DecodeCompressed(payload, destination, payloadLength, producedLength);
}
