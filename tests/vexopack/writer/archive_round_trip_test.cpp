// Archives from the writer, read back by the self-extractor's portable
// reader (directory reader and entry streams): what goes in comes out, and
// every broken variant is refused as ArchiveBroken.
#include <gtest/gtest.h>

#include <map>

#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "tests/support/archive_test_host.h"
#include "tests/vexopack/writer/writer_fixture.h"

namespace {

int32_t CollectBytes(void* context, const uint8_t* bytes, uint32_t count)
{
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), bytes, bytes + count);
    return Success;
}

// What the reader saw: each file's path ("A\B\name") and contents.
struct ReadBack {
    int32_t result = Success;
    std::map<std::string, Bytes> files;
    std::vector<FileRecord> records;
    std::vector<std::string> folders;  // paths in record order
};

ReadBack ReadAll(const Bytes& archive, const std::string& key = "", const std::string& password = "")
{
    ReadBack r;
    ResetHost(archive, key, password);
    r.result = ReadDirectory();
    if (r.result == Success) {
        const ArchiveDirectory& d = LoadedDirectory();
        char path[4096];
        for (uint16_t i = 0; i < d.folderCount; ++i) {
            WriteFolderPath(i, '\\', path, sizeof path);
            r.folders.push_back(path);
        }
        for (uint32_t i = 0; i < d.fileCount && r.result == Success; ++i) {
            FileRecord f;
            GetFileRecord(i, &f);
            std::string name;
            if (f.folderId != 0) {
                WriteFolderPath(FindFolderIndex(f.folderId), '\\', path, sizeof path);
                name = path;
            }
            name += ResolveName(f.nameRef);
            Bytes content;
            r.result = DecodeEntry(f, CollectBytes, &content);
            r.files[name] = content;
            r.records.push_back(f);
        }
    }
    FreeDirectory();
    return r;
}

Bytes Write(TestTree& tree)
{
    Bytes program = ProgramImage(), out;
    EXPECT_EQ(WriteBrokenArchive(tree.Describe(), tree.defect, program.data(), uint32_t(program.size()), &out),
              WriterOk);
    return out;
}

void ExpectSameTree(TestTree& tree, const ReadBack& r)
{
    ASSERT_EQ(r.result, Success);
    ASSERT_EQ(r.files.size(), tree.files.size());
    for (size_t i = 0; i < tree.files.size(); ++i) {
        const WriterFile& f = tree.files[i];
        std::string path;
        for (int32_t p = f.folder; p != NoParent; p = tree.folders[size_t(p)].parent)
            path = std::string(tree.folders[size_t(p)].name) + "\\" + path;
        path += f.name;
        auto it = r.files.find(path);
        ASSERT_NE(it, r.files.end()) << path;
        EXPECT_EQ(it->second, tree.contents[i]) << path;
        EXPECT_EQ(r.records[i].writeTime, f.writeTime);
    }
}

