// see archive_cipher.h
#include "extractor/archive/archive_cipher.h"

#include "extractor/archive/aes128.h"
#include "extractor/archive/archive_format.h"
#include "extractor/archive/extract_result.h"
#include "extractor/archive/md5_digest.h"

static_assert(CipherScheduleWords == AesScheduleWords, "a cipher state holds one AES-128 schedule");
static_assert(CipherBlockSize == AesBlockSize, "cipher blocks are AES blocks");

const uint8_t KeyCheckConstant[16] = {'T', 'o', 'l', 'v', 'e', 'x', '.', 'K',
                                      'e', 'y', 'C', 'h', 'e', 'c', 'k', '!'};

ArchiveCipher ProcessCipher;

void DigestPrefix16(const uint8_t* bytes, int32_t length, uint8_t digest[16])
{
    // A length below 1 never comes from a caller; it digests nothing rather
    // than reading before or far past the buffer.
    const int32_t count = length < 0 ? 0 : length < int32_t(KeyTextLimit) ? length : int32_t(KeyTextLimit);
    Md5Digest(bytes, uint32_t(count), digest);
}

void SetKeyWith(ArchiveCipher* cipher, const uint8_t* keyText, int32_t length)
{
    uint8_t keyDigest[16];
    DigestPrefix16(keyText, length, keyDigest);
    MakeAes128DecryptionSchedule(keyDigest, cipher->schedule);
}

void RestartDataChainWith(ArchiveCipher* cipher)
{
    DigestPrefix16(KeyCheckConstant, sizeof KeyCheckConstant, cipher->chain);
}

void DecryptBlocksWith(ArchiveCipher* cipher, const uint8_t* source, uint8_t* destination,
                       uint32_t length, uint32_t* produced)
{
    const uint32_t blockCount = length / CipherBlockSize;
    DecryptAes128Cbc(cipher->schedule, cipher->chain, source, destination, blockCount);
    *produced = blockCount * CipherBlockSize;
}

int CheckKey(const uint8_t keyCheckBlock[16], const uint8_t* keyText, int32_t length)
{
    SetKey(keyText, length);
    // During the check the key digest is also the chaining start.
    StartChain(keyText, length);
    uint8_t scratch[CipherBlockSize];
    uint32_t produced = 0;
    DecryptBlocks(keyCheckBlock, scratch, CipherBlockSize, &produced);
    if (produced != CipherBlockSize) return KeyWrong;
    for (uint32_t i = 0; i < CipherBlockSize; ++i)
        if (scratch[i] != KeyCheckConstant[i]) return KeyWrong;
    return Success;
}

uint32_t RoundUp16(uint32_t n)
{
    return (n & ~uint32_t(15)) + ((n & 15) != 0 ? 16u : 0u);
}
