// The directory reader and entry decoding over archives built by the test's
// own builder (tiny_archive.h), from memory and from files.
#include <gtest/gtest.h>

#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "extractor/archive/name_check.h"
#include "tests/archive/reader_test_support.h"
#include "tests/archive/sample_archives.h"
#include "tests/archive/tiny_archive.h"
#include "tests/support/archive_test_host.h"

#include <cstring>
#include <filesystem>

namespace {

class Reader : public ::testing::Test {
protected:
    void SetUp() override { TestHost::Reset(); }
    void TearDown() override
    {
        FreeDirectory();
        TestHost::Reset();
    }
};

void ExpectSameFiles(const Tiny::Archive& a, const std::vector<ReadEntry>& entries)
{
    ASSERT_EQ(a.files.size(), entries.size());
    const char* paths[] = {"root.txt", "empty.bin", "A/B/exact.bin", "A/B/big.bin", "A/C/stored.bin", "D/raw.bin"};
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].path);
        EXPECT_EQ(0, entries[i].result);
        EXPECT_EQ(paths[i], entries[i].path);
        EXPECT_EQ(a.files[i].content, entries[i].content);
        EXPECT_EQ(a.files[i].attributes, entries[i].record.attributes);
        EXPECT_EQ(a.files[i].writeTime, entries[i].record.writeTime);
        EXPECT_EQ(a.files[i].accessTime, entries[i].record.accessTime);
        EXPECT_EQ(a.files[i].creationTime, entries[i].record.creationTime);
    }
}

TEST_F(Reader, ReadsEveryKindOfArchiveFromMemoryAndFile)
{
    struct Case { const char* what; std::string key, password; size_t namesPerBlock; bool fromFile; };
    const Case cases[] = {
        {"plain, memory", "", "", 1000, false},
        {"plain, file, a name block per name", "", "", 1, true},
        {"key", "secret key", "", 1000, false},
        {"key, 16 bytes, three name blocks", "0123456789abcdef", "", 3, true},
        {"password", "", "pass word", 1000, false},
        {"key and password", "k", "p", 2, true},
    };
    std::string folder = std::string(VEXO_BINARY_DIR) + "/tests/archive/reader_files";
    std::filesystem::create_directories(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestHost::Reset();
        Tiny::Archive a = SampleArchive();
        a.key = c.key;
        a.password = c.password;
        a.namesPerBlock = c.namesPerBlock;
        Tiny::Built built = Tiny::Build(a);
        if (c.fromFile)
            TestHost::UseFile(folder + "/archive.bin", built.bytes);
        else
            TestHost::UseMemory(built.bytes);
        TestHost::typedKeys = {c.key};
        TestHost::typedPasswords = {c.password};
        std::vector<ReadEntry> entries;
        ASSERT_EQ(0, ReadArchive(&entries));
        ExpectSameFiles(a, entries);
        EXPECT_EQ(c.key.empty() ? 0 : 1, TestHost::keyTries);
        EXPECT_EQ(c.password.empty() ? 0 : 1, TestHost::passwordTries);
        EXPECT_EQ(built.archiveOffset, LoadedDirectory().archiveOffset);
        EXPECT_EQ(c.key.empty() ? 10u : 26u, built.dataOffsets[0]);
        EXPECT_EQ(uint32_t(strlen("A/C/stored.bin")), LongestEntryPath());
    }
}

TEST_F(Reader, WalksFoldersDepthFirstWithTheirPaths)
{
    Tiny::Archive a = SampleArchive();
    TestHost::UseMemory(Tiny::Build(a).bytes);
    ASSERT_EQ(0, ReadDirectory());
    const char* expected[] = {"A\\", "A\\B\\", "A\\C\\", "D\\"};
    for (uint32_t i = 0; i < 4; ++i) {
        char path[16];
        ASSERT_NE(PathTooLong, WriteFolderPath(LoadedDirectory().folderOrder[i], '\\', path, sizeof path));
        EXPECT_STREQ(expected[i], path);
    }
    char small[4];
    EXPECT_EQ(PathTooLong, WriteFolderPath(1, '\\', small, sizeof small));  // "A\B\" needs 5 bytes
    char fits[5];
    EXPECT_EQ(4u, WriteFolderPath(1, '\\', fits, sizeof fits));
    EXPECT_EQ(NoFolder, FindFolderIndex(0));
    EXPECT_EQ(NoFolder, FindFolderIndex(5));
    EXPECT_EQ(3, FindFolderIndex(4));
}

