// Archives from the packing tool's writer, read back by the reader: the
// writer is the independent side, every broken variant it makes is refused.
#include <gtest/gtest.h>

#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "tests/archive/archive_test_host.h"
#include "tests/archive/reader_test_support.h"
#include "tests/support/archive_defects.h"
#include "vexopack/archive_writer.h"

#include <string>

namespace {

struct Sample {
    std::vector<WriterFolder> folders;
    std::vector<WriterFile> files;
    std::vector<std::vector<uint8_t>> contents;
    ArchiveDescription description = {};
};

// Folders listed out of depth-first order on purpose: the writer reorders.
void MakeSample(Sample* s)
{
    s->folders = {{"top", NoParent}, {"second", NoParent}, {"inner", 0}, {"deep", 1}};
    s->contents = {Pattern(0, 0, true), Pattern(32768, 1, true), Pattern(100000, 2, false),
                   Pattern(27, 3, false), Pattern(70000, 4, true), Pattern(1, 5, true)};
    const char* names[] = {"empty", "exact", "large", "raw27", "stored", "one"};
    int32_t folders[] = {NoParent, 0, 3, 1, 2, NoParent};
    EntryMethod methods[] = {EntryFramed, EntryFramed, EntryFramed, EntryRaw, EntryFramedStored, EntryFramed};
    for (size_t i = 0; i < 6; ++i) {
        WriterFile f = {};
        f.name = names[i];
        f.folder = folders[i];
        f.attributes = uint16_t(i == 3 ? 0x23 : 0x20);
        f.accessTime = TimeAsWrite;
        f.writeTime = int32_t(1600000000 + i);
        f.creationTime = i == 2 ? -5 : TimeAsWrite;
        f.fileSize = s->contents[i].size();
        f.source.kind = EntryFromMemory;
        f.source.bytes = s->contents[i].data();
        f.method = methods[i];
        s->files.push_back(f);
    }
    s->description.folders = s->folders.data();
    s->description.folderCount = uint32_t(s->folders.size());
    s->description.files = s->files.data();
    s->description.fileCount = uint32_t(s->files.size());
}

class WriterRoundTrip : public ::testing::Test {
protected:
    void SetUp() override { TestHost::Reset(); }
    void TearDown() override
    {
        FreeDirectory();
        TestHost::Reset();
    }
};

TEST_F(WriterRoundTrip, EveryFeatureReadsBack)
{
    struct Case { const char* what; const char* key; const char* password; uint32_t nameBlockLimit; bool createFolders; };
    const Case cases[] = {
        {"plain", nullptr, nullptr, 0, false},
        {"folder pre-creation, small name blocks", nullptr, nullptr, 12, true},
        {"key", "the key", nullptr, 0, false},
        {"password", nullptr, "secret", 0, false},
        {"key, password, small name blocks", "0123456789abcdef", "pw", 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sample s;
        MakeSample(&s);
        s.description.keyText = reinterpret_cast<const uint8_t*>(c.key);
        s.description.keyLength = c.key ? uint32_t(strlen(c.key)) : 0;
        s.description.password = c.password;
        s.description.nameBlockLimit = c.nameBlockLimit;
        s.description.createFolders = c.createFolders;
        std::vector<uint8_t> program(1536, 0x90);
        std::vector<uint8_t> archive;
        ArchiveWriteReport report = {};
        ASSERT_EQ(WriterOk, WriteArchiveToMemory(&s.description, program.data(), uint32_t(program.size()),
                                                 &archive, &report));
        TestHost::Reset();
        TestHost::UseMemory(archive);
        if (c.key) TestHost::typedKeys = {c.key};
        if (c.password) TestHost::typedPasswords = {c.password};
        std::vector<ReadEntry> entries;
        ASSERT_EQ(0, ReadArchive(&entries));
        EXPECT_EQ(1536u, LoadedDirectory.archiveOffset);
        EXPECT_EQ(c.createFolders, WantsFolderTree());
        if (c.nameBlockLimit) {
            EXPECT_GT(LoadedDirectory.nameBlockCount, 1);
        }
        const char* paths[] = {"empty", "top/exact", "second/deep/large", "second/raw27", "top/inner/stored", "one"};
        ASSERT_EQ(6u, entries.size());
        for (size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(paths[i]);
            EXPECT_EQ(paths[i], entries[i].path);
            EXPECT_EQ(0, entries[i].result);
            EXPECT_EQ(s.contents[i], entries[i].content);
            EXPECT_EQ(s.files[i].attributes, entries[i].record.attributes);
            EXPECT_EQ(s.files[i].writeTime, entries[i].record.writeTime);
            EXPECT_EQ(s.files[i].creationTime, entries[i].record.creationTime);
            EXPECT_EQ(s.files[i].method == EntryRaw, !IsFramed(entries[i].record));
        }
        // Folders depth first, numbered in record order.
        const char* folderPaths[] = {"top/", "top/inner/", "second/", "second/deep/"};
        for (uint16_t i = 0; i < 4; ++i) {
            char path[64];
            WriteFolderPath(LoadedDirectory.folderOrder[i], '/', path, sizeof path);
            EXPECT_STREQ(folderPaths[i], path);
            EXPECT_EQ(i, LoadedDirectory.folderOrder[i]);
        }
    }
}

// Which step refuses a defect: the directory reader, or the entry's decoding.
enum Stage { AtDirectory, AtEntry };

TEST_F(WriterRoundTrip, EveryBrokenVariantIsRefused)
{
    struct Case { ArchiveDefectKind kind; uint32_t index; uint32_t value; Stage stage; const char* what; };
    const Case cases[] = {
        {DefectSignature, 0, 0, AtDirectory, "signature"},
        {DefectVersion, 0, 4, AtDirectory, "version"},
        {DefectTrailerOffset, 0, 0xFFFFFF00, AtDirectory, "trailer"},
        {DefectTrailerOffset, 0, 1, AtDirectory, "trailer inside the program"},
        {DefectDirectoryOffset, 0, 5, AtDirectory, "directory offset small"},
        {DefectDirectoryOffset, 0, 0x7FFFFFF0, AtDirectory, "directory offset large"},
        {DefectCutDirectory, 0, 1, AtDirectory, "directory cut by 1"},
        {DefectCutDirectory, 0, 37, AtDirectory, "directory cut by 37"},
        {DefectFolderCycle, 1, 0, AtDirectory, "folder cycle"},
        {DefectFolderSharedChild, 0, 0, AtDirectory, "shared child"},
        {DefectFolderLinkRange, 2, 0, AtDirectory, "link range"},
        {DefectFolderIdDuplicate, 2, 0, AtDirectory, "duplicate folderId"},
        {DefectFolderIdZero, 3, 0, AtDirectory, "folderId 0"},
        {DefectFileFolderUnknown, 1, 0, AtDirectory, "unknown folder"},
        {DefectFileNameRefOffset, 2, 0, AtDirectory, "file nameRef offset"},
        {DefectFileNameRefBlock, 2, 0, AtDirectory, "file nameRef block"},
        {DefectFolderNameRefOffset, 1, 0, AtDirectory, "folder nameRef offset"},
        {DefectNameUnterminated, 0, 0, AtDirectory, "unterminated name"},
        {DefectNameBlockShort, 0, 1, AtDirectory, "name block short"},
        {DefectNameBlockLong, 0, 1, AtDirectory, "name block long"},
        {DefectFolderTableShort, 0, 1, AtDirectory, "folder table short"},
        {DefectFolderTableLong, 0, 1, AtDirectory, "folder table long"},
        {DefectFileTableShort, 0, 1, AtDirectory, "file table short"},
        {DefectFileTableLong, 0, 1, AtDirectory, "file table long"},
        {DefectFileCodedSizeShort, 0, 1, AtDirectory, "file codedSize short"},
        {DefectFileDataOffset, 5, 1000000, AtDirectory, "data offset into the directory"},
        {DefectFileStoredSizeLong, 5, 1000000, AtDirectory, "stored size past the directory"},
        {DefectFileStoredSizeShort, 2, 1, AtEntry, "frames past storedSize"},
        {DefectFileSizeLong, 2, 1, AtEntry, "fileSize long"},
        {DefectFileSizeShort, 2, 1, AtEntry, "fileSize short"},
        {DefectFileSizeLong, 4, 1, AtEntry, "fileSize long, stored frames"},
        {DefectPasswordFrame, 0, 200, AtDirectory, "password frame past its block"},
    };
    for (bool encrypted : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (encrypted ? ", encrypted" : ""));
            Sample s;
            MakeSample(&s);
            if (encrypted) {
                s.description.keyText = reinterpret_cast<const uint8_t*>("k");
                s.description.keyLength = 1;
            }
            s.description.password = "pw";
            std::vector<uint8_t> program(512, 0x90);
            std::vector<uint8_t> archive;
            ASSERT_EQ(WriterOk, WriteBrokenArchive(&s.description, {c.kind, c.index, c.value}, program.data(), 512,
                                                   &archive));
            TestHost::Reset();
            TestHost::UseMemory(archive);
            TestHost::typedKeys = {"k", "k", "k"};
            TestHost::typedPasswords = {"pw", "pw", "pw"};
            std::vector<ReadEntry> entries;
            int32_t result = ReadArchive(&entries);
            if (c.stage == AtDirectory) {
                EXPECT_EQ(ArchiveBroken, result);
                continue;
            }
            ASSERT_EQ(0, result);
            for (size_t i = 0; i < entries.size(); ++i)
                EXPECT_EQ(i == c.index ? int32_t(ArchiveBroken) : 0, entries[i].result) << i;
        }
    }
}

