// The OpenSSL command line as an independent oracle for CBC decryption and
// encryption on random keys, chaining values and multi-block data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "extractor/archive/aes128.h"
#include "extractor/archive/archive_cipher.h"
#include "tests/cipher/cipher_test_support.h"
#include "vexopack/writer/archive_encryptor.h"

namespace {

namespace fs = std::filesystem;

std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

fs::path WorkFolder()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path folder = fs::path(VEXO_BINARY_DIR) / "tests" / "cipher" / "openssl" / info->name();
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// openssl enc -aes-128-cbc -nopad in the given direction ("-d" or "-e").
std::vector<uint8_t> Openssl(const fs::path& folder, const char* direction,
                             const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                             const std::vector<uint8_t>& input)
{
    const fs::path in = folder / "in.bin", out = folder / "out.bin";
    {
        std::ofstream file(in, std::ios::binary);
        file.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    }
    fs::remove(out);
    const std::string command = std::string("openssl enc ") + direction +
                                " -aes-128-cbc -nopad -K " + Hex(key) + " -iv " + Hex(iv) +
                                " -in '" + in.string() + "' -out '" + out.string() + "'";
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    std::ifstream file(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t length)
{
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) b = uint8_t(random());
    return bytes;
}

constexpr int OracleRounds = 12;

}  // namespace

TEST(OpensslOracle, CbcDecryptionOnRandomKeysChainsAndData)
{
    const fs::path folder = WorkFolder();
    std::mt19937 random(20261231);
    for (int round = 0; round < OracleRounds; ++round) {
        const auto key = RandomBytes(random, 16);
        const auto iv = RandomBytes(random, 16);
        const auto ciphertext = RandomBytes(random, 16 * (1 + random() % 300));
        SCOPED_TRACE(Hex(key) + " " + Hex(iv) + " " + std::to_string(ciphertext.size()));

        uint32_t schedule[AesScheduleWords];
        MakeAes128DecryptionSchedule(key.data(), schedule);
        auto chain = iv;
        std::vector<uint8_t> plaintext(ciphertext.size());
        DecryptAes128Cbc(schedule, chain.data(), ciphertext.data(), plaintext.data(),
                         uint32_t(ciphertext.size() / 16));
        EXPECT_EQ(Openssl(folder, "-d", key, iv, ciphertext), plaintext);
    }
}

TEST(OpensslOracle, ArchiveUnitsBothWaysOnRandomKeyTexts)
{
    const fs::path folder = WorkFolder();
    std::mt19937 random(7);
    const auto dataIv = FromHex(DataIvHex);
    for (int round = 0; round < OracleRounds; ++round) {
        const auto keyText = RandomBytes(random, 1 + random() % 24);
        const auto plaintext = RandomBytes(random, 16 * (1 + random() % 300));
        SCOPED_TRACE(Hex(keyText) + " " + std::to_string(plaintext.size()));
        std::vector<uint8_t> keyDigest(16);
        DigestPrefix16(keyText.data(), int32_t(keyText.size()), keyDigest.data());

        EncryptionKey key;
        ExpandEncryptionKey(keyText.data(), int32_t(keyText.size()), &key);
        EncryptionChain chain;
        StartEncryptionUnit(&chain);
        std::vector<uint8_t> ciphertext(plaintext.size());
        EncryptBlocks(&key, &chain, plaintext.data(), ciphertext.data(), uint32_t(plaintext.size()));
        EXPECT_EQ(Openssl(folder, "-e", keyDigest, dataIv, plaintext), ciphertext);

        const auto opensslCiphertext = Openssl(folder, "-e", keyDigest, dataIv, plaintext);
        SetKey(keyText.data(), int32_t(keyText.size()));
        RestartDataChain();
        std::vector<uint8_t> decrypted(plaintext.size());
        uint32_t produced = 0;
        DecryptBlocks(opensslCiphertext.data(), decrypted.data(), uint32_t(decrypted.size()), &produced);
        EXPECT_EQ(plaintext, decrypted);

        const auto keyCheckBlock = Openssl(folder, "-e", keyDigest, keyDigest,
                                           std::vector<uint8_t>(KeyCheckConstant, KeyCheckConstant + 16));
        ASSERT_EQ(16u, keyCheckBlock.size());
        EXPECT_EQ(0, CheckKey(keyCheckBlock.data(), keyText.data(), int32_t(keyText.size())));
    }
}

// Two states of their own decrypt two units of random key texts in turns,
// in steps of random whole blocks, and each gives OpenSSL's plaintext.
TEST(OpensslOracle, OwnStatesInTurnsOnRandomKeyTexts)
{
    const fs::path folder = WorkFolder();
    std::mt19937 random(31);
    const auto dataIv = FromHex(DataIvHex);
    for (int round = 0; round < OracleRounds / 3; ++round) {
        struct Turn {
            std::vector<uint8_t> plaintext, ciphertext, decrypted;
            ArchiveCipher cipher;
            size_t done = 0;
        } turns[2];
        for (Turn& t : turns) {
            const auto keyText = RandomBytes(random, 1 + random() % 24);
            std::vector<uint8_t> keyDigest(16);
            DigestPrefix16(keyText.data(), int32_t(keyText.size()), keyDigest.data());
            t.plaintext = RandomBytes(random, 16 * (1 + random() % 300));
            t.ciphertext = Openssl(folder, "-e", keyDigest, dataIv, t.plaintext);
            ASSERT_EQ(t.plaintext.size(), t.ciphertext.size());
            t.decrypted.assign(t.plaintext.size(), 0);
            SetKeyWith(&t.cipher, keyText.data(), int32_t(keyText.size()));
            RestartDataChainWith(&t.cipher);
        }
        while (turns[0].done < turns[0].plaintext.size() || turns[1].done < turns[1].plaintext.size()) {
            for (Turn& t : turns) {
                const size_t step = std::min<size_t>(16 * (1 + random() % 8), t.plaintext.size() - t.done);
                uint32_t produced = 0;
                DecryptBlocksWith(&t.cipher, t.ciphertext.data() + t.done, t.decrypted.data() + t.done,
                                  uint32_t(step), &produced);
                ASSERT_EQ(step, produced);
                t.done += step;
            }
        }
        for (const Turn& t : turns) EXPECT_EQ(t.plaintext, t.decrypted);
    }
}
