// Tolvex.exe end to end under Wine, with archives from the packing tool's
// writer appended to the built program.
#include <gtest/gtest.h>

#include "tests/extractor/wine_harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace {

const std::string Title = "Quarrix SelfExtractor\r\nExtracts its files into the current folder.\r\n";
const std::string Question = "The file already exists.Overwrite?(Yes/No/All)";

std::string PathLines(const WineFolder& folder, const std::vector<std::string>& paths)
{
    std::string lines;
    for (const std::string& p : paths) lines += folder.WindowsRoot() + p + "\r\n";
    return lines;
}

struct stat StatOf(const WineFolder& folder, const std::string& relative)
{
    struct stat s = {};
    stat((folder.root() + "/" + relative).c_str(), &s);
    return s;
}

TEST(TolvexWine, ExtractsEveryKindOfEntry)
{
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "key-encrypted" : "plain");
        WineFolder folder(TestName() + (encrypted ? ".key" : ".plain"));
        PackPlan plan;
        if (encrypted) plan.key = "entry key";
        int32_t a = plan.Folder("A");
        int32_t b = plan.Folder("B", a);
        plan.Folder("Empty folder", a);
        // One entry with a compressed frame, a stored frame and a short last frame.
        std::vector<uint8_t> mixed = Pattern(32768, 1, true);
        std::vector<uint8_t> noise = Pattern(32768 + 100, 2, false);
        mixed.insert(mixed.end(), noise.begin(), noise.end());
        plan.File("root.txt", Bytes("hello\r\n"));
        plan.File("empty.dat", {});
        plan.File("mixed.bin", mixed, b);
        plan.File("exact.bin", Pattern(32768, 3, true), b);
        WriterFile& raw = plan.File("raw.bin", Pattern(70000, 4, false), a, EntryRaw);
        raw.attributes = 0x01;  // read-only
        raw.writeTime = 1234567890;
        raw.accessTime = 1234000000;
        plan.File("stored.bin", Pattern(5000, 5, true), NoParent, EntryFramedStored);
        plan.createFolders = true;
        folder.WritePack(plan);

        WineRun run = folder.Run(encrypted ? "entry key\r" : "");
        EXPECT_EQ(0u, run.exitCode);
        std::string dialogue = encrypted ? "Please enter the key.>" : "";
        EXPECT_EQ(Title + dialogue + PathLines(folder, {"root.txt", "empty.dat", "A\\B\\mixed.bin",
                                                        "A\\B\\exact.bin", "A\\raw.bin", "stored.bin"}),
                  run.out);
        EXPECT_EQ(std::vector<std::string>({"A/", "A/B/", "A/B/exact.bin", "A/B/mixed.bin", "A/Empty folder/",
                                            "A/raw.bin", "empty.dat", "root.txt", "stored.bin"}),
                  folder.Tree());
        // Times before the contents are read: reading moves the access time.
        struct stat rawStat = StatOf(folder, "A/raw.bin");
        EXPECT_EQ(1234567890, rawStat.st_mtime);
        EXPECT_EQ(1234000000, rawStat.st_atime);
        EXPECT_EQ(0, rawStat.st_mode & 0222) << "read-only attribute";
        EXPECT_EQ(1500000000, StatOf(folder, "empty.dat").st_mtime);
        EXPECT_NE(0, StatOf(folder, "root.txt").st_mode & 0200);
        for (size_t i = 0; i < plan.files.size(); ++i) {
            static const char* paths[] = {"root.txt", "empty.dat", "A/B/mixed.bin", "A/B/exact.bin", "A/raw.bin", "stored.bin"};
            EXPECT_EQ(plan.contents[i], folder.Read(paths[i])) << paths[i];
        }
    }
}

// A small archive of two root files and one in a folder.
void ThreeFiles(PackPlan& plan)
{
    int32_t sub = plan.Folder("sub");
    plan.File("one.txt", Bytes("first file\r\n"));
    plan.File("two.bin", Pattern(40000, 7, true));
    plan.File("three.txt", Bytes("third"), sub);
}

const std::vector<std::string> ThreeTree = {"one.txt", "sub/", "sub/three.txt", "two.bin"};

