#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "extractor/archive/aes128.h"
#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/md5_digest.h"
#include "tests/cipher/cipher_test_support.h"

namespace {

std::vector<uint8_t> Md5(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> digest(16);
    Md5Digest(bytes.data(), uint32_t(bytes.size()), digest.data());
    return digest;
}

std::vector<uint8_t> Prefix16(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> digest(16);
    DigestPrefix16(bytes.data(), int32_t(bytes.size()), digest.data());
    return digest;
}

std::vector<uint8_t> Decrypt(const std::vector<uint8_t>& ciphertext)
{
    std::vector<uint8_t> plaintext(ciphertext.size());
    uint32_t produced = 0;
    DecryptBlocks(ciphertext.data(), plaintext.data(), uint32_t(ciphertext.size()), &produced);
    EXPECT_EQ(ciphertext.size() / 16 * 16, produced);
    return plaintext;
}

int Check(const ArchiveVector& vector, const std::string& keyText)
{
    const auto block = FromHex(vector.keyCheckBlock);
    return CheckKey(block.data(), reinterpret_cast<const uint8_t*>(keyText.data()),
                    int32_t(keyText.size()));
}

}  // namespace

TEST(Md5Digest, Rfc1321SuiteAndPaddingBoundaries)
{
    const struct { std::string input; const char* digest; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Where the padding needs a second block, and whole blocks (openssl dgst -md5).
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
        {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.size());
        EXPECT_EQ(FromHex(c.digest), Md5(Bytes(c.input)));
    }
}

TEST(DigestPrefix16, DigestsOnlyTheFirstSixteenBytes)
{
    EXPECT_EQ(FromHex("0cc175b9c0f1b6a831c399e269772661"), Prefix16(Bytes("a")));
    EXPECT_EQ(FromHex("900150983cd24fb0d6963f7d28e17f72"), Prefix16(Bytes("abc")));
    EXPECT_EQ(FromHex("f96b697d7cb7938d525a2f31aaf161d0"), Prefix16(Bytes("message digest")));

    const auto twenty = PatternBytes(20, 7);
    const std::vector<uint8_t> sixteen(twenty.begin(), twenty.begin() + 16);
    EXPECT_EQ(Md5(sixteen), Prefix16(twenty));
    EXPECT_EQ(Md5(sixteen), Prefix16(sixteen));
    const std::vector<uint8_t> fifteen(twenty.begin(), twenty.begin() + 15);
    EXPECT_EQ(Md5(fifteen), Prefix16(fifteen));

    // A length below 1 digests nothing instead of reading outside the buffer.
    const auto empty = FromHex("d41d8cd98f00b204e9800998ecf8427e");
    std::vector<uint8_t> digest(16);
    for (int32_t length : {0, -1, INT32_MIN}) {
        DigestPrefix16(twenty.data(), length, digest.data());
        EXPECT_EQ(empty, digest) << length;
    }

    // DataIv, the start of every unit.
    EXPECT_EQ(FromHex(DataIvHex),
              Prefix16(std::vector<uint8_t>(KeyCheckConstant, KeyCheckConstant + 16)));
    EXPECT_EQ(0, std::memcmp(KeyCheckConstant, "Tolvex.KeyCheck!", 16));
}

TEST(Aes128, KeyExpansionOfFips197AppendixA1)
{
    uint32_t schedule[AesScheduleWords];
    ExpandAes128Key(FromHex("2b7e151628aed2a6abf7158809cf4f3c").data(), schedule);
    EXPECT_EQ(0x2b7e1516u, schedule[0]);
    EXPECT_EQ(0xa0fafe17u, schedule[4]);
    EXPECT_EQ(0x23a33939u, schedule[6]);
    EXPECT_EQ(0xf2c295f2u, schedule[8]);
    EXPECT_EQ(0xd4d1c6f8u, schedule[20]);
    EXPECT_EQ(0xb6630ca6u, schedule[43]);
}

TEST(Aes128, DecryptsFips197AppendixC1)
{
    uint32_t schedule[AesScheduleWords];
    MakeAes128DecryptionSchedule(FromHex("000102030405060708090a0b0c0d0e0f").data(), schedule);
    const auto ciphertext = FromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
    uint8_t chain[16] = {};  // a zero chaining value leaves the plain block cipher
    std::vector<uint8_t> plaintext(16);
    DecryptAes128Cbc(schedule, chain, ciphertext.data(), plaintext.data(), 1);
    EXPECT_EQ(FromHex("00112233445566778899aabbccddeeff"), plaintext);
    EXPECT_EQ(ciphertext, std::vector<uint8_t>(chain, chain + 16));
}

