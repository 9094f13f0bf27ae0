#include "tests/support/archive_test_host.h"
#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/extract_result.h"
#include "vexopack/system/name_code_page.h"

#include <cstring>
#include <mutex>

namespace TestHost {
std::vector<uint8_t> archive;
FILE* file = nullptr;
bool failReads = false;
std::vector<std::string> typedKeys, typedPasswords;
int keyTries = 0, passwordTries = 0;
int keyQuestions = 0, passwordQuestions = 0;
void (*keyAccepted)(const uint8_t* key, int32_t length) = nullptr;
std::string lastStoredPassword;
std::vector<uint32_t> progress;
bool doubleByteNames = false;
uint32_t nameCodePage = 1252;

void Reset()
{
    if (file) fclose(file);
    file = nullptr;
    archive.clear();
    failReads = false;
    typedKeys.clear();
    typedPasswords.clear();
    keyTries = passwordTries = 0;
    keyQuestions = passwordQuestions = 0;
    keyAccepted = nullptr;
    lastStoredPassword.clear();
    progress.clear();
    doubleByteNames = false;
    nameCodePage = 1252;
}

void UseMemory(const std::vector<uint8_t>& bytes)
{
    if (file) fclose(file);
    file = nullptr;
    archive = bytes;
}

void UseFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    if (file) fclose(file);
    FILE* out = fopen(path.c_str(), "wb");
    if (out) {
        fwrite(bytes.data(), 1, bytes.size(), out);
        fclose(out);
    }
    archive.clear();
    file = fopen(path.c_str(), "rb");
}
}  // namespace TestHost

using namespace TestHost;

void ResetHost(const std::vector<uint8_t>& bytes, const std::string& key, const std::string& password)
{
    Reset();
    UseMemory(bytes);
    if (!key.empty()) typedKeys = {key};
    if (!password.empty()) typedPasswords = {password};
}

static std::mutex progressLock;

int32_t ArchiveFileSize(uint64_t* size)
{
    if (failReads) return SystemError;
    if (!file) {
        *size = archive.size();
        return Success;
    }
    if (fseek(file, 0, SEEK_END) != 0) return SystemError;
    *size = uint64_t(ftell(file));
    return Success;
}

int32_t ArchiveReadAt(uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    *got = 0;
    if (failReads) return SystemError;
    if (!file) {
        if (position >= archive.size()) return Success;
        uint64_t available = archive.size() - position;
        *got = uint32_t(available < count ? available : count);
        memcpy(buffer, archive.data() + position, *got);
        return Success;
    }
    if (fseek(file, long(position), SEEK_SET) != 0) return SystemError;
    *got = uint32_t(fread(buffer, 1, count, file));
    return Success;
}

int32_t AskKey(const uint8_t keyCheckBlock[16])
{
    ++keyQuestions;
    for (int i = 0; i < 3; ++i) {
        ++keyTries;
        if (typedKeys.empty()) continue;
        std::string key = typedKeys.front();
        typedKeys.erase(typedKeys.begin());
        const uint8_t* text = reinterpret_cast<const uint8_t*>(key.data());
        int32_t length = int32_t(key.size() < 16 ? key.size() : 16);
        if (!key.empty() && CheckKey(keyCheckBlock, text, length) == Success) {
            if (keyAccepted != nullptr) keyAccepted(text, length);
            return Success;
        }
    }
    return KeyWrong;
}

int32_t AskPassword(const char* storedPassword, char* inputBuffer)
{
    ++passwordQuestions;
    lastStoredPassword = storedPassword;
    for (int i = 0; i < 3; ++i) {
        ++passwordTries;
        if (typedPasswords.empty()) continue;
        std::string typed = typedPasswords.front().substr(0, PasswordInputLimit);
        typedPasswords.erase(typedPasswords.begin());
        memcpy(inputBuffer, typed.c_str(), typed.size() + 1);
        if (strcmp(storedPassword, inputBuffer) == 0) return Success;
    }
    return PasswordWrong;
}

void ProgressAdvance(uint32_t done)
{
    std::lock_guard<std::mutex> hold(progressLock);
    progress.push_back(done);
}

bool IsCodePageLeadByte(uint8_t byte)
{
    return doubleByteNames && ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC));
}

// The packing tool's folding (glibc's towupper here) in the names' code page.
uint32_t FoldNameCase(const char* name, uint32_t length, uint16_t* folded, uint32_t room)
{
    return FoldNameInCodePage(doubleByteNames ? 932 : nameCodePage, name, length, folded, room);
}
