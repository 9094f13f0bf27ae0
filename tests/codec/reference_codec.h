#pragma once
// The block codec written the plain way, node by node with parent, left
// and right tables and a 16-bit bit buffer with a marker bit, exactly as
// the format describes it. The tests decode with it beside DecodeFrame, so
// that the fast decoder's layout (scaled child slots, a wide bit buffer,
// splaying along the walked path, lazily reset trees) must give the same
// result, length and bytes on any payload, valid or not.
#include <cstdint>
#include <cstring>
#include <vector>

struct ReferenceTree {
    uint32_t internalCount;
    std::vector<uint8_t> parent;
    std::vector<uint16_t> left, right;

    explicit ReferenceTree(uint32_t internal = 256)
        : internalCount(internal), parent(2 * internal + 1), left(internal), right(internal)
    {
        for (uint32_t i = 1; i < parent.size(); ++i) parent[i] = uint8_t((i - 1) / 2);
        for (uint32_t i = 0; i < internal; ++i) {
            left[i] = uint16_t(2 * i + 1);
            right[i] = uint16_t(2 * i + 2);
        }
    }

    void Splay(uint32_t a)
    {
        for (;;) {
            uint32_t p = parent[a];
            if (p == 0) return;
            uint32_t g = parent[p];
            uint32_t u;
            if (left[g] == p) {
                u = right[g];
                right[g] = uint16_t(a);
            } else {
                u = left[g];
                left[g] = uint16_t(a);
            }
            if (left[p] == a) left[p] = uint16_t(u);
            else right[p] = uint16_t(u);
            parent[a] = uint8_t(g);
            parent[u] = uint8_t(p);
            a = g;
            if (a == 0) return;
        }
    }
};

struct ReferenceDecoder {
    std::vector<ReferenceTree> byteTrees = std::vector<ReferenceTree>(128, ReferenceTree(256));
    ReferenceTree lengthTree{31};
    std::vector<uint16_t> positions = std::vector<uint16_t>(8192, 0);
    const uint8_t* input = nullptr;
    uint32_t position = 0, end = 0;
    uint16_t bitBuffer = 0x8000;
    std::vector<uint8_t> output;

    ReferenceDecoder() { output.reserve(32768); }

    int TakeBit()
    {
        if (bitBuffer & 0x8000) {
            if (position == end) return -1;
            uint32_t b = input[position++];
            bitBuffer = uint16_t((b | 0x80) << 1);
            return int(b >> 7);
        }
        int bit = (bitBuffer >> 7) & 1;
        bitBuffer = uint16_t(bitBuffer << 1);
        return bit;
    }

    int Symbol(ReferenceTree& tree)
    {
        uint32_t node = 0;
        do {
            int bit = TakeBit();
            if (bit < 0) return -1;
            node = bit ? tree.right[node] : tree.left[node];
        } while (node < tree.internalCount);
        tree.Splay(node);
        return int(node - tree.internalCount);
    }

    // Appends length bytes from position source on; false past the limit.
    bool Copy(uint32_t& source, int length)
    {
        if (output.size() + uint32_t(length) > 32768) return false;
        for (int i = 0; i < length; ++i) output.push_back(output[source++]);
        return true;
    }

    // 0 with output set, or 1.
    int Decode(const uint8_t* payload, uint32_t length)
    {
        input = payload;
        end = length;
        for (int n = 0; n < 2; ++n) {
            int s = Symbol(byteTrees[output.empty() ? 0 : output.back() & 0x7F]);
            if (s < 0) return 1;
            output.push_back(uint8_t(s));
        }
        for (;;) {
            int s = Symbol(byteTrees[output.back() & 0x7F]);
            if (s < 0) return 1;
            if (s == 256) return position == end ? 0 : 1;
            if (output.size() == 32768) return 1;
            output.push_back(uint8_t(s));
            uint32_t cur = uint32_t(output.size());
            uint32_t a = output[cur - 3], b = output[cur - 2], c = output[cur - 1];
            uint32_t t = ((b & 0xF8) ^ a) << 2 ^ (b & 0x07);
            uint32_t h = t << 3 ^ c;
            uint32_t e = positions[h];
            if (e == 1) continue;
            if (e == 0 || output[e - 1] != c || output[e - 2] != b) {
                positions[h] = uint16_t(cur);
                continue;
            }
            int l = Symbol(lengthTree);
            if (l < 0) return 1;
            positions[h] = (l != 0 || b == c) ? uint16_t(cur) : 1;
            uint32_t source = e;
            if (!Copy(source, l)) return 1;
            while (l == 31) {
                l = Symbol(lengthTree);
                if (l < 0 || !Copy(source, l)) return 1;
            }
        }
    }
};

// Decodes a compressed payload from a fresh model: 0 and the block, or 1.
inline int ReferenceDecode(const std::vector<uint8_t>& payload, std::vector<uint8_t>& block)
{
    ReferenceDecoder d;
    int result = d.Decode(payload.data(), uint32_t(payload.size()));
    block = d.output;
    return result;
}