TEST(Aes128, CbcDecryptionMatchesOpensslVectors)
{
    for (const auto& v : RawCbcVectors) {
        SCOPED_TRACE(v.key);
        uint32_t schedule[AesScheduleWords];
        MakeAes128DecryptionSchedule(FromHex(v.key).data(), schedule);
        auto chain = FromHex(v.iv);
        const auto ciphertext = FromHex(v.ciphertext);
        std::vector<uint8_t> plaintext(ciphertext.size());
        DecryptAes128Cbc(schedule, chain.data(), ciphertext.data(), plaintext.data(),
                         uint32_t(ciphertext.size() / 16));
        EXPECT_EQ(FromHex(v.plaintext), plaintext);
        EXPECT_EQ(std::vector<uint8_t>(ciphertext.end() - 16, ciphertext.end()), chain);
        // In place, as the readers decrypt raw chunks and frames.
        auto buffer = ciphertext;
        chain = FromHex(v.iv);
        DecryptAes128Cbc(schedule, chain.data(), buffer.data(), buffer.data(), uint32_t(buffer.size() / 16));
        EXPECT_EQ(plaintext, buffer);
    }
}

TEST(ArchiveCipher, ChecksKeyAndDecryptsUnitsOfOpensslArchives)
{
    for (const auto& v : ArchiveVectors) {
        SCOPED_TRACE(v.keyText);
        EXPECT_EQ(FromHex(v.keyDigest), Prefix16(Bytes(v.keyText)));
        ASSERT_EQ(0, Check(v, v.keyText));
        RestartDataChain();
        EXPECT_EQ(FromHex(v.plaintext), Decrypt(FromHex(v.ciphertext)));
        // Every unit starts over at DataIv.
        RestartDataChain();
        EXPECT_EQ(FromHex(v.plaintext), Decrypt(FromHex(v.ciphertext)));
    }
}

TEST(ArchiveCipher, RejectsKeysThatDifferInAByteOrInLength)
{
    const ArchiveVector& v = ArchiveVectors[0];  // "Blue Harbor 42"
    for (size_t i = 0; i < v.keyText.size(); ++i) {
        std::string changed = v.keyText;
        changed[i] = char(changed[i] ^ 0x01);
        SCOPED_TRACE(changed);
        EXPECT_EQ(4, Check(v, changed));
    }
    EXPECT_EQ(4, Check(v, v.keyText.substr(0, v.keyText.size() - 1)));
    EXPECT_EQ(4, Check(v, v.keyText + "!"));
    EXPECT_EQ(4, Check(v, v.keyText + '\0'));
    EXPECT_EQ(4, Check(v, "blue harbor 42"));
    EXPECT_EQ(0, Check(v, v.keyText));
}

TEST(ArchiveCipher, OnlyTheFirstSixteenKeyBytesCount)
{
    const ArchiveVector& v = ArchiveVectors[1];  // "correct horse battery staple"
    EXPECT_EQ(0, Check(v, "correct horse ba"));
    EXPECT_EQ(0, Check(v, "correct horse battery"));
    EXPECT_EQ(0, Check(v, "correct horse baXXXXXXXXXX"));
    EXPECT_EQ(4, Check(v, "correct horse b"));
    EXPECT_EQ(4, Check(v, "correct horse bX"));
    EXPECT_EQ(4, Check(v, "Correct horse battery staple"));
}

TEST(ArchiveCipher, ScheduleOfTheSuccessfulTryStaysAfterWrongTries)
{
    const ArchiveVector& v = ArchiveVectors[2];
    EXPECT_EQ(4, Check(v, "wrong"));
    EXPECT_EQ(4, Check(v, ArchiveVectors[0].keyText));
    ASSERT_EQ(0, Check(v, v.keyText));
    RestartDataChain();
    EXPECT_EQ(FromHex(v.plaintext), Decrypt(FromHex(v.ciphertext)));
}

TEST(ArchiveCipher, ShortLengthsProduceNothingAndKeepTheChain)
{
    const ArchiveVector& v = ArchiveVectors[0];
    ASSERT_EQ(0, Check(v, v.keyText));
    const auto ciphertext = FromHex(v.ciphertext);
    RestartDataChain();
    for (uint32_t length = 0; length < 16; ++length) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> destination(16, 0xAA);
        uint32_t produced = 99;
        DecryptBlocks(ciphertext.data(), destination.data(), length, &produced);
        EXPECT_EQ(0u, produced);
        EXPECT_EQ(std::vector<uint8_t>(16, 0xAA), destination);
    }
    // The chain is still DataIv: the unit decrypts from its start.
    EXPECT_EQ(FromHex(v.plaintext), Decrypt(ciphertext));
}

TEST(ArchiveCipher, FortyBytesGiveTwoBlocksAndTheNextCallContinues)
{
    const ArchiveVector& v = ArchiveVectors[0];
    ASSERT_EQ(0, Check(v, v.keyText));
    const auto ciphertext = FromHex(v.ciphertext);
    const auto plaintext = FromHex(v.plaintext);
    RestartDataChain();
    std::vector<uint8_t> destination(48, 0xAA);
    uint32_t produced = 0;
    DecryptBlocks(ciphertext.data(), destination.data(), 40, &produced);
    EXPECT_EQ(32u, produced);
    EXPECT_TRUE(std::equal(plaintext.begin(), plaintext.begin() + 32, destination.begin()));
    EXPECT_EQ(std::vector<uint8_t>(16, 0xAA), std::vector<uint8_t>(destination.begin() + 32, destination.end()));

    DecryptBlocks(ciphertext.data() + 32, destination.data() + 32, 16, &produced);
    EXPECT_EQ(16u, produced);
    EXPECT_EQ(plaintext, destination);
}

