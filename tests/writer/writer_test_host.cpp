#include "tests/writer/writer_test_host.h"

#include <cstring>

#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/extract_result.h"

TestHost Host;

void ResetHost(const std::vector<uint8_t>& archive, const std::string& key, const std::string& password)
{
    Host = TestHost{};
    Host.archive = archive;
    Host.keyAnswer = key;
    Host.passwordAnswer = password;
}

int32_t ArchiveFileSize(uint64_t* size)
{
    *size = Host.archive.size();
    return Success;
}

int32_t ArchiveReadAt(uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    *got = 0;
    if (position >= Host.archive.size()) return Success;
    uint64_t left = Host.archive.size() - position;
    *got = left < count ? uint32_t(left) : count;
    memcpy(buffer, Host.archive.data() + position, *got);
    return Success;
}

// One answer, asked once: the tests of the three tries belong to the prompts.
int32_t AskKey(const uint8_t keyCheckBlock[16])
{
    ++Host.keyQuestions;
    const std::string& key = Host.keyAnswer;
    if (key.empty()) return KeyWrong;
    return CheckKey(keyCheckBlock, reinterpret_cast<const uint8_t*>(key.data()), int32_t(key.size()));
}

int32_t AskPassword(const char* storedPassword, char* inputBuffer)
{
    ++Host.passwordQuestions;
    strncpy(inputBuffer, Host.passwordAnswer.c_str(), PasswordInputLimit);
    inputBuffer[PasswordInputLimit] = 0;
    return strcmp(storedPassword, inputBuffer) == 0 ? Success : PasswordWrong;
}

void ProgressAdvance(uint32_t done) { Host.lastProgress = done; }

bool IsCodePageLeadByte(uint8_t) { return false; }
