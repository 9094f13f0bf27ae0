// Archives from the packing tool's writer, read back by the reader: the
// writer is the independent side, every broken variant it makes is refused.
#include <gtest/gtest.h>

#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "tests/archive/reader_test_support.h"
#include "tests/archive/sample_archives.h"
#include "tests/support/archive_defects.h"
#include "tests/support/archive_test_host.h"
#include "vexopack/writer/archive_writer.h"

#include <string>

namespace {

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
        EXPECT_EQ(1536u, LoadedDirectory().archiveOffset);
        EXPECT_EQ(c.createFolders, WantsFolderTree());
        if (c.nameBlockLimit) {
            EXPECT_GT(LoadedDirectory().nameBlockCount, 1);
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
            WriteFolderPath(LoadedDirectory().folderOrder[i], '/', path, sizeof path);
            EXPECT_STREQ(folderPaths[i], path);
            EXPECT_EQ(i, LoadedDirectory().folderOrder[i]);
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
