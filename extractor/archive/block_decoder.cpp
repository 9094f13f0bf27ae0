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
// yet taken, most significant first, and count says how many there are.
// A word is fetched only when no bit is left, so the bytes fetched so far
// are all those whose first bit has been taken, plus the rest of the last
// word; the end checks below account for that.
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

    // Fetches the next word, or what is left of the payload; false when
    // nothing is left, that is when a bit is needed past the payload.
    bool Refill()
    {
        size_t left = size_t(end - at);
        if (left >= WordBytes) {
            bits = LoadBigEndian(at);
            at += WordBytes;
            count = WordBits;
            return true;
        }
        if (left == 0) return false;
        BitWord w = 0;
        for (size_t i = 0; i < left; ++i) w = w << 8 | at[i];
        bits = w << (8 * (WordBytes - left));
        count = uint32_t(8 * left);
        at = end;
        return true;
    }

    // Every payload byte has had a bit taken: the whole payload is fetched
    // and fewer than 8 bits of the last word are left.
    bool AllFetched() const { return at == end && count < 8; }
};

// Walks from the root to a leaf, one bit per step, remembering the slots
// taken, then splays along that path. Returns the symbol, or -1 when the
// payload ends inside the code. Kept inline so that the reader's state
// stays in registers for the whole frame.
inline __attribute__((always_inline)) int DecodeSymbol(BitReader& r, uint16_t* slots,
                                                       uint32_t leafStart)
{
    uint16_t path[MaxCodeLength];
    uint32_t depth = 0;
    uint32_t node = 0;
    do {
        if (r.count == 0 && !r.Refill()) return -1;
        uint32_t slot = node + uint32_t(r.bits >> (WordBits - 1)) * 2;
        r.bits <<= 1;
        --r.count;
        path[depth++] = uint16_t(slot);
        node = LoadTreeSlot(slots, slot);
    } while (node < leafStart);
    SplayPath<false>(slots, nullptr, path, depth, node);
    return int((node - leafStart) >> 2);
}

// Copies length bytes from output position source on; the source may run
// into the bytes being written, which then repeat as in a run.
inline void CopyOutput(uint8_t* output, uint32_t& count, uint32_t& source, uint32_t length)
{
    uint8_t* to = output + count;
    const uint8_t* from = output + source;
    for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    count += length;
    source += length;
}

int DecodeCompressed(BlockDecoderModel* model, const uint8_t* payload, uint8_t* output,
                     uint32_t payloadLength, uint16_t* producedLength)
{
    uint16_t* byteTrees = model->byteTrees;
    for (uint32_t t = 0; t < ByteTreeCount; ++t)
        BuildInitialTree(byteTrees + t * ByteTreeSlots, ByteTreeInternal);
    uint16_t* lengthTree = model->lengthTree;
    BuildInitialTree(lengthTree, LengthTreeInternal);
    uint16_t* positions = model->positionTable;
    memset(positions, 0, PositionTableSize * sizeof(uint16_t));

    BitReader r{payload, payload + payloadLength, 0, 0};
    uint32_t count = 0;

    // The first two symbols are always bytes, even the end symbol's code.
    int s = DecodeSymbol(r, byteTrees, ByteLeafStart);
    if (s < 0) return 1;
    output[count++] = uint8_t(s);
    s = DecodeSymbol(r, byteTrees + (output[0] & ContextMask) * ByteTreeSlots, ByteLeafStart);
    if (s < 0) return 1;
    output[count++] = uint8_t(s);

    for (;;) {
        uint32_t c = output[count - 1];
        s = DecodeSymbol(r, byteTrees + (c & ContextMask) * ByteTreeSlots, ByteLeafStart);
        if (s < 0) return 1;
        if (uint32_t(s) == EndSymbol) {
            if (!r.AllFetched()) return 1;
            *producedLength = uint16_t(count);
            return 0;
        }
        if (count == FrameOutputLimit) return 1;
        output[count++] = uint8_t(s);

        // The match predictor, after each literal from the third byte on.
        uint32_t a = output[count - 3], b = output[count - 2];
        c = uint32_t(s);
        uint32_t h = PredictorHash(a, b, c);
        uint32_t e = positions[h];
        if (e == PositionDisabled) continue;
        if (e == PositionEmpty || output[e - 1] != c || output[e - 2] != b) {
            positions[h] = uint16_t(count);
            continue;
        }
        int length = DecodeSymbol(r, lengthTree, LengthLeafStart);
        if (length < 0) return 1;
        // A copy of nothing where the last two bytes differ will not pay off again.
        positions[h] = (length != 0 || b == c) ? uint16_t(count) : PositionDisabled;
        if (count + uint32_t(length) > FrameOutputLimit) return 1;
        uint32_t source = e;
        CopyOutput(output, count, source, uint32_t(length));
        while (uint32_t(length) == LengthContinues) {
            length = DecodeSymbol(r, lengthTree, LengthLeafStart);
            if (length < 0) return 1;
            if (count + uint32_t(length) > FrameOutputLimit) return 1;
            CopyOutput(output, count, source, uint32_t(length));
        }
    }
}

}  // namespace

int SetUpBlockDecoderModel(BlockDecoderModel* model)
{
    if (!Allocate(model->byteTrees, size_t(ByteTreeCount) * ByteTreeSlots) ||
        !Allocate(model->lengthTree, LengthTreeSlots) ||
        !Allocate(model->positionTable, PositionTableSize) ||
        !Allocate(model->treeFrames, ByteTreeCount)) {
        ReleaseBlockDecoderModel(model);
        return DecoderSetupFailed;
    }
    model->frame = 0;
    return 0;
}

void ReleaseBlockDecoderModel(BlockDecoderModel* model)
{
    Release(model->byteTrees);
    Release(model->lengthTree);
    Release(model->positionTable);
    Release(model->treeFrames);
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

int DecodeFrame(const uint8_t* payload, uint8_t* destination,
                uint16_t payloadLength, uint16_t* producedLength,
                uint16_t stored)
{
    return DecodeFrameWith(&processModel, payload, destination, payloadLength, producedLength,
                           stored);
}
