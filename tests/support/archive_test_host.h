#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The program-side functions of the archive reader (archive_host.h) for
// tests, fuzz targets and models: the archive comes from memory or from a
// file, typed keys and passwords from queues (three tries a question, as
// the extractor's prompts give), progress calls are recorded. Reads from
// memory and the progress record may come from any thread.
namespace TestHost {

// The archive the reader sees: bytes in memory, or a file when file is set.
extern std::vector<uint8_t> archive;
extern FILE* file;
extern bool failReads;            // every read fails as a system error

extern std::vector<std::string> typedKeys;       // consumed one per try
extern std::vector<std::string> typedPasswords;
extern int keyTries, passwordTries;
extern int keyQuestions, passwordQuestions;      // AskKey and AskPassword calls
extern std::string lastStoredPassword;
// Called with a key that passed the check, as a program keeps it for its
// own decryption; may be null.
extern void (*keyAccepted)(const uint8_t* key, int32_t length);

extern std::vector<uint32_t> progress;           // every ProgressAdvance value
extern bool doubleByteNames;                     // lead bytes of code page 932
extern uint32_t nameCodePage;                    // FoldNameCase's code page without them; 1252

void Reset();
void UseMemory(const std::vector<uint8_t>& bytes);
// Writes bytes to path and reads the archive from that file.
void UseFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace TestHost

// A fresh host around one archive in memory that answers the key question
// with key and the password question with password (empty: no answer).
void ResetHost(const std::vector<uint8_t>& archive, const std::string& key = "",
               const std::string& password = "");
