#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The program-side functions of the archive reader (archive_host.h) for
// tests: the archive comes from memory or from a file, typed keys and
// passwords from queues, progress calls are recorded.
namespace TestHost {

// The archive the reader sees: bytes in memory, or a file when file is set.
extern std::vector<uint8_t> archive;
extern FILE* file;
extern bool failReads;            // every read fails as a system error

extern std::vector<std::string> typedKeys;       // consumed one per try
extern std::vector<std::string> typedPasswords;
extern int keyTries, passwordTries;
extern std::string lastStoredPassword;

extern std::vector<uint32_t> progress;           // every ProgressAdvance value
extern bool doubleByteNames;                     // lead bytes of code page 932

void Reset();
void UseMemory(const std::vector<uint8_t>& bytes);
// Writes bytes to path and reads the archive from that file.
void UseFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace TestHost