TEST(ArchiveCipher, OneCallAndSmallerStepsGiveTheSamePlaintext)
{
    const auto keyText = Bytes("steps");
    SetKey(keyText.data(), int32_t(keyText.size()));
    const auto unit = PatternBytes(16 * 1031, 3);  // odd block count, above any interleave width

    RestartDataChain();
    const auto whole = Decrypt(unit);

    for (uint32_t step : {16u, 48u, 80u, 4096u}) {
        SCOPED_TRACE(step);
        RestartDataChain();
        std::vector<uint8_t> pieces(unit.size());
        for (uint32_t offset = 0; offset < unit.size(); offset += step) {
            const uint32_t length = std::min<uint32_t>(step, uint32_t(unit.size()) - offset);
            uint32_t produced = 0;
            DecryptBlocks(unit.data() + offset, pieces.data() + offset, length, &produced);
            ASSERT_EQ(length, produced);
        }
        EXPECT_EQ(whole, pieces);
    }
}

// States a caller owns, one per thread: each decrypts its unit with its
// own key and chain while the others take their turns, and gives what the
// unit gives alone (OpenSSL's plaintext); a copy of a keyed state has the
// key and a chain of its own. The process-wide state, holding a third key
// meanwhile, is neither used nor changed.
TEST(ArchiveCipher, OwnStatesDecryptTheirUnitsInTurns)
{
    const ArchiveVector& other = ArchiveVectors[2];
    ASSERT_EQ(0, Check(other, other.keyText));
    RestartDataChain();
    const ArchiveCipher processBefore = ProcessCipher;

    struct Turn {
        const ArchiveVector* vector;
        ArchiveCipher cipher;
        std::vector<uint8_t> ciphertext, plaintext;
    } turns[3];
    for (int i = 0; i < 2; ++i) {
        turns[i].vector = &ArchiveVectors[i];
        SetKeyWith(&turns[i].cipher, reinterpret_cast<const uint8_t*>(turns[i].vector->keyText.data()),
                   int32_t(turns[i].vector->keyText.size()));
    }
    turns[2].vector = turns[0].vector;
    turns[2].cipher = turns[0].cipher;
    for (Turn& t : turns) {
        RestartDataChainWith(&t.cipher);
        t.ciphertext = FromHex(t.vector->ciphertext);
        t.plaintext.assign(t.ciphertext.size(), 0);
    }
    for (uint32_t offset = 0; offset < turns[0].ciphertext.size(); offset += CipherBlockSize) {
        for (Turn& t : turns) {
            uint32_t produced = 0;
            DecryptBlocksWith(&t.cipher, t.ciphertext.data() + offset, t.plaintext.data() + offset,
                              CipherBlockSize, &produced);
            ASSERT_EQ(CipherBlockSize, produced);
        }
    }
    for (const Turn& t : turns) EXPECT_EQ(FromHex(t.vector->plaintext), t.plaintext) << t.vector->keyText;
    EXPECT_EQ(0, std::memcmp(&processBefore, &ProcessCipher, sizeof ProcessCipher));
    EXPECT_EQ(FromHex(other.plaintext), Decrypt(FromHex(other.ciphertext)));
}

// A unit decrypted in place, in steps that carry the chain, gives the
// plaintext that OpenSSL's vector holds; the block counts are odd and even
// (the blocks are decrypted two at a time).
TEST(ArchiveCipher, InPlaceStepsGiveTheUnitsPlaintext)
{
    const ArchiveVector& v = ArchiveVectors[1];
    ArchiveCipher cipher;
    SetKeyWith(&cipher, reinterpret_cast<const uint8_t*>(v.keyText.data()), int32_t(v.keyText.size()));
    RestartDataChainWith(&cipher);
    auto unit = FromHex(v.ciphertext);
    uint32_t produced = 0;
    DecryptBlocksWith(&cipher, unit.data(), unit.data(), 16, &produced);
    DecryptBlocksWith(&cipher, unit.data() + 16, unit.data() + 16, uint32_t(unit.size() - 16), &produced);
    EXPECT_EQ(FromHex(v.plaintext), unit);
}

TEST(RoundUp16, WholeBlocksAndWrap)
{
    const struct { uint32_t n, expected; } cases[] = {
        {0, 0}, {1, 16}, {16, 16}, {17, 32}, {703, 704}, {704, 704},
        {4294967280u, 4294967280u}, {4294967281u, 0}, {4294967295u, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(c.expected, RoundUp16(c.n));
    }
}
