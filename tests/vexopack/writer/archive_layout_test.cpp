// Layout facts of written archives, checked by taking the bytes apart with
// the block decoder and the reader's cipher (archive_parse.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/vexopack/writer/archive_parse.h"
#include "tests/vexopack/writer/writer_fixture.h"

namespace {

Bytes Write(TestTree& tree, const Bytes& program, ArchiveWriteReport* report = nullptr)
{
    Bytes out;
    EXPECT_EQ(WriteArchiveToMemory(tree.Describe(), program.data(), uint32_t(program.size()), &out,
                                   report),
              WriterOk);
    return out;
}

// Folders described out of depth-first order: Top, Other, Top\Inner,
// Top\Inner\Deep, Top\Second.
TestTree NestedTree()
{
    TestTree t;
    int32_t top = t.Folder("Top");
    int32_t other = t.Folder("Other");
    int32_t inner = t.Folder("Inner", top);
    int32_t deep = t.Folder("Deep", inner);
    t.Folder("Second", top);
    t.File("root.txt", NoParent, TextContent(1000));
    t.File("empty.bin", top, {});
    t.File("deep.bin", deep, NoiseContent(5000));
    t.File("other.txt", other, TextContent(70000, 3));
    return t;
}

TEST(ArchiveLayout, PlainArchiveFollowsTheLayout)
{
    TestTree tree = NestedTree();
    Bytes program = ProgramImage();
    ArchiveWriteReport report;
    Bytes file = Write(tree, program, &report);
    ParsedArchive a = ParseArchive(file);
    ASSERT_TRUE(a.ok) << a.error;

    EXPECT_TRUE(std::equal(program.begin(), program.end(), file.begin()));
    EXPECT_EQ(a.archiveOffset, program.size());
    EXPECT_EQ(a.header[HeaderFlags], 0x56);
    EXPECT_EQ(a.header[HeaderOptions], 0);
    EXPECT_EQ(a.header[HeaderTreeOptions], 0);
    EXPECT_EQ(a.header[3], 0);
    EXPECT_EQ(a.header[4], 'Q');
    EXPECT_EQ(a.header[5], 'X');
    EXPECT_EQ(a.directoryEnd, file.size() - 4) << "the directory ends right before the trailer";
    EXPECT_EQ(report.archiveOffset, program.size());
    EXPECT_EQ(report.directoryOffset, a.directoryOffset);
    EXPECT_EQ(report.totalSize, file.size());
    EXPECT_EQ(report.bytesIn, 1000u + 5000 + 70000);

    // Entries back to back from 10 up to the directory, in file order.
    ASSERT_EQ(a.files.size(), 4u);
    uint32_t expected = 10;
    for (const FileRecord& f : a.files) {
        EXPECT_EQ(f.dataOffset, expected);
        expected += f.storedSize;
    }
    EXPECT_EQ(expected, a.directoryOffset);

    // Depth first, folderId = record index + 1, siblings in description order.
    const char* order[] = {"Top", "Inner", "Deep", "Second", "Other"};
    ASSERT_EQ(a.folders.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(NameAt(a, a.folders[i].nameRef), order[i]);
        EXPECT_EQ(a.folders[i].folderId, i + 1);
    }
    EXPECT_EQ(a.folders[0].firstChild, 1);  // Top -> Inner
    EXPECT_EQ(a.folders[0].nextSibling, 4); // Top -> Other
    EXPECT_EQ(a.folders[1].firstChild, 2);  // Inner -> Deep
    EXPECT_EQ(a.folders[1].nextSibling, 3); // Inner -> Second
    EXPECT_EQ(a.folders[2].firstChild, 0);
    EXPECT_EQ(a.folders[2].nextSibling, 0);
    EXPECT_EQ(a.folders[3].nextSibling, 0);
    EXPECT_EQ(a.folders[4].firstChild, 0);
    EXPECT_EQ(a.folders[4].nextSibling, 0);

    // Files name their folders by folderId; names and records as described.
    const uint16_t folderIds[] = {0, 1, 3, 5};
    for (size_t i = 0; i < 4; ++i) {
        const FileRecord& f = a.files[i];
        const WriterFile& w = tree.files[i];
        EXPECT_EQ(NameAt(a, f.nameRef), w.name);
        EXPECT_EQ(f.folderId, folderIds[i]);
        EXPECT_EQ(f.attributes, 0x20);
        EXPECT_EQ(f.writeTime, w.writeTime);
        EXPECT_EQ(f.accessTime, -1);
        EXPECT_EQ(f.creationTime, -1);
        EXPECT_EQ(f.fileSize, w.fileSize);
        EXPECT_EQ(f.method, MethodFramed);
        ParsedEntry e = ParseEntry(file, a, f);
        ASSERT_TRUE(e.ok) << w.name;
        EXPECT_EQ(e.content, tree.contents[i]) << w.name;
    }
    EXPECT_EQ(a.files[1].storedSize, 0u) << "an empty file has no data";
}

// One frame per 32768 bytes, the last shorter; each compressed unless
// storing is smaller, or stored only when asked.
TEST(ArchiveLayout, FramesCutAt32768AndStoredWhenSmaller)
{
    TestTree tree;
    tree.File("text", NoParent, TextContent(70000));
    tree.File("noise", NoParent, NoiseContent(40000));
    tree.File("stored", NoParent, TextContent(32768), EntryFramedStored);
    tree.File("one", NoParent, Bytes{0x41});
    Bytes file = Write(tree, ProgramImage());
    ParsedArchive a = ParseArchive(file);
    ASSERT_TRUE(a.ok) << a.error;

    struct Expect {
        std::vector<size_t> sizes;
        bool stored;
    } expects[] = {{{32768, 32768, 4464}, false}, {{32768, 7232}, true}, {{32768}, true}, {{1}, true}};
    for (size_t i = 0; i < 4; ++i) {
        ParsedEntry e = ParseEntry(file, a, a.files[i]);
        ASSERT_TRUE(e.ok);
        EXPECT_EQ(e.content, tree.contents[i]);
        ASSERT_EQ(e.frames.size(), expects[i].sizes.size()) << i;
        uint32_t sum = 0;
        for (size_t k = 0; k < e.frames.size(); ++k) {
            EXPECT_EQ(e.frames[k].decoded.size(), expects[i].sizes[k]);
            EXPECT_EQ(e.frames[k].stored, expects[i].stored) << i << "/" << k;
            EXPECT_LE(e.frames[k].payloadLength, e.frames[k].decoded.size());
            sum += 2 + e.frames[k].payloadLength;
        }
        EXPECT_EQ(sum, a.files[i].storedSize);
    }
    EXPECT_LT(a.files[0].storedSize, 70000u / 2) << "text compresses";
}

TEST(ArchiveLayout, RawEntriesHoldTheBytes)
{
    TestTree tree;
    tree.File("raw", NoParent, NoiseContent(70000), EntryRaw);
    tree.File("raw27", NoParent, TextContent(27), EntryRaw);
    tree.File("rawEmpty", NoParent, {}, EntryRaw);
    Bytes file = Write(tree, ProgramImage());
    ParsedArchive a = ParseArchive(file);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.files[0].method, MethodRaw);
    EXPECT_EQ(a.files[0].storedSize, 70000u);
    EXPECT_EQ(a.files[1].dataOffset, 10u + 70000);
    EXPECT_EQ(a.files[2].storedSize, 0u);
    EXPECT_EQ(a.directoryOffset, 10u + 70000 + 27);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(ParseEntry(file, a, a.files[i]).content, tree.contents[i]);
    EXPECT_TRUE(std::equal(tree.contents[0].begin(), tree.contents[0].end(),
                           file.begin() + long(a.archiveOffset + 10)));
}

