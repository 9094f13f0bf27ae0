#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/block_decoder.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"

// A decoder with buffers, a model and a copy of the cipher state that the
// key check left.
struct OwnDecoder {
    std::unique_ptr<EntryBuffers> buffers{new EntryBuffers};
    BlockDecoderModel model{};
    ArchiveCipher cipher = ProcessCipher;
    EntryDecoder decoder{};

    OwnDecoder()
    {
        EXPECT_EQ(0, SetUpBlockDecoderModel(&model));
        SetUpEntryDecoder(&decoder, buffers.get(), &model, &cipher);
    }
    ~OwnDecoder() { ReleaseBlockDecoderModel(&model); }
    OwnDecoder(const OwnDecoder&) = delete;
    OwnDecoder& operator=(const OwnDecoder&) = delete;
};

// An EntrySink that appends the bytes to the std::vector<uint8_t> at context.
inline int32_t Collect(void* context, const uint8_t* bytes, uint32_t count)
{
    auto* content = static_cast<std::vector<uint8_t>*>(context);
    content->insert(content->end(), bytes, bytes + count);
    return Success;
}