TEST_F(Reader, KeyAndPasswordQuestions)
{
    Tiny::Archive a = SampleArchive();
    a.key = "right";
    a.password = "Pass";
    TestHost::UseMemory(Tiny::Build(a).bytes);

    TestHost::typedKeys = {"wrong", "", "Right"};
    EXPECT_EQ(KeyWrong, ReadDirectory());
    EXPECT_EQ(3, TestHost::keyTries);
    EXPECT_EQ(0, TestHost::passwordTries);
    EXPECT_EQ(0u, LoadedDirectory().fileCount);

    TestHost::keyTries = 0;
    TestHost::typedKeys = {"wrong", "right"};
    TestHost::typedPasswords = {"pass", "PASS", "Pass "};
    EXPECT_EQ(PasswordWrong, ReadDirectory());
    EXPECT_EQ(2, TestHost::keyTries);
    EXPECT_EQ("Pass", TestHost::lastStoredPassword);
    EXPECT_EQ(0u, LoadedDirectory().fileCount);

    TestHost::typedKeys = {"right"};
    TestHost::typedPasswords = {"x", "Pass"};
    std::vector<ReadEntry> entries;
    ASSERT_EQ(0, ReadArchive(&entries));
    EXPECT_EQ(a.files[3].content, entries[3].content);
}

TEST_F(Reader, StoredPasswordEndsWithItsDecodedBytes)
{
    Tiny::Archive a = SampleArchive();
    a.password = "abc";
    a.passwordTerminator = false;
    TestHost::UseMemory(Tiny::Build(a).bytes);
    TestHost::typedPasswords = {"abc"};
    EXPECT_EQ(0, ReadDirectory());
    EXPECT_EQ("abc", TestHost::lastStoredPassword);
}

// An encrypted name block takes RoundUp16(codedSize) bytes: the second
// block starts right after them, so a wrong rounding breaks its reading.
TEST_F(Reader, EncryptedNameBlocksTakeWholeCipherBlocks)
{
    for (size_t nameLength : {size_t(699), size_t(700), size_t(701), size_t(702)}) {
        SCOPED_TRACE(nameLength);  // names of 700 to 703 bytes with the terminator: codedSize 702 to 705
        Tiny::Archive a;
        a.key = "k";
        a.storedNames = true;
        a.namesPerBlock = 1;
        Tiny::File first, second;
        first.name = std::string(nameLength, 'n');
        first.content = {1};
        second.name = "second";
        second.content = {2, 3};
        a.files = {first, second};
        TestHost::Reset();
        TestHost::UseMemory(Tiny::Build(a).bytes);
        TestHost::typedKeys = {"k"};
        std::vector<ReadEntry> entries;
        ASSERT_EQ(0, ReadArchive(&entries));
        ASSERT_EQ(2u, entries.size());
        EXPECT_EQ(first.name, entries[0].path);
        EXPECT_EQ("second", entries[1].path);
        EXPECT_EQ(second.content, entries[1].content);
    }
}

// A password of 128 bytes or more gives a frame header whose second byte
// is 0x80 or more: it is read as the unsigned big-endian length.
TEST_F(Reader, LongStoredPasswordFrame)
{
    Tiny::Archive a = SampleArchive();
    a.password = std::string(200, 'p');
    TestHost::UseMemory(Tiny::Build(a).bytes);
    EXPECT_EQ(PasswordWrong, ReadDirectory());  // at most 64 typed bytes are compared
    EXPECT_EQ(a.password, TestHost::lastStoredPassword);
}