// Key encryption: KeyCheckBlock after the header, entries and name blocks
// as units of RoundUp16 bytes; the tables stay plain.
TEST(ArchiveLayout, KeyEncryptedArchive)
{
    TestTree tree = NestedTree();
    tree.File("raw27", NoParent, TextContent(27), EntryRaw);
    tree.Key("secret key");
    Bytes file = Write(tree, ProgramImage());
    ASSERT_FALSE(ParseArchive(file, "secret kez").ok) << "another key fails the key check";
    ParsedArchive a = ParseArchive(file, "secret key");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.header[HeaderFlags], 0x5E);
    EXPECT_EQ(a.files[0].dataOffset, 26u);
    uint32_t expected = 26;
    for (size_t i = 0; i < a.files.size(); ++i) {
        const FileRecord& f = a.files[i];
        EXPECT_EQ(f.dataOffset, expected);
        expected += EntryBytes(a, f);
        EXPECT_EQ(ParseEntry(file, a, f).content, tree.contents[i]);
    }
    EXPECT_EQ(expected, a.directoryOffset);
    EXPECT_EQ(a.files[4].storedSize, 27u);
    EXPECT_EQ(EntryBytes(a, a.files[4]), 32u);
    for (const ParsedNameBlock& b : a.nameBlocks) EXPECT_EQ(b.unitSize, RoundUp16(b.codedSize));
    // Nothing of the names shows in the file.
    std::string all(file.begin(), file.end());
    EXPECT_EQ(all.find("root.txt"), std::string::npos);
}