// Hostile names, which the writer refuses: written as placeholders and put back.
TEST_F(WriterRoundTrip, HostileNamesAreRefused)
{
    const char* names[] = {"..", ".", "", "a\\b", "..\\x", "a/b", "c:x", "CON", "nul.txt", "COM3", "LPT1.dat"};
    for (bool asFolder : {false, true}) {
        for (const char* name : names) {
            SCOPED_TRACE(testing::Message() << name << (asFolder ? " as folder" : " as file"));
            Sample s;
            MakeSample(&s);
            if (asFolder)
                s.folders[3].name = name;
            else
                s.files[2].name = name;
            s.description.folders = s.folders.data();
            s.description.files = s.files.data();
            std::vector<uint8_t> archive;
            ASSERT_EQ(WriterOk, WriteBrokenArchive(&s.description, {DefectUncheckedNames, 0, 0}, nullptr, 0, &archive));
            TestHost::Reset();
            TestHost::UseMemory(archive);
            EXPECT_EQ(ArchiveBroken, ReadDirectory());
        }
    }
}

// libarchive-style: every prefix of a written archive, with its trailer put
// back, is refused, never read past.
TEST_F(WriterRoundTrip, EveryPrefixIsRefused)
{
    Sample s;
    MakeSample(&s);
    s.contents[2].resize(3000);
    s.contents[4].resize(3000);
    s.files[2].fileSize = 3000;
    s.files[4].fileSize = 3000;
    s.description.keyText = reinterpret_cast<const uint8_t*>("k");
    s.description.keyLength = 1;
    std::vector<uint8_t> archive;
    ASSERT_EQ(WriterOk, WriteArchiveToMemory(&s.description, nullptr, 0, &archive, nullptr));
    for (size_t cut = 0; cut + 4 < archive.size(); cut += 7) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> bytes(archive.begin(), archive.begin() + cut);
        bytes.insert(bytes.end(), archive.end() - 4, archive.end());
        TestHost::Reset();
        TestHost::UseMemory(bytes);
        TestHost::typedKeys = {"k", "k", "k"};
        ASSERT_EQ(ArchiveBroken, ReadDirectory());
    }
}

}  // namespace
