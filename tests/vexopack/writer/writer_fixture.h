#pragma once
// A small tree of folders and files in memory, turned into an
// ArchiveDescription, and sample contents.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tests/support/archive_defects.h"
#include "tests/support/test_data.h"
#include "vexopack/writer/archive_writer.h"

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

// Every kind of entry in one tree: nested folders, empty files, compressed
// and stored frames, exactly 32768 bytes, more than 64 KiB, raw entries.
inline TestTree FullTree(uint32_t bigSize = 200000)
{
    TestTree t;
    int32_t disk = t.Folder("Disk1");
    int32_t sub = t.Folder("Program Files", disk);
    t.Folder("Empty", disk);
    int32_t deeper = t.Folder("Deeper", sub);
    t.File("Setup.exe", disk, NoiseContent(3000) /* stores */);
    t.File("readme.txt", NoParent, TextContent(900));
    t.File("empty.dat", sub, {});
    t.File("exact.bin", sub, TextContent(32768, 11));
    t.File("big.log", deeper, TextContent(bigSize, 12));
    t.File("stored.txt", deeper, TextContent(40000, 13), EntryFramedStored);
    t.File("raw.bin", disk, NoiseContent(70000, 14), EntryRaw);
    t.File("raw27", NoParent, TextContent(27, 15), EntryRaw);
    t.File("rawEmpty", NoParent, {}, EntryRaw);
    // A block of text and then noise: one compressed and one stored frame.
    Bytes mixed = TextContent(32768, 16);
    Bytes noise = NoiseContent(20000, 17);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    t.File("mixed.bin", disk, mixed);
    return t;
}

inline Bytes ProgramImage(size_t size = 1536)
{
    Bytes b = NoiseContent(size, 99);
    b[0] = 'M', b[1] = 'Z';
    return b;
}