TEST(ArchiveLayout, PasswordAndFolderCreationFlags)
{
    TestTree tree = NestedTree();
    tree.Password("open sesame");
    tree.description.createFolders = true;
    ParsedArchive a = ParseArchive(Write(tree, ProgramImage()));
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.header[HeaderFlags], 0xD6);
    EXPECT_EQ(a.header[HeaderOptions], 0x01);
    EXPECT_EQ(a.header[HeaderTreeOptions], 0x40);
    ASSERT_TRUE(a.hasPassword);
    EXPECT_EQ(a.password, std::string("open sesame", 12)) << "the terminator is part of the frame";
}

// Names go into blocks up to the limit; every NameRef resolves, and blocks
// larger than one frame take two.
TEST(ArchiveLayout, NamesSpreadOverSeveralBlocks)
{
    TestTree tree;
    for (int i = 0; i < 40; ++i) tree.File("file" + std::to_string(i) + ".txt", NoParent, TextContent(10));
    tree.description.nameBlockLimit = 64;
    ArchiveWriteReport report;
    ParsedArchive a = ParseArchive(Write(tree, ProgramImage(), &report));
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_GT(a.nameBlocks.size(), 5u);
    EXPECT_EQ(report.nameBlockCount, a.nameBlocks.size());
    for (const auto& b : a.nameBlocks) EXPECT_LE(b.decodedSize, 64);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(NameAt(a, a.files[size_t(i)].nameRef), "file" + std::to_string(i) + ".txt");

    // Default limit: 3000 names of 22 bytes need two blocks; the first spans two frames.
    TestTree many;
    for (int i = 0; i < 3000; ++i) {
        char name[32];
        snprintf(name, sizeof name, "a-rather-long-n%06d", i);
        many.File(name, NoParent, {});
    }
    many.Key("k");
    Bytes file = Write(many, {});
    ParsedArchive b = ParseArchive(file, "k");
    ASSERT_TRUE(b.ok) << b.error;
    ASSERT_EQ(b.nameBlocks.size(), 2u);
    EXPECT_EQ(b.nameBlocks[0].frames.size(), 2u);
    EXPECT_LE(b.nameBlocks[0].decodedSize, NameBlockDefaultLimit);
    EXPECT_EQ(NameAt(b, b.files[2999].nameRef), "a-rather-long-n002999");
    EXPECT_EQ(b.archiveOffset, 0u);
}

