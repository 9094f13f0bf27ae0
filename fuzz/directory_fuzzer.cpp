// The archive reader over arbitrary bytes: ReadDirectory, then every entry
// decoded into a sink that only counts. The key question is answered with
// "k" and the password question with "p", the keys of the seed archives.
#include "extractor/archive/archive_cipher.h"
#include "extractor/archive/archive_host.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"

#include <cstring>

static const uint8_t* Input = nullptr;
static size_t InputSize = 0;

int32_t ArchiveFileSize(uint64_t* size)
{
    *size = InputSize;
    return 0;
}

int32_t ArchiveReadAt(uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    *got = 0;
    if (position >= InputSize) return 0;
    size_t available = InputSize - size_t(position);
    *got = uint32_t(available < count ? available : count);
    memcpy(buffer, Input + position, *got);
    return 0;
}

int32_t AskKey(const uint8_t keyCheckBlock[16])
{
    return CheckKey(keyCheckBlock, reinterpret_cast<const uint8_t*>("k"), 1);
}

int32_t AskPassword(const char* storedPassword, char* inputBuffer)
{
    strcpy(inputBuffer, "p");
    return strcmp(storedPassword, inputBuffer) == 0 ? 0 : 1;
}

void ProgressAdvance(uint32_t) {}

bool IsCodePageLeadByte(uint8_t byte)
{
    return byte >= 0x81 && byte <= 0x9F;
}

static int32_t CountBytes(void* context, const uint8_t* bytes, uint32_t count)
{
    // Touch every byte so that the sanitizers see each one handed out.
    uint64_t* total = static_cast<uint64_t*>(context);
    for (uint32_t i = 0; i < count; ++i) *total += bytes[i];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input = data;
    InputSize = size;
    if (ReadDirectory() == 0) {
        uint64_t total = 0;
        for (uint32_t i = 0; i < LoadedDirectory.fileCount; ++i) {
            FileRecord file;
            GetFileRecord(i, &file);
            char path[600];
            uint16_t folder = FindFolderIndex(file.folderId);
            if (folder != NoFolder) WriteFolderPath(folder, '/', path, sizeof path);
            DecodeEntry(file, CountBytes, &total);
        }
        LongestEntryPath();
    }
    FreeDirectory();
    return 0;
}
