// Every way an archive can be broken that the reader must refuse, in one
// table over three sources: the tests' own builder's sample with a field or
// byte changed, and the packing tool's writer's sample and full tree,
// written sound and broken afterwards (tests/support/archive_defects.h).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "extractor/archive/directory_reader.h"
#include "extractor/archive/extract_result.h"
#include "tests/archive/reader_test_support.h"
#include "tests/archive/sample_archives.h"
#include "tests/support/archive_defects.h"
#include "tests/support/archive_test_host.h"
#include "tests/vexopack/writer/writer_fixture.h"

namespace {

enum Source {
    Builder,       // SampleArchive() changed before or after building; plain and encrypted
    WriterSample,  // MakeSample() with a password; plain and encrypted
    WriterTree,    // FullTree(1000), with a key when the row says so
};

// Which step refuses a writer sample's defect: the directory reader, or the
// decoding of the entry the defect names.
enum Stage { AtDirectory, AtEntry };

using ArchiveChange = std::function<void(Tiny::Archive&)>;
using BytesChange = std::function<void(std::vector<uint8_t>&, const Tiny::Built&)>;

struct RefusalCase {
    const char* what;
    Source source;
    ArchiveChange archive;  // Builder: before building
    BytesChange bytes;      // Builder: after building
    ArchiveDefect defect;   // the writer's sources
    Stage stage;            // WriterSample
    const char* badName;    // WriterTree: a file of that name added in the tree's second folder
    bool key;               // WriterTree
};

RefusalCase Built(const char* what, ArchiveChange archive, BytesChange bytes)
{
    return {what, Builder, archive, bytes, {DefectNone, 0, 0}, AtDirectory, nullptr, false};
}

RefusalCase Sampled(const char* what, ArchiveDefect defect, Stage stage)
{
    return {what, WriterSample, nullptr, nullptr, defect, stage, nullptr, false};
}

RefusalCase Tree(const char* what, ArchiveDefect defect, const char* badName, bool key)
{
    return {what, WriterTree, nullptr, nullptr, defect, AtDirectory, badName, key};
}

class Refusal : public ::testing::Test {
protected:
    void SetUp() override { TestHost::Reset(); }
    void TearDown() override
    {
        FreeDirectory();
        TestHost::Reset();
    }
};

// Every way the directory can be broken ends ReadDirectory with 3.
void RefuseBuilt(const RefusalCase& c, bool encrypted)
{
    Tiny::Archive a = SampleArchive();
    if (encrypted) a.key = "k";
    if (c.archive) c.archive(a);
    Tiny::Built built = Tiny::Build(a);
    if (c.bytes) c.bytes(built.bytes, built);
    TestHost::Reset();
    TestHost::UseMemory(built.bytes);
    TestHost::typedKeys = {"k"};
    EXPECT_EQ(ArchiveBroken, ReadDirectory());
    FreeDirectory();
}

// Refused by the directory reader, or only the named entry while decoding.
void RefuseSampled(const RefusalCase& c, bool encrypted)
{
    Sample s;
    MakeSample(&s);
    if (encrypted) {
        s.description.keyText = reinterpret_cast<const uint8_t*>("k");
        s.description.keyLength = 1;
    }
    s.description.password = "pw";
    std::vector<uint8_t> program(512, 0x90);
    std::vector<uint8_t> archive;
    ASSERT_EQ(WriterOk, WriteBrokenArchive(&s.description, c.defect, program.data(), 512, &archive));
    TestHost::Reset();
    TestHost::UseMemory(archive);
    TestHost::typedKeys = {"k", "k", "k"};
    TestHost::typedPasswords = {"pw", "pw", "pw"};
    std::vector<ReadEntry> entries;
    int32_t result = ReadArchive(&entries);
    FreeDirectory();
    if (c.stage == AtDirectory) {
        EXPECT_EQ(ArchiveBroken, result);
        return;
    }
    ASSERT_EQ(0, result);
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(i == c.defect.index ? int32_t(ArchiveBroken) : 0, entries[i].result) << i;
}

// The reader's verdict on a whole archive: the directory's result, else
// that of the first entry that fails.
int32_t ReadVerdict(const std::vector<uint8_t>& archive)
{
    ResetHost(archive, "k");
    std::vector<ReadEntry> entries;
    int32_t result = ReadArchive(&entries);
    FreeDirectory();
    for (const ReadEntry& e : entries)
        if (result == Success && e.result != Success) result = e.result;
    return result;
}

// Refused before any entry is decoded, or, for faults inside an entry's
// data, while decoding.
void RefuseTree(const RefusalCase& c)
{
    TestTree tree = FullTree(1000);
    if (c.key) tree.Key("k");
    if (c.badName) tree.File(c.badName, 1, TextContent(3));
    Bytes program = ProgramImage(), archive;
    ASSERT_EQ(WriterOk, WriteBrokenArchive(tree.Describe(), c.defect, program.data(), uint32_t(program.size()),
                                           &archive));
    EXPECT_EQ(ReadVerdict(archive), ArchiveBroken);
}

TEST_F(Refusal, EveryBrokenArchiveIsRefused)
{
    auto header = [](size_t at, uint8_t value) {
        return [=](std::vector<uint8_t>& b, const Tiny::Built& built) { b[built.archiveOffset + at] = value; };
    };
    auto folderField = [](size_t index, size_t at, uint32_t value) {
        return [=](Tiny::Archive& a) {
            a.patchFolder = [=](uint8_t* r, size_t i) { if (i == index) Tiny::Set16(r + at, value); };
        };
    };
    auto fileField32 = [](size_t at, std::function<uint32_t(uint32_t)> change) {
        return [=](Tiny::Archive& a) {
            a.patchFile = [=](uint8_t* r, size_t i) {
                if (i == 2) Tiny::Set32(r + at, change(ReadLe32(r + at)));
            };
        };
    };
    auto fileName = [](const char* name) {
        return [=](Tiny::Archive& a) { a.files[1].name = name; };
    };
    const std::vector<RefusalCase> cases = {
        Built("signature", nullptr, header(4, 'q')),
        Built("version 4", nullptr, header(0, 0x46)),
        Built("version 7", nullptr, header(0, 0x76)),
        Built("trailer past the end", nullptr,
         [](std::vector<uint8_t>& b, const Tiny::Built&) { Tiny::Set32(b.data() + b.size() - 4, uint32_t(b.size())); }),
        Built("trailer at the trailer", nullptr,
         [](std::vector<uint8_t>& b, const Tiny::Built&) { Tiny::Set32(b.data() + b.size() - 4, uint32_t(b.size() - 4)); }),
        Built("file shorter than a trailer", nullptr, [](std::vector<uint8_t>& b, const Tiny::Built&) { b.resize(3); }),
        Built("directory inside the header", nullptr,
         [](std::vector<uint8_t>& b, const Tiny::Built& t) { Tiny::Set32(b.data() + t.archiveOffset + 6, 9); }),
        Built("directory before the file (negative distance)", nullptr,
         [](std::vector<uint8_t>& b, const Tiny::Built& t) { Tiny::Set32(b.data() + t.archiveOffset + 6, 0xFFFFFF00); }),
        Built("directory past the trailer", nullptr,
         [](std::vector<uint8_t>& b, const Tiny::Built& t) { Tiny::Set32(b.data() + t.archiveOffset + 6, uint32_t(b.size())); }),
        Built("folder firstChild itself", folderField(1, 8, 1), nullptr),
        Built("folder sibling cycle", folderField(2, 6, 1), nullptr),
        Built("folder shared child", folderField(3, 8, 1), nullptr),
        Built("folder link out of range", folderField(2, 8, 4), nullptr),
        Built("folder sibling out of range", folderField(3, 6, 60000), nullptr),
        Built("folder unreachable", folderField(0, 6, 0), nullptr),
        Built("folderId 0", folderField(2, 0, 0), nullptr),
        Built("folderId twice", folderField(2, 0, 1), nullptr),
        Built("folder nameRef past its block", folderField(1, 2, 0xFFFF), nullptr),
        Built("folder nameRef in a missing block", [](Tiny::Archive& a) {
             a.patchFolder = [](uint8_t* r, size_t i) { if (i == 1) Tiny::Set32(r + 2, 0x00050000); };
         }, nullptr),
        Built("file in a missing folder", [](Tiny::Archive& a) {
             a.patchFile = [](uint8_t* r, size_t i) { if (i == 2) Tiny::Set16(r + 2, 5); };
         }, nullptr),
        Built("file nameRef past its block", fileField32(28, [](uint32_t v) { return v | 0xFFFF; }), nullptr),
        Built("file nameRef in a missing block", fileField32(28, [](uint32_t v) { return v + 0x10000; }), nullptr),
        Built("file data inside the header", fileField32(24, [](uint32_t) { return 9u; }), nullptr),
        Built("file data into the directory", fileField32(20, [](uint32_t v) { return v + 1000000; }), nullptr),
        Built("file data offset past the directory", fileField32(24, [](uint32_t) { return 0xFFFFFFF0u; }), nullptr),
        Built("file data that wraps in 32 bits", fileField32(20, [](uint32_t) { return 0xFFFFFFFFu; }), nullptr),
        Built("name empty", fileName(""), nullptr),
        Built("name ..", fileName(".."), nullptr),
        Built("name with a backslash", fileName("..\\evil"), nullptr),
        Built("name with a slash", fileName("a/b"), nullptr),
        Built("name with a colon", fileName("c:evil"), nullptr),
        Built("name of a device", fileName("NUL.txt"), nullptr),
        Built("folder named ..", [](Tiny::Archive& a) { a.folders[3].name = ".."; }, nullptr),
        Built("folder table short", [](Tiny::Archive& a) { a.folderCountDelta = 1; }, nullptr),
        Built("folder table long", [](Tiny::Archive& a) { a.folderCountDelta = -1; }, nullptr),
        Built("file table short", [](Tiny::Archive& a) { a.fileCountDelta = 1; }, nullptr),
        Built("file table long", [](Tiny::Archive& a) { a.fileCountDelta = -1; }, nullptr),
        Built("file count times 40 wraps in 32 bits", [](Tiny::Archive& a) { a.fileCountDelta = 0x06666667 - 6; }, nullptr),
        Built("file count huge", [](Tiny::Archive& a) { a.fileCountDelta = -7; }, nullptr),
        Built("file table codedSize cuts a frame", [](Tiny::Archive& a) { a.fileCodedSizeDelta = -1; }, nullptr),
        Built("file table codedSize past the frames", [](Tiny::Archive& a) { a.fileCodedSizeDelta = 1; }, nullptr),
        Built("file table codedSize past the trailer", [](Tiny::Archive& a) { a.fileCodedSizeDelta = 100000; }, nullptr),
        Built("name block short", [](Tiny::Archive& a) { a.nameBlockSizeDelta = 1; }, nullptr),
        Built("name block long", [](Tiny::Archive& a) { a.nameBlockSizeDelta = -1; }, nullptr),
        Sampled("signature", {DefectSignature, 0, 0}, AtDirectory),
        Sampled("version", {DefectVersion, 0, 4}, AtDirectory),
        Sampled("trailer", {DefectTrailerOffset, 0, 0xFFFFFF00}, AtDirectory),
        Sampled("trailer inside the program", {DefectTrailerOffset, 0, 1}, AtDirectory),
        Sampled("directory offset small", {DefectDirectoryOffset, 0, 5}, AtDirectory),
        Sampled("directory offset large", {DefectDirectoryOffset, 0, 0x7FFFFFF0}, AtDirectory),
        Sampled("directory cut by 1", {DefectCutDirectory, 0, 1}, AtDirectory),
        Sampled("directory cut by 37", {DefectCutDirectory, 0, 37}, AtDirectory),
        Sampled("folder cycle", {DefectFolderCycle, 1, 0}, AtDirectory),
        Sampled("shared child", {DefectFolderSharedChild, 0, 0}, AtDirectory),
        Sampled("link range", {DefectFolderLinkRange, 2, 0}, AtDirectory),
        Sampled("duplicate folderId", {DefectFolderIdDuplicate, 2, 0}, AtDirectory),
        Sampled("folderId 0", {DefectFolderIdZero, 3, 0}, AtDirectory),
        Sampled("unknown folder", {DefectFileFolderUnknown, 1, 0}, AtDirectory),
        Sampled("file nameRef offset", {DefectFileNameRefOffset, 2, 0}, AtDirectory),
        Sampled("file nameRef block", {DefectFileNameRefBlock, 2, 0}, AtDirectory),
        Sampled("folder nameRef offset", {DefectFolderNameRefOffset, 1, 0}, AtDirectory),
        Sampled("unterminated name", {DefectNameUnterminated, 0, 0}, AtDirectory),
        Sampled("name block short", {DefectNameBlockShort, 0, 1}, AtDirectory),
        Sampled("name block long", {DefectNameBlockLong, 0, 1}, AtDirectory),
        Sampled("folder table short", {DefectFolderTableShort, 0, 1}, AtDirectory),
        Sampled("folder table long", {DefectFolderTableLong, 0, 1}, AtDirectory),
        Sampled("file table short", {DefectFileTableShort, 0, 1}, AtDirectory),
        Sampled("file table long", {DefectFileTableLong, 0, 1}, AtDirectory),
        Sampled("file codedSize short", {DefectFileCodedSizeShort, 0, 1}, AtDirectory),
        Sampled("data offset into the directory", {DefectFileDataOffset, 5, 1000000}, AtDirectory),
        Sampled("stored size past the directory", {DefectFileStoredSizeLong, 5, 1000000}, AtDirectory),
        Sampled("frames past storedSize", {DefectFileStoredSizeShort, 2, 1}, AtEntry),
        Sampled("fileSize long", {DefectFileSizeLong, 2, 1}, AtEntry),
        Sampled("fileSize short", {DefectFileSizeShort, 2, 1}, AtEntry),
        Sampled("fileSize long, stored frames", {DefectFileSizeLong, 4, 1}, AtEntry),
        Sampled("password frame past its block", {DefectPasswordFrame, 0, 200}, AtDirectory),
        Tree("signature", {DefectSignature, 0, 0}, nullptr, false),
        Tree("version 4", {DefectVersion, 0, 4}, nullptr, false),
        Tree("version 6", {DefectVersion, 0, 6}, nullptr, false),
        Tree("trailer past the end", {DefectTrailerOffset, 0, 0x7FFFFFF0}, nullptr, false),
        Tree("directory offset before the data", {DefectDirectoryOffset, 0, 5}, nullptr, false),
        Tree("directory offset past the end", {DefectDirectoryOffset, 0, 0x7FFFFFF0}, nullptr, false),
        Tree("directory offset negative", {DefectDirectoryOffset, 0, 0xFFFFFF00}, nullptr, false),
        Tree("directory cut short", {DefectCutDirectory, 0, 3}, nullptr, false),
        Tree("directory cut short, key", {DefectCutDirectory, 0, 30}, nullptr, true),
        Tree("folder cycle", {DefectFolderCycle, 1, 0}, nullptr, false),
        Tree("folder reached twice", {DefectFolderSharedChild, 1, 0}, nullptr, false),
        Tree("folder link out of range", {DefectFolderLinkRange, 2, 0}, nullptr, false),
        Tree("folder ids twice", {DefectFolderIdDuplicate, 2, 0}, nullptr, false),
        Tree("folder id 0", {DefectFolderIdZero, 1, 0}, nullptr, false),
        Tree("file in unknown folder", {DefectFileFolderUnknown, 3, 0}, nullptr, false),
        Tree("file nameRef past its block", {DefectFileNameRefOffset, 1, 0}, nullptr, false),
        Tree("file nameRef in no block", {DefectFileNameRefBlock, 1, 0}, nullptr, false),
        Tree("folder nameRef past its block", {DefectFolderNameRefOffset, 0, 0}, nullptr, false),
        Tree("name without terminator", {DefectNameUnterminated, 0, 0}, nullptr, false),
        Tree("name without terminator, key", {DefectNameUnterminated, 0, 0}, nullptr, true),
        Tree("name block decodes short", {DefectNameBlockShort, 0, 5}, nullptr, false),
        Tree("name block decodes short, key", {DefectNameBlockShort, 0, 5}, nullptr, true),
        Tree("name block decodes long", {DefectNameBlockLong, 0, 5}, nullptr, false),
        Tree("folder table decodes short", {DefectFolderTableShort, 0, 1}, nullptr, false),
        Tree("folder table decodes long", {DefectFolderTableLong, 0, 1}, nullptr, false),
        Tree("file table decodes short", {DefectFileTableShort, 0, 1}, nullptr, false),
        Tree("file table decodes long", {DefectFileTableLong, 0, 1}, nullptr, false),
        Tree("file table codedSize short", {DefectFileCodedSizeShort, 0, 1}, nullptr, false),
        Tree("data into the directory", {DefectFileStoredSizeLong, 9, 1}, nullptr, false),
        Tree("data offset into the directory", {DefectFileDataOffset, 9, 100}, nullptr, false),
        Tree("data offset into the header", {DefectFileDataOffset, 0, 0xFFFFFFFF - 9}, nullptr, false),
        Tree("raw data into the directory", {DefectFileSizeLong, 6, 60000}, nullptr, false),
        Tree("raw data into the directory, key", {DefectFileSizeLong, 7, 100000}, nullptr, true),
        Tree("frames past storedSize", {DefectFileStoredSizeShort, 4, 1}, nullptr, false),
        Tree("frames past storedSize, key", {DefectFileStoredSizeShort, 4, 20}, nullptr, true),
        Tree("file decodes long", {DefectFileSizeShort, 4, 1}, nullptr, false),
        Tree("file decodes short", {DefectFileSizeLong, 4, 1}, nullptr, false),
        Tree("corrupt frame header", {DefectEntryByte, 4, 0}, nullptr, false),
        Tree("corrupt frame payload", {DefectEntryByte, 4, 5}, nullptr, false),
        Tree("name ..", {DefectUncheckedNames, 0, 0}, "..", false),
        Tree("name .", {DefectUncheckedNames, 0, 0}, ".", false),
        Tree("name empty", {DefectUncheckedNames, 0, 0}, "", false),
        Tree("name CON", {DefectUncheckedNames, 0, 0}, "CON", false),
        Tree("name nul.txt", {DefectUncheckedNames, 0, 0}, "nul.txt", false),
        Tree("name a\\b", {DefectUncheckedNames, 0, 0}, "a\\b", false),
        Tree("name a/b", {DefectUncheckedNames, 0, 0}, "a/b", false),
        Tree("name c:x", {DefectUncheckedNames, 0, 0}, "c:x", false),
        Tree("name .., key", {DefectUncheckedNames, 0, 0}, "..", true),
    };
    for (const RefusalCase& c : cases) {
        if (c.source == WriterTree) {
            SCOPED_TRACE(c.what);
            RefuseTree(c);
            continue;
        }
        for (bool encrypted : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (encrypted ? ", encrypted" : ""));
            if (c.source == Builder) RefuseBuilt(c, encrypted);
            if (c.source == WriterSample) RefuseSampled(c, encrypted);
        }
    }
    // The same archives without a change read back: the changes alone break them.
    TestTree tree = FullTree(1000);
    Bytes program = ProgramImage(), sound;
    ASSERT_EQ(WriterOk, WriteArchiveToMemory(tree.Describe(), program.data(), uint32_t(program.size()), &sound,
                                             nullptr));
    EXPECT_EQ(ReadVerdict(sound), Success);
    Sample s;
    MakeSample(&s);
    ASSERT_EQ(WriterOk, WriteArchiveToMemory(&s.description, nullptr, 0, &sound, nullptr));
    EXPECT_EQ(ReadVerdict(sound), Success);
    EXPECT_EQ(ReadVerdict(Tiny::Build(SampleArchive()).bytes), Success);
}

}  // namespace