TEST(ArchiveRoundTrip, PlainKeyAndPasswordArchivesReadBack)
{
    struct Case {
        const char* what;
        const char* key;
        const char* password;
        bool createFolders;
    } cases[] = {
        {"plain", nullptr, nullptr, false},
        {"key", "Key-\x01\xFF text", nullptr, false},
        {"password", nullptr, "pass word", true},
        {"key and password", "k", "p", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestTree tree = FullTree();
        if (c.key) tree.Key(c.key);
        if (c.password) tree.Password(c.password);
        tree.description.createFolders = c.createFolders;
        Bytes archive = Write(tree);
        ReadBack r = ReadAll(archive, c.key ? c.key : "", c.password ? c.password : "");
        ExpectSameTree(tree, r);
        EXPECT_EQ(TestHost::keyQuestions, c.key ? 1 : 0);
        EXPECT_EQ(TestHost::passwordQuestions, c.password ? 1 : 0);
        std::vector<std::string> folders = {"Disk1\\", "Disk1\\Program Files\\",
                                            "Disk1\\Program Files\\Deeper\\", "Disk1\\Empty\\"};
        EXPECT_EQ(r.folders, folders);
        if (c.key) {
            EXPECT_EQ(ReadAll(archive, "wrong", c.password ? c.password : "").result, KeyWrong);
        }
        if (c.password) {
            EXPECT_EQ(ReadAll(archive, c.key ? c.key : "", "wrong").result, PasswordWrong);
        }
    }
}

void RecordProgress(void* context, uint64_t done, uint64_t total)
{
    static_cast<std::vector<std::pair<uint64_t, uint64_t>>*>(context)->push_back({done, total});
}

// Frames written on threads, many small files and large ones across
// batches: the archive and the progress reports are those of one thread.
TEST(ArchiveRoundTrip, SameArchiveOnAnyThreadCount)
{
    for (const char* key : {"", "threads"}) {
        Bytes oneThread;
        std::vector<std::pair<uint64_t, uint64_t>> oneThreadProgress;
        for (uint32_t threads : {1u, 2u, 5u}) {
            SCOPED_TRACE(testing::Message() << "key '" << key << "', threads " << threads);
            TestTree tree = FullTree(300000);
            for (uint32_t i = 0; i < 120; ++i)
                tree.File("small" + std::to_string(i), NoParent,
                          i % 3 ? TextContent(100 + i * 37, i) : NoiseContent(50 + i, i));
            if (*key) tree.Key(key);
            std::vector<std::pair<uint64_t, uint64_t>> progress;
            tree.description.progress = RecordProgress;
            tree.description.progressContext = &progress;
            tree.description.threads = threads;
            Bytes archive = Write(tree);
            if (threads == 1) {
                oneThread = archive;
                oneThreadProgress = progress;
                ExpectSameTree(tree, ReadAll(archive, key));
            } else {
                EXPECT_EQ(archive, oneThread);
                EXPECT_EQ(progress, oneThreadProgress);
            }
        }
    }
}

// Name blocks of every size: many small ones, and under a key, blocks whose
// frames end on and off a 16-byte boundary.
TEST(ArchiveRoundTrip, ManyNameBlocks)
{
    for (uint32_t limit : {2u, 17u, 100u, 0u}) {
        TestTree tree = FullTree(1000);
        tree.Key("k");
        tree.description.nameBlockLimit = limit == 2 ? 20 : limit;
        ExpectSameTree(tree, ReadAll(Write(tree), "k"));
    }
}

// Encrypted framed entries larger than the reader's 64 KiB chunks, so
// frames and frame headers straddle chunk ends at many offsets.
TEST(ArchiveRoundTrip, EncryptedEntriesAcrossChunks)
{
    TestTree tree;
    for (uint32_t i = 0; i < 12; ++i) tree.File("n" + std::to_string(i), NoParent, NoiseContent(65536 + i * 4099, i));
    for (uint32_t i = 0; i < 6; ++i) tree.File("t" + std::to_string(i), NoParent, TextContent(150000 + i * 777, i));
    tree.Key("chunks");
    ExpectSameTree(tree, ReadAll(Write(tree), "chunks"));
}

// An archive without folders or files.
TEST(ArchiveRoundTrip, EmptyArchive)
{
    TestTree tree;
    Bytes archive = Write(tree);
    ReadBack r = ReadAll(archive);
    EXPECT_EQ(r.result, Success);
    EXPECT_TRUE(r.files.empty());
    // Folder count 0 has no codedSize; file count 0 still has its 4 bytes.
    size_t directory = archive.size() - 4 - (2 + 2 + 8);
    EXPECT_EQ(ReadLe32(&archive[archive.size() - 4]) + 10, directory);
}

// A password frame that claims more bytes than its block holds.
TEST(ArchiveRoundTrip, BrokenPasswordFrame)
{
    TestTree tree = FullTree(1000);
    tree.Password("pw");
    tree.defect = {DefectPasswordFrame, 0, 40};
    EXPECT_NE(ReadAll(Write(tree), "", "pw").result, Success);
}

// A truncated archive loses its trailer; whatever the last four bytes say
// then, the reader must refuse it.
TEST(ArchiveRoundTrip, TruncatedArchivesAreRefused)
{
    TestTree tree = FullTree(1000);
    Bytes archive = Write(tree);
    for (size_t cut : {size_t(1), size_t(4), size_t(100), archive.size() / 2, archive.size() - 1600}) {
        Bytes shorter(archive.begin(), archive.end() - long(cut));
        EXPECT_EQ(ReadAll(shorter).result, ArchiveBroken) << cut;
    }
}

}  // namespace