std::string ThreeLines(const WineFolder& folder)
{
    return PathLines(folder, {"one.txt", "two.bin", "sub\\three.txt"});
}

TEST(TolvexWine, KeysAndPasswordsFromStandardInput)
{
    const std::string keyPrompt = "Please enter the key.>", keyWrong = "The key is not correct.\n";
    const std::string passwordPrompt = "Please enter the password.>", passwordWrong = "The password is not correct.\n";
    struct Case {
        const char* what;
        std::string key, password, input;
        uint32_t exitCode;
        std::string dialogue;  // what follows the title, before any path line
        // Through a pipe instead of a file: each piece once the output holds marker once more.
        std::vector<std::string> pieces = {};
        std::string marker = "";
    };
    const Case cases[] = {
        {"right key", "thekey", "", "thekey\r\n", 0, keyPrompt},
        {"right key at the third try", "thekey", "", "a\rb\rthekey\r", 0,
         keyPrompt + keyWrong + keyPrompt + keyWrong + keyPrompt},
        {"the first 16 bytes of a longer entry", "0123456789abcdef", "", "0123456789abcdefXYZ\r", 0, keyPrompt},
        {"three wrong keys", "thekey", "", "a\rTHEKEY\rthekeyx\r", 4,
         keyPrompt + keyWrong + keyPrompt + keyWrong + keyPrompt + keyWrong},
        // The line feed of a CR LF belongs to the line it ends.
        {"CR LF lines", "thekey", "", "x\r\nthekey\r\n", 0, keyPrompt + keyWrong + keyPrompt},
        // Lines written on Unix end in a line feed alone.
        {"LF lines", "secret12", "", "x\nsecret12\n", 0, keyPrompt + keyWrong + keyPrompt},
        {"LF lines, password", "", "Secret", "Secret\n", 0, passwordPrompt},
        {"LF lines, key then password", "k1", "p1", "k1\np1\n", 0, keyPrompt + passwordPrompt},
        {"an empty LF line is a wrong key", "k1", "", "\n\n\n", 4,
         keyPrompt + keyWrong + keyPrompt + keyWrong + keyPrompt + keyWrong},
        {"end of input at the key prompt", "thekey", "", "", 4,
         keyPrompt + keyWrong + keyPrompt + keyWrong + keyPrompt + keyWrong},
        {"right password", "", "Secret", "Secret\r\n", 0, passwordPrompt},
        {"password in other letter case, three times", "", "Secret", "secret\rSECRET\rSecret \r", 1,
         passwordPrompt + passwordWrong + passwordPrompt + passwordWrong + passwordPrompt + passwordWrong},
        {"end of input at the password prompt", "", "Secret", "Sec", 1,
         passwordPrompt + passwordWrong + passwordPrompt + passwordWrong + passwordPrompt + passwordWrong},
        {"key, then password", "k1", "p1", "k1\rp1\r", 0, keyPrompt + passwordPrompt},
        // A script on Unix answers through a pipe, a line once its question is out.
        {"LF lines through a pipe", "secret12", "", "", 0, keyPrompt + keyWrong + keyPrompt,
         {"wrong\n", "secret12\n"}, "enter the key.>"},
        {"LF line through a pipe, password", "", "Secret", "", 0, passwordPrompt, {"Secret\n"},
         "enter the password.>"},
        {"CR LF cut between CR and LF", "secret12", "", "", 0, keyPrompt + keyWrong + keyPrompt,
         {"wrong\r", "\nsecret12\r\n"}, "enter the key.>"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WineFolder folder(TestName() + "." + std::to_string(n++));
        PackPlan plan;
        ThreeFiles(plan);
        plan.key = c.key;
        plan.password = c.password;
        folder.WritePack(plan);
        WineRun run = c.pieces.empty() ? folder.Run(c.input) : folder.RunPaced(c.pieces, c.marker);
        EXPECT_EQ(c.exitCode, run.exitCode);
        if (c.exitCode == 0) {
            EXPECT_EQ(Title + c.dialogue + ThreeLines(folder), run.out);
            EXPECT_EQ(ThreeTree, folder.Tree());
            EXPECT_EQ(plan.contents[1], folder.Read("two.bin"));
        } else {
            EXPECT_EQ(Title + c.dialogue, run.out);
            EXPECT_TRUE(folder.Tree().empty());
        }
    }
}

// The three files exist already with an older time; each answer decides one.
TEST(TolvexWine, OverwriteAnswers)
{
    struct Case {
        const char* what;
        std::vector<std::string> answers;
        uint32_t exitCode;
        std::string questions;                // the question lines in order, with path lines
        std::vector<bool> replaced;           // one.txt, two.bin, three.txt
    };
    const Case cases[] = {
        {"y, n, Y", {"y\r\n", "n\r\n", "Y\r\n"}, 0, "1Q2Q3Q", {true, false, true}},
        {"N, then All", {"N\r\n", "a\r\n"}, 0, "1Q2Q3", {false, true, true}},
        {"unknown answers ask again", {"x\r\n", "\r\n", " y\r\n", "yes\r\n", "n\r\n", "A\r\n"}, 0,
         "1QQQQ2Q3Q", {true, false, true}},
        {"end of input at the question", {}, 2, "1Q", {false, false, false}},
        {"end of input after an unknown answer", {"?\r\n"}, 2, "1QQ", {false, false, false}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WineFolder folder(TestName() + "." + std::to_string(n++));
        PackPlan plan;
        ThreeFiles(plan);
        folder.WritePack(plan);
        const char* paths[] = {"one.txt", "two.bin", "sub/three.txt"};
        for (const char* p : paths) {
            folder.Write(p, Bytes("old"));
            std::string full = folder.root() + "/" + p;
            struct timespec times[2] = {{1400000000, 0}, {1400000000, 0}};
            utimensat(AT_FDCWD, full.c_str(), times, 0);
        }
        WineRun run = folder.RunPaced(c.answers, Question);
        EXPECT_EQ(c.exitCode, run.exitCode);
        std::string expected = Title;
        const char* lines[] = {"one.txt", "two.bin", "sub\\three.txt"};
        for (char q : c.questions)
            expected += q == 'Q' ? Question : folder.WindowsRoot() + lines[q - '1'] + "\r\n";
        EXPECT_EQ(expected, run.out);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(c.replaced[i] ? plan.contents[i] : Bytes("old"), folder.Read(paths[i])) << paths[i];
    }
}

TEST(TolvexWine, NewerFileStaysWithoutQuestion)
{
    WineFolder folder(TestName());
    PackPlan plan;
    ThreeFiles(plan);  // written at 1500000000
    folder.WritePack(plan);
    struct { const char* path; int64_t time; } existing[] = {{"one.txt", 1500000001}, {"two.bin", 1500000000}};
    for (auto& e : existing) {
        folder.Write(e.path, Bytes("old"));
        struct timespec times[2] = {{time_t(e.time), 0}, {time_t(e.time), 0}};
        utimensat(AT_FDCWD, (folder.root() + "/" + e.path).c_str(), times, 0);
    }
    WineRun run = folder.RunPaced({"y\r\n"}, Question);
    EXPECT_EQ(0u, run.exitCode);
    // The newer one.txt: no question; two.bin with the same time: the question.
    EXPECT_EQ(Title + PathLines(folder, {"one.txt", "two.bin"}) + Question + PathLines(folder, {"sub\\three.txt"}),
              run.out);
    EXPECT_EQ(Bytes("old"), folder.Read("one.txt"));
    EXPECT_EQ(plan.contents[1], folder.Read("two.bin"));
}

TEST(TolvexWine, ReadOnlyTargetIsReplacedAndStaysReadOnly)
{
    WineFolder folder(TestName());
    PackPlan plan;
    WriterFile& f = plan.File("locked.txt", Bytes("new contents"));
    f.attributes = 0x01;
    folder.WritePack(plan);
    folder.Write("locked.txt", Bytes("old"));
    std::string full = folder.root() + "/locked.txt";
    struct timespec times[2] = {{1400000000, 0}, {1400000000, 0}};
    utimensat(AT_FDCWD, full.c_str(), times, 0);
    chmod(full.c_str(), 0444);
    WineRun run = folder.RunPaced({"y\r\n"}, Question);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(Bytes("new contents"), folder.Read("locked.txt"));
    EXPECT_EQ(0, StatOf(folder, "locked.txt").st_mode & 0222);
}

// As a normal user Wine refuses to open a read-only file for writing, so
// this run shows that its attributes are set to normal first.
TEST(TolvexWine, ReadOnlyTargetAsUnprivilegedUser)
{
    if (getuid() != 0) GTEST_SKIP() << "needs root to switch to the unprivileged user";
    WineFolder folder(TestName());
    PackPlan plan;
    WriterFile& f = plan.File("locked.txt", Bytes("new contents"));
    f.attributes = 0x01;
    plan.File("second.txt", Bytes("2"));
    folder.WritePack(plan);
    folder.Write("locked.txt", Bytes("old"));
    std::string full = folder.root() + "/locked.txt";
    struct timespec times[2] = {{1400000000, 0}, {1400000000, 0}};
    utimensat(AT_FDCWD, full.c_str(), times, 0);
    chmod(full.c_str(), 0444);
    folder.RunAsUnprivilegedUser();
    WineRun run = folder.RunPaced({"y\r\n", "y\r\n"}, Question);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(Bytes("new contents"), folder.Read("locked.txt"));
    EXPECT_EQ(0, StatOf(folder, "locked.txt").st_mode & 0222);
    // Run again: the read-only file that the first run made is replaced as well.
    run = folder.RunPaced({"a\r\n"}, Question);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(Title + PathLines(folder, {"locked.txt"}) + Question + PathLines(folder, {"second.txt"}), run.out);
}

// In code page 932 the second byte of a character may be 0x5C, the
// backslash: 0x95 0x5C is one character, and 0x83 0x5C another.
TEST(TolvexWine, DoubleByteNamesInCodePage932)
{
    const std::string hyou = "\x95\x5c", so = "\x83\x5c";
    for (bool japanese : {true, false}) {
        SCOPED_TRACE(japanese ? "code page 932" : "code page 1252");
        WineFolder folder(TestName() + (japanese ? ".932" : ".1252"));
        PackPlan plan;
        int32_t top = plan.Folder(hyou);
        int32_t inner = plan.Folder(so, top);
        plan.File("a.txt", Bytes("a"));
        plan.File(so + so + ".txt", Bytes("dbcs"), inner);
        plan.defect = {DefectUncheckedNames, 0, 0};  // the writer does not know the code page
        folder.WritePack(plan);
        if (japanese) folder.UseCodePage932();
        WineRun run = folder.Run("");
        if (!japanese) {
            // There the same bytes hold backslashes: refused, nothing written.
            EXPECT_EQ(3u, run.exitCode);
            EXPECT_TRUE(folder.Tree().empty());
            continue;
        }
        EXPECT_EQ(0u, run.exitCode);
        EXPECT_EQ(Title + PathLines(folder, {"a.txt", hyou + "\\" + so + "\\" + so + so + ".txt"}), run.out);
        // Wine keeps ANSI names as UTF-8 on Linux: 表, ソ.
        const std::string hyouUtf8 = "\xe8\xa1\xa8", soUtf8 = "\xe3\x82\xbd";
        EXPECT_EQ(std::vector<std::string>({"a.txt", hyouUtf8 + "/", hyouUtf8 + "/" + soUtf8 + "/",
                                            hyouUtf8 + "/" + soUtf8 + "/" + soUtf8 + soUtf8 + ".txt"}),
                  folder.Tree());
    }
}

TEST(TolvexWine, FolderInTheWayEndsWithMinusOne)
{
    WineFolder folder(TestName());
    PackPlan plan;
    plan.File("first.txt", Bytes("1"));
    plan.File("taken", Bytes("2"));
    plan.File("last.txt", Bytes("3"));
    folder.WritePack(plan);
    std::filesystem::create_directories(folder.root() + "/taken");
    WineRun run = folder.Run("");
    EXPECT_EQ(4294967295u, run.exitCode);
    EXPECT_EQ(Title + PathLines(folder, {"first.txt", "taken"}), run.out);
    EXPECT_EQ(std::vector<std::string>({"first.txt", "taken/"}), folder.Tree());
}

TEST(TolvexWine, FailingEntryLeavesEarlierFilesAndNoPartialFile)
{
    // bad.bin has four frames, decoded on several threads: the failure shows
    // after its last frame, at a frame header that runs past the entry
    // while frames are still being decoded, or when the frames come short.
    struct Case { const char* what; ArchiveDefectKind kind; };
    const Case cases[] = {
        {"frames give one byte more than the record says", DefectFileSizeShort},
        {"the last frame runs past the stored size", DefectFileStoredSizeShort},
        {"the frames give one byte less than the record says", DefectFileSizeLong},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (bool encrypted : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (encrypted ? ", key" : ", plain"));
            WineFolder folder(TestName() + "." + std::to_string(n++));
            PackPlan plan;
            plan.File("good.bin", Pattern(50000, 1, false));
            plan.File("bad.bin", Pattern(100000, 2, true));
            plan.File("after.bin", Pattern(10, 3, true));
            if (encrypted) plan.key = "k";
            plan.defect = {c.kind, 1, 1};
            folder.WritePack(plan);
            WineRun run = folder.Run(encrypted ? "k\r" : "");
            EXPECT_EQ(3u, run.exitCode);
            EXPECT_EQ(std::vector<std::string>({"good.bin"}), folder.Tree());
            EXPECT_EQ(plan.contents[0], folder.Read("good.bin"));
        }
    }
}

// The frames of the next entry are read and decoded ahead while a file is
// finished; an entry that is then skipped (a newer file on disk) leaves no
// trace of that, even when its data is broken.
TEST(TolvexWine, SkippedBrokenEntryLeavesTheRunGoing)
{
    const ArchiveDefectKind kinds[] = {DefectFileStoredSizeShort, DefectFileSizeShort};
    int n = 0;
    for (ArchiveDefectKind kind : kinds) {
        for (bool encrypted : {false, true}) {
            SCOPED_TRACE(std::to_string(kind) + (encrypted ? ", key" : ", plain"));
            WineFolder folder(TestName() + "." + std::to_string(n++));
            PackPlan plan;
            plan.File("good.bin", Pattern(50000, 1, false));
            plan.File("bad.bin", Pattern(100000, 2, true));
            plan.File("after.bin", Pattern(40000, 3, true));
            if (encrypted) plan.key = "k";
            plan.defect = {kind, 1, 1};
            folder.WritePack(plan);
            folder.Write("bad.bin", Bytes("newer"));
            struct timespec times[2] = {{time_t(2000000000), 0}, {time_t(2000000000), 0}};
            utimensat(AT_FDCWD, (folder.root() + "/bad.bin").c_str(), times, 0);
            WineRun run = folder.Run(encrypted ? "k\r" : "");
            EXPECT_EQ(0u, run.exitCode);
            EXPECT_EQ(plan.contents[0], folder.Read("good.bin"));
            EXPECT_EQ(Bytes("newer"), folder.Read("bad.bin"));
            EXPECT_EQ(plan.contents[2], folder.Read("after.bin"));
        }
    }
}

// Archives that would write outside the root, or are malformed, write nothing at all.
TEST(TolvexWine, HostileArchivesWriteNothing)
{
    struct Case { const char* what; const char* fileName; const char* folderName; ArchiveDefect defect; };
    const Case cases[] = {
        {"file ..\\x", "..\\escaped.txt", "d", {DefectUncheckedNames, 0, 0}},
        {"file ..", "..", "d", {DefectUncheckedNames, 0, 0}},
        {"file with a slash", "../escaped.txt", "d", {DefectUncheckedNames, 0, 0}},
        {"file with a drive", "C:escaped.txt", "d", {DefectUncheckedNames, 0, 0}},
        {"file named as a device", "NUL.txt", "d", {DefectUncheckedNames, 0, 0}},
        {"folder ..", "f.txt", "..", {DefectUncheckedNames, 0, 0}},
        {"folder with a backslash", "f.txt", "a\\..\\..\\b", {DefectUncheckedNames, 0, 0}},
        {"folder COM1", "f.txt", "com1", {DefectUncheckedNames, 0, 0}},
        {"folder cycle", "f.txt", "d", {DefectFolderCycle, 0, 0}},
        {"file in no folder", "f.txt", "d", {DefectFileFolderUnknown, 1, 0}},
        {"name block short", "f.txt", "d", {DefectNameBlockShort, 0, 1}},
        {"file table long", "f.txt", "d", {DefectFileTableLong, 0, 1}},
        {"directory cut", "f.txt", "d", {DefectCutDirectory, 0, 3}},
        {"data offset into the directory", "f.txt", "d", {DefectFileDataOffset, 1, 100000}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WineFolder folder(TestName() + "." + std::to_string(n++));
        std::filesystem::create_directories(folder.root() + "/inner");
        PackPlan plan;
        int32_t d = plan.Folder(c.folderName);
        plan.Folder("e", d);
        plan.File("first.txt", Bytes("1"));
        plan.File(c.fileName, Bytes("2"), d);
        plan.createFolders = true;
        plan.defect = c.defect;
        folder.WritePack(plan, "inner/pack.exe");
        WineRun run = folder.RunIn("inner", "", "pack.exe");
        EXPECT_EQ(3u, run.exitCode);
        EXPECT_EQ(Title, run.out);
        EXPECT_EQ(std::vector<std::string>({"inner/", "inner/pack.exe"}), folder.Tree());
    }
}

// Two records over the same archive bytes: the second file's record is
// moved back onto the first one's data, which decode well for both. Each
// such record would write the data once more (100 of them over a 1 MiB
// entry wrote 100 MiB), so both programs refuse the archive as broken
// before they write anything.
TEST(TolvexWine, EntriesSharingDataWriteNothing)
{
    WineFolder folder(TestName());
    PackPlan plan;
    const uint32_t size = 1 << 20;
    plan.File("first.bin", Pattern(size, 1, false), NoParent, EntryRaw);
    plan.File("again.bin", Pattern(size, 1, false), NoParent, EntryRaw);
    plan.defect = {DefectFileDataOffset, 1, 0u - size};
    folder.WritePack(plan);
    WineRun run = folder.Run("");
    EXPECT_EQ(3u, run.exitCode);
    EXPECT_EQ(Title, run.out);
    EXPECT_EQ(std::vector<std::string>(), folder.Tree());
    run = folder.RunNative(std::string(VEXO_BINARY_DIR) + "/bin/vexopack", "extract pack.exe");
    EXPECT_EQ(1u, run.exitCode);
    EXPECT_NE(std::string::npos, run.out.find("the archive is broken")) << run.out;
    EXPECT_EQ(std::vector<std::string>(), folder.Tree());
}

TEST(TolvexWine, PathsTooLongAreRefusedBeforeAnythingIsMade)
{
    // A current directory of 256 to 259 characters: Wine starts no program
    // in a longer one.
    WineFolder folder(TestName());
    size_t rootLength = folder.WindowsRoot().size();  // with its final backslash
    ASSERT_LT(rootLength, 240u);
    std::string deep(257 - rootLength, 'a');
    std::filesystem::create_directories(folder.root() + "/" + deep);
    PackPlan plan;
    plan.File("f.txt", Bytes("1"));
    folder.WritePack(plan);
    // The program lies outside: its own path in the long folder would pass MAX_PATH.
    std::string program = "'" + folder.WindowsRoot() + "pack.exe'";
    WineRun run = folder.RunIn(deep, "", "-app " + program + " " + program);
    EXPECT_EQ(100u, run.exitCode);
    EXPECT_EQ(Title, run.out);
    EXPECT_EQ(std::vector<std::string>({deep + "/"}), folder.Tree());

    // Folder path and name past 511 characters.
    WineFolder second(TestName() + ".target");
    PackPlan longPlan;
    int32_t a = longPlan.Folder(std::string(200, 'x'));
    int32_t b = longPlan.Folder(std::string(200, 'y'), a);
    longPlan.File("short.txt", Bytes("1"));
    longPlan.File(std::string(200, 'z'), Bytes("2"), b);
    longPlan.createFolders = true;
    second.WritePack(longPlan);
    run = second.Run("");
    EXPECT_EQ(100u, run.exitCode);
    EXPECT_EQ(Title, run.out);
    EXPECT_TRUE(second.Tree().empty());
}

TEST(TolvexWine, OwnFileNameFromTheCommandLine)
{
    WineFolder folder(TestName());
    PackPlan plan;
    plan.File("f.txt", Bytes("1"));
    folder.WritePack(plan);
    folder.WritePack(plan, "my pack.exe");
    struct Case { const char* commandLine; uint32_t exitCode; const char* exactCommandLine = nullptr; };
    std::filesystem::create_directories(folder.root() + "/elsewhere");
    const Case cases[] = {
        {"pack", 0},            // ".exe" is added
        {"PACK.EXE", 0},        // the ending in capitals is kept
        {"\"pack.exe\"", 0},    // quoted, as a Windows parent passes it
        // The command line exactly as given, through the environment.
        {"-app 'my pack.exe' x", 0, "\"my pack.exe\""},  // a quoted name with a blank is one argument
        {"-app 'my pack.exe' x", 100, "my pack.exe"},     // unquoted it splits: "my.exe" is not there
        // Started from another folder with a bare name: not in the current directory.
        {"-app '..\\pack.exe' pack", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exactCommandLine ? c.exactCommandLine : c.commandLine);
        std::filesystem::remove(folder.root() + "/f.txt");
        bool elsewhere = strncmp(c.commandLine, "-app '..", 8) == 0;
        std::string commandLine = c.commandLine;
        if (c.exactCommandLine) setenv("VEXO_PROBE_COMMAND", c.exactCommandLine, 1);
        WineRun run = elsewhere ? folder.RunIn("elsewhere", "", commandLine) : folder.Run("", commandLine);
        unsetenv("VEXO_PROBE_COMMAND");
        EXPECT_EQ(c.exitCode, run.exitCode);
        EXPECT_EQ(Title, run.out.substr(0, Title.size()));
        EXPECT_EQ(c.exitCode == 0, std::filesystem::exists(folder.root() + "/f.txt"));
    }
}

// What a terminal showed, without its cursor and repaint sequences and
// without carriage returns.
std::string Screen(const std::string& typescript)
{
    std::string screen;
    for (size_t i = 0; i < typescript.size(); ++i) {
        if (typescript[i] == '\x1b' && i + 1 < typescript.size() && typescript[i + 1] == '[') {
            size_t end = i + 2;
            while (end < typescript.size() && !isalpha(uint8_t(typescript[end]))) ++end;
            if (end < typescript.size() && typescript[end] == 'C') screen += ' ';
            i = end;
            continue;
        }
        if (typescript[i] != '\r') screen += typescript[i];
    }
    return screen;
}

// The stars, the masked echo and the error line reach only the console.
TEST(TolvexWine, ConsoleShowsStarsAndEchoRedirectedOutputDoesNot)
{
    WineFolder folder(TestName());
    PackPlan plan;
    plan.key = "abc";
    plan.File("big.bin", Pattern(300000, 1, false));
    plan.File("empty.txt", {});
    folder.WritePack(plan);

    std::string screen = Screen(folder.RunOnTerminal({"abc\r"}, "enter the key.>"));
    EXPECT_NE(std::string::npos, screen.find("Please enter the key.>***\n")) << screen;
    EXPECT_NE(std::string::npos, screen.find("big.bin\n**********\n")) << screen;
    EXPECT_NE(std::string::npos, screen.find("empty.txt\n**********\n")) << screen;
    EXPECT_EQ(std::string::npos, screen.find("***********")) << "never more than ten stars";
    EXPECT_EQ(plan.contents[0], folder.Read("big.bin"));

    std::filesystem::remove(folder.root() + "/big.bin");
    std::filesystem::remove(folder.root() + "/empty.txt");
    std::string redirected = folder.root() + "/../" + TestName() + "-io/redirected";
    screen = Screen(folder.RunOnTerminal({"abc\r"}, "enter the key.>", redirected));
    EXPECT_EQ(std::string::npos, screen.find('*')) << screen;
    EXPECT_EQ(Title + "Please enter the key.>" + PathLines(folder, {"big.bin", "empty.txt"}), ReadText(redirected));

    // The error line of a broken run, on the console only.
    WineFolder broken(TestName() + ".broken");
    PackPlan bad;
    bad.File("f.txt", Bytes("1"));
    bad.defect = {DefectSignature, 0, 0};
    broken.WritePack(bad);
    screen = Screen(broken.RunOnTerminal({}, "Error"));
    EXPECT_NE(std::string::npos, screen.find("Error   3 : The archive file is broken.")) << screen;
}

}  // namespace