TEST_F(Reader, EmptyArchives)
{
    Tiny::Archive a;
    TestHost::UseMemory(Tiny::Build(a).bytes);
    std::vector<ReadEntry> entries;
    EXPECT_EQ(0, ReadArchive(&entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(0u, LongestEntryPath());

    // Folders only, with the flags that ask for them to be made first.
    a.folders = {{"only", 0, 0}};
    a.options = 0x01;
    a.treeOptions = 0x40;
    TestHost::UseMemory(Tiny::Build(a).bytes);
    EXPECT_EQ(0, ReadDirectory());
    EXPECT_TRUE(WantsFolderTree());
    a.treeOptions = 0;
    TestHost::UseMemory(Tiny::Build(a).bytes);
    EXPECT_EQ(0, ReadDirectory());
    EXPECT_FALSE(WantsFolderTree());
}

// Stored frames have exactly the sizes asked for, so frames can be put
// where the encrypted reader's 64 KiB chunks end.
TEST_F(Reader, EncryptedFramesStraddlingChunksDecodeWhole)
{
    struct Case { const char* what; std::vector<uint32_t> blocks; };
    const Case cases[] = {
        {"a frame across the first chunk's end", {32768, 32768, 32768, 100}},
        {"a header split between chunks", {32768, 32763, 32768, 7}},
        {"a header's first byte ending a chunk", {32768, 32762, 32768}},
        {"many small frames", std::vector<uint32_t>(300, 700)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t size = 0;
        for (uint32_t b : c.blocks) size += b;
        Tiny::Archive a;
        a.key = "k";
        Tiny::File f;
        f.name = "f";
        f.kind = Tiny::Stored;
        f.blockSizes = c.blocks;
        f.content = Pattern(size, size, false);
        a.files = {f};
        TestHost::Reset();
        TestHost::UseMemory(Tiny::Build(a).bytes);
        TestHost::typedKeys = {"k"};
        std::vector<ReadEntry> entries;
        ASSERT_EQ(0, ReadArchive(&entries));
        EXPECT_EQ(0, entries[0].result);
        EXPECT_EQ(f.content, entries[0].content);
    }
}

TEST_F(Reader, ProgressCountsByPath)
{
    struct Case { const char* what; Tiny::EntryKind kind; bool key; size_t size; std::vector<uint32_t> expected; };
    const Case cases[] = {
        // Stored frames: 32770 archive bytes per full block.
        {"framed plain", Tiny::Stored, false, 70000, {32770, 65540, 65540 + 4466}},
        {"framed encrypted 703 bytes", Tiny::Stored, true, 701, {704}},
        // The second frame completes only with the second chunk.
        {"framed encrypted in chunks", Tiny::Stored, true, 70000, {65536, 70016, 70016}},
        {"raw plain", Tiny::Raw, false, 70000, {32768, 65536, 70000}},
        {"raw encrypted", Tiny::Raw, true, 40001, {32768, 40001}},
        {"raw 27 bytes", Tiny::Raw, true, 27, {27}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tiny::Archive a;
        if (c.key) a.key = "k";
        Tiny::File f;
        f.name = "f";
        f.kind = c.kind;
        f.content = Pattern(c.size, 9, false);
        a.files = {f};
        TestHost::Reset();
        TestHost::UseMemory(Tiny::Build(a).bytes);
        TestHost::typedKeys = {"k"};
        std::vector<ReadEntry> entries;
        ASSERT_EQ(0, ReadArchive(&entries));
        EXPECT_EQ(0, entries[0].result);
        EXPECT_EQ(f.content, entries[0].content);
        EXPECT_EQ(c.expected, TestHost::progress);
        EXPECT_EQ(c.kind == Tiny::Raw ? c.size : entries[0].record.storedSize, EntryProgressTotal(entries[0].record));
    }
}

TEST_F(Reader, EntryWithStoredSizeZeroReadsNothing)
{
    Tiny::Archive a;
    Tiny::File f;
    f.name = "f";
    f.kind = Tiny::Raw;
    f.content = Pattern(10, 1, false);
    a.files = {f};
    a.patchFile = [](uint8_t* record, size_t) { Tiny::Set32(record + 20, 0); };
    TestHost::UseMemory(Tiny::Build(a).bytes);
    std::vector<ReadEntry> entries;
    ASSERT_EQ(0, ReadArchive(&entries));
    EXPECT_EQ(0, entries[0].result);
    EXPECT_TRUE(entries[0].content.empty());
    EXPECT_TRUE(TestHost::progress.empty());
    EXPECT_EQ(0u, EntryProgressTotal(entries[0].record));
}

TEST(NameCheck, RefusesWhatIsNotOneSafeComponent)
{
    TestHost::Reset();
    const char* refused[] = {"", ".", "..", "...", ". .", " ", "a\\b", "\\", "a/b", "c:", "x:y",
                             "CON", "con", "Nul", "aux.txt", "PRN.", "COM1", "com9.log", "LPT1",
                             "lpt9", "CON .txt", "nul ", "conin$", "CONOUT$.txt", "COM\xB9",
                             "lpt\xB2.txt", "LPT\xB3", "COM\xA9\xF6", "lpt\xA9\xF7.txt", "Com\xA9\xF8 .x",
                             "a.", "a ", "Setup.exe.", "Setup.exe ", "a. ", "a .", "\xE9."};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsSafeEntryName(name, uint32_t(strlen(name))));
    }
    const char* accepted[] = {"a", ".a", "a..b", " a", "CONSOLE", "COM0", "COM10", "LPT", "xNUL",
                              "nul_", "con-1.txt", "\x95\x5c", "a b", "CONIN", "CONOUT",
                              "COM\xB4", "conin$x", "COM\xA9\xF5", "COM\xA9\xF9", "COM\xA8\xF6",
                              "COM1\xA9\xF6"};
    for (const char* name : accepted) {
        SCOPED_TRACE(name);
        EXPECT_EQ(strcmp(name, "\x95\x5c") != 0, IsSafeEntryName(name, uint32_t(strlen(name))));
    }
    // In a double-byte code page the second byte of a character is never a backslash.
    TestHost::doubleByteNames = true;
    EXPECT_TRUE(IsSafeEntryName("\x95\x5c", 2));
    EXPECT_TRUE(IsSafeEntryName("\x95\x5c\x95\x5c.txt", 8));
    EXPECT_FALSE(IsSafeEntryName("\x95", 1));     // ends inside a character
    EXPECT_FALSE(IsSafeEntryName("\x95\x5c\\", 3));
    EXPECT_FALSE(IsSafeEntryName("\x95\x5c.", 3));  // a dot after a character still ends the name
    // A lead byte before a byte that is no second byte: a conversion that
    // kept that byte on its own would find a separator or "..".
    for (const char* name : {"\x95/..", "\x95:x", "\x95\x2e\x2e", "a\x95 "}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(IsSafeEntryName(name, uint32_t(strlen(name))));
    }
    TestHost::doubleByteNames = false;
}

TEST_F(Reader, EncryptedEntryNearTwoToThe32IsRefused)
{
    // RoundUp16 of these wraps to 0 in 32 bits; the entry must still lie in the archive.
    for (uint32_t storedSize : {0xFFFFFFF1u, 0xFFFFFFFFu}) {
        for (uint32_t method : {0u, 0x100u}) {
            Tiny::Archive a = SampleArchive();
            a.key = "k";
            a.patchFile = [=](uint8_t* r, size_t i) {
                if (i != 0) return;
                Tiny::Set32(r + 16, storedSize);
                Tiny::Set32(r + 20, storedSize);
                Tiny::Set32(r + 32, method);
            };
            TestHost::Reset();
            TestHost::UseMemory(Tiny::Build(a).bytes);
            TestHost::typedKeys = {"k"};
            EXPECT_EQ(ArchiveBroken, ReadDirectory());
        }
    }
}

// With a key the entry data start after the key block, 26 bytes into the
// archive; an entry there is the first one as written.
TEST_F(Reader, EncryptedEntryInsideTheKeyBlockIsRefused)
{
    const struct { uint32_t dataOffset; int32_t result; } cases[] = {
        {10, ArchiveBroken}, {25, ArchiveBroken}, {26, Success}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataOffset);
        Tiny::Archive a = SampleArchive();
        a.key = "k";
        a.patchFile = [=](uint8_t* r, size_t i) {
            if (i == 0) Tiny::Set32(r + 24, c.dataOffset);
        };
        TestHost::Reset();
        TestHost::UseMemory(Tiny::Build(a).bytes);
        TestHost::typedKeys = {"k"};
        EXPECT_EQ(c.result, ReadDirectory());
        FreeDirectory();
    }
}

// Two file records over the same archive bytes would write the same data
// twice: 100 records over one compressed entry of 1 MiB write 100 MiB.
// Such a directory is broken; only entries without archive bytes may point
// anywhere.
TEST_F(Reader, EntriesSharingArchiveBytesAreRefused)
{
    using Layout = std::function<void(uint8_t* record, size_t index, const Tiny::Built& plain)>;
    struct Case { const char* what; std::vector<Tiny::File> files; bool key; Layout layout; int32_t result; };
    auto raw = [](size_t size, uint32_t seed) {
        Tiny::File f;
        f.name = "f" + std::to_string(seed);
        f.kind = Tiny::Raw;
        f.content = Pattern(size, seed, false);
        return f;
    };
    auto framed = [](size_t size, uint32_t seed) {
        Tiny::File f;
        f.name = "f" + std::to_string(seed);
        f.content = Pattern(size, seed, true);
        return f;
    };
    auto empty = [](uint32_t seed) {
        Tiny::File f;
        f.name = "f" + std::to_string(seed);
        return f;
    };
    // Record index takes the data range of record from (offset, sizes and method).
    auto sameAs = [](size_t index, size_t from) {
        return [=](uint8_t* r, size_t i, const Tiny::Built& b) {
            if (i != index) return;
            Tiny::Set32(r + FileDataOffset, b.dataOffsets[from]);
            Tiny::Set32(r + FileStoredSize, b.storedSizes[from]);
        };
    };
    auto offsetOf = [](size_t index, int64_t delta, size_t from) {
        return [=](uint8_t* r, size_t i, const Tiny::Built& b) {
            if (i == index) Tiny::Set32(r + FileDataOffset, uint32_t(b.dataOffsets[from] + delta));
        };
    };
    // One entry of 1 MiB and 99 empty ones, which the layout points at its data.
    std::vector<Tiny::File> hundred = {framed(1 << 20, 100)};
    for (uint32_t i = 1; i < 100; ++i) hundred.push_back(empty(i));
    const Case cases[] = {
        {"two records over one range", {raw(1000, 1), raw(1000, 2)}, false, sameAs(1, 0), ArchiveBroken},
        {"two records over one range, key", {raw(1000, 1), raw(1000, 2)}, true, sameAs(1, 0), ArchiveBroken},
        {"one record inside another", {raw(1000, 1), raw(10, 2)}, false, offsetOf(1, 500, 0), ArchiveBroken},
        {"the first byte of a record inside the one before", {raw(1000, 1), raw(1000, 2)}, false, offsetOf(1, -1, 1),
         ArchiveBroken},
        {"a framed record grown by one byte into the next", {framed(5000, 1), raw(10, 2)}, false,
         [](uint8_t* r, size_t i, const Tiny::Built& b) { if (i == 0) Tiny::Set32(r + FileStoredSize, b.storedSizes[0] + 1); },
         ArchiveBroken},
        // Raw 17 bytes: 17 archive bytes plain, 32 with a key; the next
        // record starts 20 bytes in.
        {"17 raw bytes and a record 20 bytes after them", {raw(40, 1), raw(10, 2)}, false,
         [](uint8_t* r, size_t i, const Tiny::Built& b) {
             if (i == 0) Tiny::Set32(r + FileSize, 17), Tiny::Set32(r + FileStoredSize, 17);
             if (i == 1) Tiny::Set32(r + FileDataOffset, b.dataOffsets[0] + 20);
         },
         Success},
        {"the same, key: the cipher's rounding takes the record's bytes", {raw(40, 1), raw(10, 2)}, true,
         [](uint8_t* r, size_t i, const Tiny::Built& b) {
             if (i == 0) Tiny::Set32(r + FileSize, 17), Tiny::Set32(r + FileStoredSize, 17);
             if (i == 1) Tiny::Set32(r + FileDataOffset, b.dataOffsets[0] + 20);
         },
         ArchiveBroken},
        {"touching ranges in the other order", {raw(1000, 1), raw(1000, 2), raw(1000, 3)}, false,
         [](uint8_t* r, size_t i, const Tiny::Built& b) { Tiny::Set32(r + FileDataOffset, b.dataOffsets[2 - i]); },
         Success},
        {"touching ranges in the other order, key", {raw(1000, 1), raw(1000, 2), raw(1000, 3)}, true,
         [](uint8_t* r, size_t i, const Tiny::Built& b) { Tiny::Set32(r + FileDataOffset, b.dataOffsets[2 - i]); },
         Success},
        {"an empty entry pointing into another's data", {raw(1000, 1), empty(2), raw(10, 3)}, false,
         offsetOf(1, 3, 0), Success},
        {"an empty entry pointing past the directory", {raw(1000, 1), empty(2)}, true,
         [](uint8_t* r, size_t i, const Tiny::Built&) { if (i == 1) Tiny::Set32(r + FileDataOffset, 0xFFFFFFF0); },
         Success},
        {"two empty entries at one place", {empty(1), empty(2)}, false, nullptr, Success},
        {"100 records over one entry of 1 MiB", hundred, false,
         [](uint8_t* r, size_t, const Tiny::Built& b) {
             Tiny::Set32(r + FileSize, 1 << 20);
             Tiny::Set32(r + FileDataOffset, b.dataOffsets[0]);
             Tiny::Set32(r + FileStoredSize, b.storedSizes[0]);
         },
         ArchiveBroken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tiny::Archive a;
        a.key = c.key ? "k" : "";
        a.files = c.files;
        // The layout as built, then the records changed to point elsewhere.
        Tiny::Built plain = Tiny::Build(a);
        if (c.layout) a.patchFile = [&](uint8_t* r, size_t i) { c.layout(r, i, plain); };
        TestHost::Reset();
        TestHost::UseMemory(Tiny::Build(a).bytes);
        TestHost::typedKeys = {"k"};
        EXPECT_EQ(c.result, ReadDirectory());
        FreeDirectory();
    }
}

// The check sorts the ranges: a directory of 65,535 one-byte entries,
// recorded in the opposite order of their data, is read whole, and one
// record that takes another's byte is found wherever the two stand.
TEST_F(Reader, ManyEntriesInAnyOrder)
{
    const size_t count = 65535;
    Tiny::Archive a;
    for (size_t i = 0; i < count; ++i) {
        Tiny::File f;
        f.name = "f" + std::to_string(i);
        f.kind = Tiny::Raw;
        f.content = {uint8_t(i)};
        a.files.push_back(f);
    }
    Tiny::Built plain = Tiny::Build(a);
    const struct { const char* what; size_t taker, owner; int32_t result; } cases[] = {
        {"reversed", 0, 0, Success},
        {"neighbours share a byte", count / 2, count / 2 + 1, ArchiveBroken},
        {"the first and the last record share a byte", count - 1, 0, ArchiveBroken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        a.patchFile = [&](uint8_t* r, size_t i) {
            size_t from = i == c.taker ? c.owner : i;
            Tiny::Set32(r + FileDataOffset, plain.dataOffsets[count - 1 - from]);
        };
        TestHost::Reset();
        TestHost::UseMemory(Tiny::Build(a).bytes);
        EXPECT_EQ(c.result, ReadDirectory());
        FreeDirectory();
    }
}

TEST_F(Reader, EveryCutOfTheDirectoryIsBroken)
{
    for (bool encrypted : {false, true}) {
        Tiny::Archive a = SampleArchive();
        a.password = "p";
        if (encrypted) a.key = "k";
        Tiny::Built built = Tiny::Build(a);
        size_t directory = built.archiveOffset + built.directoryOffset;
        size_t end = built.bytes.size() - 4;
        for (size_t cut = directory; cut < end; ++cut) {
            SCOPED_TRACE(cut);
            std::vector<uint8_t> bytes(built.bytes.begin(), built.bytes.begin() + cut);
            bytes.insert(bytes.end(), built.bytes.end() - 4, built.bytes.end());
            TestHost::Reset();
            TestHost::UseMemory(bytes);
            TestHost::typedKeys = {"k", "k", "k"};
            TestHost::typedPasswords = {"p", "p", "p"};
            ASSERT_EQ(ArchiveBroken, ReadDirectory());
        }
    }
}

TEST_F(Reader, FailingReadsAreSystemErrors)
{
    TestHost::UseMemory(Tiny::Build(SampleArchive()).bytes);
    TestHost::failReads = true;
    EXPECT_EQ(SystemError, ReadDirectory());
    TestHost::failReads = false;
    std::vector<ReadEntry> entries;
    ASSERT_EQ(0, ReadArchive(&entries));
    TestHost::failReads = true;
    FileRecord record;
    GetFileRecord(3, &record);
    EXPECT_EQ(SystemError, DecodeEntry(record, [](void*, const uint8_t*, uint32_t) { return 0; }, nullptr));
}

// Entry data that disagree with their record: refused with 3 while decoding.
TEST_F(Reader, BrokenEntriesAreRefused)
{
    struct Case { const char* what; size_t file; uint32_t at; int32_t delta; bool key; };
    const Case cases[] = {
        {"framed fileSize larger", 3, 16, 1, false},
        {"framed fileSize smaller", 3, 16, -1, false},
        {"framed frames run past storedSize", 3, 20, -1, false},
        {"framed frames end before storedSize", 3, 20, 3, false},
        {"encrypted fileSize larger", 3, 16, 1, true},
        {"encrypted fileSize smaller", 3, 16, -1, true},
        {"encrypted frames run past storedSize", 4, 20, -1, true},
        {"encrypted storedSize past the frames", 4, 20, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tiny::Archive a = SampleArchive();
        if (c.key) a.key = "k";
        // Unused bytes follow each entry's data, so a record that grows stays
        // inside the archive and shares no bytes with the next entry.
        a.dataGap = 16;
        a.patchFile = [=](uint8_t* r, size_t i) {
            if (i == c.file) Tiny::Set32(r + c.at, uint32_t(int64_t(ReadLe32(r + c.at)) + c.delta));
        };
        TestHost::Reset();
        TestHost::UseMemory(Tiny::Build(a).bytes);
        TestHost::typedKeys = {"k"};
        std::vector<ReadEntry> entries;
        ASSERT_EQ(0, ReadArchive(&entries));
        EXPECT_EQ(ArchiveBroken, entries[c.file].result);
        for (size_t i = 0; i < entries.size(); ++i)
            if (i != c.file) {
                EXPECT_EQ(0, entries[i].result) << i;
            }
    }
}

TEST_F(Reader, TruncatedEntriesAreBroken)
{
    // After the directory is read, the file loses everything from inside an entry on.
    for (bool encrypted : {false, true}) {
        for (size_t file : {3, 5}) {  // framed (two full frames and one short), raw
            Tiny::Archive a = SampleArchive();
            if (encrypted) a.key = "k";
            Tiny::Built built = Tiny::Build(a);
            size_t start = built.archiveOffset + built.dataOffsets[file];
            for (size_t keep : {size_t(0), size_t(1), size_t(32770), size_t(40000)}) {
                SCOPED_TRACE(testing::Message() << encrypted << " " << file << " " << keep);
                TestHost::Reset();
                TestHost::UseMemory(built.bytes);
                TestHost::typedKeys = {"k"};
                ASSERT_EQ(0, ReadDirectory());
                TestHost::archive.resize(start + keep);
                FileRecord record;
                GetFileRecord(uint32_t(file), &record);
                EXPECT_EQ(ArchiveBroken, DecodeEntry(record, [](void*, const uint8_t*, uint32_t) { return 0; }, nullptr));
            }
        }
    }
}

TEST_F(Reader, SinkFailureEndsTheEntry)
{
    TestHost::UseMemory(Tiny::Build(SampleArchive()).bytes);
    ASSERT_EQ(0, ReadDirectory());
    FileRecord record;
    GetFileRecord(3, &record);
    int calls = 0;
    EXPECT_EQ(SystemError, DecodeEntry(record, [](void* c, const uint8_t*, uint32_t) {
        ++*static_cast<int*>(c);
        return int32_t(SystemError);
    }, &calls));
    EXPECT_EQ(1, calls);
}

}  // namespace

namespace {

// An archive behind a PE program, with a raw file of extra bytes so that
// the unsigned length falls on every remainder modulo 8.
Tiny::Built PeArchive(uint32_t extra, bool plus = false)
{
    Tiny::Archive a;
    a.program = Tiny::PeProgram(512, plus);
    Tiny::File f;
    f.name = "f.bin";
    f.kind = Tiny::Raw;
    f.content = Pattern(100 + extra, 7, false);
    a.files = {f};
    return Tiny::Build(a);
}

}  // namespace

// A signed package is read through the trailer before its certificate table
// and padding, whatever padding signing added; the trailer's own value
// (A = 0x200) ends in zero bytes like the padding.
TEST_F(Reader, SignedPackagesFindTheirTrailerBeforeTheCertificateTable)
{
    for (uint32_t extra = 0; extra < 9; ++extra) {
        // The last one is a PE32+ image, whose directories lie 16 bytes further.
        bool plus = extra == 8;
        SCOPED_TRACE(extra);
        Tiny::Built built = PeArchive(extra, plus);
        std::vector<uint8_t> bytes = built.bytes;
        Tiny::AppendSignature(bytes, 1500, plus ? Tiny::PePlusSecurityDirectory : Tiny::PeSecurityDirectory);
        TestHost::Reset();
        TestHost::UseMemory(bytes);
        std::vector<ReadEntry> entries;
        ASSERT_EQ(Success, ReadArchive(&entries));
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(Pattern(100 + extra, 7, false), entries[0].content);
        EXPECT_EQ(0x200u, LoadedDirectory().archiveOffset);
        uint64_t end = 0;
        ASSERT_EQ(Success, LocateArchive(&end));
        EXPECT_EQ(built.bytes.size(), end);
        FreeDirectory();
    }
}

// Security directories that do not describe a table ending the file are
// not followed: the file is read as an unsigned one, from its last bytes.
TEST_F(Reader, HostileSecurityDirectoriesAreNotFollowed)
{
    struct Case {
        const char* what;
        bool signedFile;       // a certificate table is appended
        int64_t offsetDelta;   // added to the directory's table offset (or set when absolute)
        int64_t sizeDelta;
        bool absolute;         // offset and size as given, not relative to the real table
        uint32_t appended;     // bytes appended after the table
        int32_t result;
    };
    const Case cases[] = {
        {"signed, as made", true, 0, 0, false, 0, Success},
        {"signed, table reaching past the file", true, 0, 1, false, 0, ArchiveBroken},
        {"signed, table ending before the file", true, 0, -1, false, 0, ArchiveBroken},
        {"signed, bytes after the table", true, 0, 0, false, 8, ArchiveBroken},
        {"signed, offset + size wrapping at 2^32", true, 0xFFFFFFF8, 0x10, true, 0, ArchiveBroken},
        {"signed, table over the headers", true, 0x40, -1, true, 0, ArchiveBroken},
        {"signed, table starting inside the archive", true, -64, 64, false, 0, ArchiveBroken},
        {"signed, empty table", true, 0, 0, true, 0, ArchiveBroken},
        {"unsigned, table past the file", false, 0, 16, false, 0, Success},
        {"unsigned, table inside the archive not ending the file", false, -64, 16, false, 0, Success},
        {"unsigned, table over the whole file", false, 0, -1, true, 0, Success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = PeArchive(3).bytes;
        uint64_t length = bytes.size();
        if (c.signedFile) Tiny::AppendSignature(bytes);
        uint64_t table = c.signedFile ? bytes.size() - 1500 : length;
        uint64_t size = c.signedFile ? 1500 : 0;
        uint64_t offset = c.absolute ? uint64_t(c.offsetDelta) : table + uint64_t(c.offsetDelta);
        // A size of -1 with an absolute offset reaches to the end of the file.
        size = c.absolute ? (c.sizeDelta < 0 ? bytes.size() - offset : uint64_t(c.sizeDelta))
                          : size + uint64_t(c.sizeDelta);
        Tiny::Set32(bytes.data() + Tiny::PeSecurityDirectory, uint32_t(offset));
        Tiny::Set32(bytes.data() + Tiny::PeSecurityDirectory + 4, uint32_t(size));
        bytes.insert(bytes.end(), c.appended, 0);
        TestHost::Reset();
        TestHost::UseMemory(bytes);
        std::vector<ReadEntry> entries;
        EXPECT_EQ(c.result, ReadArchive(&entries));
        FreeDirectory();
    }
}

// Broken PE headers are no signature: an unsigned package behind them reads.
TEST_F(Reader, BrokenPeHeadersAreReadAsUnsigned)
{
    struct Case { const char* what; uint32_t at; uint32_t value; uint32_t width; };
    const Case cases[] = {
        {"PE header past the file", 0x3C, 0xFFFFFFF0, 4},
        {"PE header at the file's last bytes", 0x3C, 0, 4},  // set to the file's end below
        {"no PE signature", 0x80, 0x5045, 2},                // "EP"
        {"optional header too short for directory 4", 0x80 + 20, 96 + 4 * 8, 2},
        {"four directories only", 0x80 + 24 + 92, 4, 4},
        {"unknown optional header magic", 0x80 + 24, 0x107, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = PeArchive(5).bytes;
        uint32_t length = uint32_t(bytes.size());
        // The directory points at the file's last 8 bytes, as if they were a table.
        Tiny::Set32(bytes.data() + Tiny::PeSecurityDirectory, length - 8);
        Tiny::Set32(bytes.data() + Tiny::PeSecurityDirectory + 4, 8);
        uint32_t value = c.value == 0 ? length - 4 : c.value;
        if (c.width == 2)
            Tiny::Set16(bytes.data() + c.at, value);
        else
            Tiny::Set32(bytes.data() + c.at, value);
        TestHost::Reset();
        TestHost::UseMemory(bytes);
        std::vector<ReadEntry> entries;
        EXPECT_EQ(Success, ReadArchive(&entries));
        FreeDirectory();
    }
}
