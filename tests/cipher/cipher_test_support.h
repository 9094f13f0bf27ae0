#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Fixed vectors made once with the OpenSSL command line, so that the Wine run
// checks against the same oracle as the native one:
//   openssl enc -e -aes-128-cbc -nopad -K <key> -iv <iv>
//   openssl dgst -md5 -binary

inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Random key, chaining start and plaintext; ciphertext from openssl enc -e.
struct RawCbcVector {
    const char* key;
    const char* iv;
    const char* plaintext;
    const char* ciphertext;
};

inline const RawCbcVector RawCbcVectors[] = {
    {"bf95cbf32758c5426f75db77510b6eed", "201e3acc10639cbab3cc161abc2158dc",
     "5d85cd5ea99e19633808eb6486068a26", "20d33dee9f9b67cf7a7e23b3916cd1c7"},
    {"97ed1b8a60ae95df7113eccc0c2d6cde", "b635a3a5d76f84223000b94425fffb0d",
     "c88b079d55b3b98c054aabfdab88674ab3ba63e369892e02c97406ba2f48c6c8ed5bd65eb837f087b20d90bc7218807a",
     "c7a2af93516e85aaf18c77b68509e0c157f19fb334e07300f97042ec9b961d8b60f8f14100dbfa47728dd0d60e42288a"},
    {"b7ac10edcf4a6406247c0ce7980926f1", "d4c2409855cb3837c110b03f2d9df582",
     "77a8da70e586f0d02e5ce244618d6b8cf9927568d72afa7f970350b61bff0065e7e616451fee27ab9db0cdb4e47ed0ec"
     "a337175e687884acb636a077e2fd119e48a98c3be0cf1476fafdcacb173ec02d",
     "79e31dccf59237240f0d1ebcc086122ef41c9193c509a4f4ef6162cff1253ecdb7a4704bdbf079102fa21a252c647a86"
     "d46272407e3dc8cb1946bfc0ed3b6746502cc64af46ec27e48879d7da81e06f1"},
};

// The archive's view: a key text, its KeyCheckBlock (KeyCheckConstant
// encrypted with key and chaining start MD5(first 16 bytes of the text)) and
// one encrypted unit (chaining start MD5(KeyCheckConstant)).
struct ArchiveVector {
    std::string keyText;
    const char* keyDigest;
    const char* keyCheckBlock;
    const char* plaintext;
    const char* ciphertext;
};

inline const char DataIvHex[] = "689777d385a1715b3061ec50ed1d591c";

inline const ArchiveVector ArchiveVectors[] = {
    {"Blue Harbor 42", "f90125e849a04edbf70436b381ab2e90", "b2f11d9cd50de09a7a4cad6f155c3129",
     "536ef12bdfd9589817787de0b6ae2cb15acfb3cfa31d1b216afd1fa2c912ab8833980ce128a80142f8c55a28f9fe1064",
     "8402289c8a881be034456b20dddb530f7e1e020afc7efd218d2b263233c27250522bdf268ee02f99e45e848acf4019af"},
    // Longer than 16 bytes: only "correct horse ba" counts.
    {"correct horse battery staple", "7a0fef6df600a97a115bf91573aa5649",
     "e20b6438d1f25227d03f9862d3acc620",
     "bf8a4bf881e899b0e094030595a8071c357a067168200c7c75bdd17691d5b051b76785cfe60410ed0f48af0a9a158160",
     "ac2aa14d3c461d0601c3879fc68b8a8c471d826fb94da647cccc809f6ed419ca5ef50d304752469c284d9f2104f3ea9f"},
    {std::string("\x00\xff\x80 ~x", 6), "f0a047d728686c2483ee93410d740011",
     "72966a6a6e364119f7df675f2a10e63b",
     "a920abcc6e6a283e9ff1094bdc3f18aacc8aa42d5bd117b77d845121299e0f82c38f8b36a078f27943425fb536719fad",
     "b43c4d7c22f84102f232b9116074ba487c63cae82301ab6b05f96901dde4bde93ccfb7204ce7b4904965cd6648aa1329"},
};

// Deterministic filler for round trips (not a vector source).
inline std::vector<uint8_t> PatternBytes(size_t length, uint32_t seed)
{
    std::vector<uint8_t> bytes(length);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x >> 24);
    }
    return bytes;
}
