#include "tests/archive/reader_test_support.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"

static int32_t CollectBytes(void* context, const uint8_t* bytes, uint32_t count)
{
    auto* content = static_cast<std::vector<uint8_t>*>(context);
    content->insert(content->end(), bytes, bytes + count);
    return 0;
}

int32_t ReadArchive(std::vector<ReadEntry>* entries)
{
    entries->clear();
    int32_t result = ReadDirectory();
    if (result != 0) return result;
    for (uint32_t i = 0; i < LoadedDirectory().fileCount; ++i) {
        ReadEntry entry;
        GetFileRecord(i, &entry.record);
        uint16_t folder = FindFolderIndex(entry.record.folderId);
        if (folder != NoFolder) {
            char path[4096];
            if (WriteFolderPath(folder, '/', path, sizeof path) != PathTooLong) entry.path = path;
        }
        entry.path += ResolveName(entry.record.nameRef);
        entry.result = DecodeEntry(entry.record, CollectBytes, &entry.content);
        entries->push_back(entry);
    }
    return 0;
}

