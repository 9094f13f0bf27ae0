#include <gtest/gtest.h>

#include "extractor/archive/archive_cipher.h"
#include "tests/cipher/cipher_test_support.h"
#include "vexopack/writer/archive_encryptor.h"

namespace {

const uint8_t* Data(const std::string& text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace

TEST(ArchiveEncryptor, MatchesOpensslVectors)
{
    for (const auto& v : ArchiveVectors) {
        SCOPED_TRACE(v.keyText);
        std::vector<uint8_t> block(16);
        MakeKeyCheckBlock(Data(v.keyText), int32_t(v.keyText.size()), block.data());
        EXPECT_EQ(FromHex(v.keyCheckBlock), block);

        EncryptionKey key;
        ExpandEncryptionKey(Data(v.keyText), int32_t(v.keyText.size()), &key);
        EncryptionChain chain;
        StartEncryptionUnit(&chain);
        EXPECT_EQ(FromHex(DataIvHex), std::vector<uint8_t>(chain.value, chain.value + 16));
        const auto plaintext = FromHex(v.plaintext);
        std::vector<uint8_t> ciphertext(plaintext.size());
        EncryptBlocks(&key, &chain, plaintext.data(), ciphertext.data(), uint32_t(plaintext.size()));
        EXPECT_EQ(FromHex(v.ciphertext), ciphertext);
    }
}

TEST(ArchiveEncryptor, KeyCheckBlockIsAcceptedOnlyForItsKey)
{
    std::string allBytes;
    for (int b = 0; b < 16; ++b) allBytes += char(b * 17);  // 00, 11, ... FF
    const std::string keys[] = {"x", "Blue Harbor 42", "exactly16bytes!!", allBytes,
                                std::string("\r\n\0\t", 4)};
    for (const auto& keyText : keys) {
        SCOPED_TRACE(keyText);
        uint8_t block[16];
        MakeKeyCheckBlock(Data(keyText), int32_t(keyText.size()), block);
        EXPECT_EQ(0, CheckKey(block, Data(keyText), int32_t(keyText.size())));
        const std::string other = keyText.substr(0, keyText.size() - 1) + char(keyText.back() + 1);
        EXPECT_EQ(4, CheckKey(block, Data(other), int32_t(other.size())));
        if (keyText.size() > 1) {
            EXPECT_EQ(4, CheckKey(block, Data(keyText), int32_t(keyText.size() - 1)));
        }
    }
}

TEST(ArchiveEncryptor, RoundTripsThroughTheDecryptorInAnyChunking)
{
    const std::string keyText = "round trip key, longer than sixteen";
    EncryptionKey key;
    ExpandEncryptionKey(Data(keyText), int32_t(keyText.size()), &key);
    uint8_t keyCheckBlock[16];
    MakeKeyCheckBlock(Data(keyText), int32_t(keyText.size()), keyCheckBlock);
    ASSERT_EQ(0, CheckKey(keyCheckBlock, Data(keyText), int32_t(keyText.size())));

    for (uint32_t unitLength : {16u, 32768u, 65536u + 48u}) {
        SCOPED_TRACE(unitLength);
        const auto plaintext = PatternBytes(unitLength, unitLength);

        // Encrypt in place, in 4096-byte pieces.
        std::vector<uint8_t> ciphertext = plaintext;
        EncryptionChain chain;
        StartEncryptionUnit(&chain);
        for (uint32_t offset = 0; offset < unitLength; offset += 4096)
            EncryptBlocks(&key, &chain, ciphertext.data() + offset, ciphertext.data() + offset,
                          std::min(4096u, unitLength - offset));
        ASSERT_NE(plaintext, ciphertext);

        // Decrypt in 32768-byte chunks, as the reader does.
        RestartDataChain();
        std::vector<uint8_t> decrypted(unitLength);
        for (uint32_t offset = 0; offset < unitLength; offset += 32768) {
            uint32_t produced = 0;
            const uint32_t length = std::min(32768u, unitLength - offset);
            DecryptBlocks(ciphertext.data() + offset, decrypted.data() + offset, length, &produced);
            ASSERT_EQ(length, produced);
        }
        EXPECT_EQ(plaintext, decrypted);
    }
}

TEST(ArchiveEncryptor, LeavesTrailingPartialBlockAlone)
{
    const std::string keyText = "tail";
    EncryptionKey key;
    ExpandEncryptionKey(Data(keyText), int32_t(keyText.size()), &key);
    const auto plaintext = PatternBytes(40, 9);

    EncryptionChain chain;
    StartEncryptionUnit(&chain);
    std::vector<uint8_t> partial(40, 0xAA);
    EncryptBlocks(&key, &chain, plaintext.data(), partial.data(), 40);
    EXPECT_EQ(std::vector<uint8_t>(8, 0xAA), std::vector<uint8_t>(partial.begin() + 32, partial.end()));
    EXPECT_TRUE(std::equal(partial.begin() + 16, partial.begin() + 32, chain.value));

    StartEncryptionUnit(&chain);
    std::vector<uint8_t> whole(32);
    EncryptBlocks(&key, &chain, plaintext.data(), whole.data(), 32);
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), partial.begin()));
}
