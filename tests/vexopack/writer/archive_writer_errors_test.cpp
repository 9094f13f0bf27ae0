// Descriptions the format cannot hold are refused before a byte is written;
// sources that fail or change are reported with the file they belong to.
#include <gtest/gtest.h>

#include "tests/vexopack/writer/writer_fixture.h"

namespace {

WriterResult TryWrite(TestTree& tree, Bytes* out, ArchiveWriteReport* report = nullptr)
{
    Bytes program = ProgramImage(64);
    return WriteArchiveToMemory(tree.Describe(), program.data(), uint32_t(program.size()), out, report);
}

TEST(ArchiveWriterNames, WhatWindowsCannotCreateIsRefused)
{
    struct Case {
        const char* name;
        bool writable;
    } cases[] = {
        {"", false},        {".", false},         {"..", false},      {" . ", false},
        {"a\\b", false},    {"a/b", false},       {"c:", false},      {"x*", false},
        {"x?", false},      {"a<b", false},       {"a|b", false},     {"a\"b", false},
        {"tab\there", false}, {"a.", false},      {"a ", false},      {"CON", false},
        {"con", false},     {"nul.txt", false},   {"Aux .log", false}, {"COM1", false},
        {"lpt9.dat", false}, {"PRN", false},
        {"CONX", true},     {"COM0", true},       {"LPT", true},      {"a.b", true},
        {"...a", true},     {".hidden", true},    {"Setup.exe", true}, {"\x82\xA0.txt", true},
        {"with space", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsWritableName(c.name), c.writable) << "\"" << c.name << "\"";
        TestTree tree;
        tree.File(c.name, NoParent, TextContent(5));
        Bytes out;
        ArchiveWriteReport report;
        EXPECT_EQ(TryWrite(tree, &out, &report), c.writable ? WriterOk : WriterBadName) << c.name;
        if (!c.writable) {
            EXPECT_TRUE(out.empty()) << "nothing is written";
            EXPECT_EQ(report.failedFile, 0);
        }
        TestTree folderTree;
        folderTree.Folder(c.name);
        EXPECT_EQ(TryWrite(folderTree, &out), c.writable ? WriterOk : WriterBadName) << c.name;
    }
}

TEST(ArchiveWriterDescription, RefusedBeforeWriting)
{
    struct Case {
        const char* what;
        void (*make)(TestTree&);
        WriterResult result;
    } cases[] = {
        {"name longer than a block", [](TestTree& t) {
             t.description.nameBlockLimit = 8;
             t.File("12345678", NoParent, {});
         }, WriterNameTooLong},
        {"name that just fits", [](TestTree& t) {
             t.description.nameBlockLimit = 8;
             t.File("1234567", NoParent, {});
         }, WriterOk},
        {"parent out of range", [](TestTree& t) { t.Folder("a", 5); }, WriterBadParent},
        {"negative parent", [](TestTree& t) { t.Folder("a", -2); }, WriterBadParent},
        {"file folder out of range", [](TestTree& t) { t.File("f", 1, {}); }, WriterBadParent},
        {"folders in a cycle", [](TestTree& t) {
             t.Folder("a", 1);
             t.Folder("b", 0);
         }, WriterBadParent},
        {"folder its own parent", [](TestTree& t) { t.Folder("a", 0); }, WriterBadParent},
        {"names differing in case", [](TestTree& t) {
             int32_t a = t.Folder("Dir");
             t.File("readme.TXT", a, {});
             t.File("README.txt", a, {});
         }, WriterDuplicateName},
        {"file and folder of one name", [](TestTree& t) {
             t.Folder("data");
             t.File("Data", NoParent, {});
         }, WriterDuplicateName},
        {"same name in two folders", [](TestTree& t) {
             t.File("x", t.Folder("a"), {});
             t.File("x", t.Folder("b"), {});
         }, WriterOk},
        {"65536 folders", [](TestTree& t) {
             for (int i = 0; i < 65536; ++i) t.Folder("f", i == 0 ? NoParent : i - 1);
         }, WriterTooManyFolders},
        {"file past 32 bits", [](TestTree& t) {
             t.File("big", NoParent, {});
             t.files[0].fileSize = 0x100000000ull;
         }, WriterTooLarge},
        {"empty key", [](TestTree& t) { t.Key(""); }, WriterBadKey},
        {"17-byte key", [](TestTree& t) { t.Key("12345678901234567"); }, WriterBadKey},
        {"16-byte key", [](TestTree& t) { t.Key("1234567890123456"); }, WriterOk},
        {"key with CR", [](TestTree& t) { t.Key("ab\rc"); }, WriterBadKey},
        {"key with LF", [](TestTree& t) { t.Key("ab\nc"); }, WriterBadKey},  // the line would end there
        {"empty password", [](TestTree& t) { t.Password(""); }, WriterBadPassword},
        {"65-byte password", [](TestTree& t) { t.Password(std::string(65, 'p')); }, WriterBadPassword},
        {"64-byte password", [](TestTree& t) { t.Password(std::string(64, 'p')); }, WriterOk},
        {"password with CR", [](TestTree& t) { t.Password("a\rb"); }, WriterBadPassword},
        {"password with LF", [](TestTree& t) { t.Password("a\nb"); }, WriterBadPassword},
    };
    for (const Case& c : cases) {
        TestTree tree;
        c.make(tree);
        Bytes out;
        EXPECT_EQ(TryWrite(tree, &out), c.result) << c.what;
        if (c.result != WriterOk) {
            EXPECT_TRUE(out.empty()) << c.what;
        }
    }
}

// Deep chains of folders are ordered without recursion on their depth.
TEST(ArchiveWriterDescription, DeepFolderChain)
{
    TestTree tree;
    for (int i = 0; i < 5000; ++i) tree.Folder("d", i == 0 ? NoParent : i - 1);
    Bytes out;
    EXPECT_EQ(TryWrite(tree, &out), WriterOk);
}

// The folder table's codedSize field has 16 bits: many folders with
// distinct names do not fit, and nothing is written.
TEST(ArchiveWriterDescription, FolderTableOverItsCodedSize)
{
    TestTree tree;
    for (int i = 0; i < 65535; ++i) tree.Folder("f" + std::to_string(i * 7919 % 65535));
    Bytes out;
    EXPECT_EQ(TryWrite(tree, &out), WriterFolderTableTooLarge);
    EXPECT_TRUE(out.empty());
}

// A reader that gives a scripted number of bytes in all.
struct ScriptedSource {
    uint64_t length;
    bool fail;
};

int32_t ReadScripted(void* context, uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    auto* s = static_cast<ScriptedSource*>(context);
    if (s->fail && position > 0) return 1;
    uint64_t left = position < s->length ? s->length - position : 0;
    // Small pieces: the writer must gather whole frames from them.
    *got = uint32_t(std::min<uint64_t>({left, count, 1000}));
    memset(buffer, 'z', *got);
    return 0;
}

TEST(ArchiveWriterSources, ChangedOrFailingSourcesNameTheirFile)
{
    struct Case {
        uint64_t described, actual;
        bool fail;
        WriterResult result;
    } cases[] = {
        {50000, 50000, false, WriterOk},
        {50000, 40000, false, WriterSourceChanged},  // shrank
        {50000, 50001, false, WriterSourceChanged},  // grew
        {50000, 50000, true, WriterSourceFailed},
    };
    // On threads, blocks are read ahead of the output: the failure and
    // what was written before it must be those of one thread.
    for (const Case& c : cases) {
        Bytes oneThread;
        for (uint32_t threads : {1u, 4u}) {
            SCOPED_TRACE(testing::Message() << c.actual << (c.fail ? " failing" : "") << ", threads " << threads);
            TestTree tree;
            tree.File("first", NoParent, TextContent(70000));
            tree.File("second", NoParent, {});
            tree.File("third", NoParent, TextContent(5000));
            ScriptedSource source{c.actual, c.fail};
            WriterFile& f = tree.files[1];
            f.fileSize = c.described;
            f.source.kind = EntryFromReader;
            f.source.read = ReadScripted;
            f.source.context = &source;
            tree.description.threads = threads;
            Bytes out;
            ArchiveWriteReport report;
            EXPECT_EQ(TryWrite(tree, &out, &report), c.result);
            EXPECT_EQ(report.failedFile, c.result == WriterOk ? -1 : 1);
            if (threads == 1) oneThread = out;
            else EXPECT_EQ(out, oneThread);
        }
    }
}

TEST(ArchiveWriterSources, ProgramFileMissingOrEmpty)
{
    TestTree tree;
    Bytes out;
    ArchiveOutput output;
    MakeMemoryOutput(&out, &output);
    EXPECT_EQ(WriteArchiveWithProgramFile(tree.Describe(), "no-such-program.exe", &output, nullptr),
              WriterProgramFailed);
}

}  // namespace