// Nothing but the description decides the bytes.
TEST(ArchiveLayout, SameDescriptionSameBytes)
{
    TestTree one = NestedTree(), two = NestedTree();
    one.Key("k1");
    two.Key("k1");
    EXPECT_EQ(Write(one, ProgramImage()), Write(two, ProgramImage()));
}

// Files as sources and the program image from a file, streamed to a file.
TEST(ArchiveLayout, FileSourcesAndFileOutput)
{
    std::string dir = std::string(VEXO_BINARY_DIR) + "/tests/writer/work-file-sources";
    std::filesystem::create_directories(dir);
    Bytes program = ProgramImage(4096), big = TextContent(200000, 5);
    std::string programPath = dir + "/Tolvex.exe", bigPath = dir + "/big.txt",
                outPath = dir + "/out.exe";
    std::ofstream(programPath, std::ios::binary).write(reinterpret_cast<const char*>(program.data()), long(program.size()));
    std::ofstream(bigPath, std::ios::binary).write(reinterpret_cast<const char*>(big.data()), long(big.size()));

    TestTree tree;
    tree.File("big.txt", NoParent, {});
    tree.files[0].fileSize = big.size();
    tree.files[0].source.kind = EntryFromFile;
    tree.files[0].source.path = bigPath.c_str();
    ArchiveOutput output;
    ASSERT_EQ(OpenFileOutput(outPath.c_str(), &output), 0);
    ArchiveWriteReport report;
    WriterResult result = WriteArchiveWithProgramFile(tree.Describe(), programPath.c_str(), &output, &report);
    ASSERT_EQ(CloseFileOutput(&output, outPath.c_str(), result == WriterOk), 0);
    ASSERT_EQ(result, WriterOk);

    Bytes file;
    {
        std::ifstream in(outPath, std::ios::binary);  // closed again: Windows keeps open files
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ParsedArchive a = ParseArchive(file);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.archiveOffset, 4096u);
    EXPECT_EQ(ParseEntry(file, a, a.files[0]).content, big);
    EXPECT_EQ(report.totalSize, file.size());

    // A source that is not there fails, and the half-written output goes.
    tree.files[0].source.path = "no-such-file";
    ASSERT_EQ(OpenFileOutput(outPath.c_str(), &output), 0);
    result = WriteArchiveWithProgramFile(tree.Describe(), programPath.c_str(), &output, &report);
    CloseFileOutput(&output, outPath.c_str(), result == WriterOk);
    EXPECT_EQ(result, WriterSourceFailed);
    EXPECT_EQ(report.failedFile, 0);
    EXPECT_FALSE(std::ifstream(outPath).good());
}

}  // namespace

namespace {

// The complete example in docs/format.md is what the writer makes.
TEST(ArchiveLayout, FormatDocumentExampleMatchesTheWriter)
{
    std::ifstream doc(std::string(VEXO_SOURCE_DIR) + "/docs/format.md");
    std::string line, hex;
    bool inExample = false, inBlock = false;
    while (std::getline(doc, line)) {
        if (line.rfind("## 5.", 0) == 0) inExample = true;
        if (!inExample) continue;
        if (line.rfind("```", 0) == 0) {
            if (inBlock) break;
            inBlock = true;
            continue;
        }
        // Each line starts with its bytes; the comment follows two blanks.
        if (inBlock) hex += line.substr(0, line.find("  ")) + " ";
    }
    Bytes documented;
    for (size_t i = 0; i + 1 < hex.size(); i += 3) documented.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));

    TestTree tree;
    tree.File("a.txt", tree.Folder("Disk1"), Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'h', 'e', 'l', 'l', 'o', ' ',
                                                   'h', 'e', 'l', 'l', 'o', '\r', '\n'});
    tree.files[0].writeTime = 1700000000;
    Bytes written;
    ASSERT_EQ(WriteArchiveToMemory(tree.Describe(), nullptr, 0, &written, nullptr), WriterOk);
    EXPECT_EQ(documented, written);
}

}  // namespace
