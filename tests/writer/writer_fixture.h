#pragma once
// A small tree of folders and files in memory, turned into an
// ArchiveDescription, and sample contents.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tests/support/archive_defects.h"
#include "vexopack/archive_writer.h"

using Bytes = std::vector<uint8_t>;

struct TestTree {
    std::deque<std::string> names;  // stable storage for the name pointers
    std::deque<Bytes> contents;
    std::vector<WriterFolder> folders;
    std::vector<WriterFile> files;
    std::string key;
    std::string password;
    bool useKey = false, usePassword = false;
    ArchiveDescription description{};
    ArchiveDefect defect{};  // what WriteBrokenArchive breaks in the written archive

    int32_t Folder(const std::string& name, int32_t parent = NoParent)
    {
        names.push_back(name);
        folders.push_back({names.back().c_str(), parent});
        return int32_t(folders.size() - 1);
    }

    int32_t File(const std::string& name, int32_t folder, const Bytes& content,
                 EntryMethod method = EntryFramed)
    {
        names.push_back(name);
        contents.push_back(content);
        WriterFile f{};
        f.name = names.back().c_str();
        f.folder = folder;
        f.attributes = 0x20;
        f.accessTime = TimeAsWrite;
        f.writeTime = 1700000000 + int32_t(files.size());
        f.creationTime = TimeAsWrite;
        f.fileSize = content.size();
        f.source.kind = EntryFromMemory;
        f.source.bytes = contents.back().data();
        f.method = method;
        files.push_back(f);
        return int32_t(files.size() - 1);
    }

    void Key(const std::string& text) { key = text, useKey = true; }
    void Password(const std::string& text) { password = text, usePassword = true; }

    const ArchiveDescription* Describe()
    {
        ArchiveDescription d = description;
        d.folders = folders.data();
        d.folderCount = uint32_t(folders.size());
        d.files = files.data();
        d.fileCount = uint32_t(files.size());
        d.keyText = useKey ? reinterpret_cast<const uint8_t*>(key.data()) : nullptr;
        d.keyLength = uint32_t(key.size());
        d.password = usePassword ? password.c_str() : nullptr;
        description = d;
        return &description;
    }
};

// Text that compresses well, and bytes that do not (a fixed generator).
inline Bytes TextContent(size_t size, uint32_t seed = 1)
{
    static const char* words[] = {"setup ", "update ", "vexo ", "disk ", "file\r\n", "tolvex "};
    Bytes b;
    uint32_t x = seed;
    while (b.size() < size) {
        x = x * 1103515245u + 12345u;
        const char* w = words[(x >> 16) % 6];
        while (*w && b.size() < size) b.push_back(uint8_t(*w++));
    }
    return b;
}

inline Bytes NoiseContent(size_t size, uint32_t seed = 7)
{
    Bytes b(size);
    uint32_t x = seed;
    for (auto& c : b) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = uint8_t(x >> 24);
    }
    return b;
}

inline Bytes ProgramImage(size_t size = 1536)
{
    Bytes b = NoiseContent(size, 99);
    b[0] = 'M', b[1] = 'Z';
    return b;
}