namespace {

int32_t ReadZeros(void* context, uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    uint64_t size = *static_cast<uint64_t*>(context);
    *got = position >= size ? 0 : uint32_t(std::min<uint64_t>(count, size - position));
    memset(buffer, 0, *got);
    return 0;
}

int32_t CountOnly(void* context, const uint8_t*, uint32_t)
{
    ++*static_cast<uint32_t*>(context);
    return 0;
}

int32_t PatchNothing(void*, uint64_t, const uint8_t*, uint32_t)
{
    return 0;
}

// Every position must stay below 2^31: a raw entry that would carry the
// archive past it fails before the output passes the limit.
TEST(ArchiveWriterSources, ArchivePast2GiBIsRefused)
{
    TestTree tree;
    tree.File("first", NoParent, TextContent(10));
    tree.File("huge", NoParent, {}, EntryRaw);
    uint64_t size = 0x7FFFFFF0u;
    tree.files[1].fileSize = size;
    tree.files[1].source = {EntryFromReader, nullptr, nullptr, ReadZeros, &size};
    uint32_t appends = 0;
    ArchiveOutput output{CountOnly, PatchNothing, &appends, 0};
    ArchiveWriteReport report;
    EXPECT_EQ(WriteArchive(tree.Describe(), nullptr, 0, &output, &report), WriterTooLarge);
    EXPECT_LE(output.written, ArchivePositionLimit);
}

}  // namespace
