// Tolvex.exe under Wine in hostile surroundings: a DLL planted beside it,
// Ctrl+C while it works, a current directory without an ANSI name, targets
// it may not write, a disk that fills, a standard input that is closed.
#include <gtest/gtest.h>

#include "dll_planting.h"
#include "tests/extractor/wine_harness.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

const std::string Title = "Quarrix SelfExtractor\r\nExtracts its files into the current folder.\r\n";
const std::string Question = "The file already exists.Overwrite?(Yes/No/All)";
const std::string AbortedLine = "Error   2 : Processing was aborted by the user's request.";

std::string TestName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

std::string Upper(std::string text)
{
    for (char& c : text) c = char(toupper(uint8_t(c)));
    return text;
}

void MakeOlder(const WineFolder& folder, const std::string& relative)
{
    std::string full = folder.root() + "/" + relative;
    struct timespec times[2] = {{1400000000, 0}, {1400000000, 0}};
    utimensat(AT_FDCWD, full.c_str(), times, 0);
}

// A package of three files whose middle one, locked.txt, meets an older file
// of its name that the test then makes unwritable.
void WriteBetweenTwo(WineFolder& folder)
{
    PackPlan plan;
    plan.File("first.txt", Bytes("first"));
    plan.File("locked.txt", Bytes("new"));
    plan.File("last.txt", Bytes("last"));
    folder.WritePack(plan);
    folder.Write("locked.txt", Bytes("old"));
    MakeOlder(folder, "locked.txt");
}

// A package of one file that stops at the key or the password question, or,
// with an older file of its name in place, at the overwrite question.
void WriteOneQuestion(WineFolder& folder, bool key, bool password, bool existing)
{
    PackPlan plan;
    plan.File("one.txt", Bytes("new"));
    if (key) plan.key = "k";
    if (password) plan.password = "p";
    folder.WritePack(plan);
    if (existing) {
        folder.Write("one.txt", Bytes("old"));
        MakeOlder(folder, "one.txt");
    }
}


// ---------------------------------------------------------------------------
// DLL planting

TEST(TolvexProgram, ImportsKernel32Only)
{
    bool readable = false;
    std::vector<std::string> names = ImportedDllNames(std::string(VEXO_WINDOWS_BIN) + "/Tolvex.exe", &readable);
    ASSERT_TRUE(readable);
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ("KERNEL32.DLL", Upper(names[0]));
    EXPECT_TRUE(IsSystemDllName(names[0]));
}

// version.dll planted beside the program, with Wine told to prefer a DLL
// in the program's folder, as Windows searches it. The search probe in the
// same folder shows that the plant is live there.
TEST(TolvexDllPlanting, LoadsNoDllFromItsFolder)
{
    WineFolder folder(TestName());
    PackPlan plan;
    plan.File("one.txt", Bytes("1"));
    plan.key = "k";  // the key question, the cipher and the console calls all run
    folder.WritePack(plan);
    folder.AddEnvironment("WINEDLLOVERRIDES=" + PlantedDllOverride());
    std::string probe = folder.root() + "/dll_search_probe.exe";
    fs::copy_file(DllSearchProbe(), probe);
    ASSERT_TRUE(PlantDll(folder.root()));
    WineRun run = folder.Run("", "dll_search_probe.exe");
    EXPECT_EQ(0u, run.exitCode);
    ASSERT_EQ(WindowsPath(probe) + "\n", PlantedDllLoads(folder.root()));

    ASSERT_TRUE(PlantDll(folder.root()));  // forgets the probe's load
    run = folder.Run("k\r");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(Bytes("1"), folder.Read("one.txt"));
    EXPECT_EQ("", PlantedDllLoads(folder.root()));
}

// ---------------------------------------------------------------------------
// Ctrl+C

TEST(TolvexInterrupt, CtrlCWhileWritingDeletesTheFileInProgress)
{
    WineFolder folder(TestName());
    PackPlan plan;
    plan.File("first.txt", Bytes("first"));
    // Zeros decode fast but not in no time: about a second or more of writing.
    static uint64_t bigSize = 1ull << 30;
    WriterFile& big = plan.File("big.bin", {});
    big.fileSize = bigSize;
    big.source.kind = EntryFromReader;
    big.source.read = ReadZeros;
    big.source.context = &bigSize;
    plan.File("last.txt", Bytes("last"));
    folder.WritePack(plan);
    std::string terminal;
    std::string record = folder.RunInterrupted("big.bin", "", 1 << 20, &terminal);
    EXPECT_EQ(0u, record.find("sent=1 exit=2 ")) << record;
    EXPECT_EQ(std::vector<std::string>({"first.txt"}), folder.Tree());
    EXPECT_NE(std::string::npos, terminal.find(AbortedLine)) << terminal;
}

// At each question the run ends at once, with the console's input mode as
// it was (the key and password questions make the input blind), and
// nothing is written or deleted.
TEST(TolvexInterrupt, CtrlCAtEachQuestion)
{
    struct Case { const char* what; const char* marker; bool key, password, existing; };
    const Case cases[] = {
        {"key", "key.>", true, false, false},
        {"password", "password.>", false, true, false},
        {"overwrite", "All)", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WineFolder folder(TestName() + "." + c.what);
        WriteOneQuestion(folder, c.key, c.password, c.existing);
        std::string terminal;
        std::string record = folder.RunInterrupted("", c.marker, 0, &terminal);
        EXPECT_EQ(0u, record.find("sent=1 exit=2 ")) << record;
        size_t before = record.find("before="), after = record.find(" after=");
        ASSERT_NE(std::string::npos, after) << record;
        EXPECT_EQ(record.substr(before + 7, after - before - 7), record.substr(after + 7)) << record;
        EXPECT_NE(std::string::npos, terminal.find(AbortedLine)) << terminal;
        if (c.existing)
            EXPECT_EQ(Bytes("old"), folder.Read("one.txt"));
        else
            EXPECT_TRUE(folder.Tree().empty());
    }
}

// ---------------------------------------------------------------------------
// Code pages

// A folder name that the ANSI code page has no character for would come
// out as a best-fit look-alike (alpha as "a"), which may be another folder.
TEST(TolvexCodePage, CurrentDirectoryWithoutAnExactAnsiNameIsRefused)
{
    struct Case { const char* what; bool japanese; const char* folder; bool refused; };
    const Case cases[] = {
        {"alpha in 1252", false, "dir_\xce\xb1", true},
        {"e acute in 1252", false, "dir_\xc3\xa9", false},
        {"e acute in 932", true, "dir_\xc3\xa9", true},
        {"hyou in 932", true, "dir_\xe8\xa1\xa8", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The harness's own paths stay ASCII: its probe is an ANSI program.
        WineFolder folder(TestName() + "." + std::to_string(n++));
        PackPlan plan;
        plan.File("one.txt", Bytes("1"));
        folder.WritePack(plan);
        fs::create_directories(folder.root() + "/" + c.folder);
        fs::create_directories(folder.root() + "/dir_a");  // the look-alikes
        fs::create_directories(folder.root() + "/dir_e");
        if (c.japanese) folder.UseCodePage932();
        WineRun run = folder.RunIn(c.folder, "", "'..\\pack.exe'");
        std::vector<std::string> tree = {"dir_a/", "dir_e/", std::string(c.folder) + "/"};
        if (!c.refused) tree.push_back(std::string(c.folder) + "/one.txt");
        std::sort(tree.begin(), tree.end());
        EXPECT_EQ(c.refused ? 100u : 0u, run.exitCode);
        EXPECT_EQ(tree, folder.Tree());
    }
}

// The program's own name likewise: started as pack_alpha.exe, it must not
// open the look-alike pack_a.exe beside it.
TEST(TolvexCodePage, OwnNameWithoutAnExactAnsiFormIsRefused)
{
    WineFolder folder(TestName());
    PackPlan real, other;
    real.File("real.txt", Bytes("real"));
    other.File("other.txt", Bytes("other"));
    folder.WritePack(real, "pack_\xce\xb1.exe");
    folder.WritePack(other, "pack_a.exe");
    WineRun run = folder.RunDirect("pack_\xce\xb1.exe");
    EXPECT_EQ(100u, run.exitCode);
    EXPECT_EQ(std::vector<std::string>({"pack_a.exe", "pack_\xce\xb1.exe"}), folder.Tree());
    // A name that the code page has is taken as it is.
    run = folder.RunDirect("pack_a.exe");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(Bytes("other"), folder.Read("other.txt"));
}

// In code page 932 0x95 starts a double-byte character: a name that ends
// right after it would take the terminator as its second byte.
TEST(TolvexCodePage, NameEndingInsideACharacterIsBroken)
{
    WineFolder folder(TestName());
    PackPlan plan;
    plan.File("a.txt", Bytes("a"));
    plan.File("b\x95", Bytes("b"));
    plan.defect = {DefectUncheckedNames, 0, 0};
    folder.WritePack(plan);
    folder.UseCodePage932();
    WineRun run = folder.Run("");
    EXPECT_EQ(3u, run.exitCode);
    EXPECT_TRUE(folder.Tree().empty());
}

// ---------------------------------------------------------------------------
// Targets that cannot be written

// A target held open by another program without sharing: 100 with the
// sharing violation and its text, the earlier file stays, the held one is
// untouched.
TEST(TolvexSystemFaults, LockedTarget)
{
    WineFolder folder(TestName());
    WriteBetweenTwo(folder);
    folder.HoldOpen("locked.txt");
    WineRun run = folder.Run("y\r\n");
    EXPECT_EQ(100u, run.exitCode);
    EXPECT_EQ(std::vector<std::string>({"first.txt", "locked.txt"}), folder.Tree());
    EXPECT_EQ(Bytes("old"), folder.Read("locked.txt"));
    // The error line reaches the console only. first.txt exists now: All
    // answers both questions.
    std::string terminal = folder.RunOnTerminal({"a\r"}, "All)");
    EXPECT_NE(std::string::npos, terminal.find("Error 100 : System error.")) << terminal;
    EXPECT_NE(std::string::npos, terminal.find("[32] ... ")) << terminal;
    EXPECT_EQ(Bytes("old"), folder.Read("locked.txt"));
}

// A read-only file of another user, as a normal user: its attributes cannot
// be reset, the open fails with access denied, and the error line names
// the system's error with its text.
TEST(TolvexSystemFaults, ReadOnlyTargetOfAnotherUser)
{
    if (getuid() != 0) GTEST_SKIP() << "needs root to switch to the unprivileged user";
    WineFolder folder(TestName());
    WriteBetweenTwo(folder);
    folder.RunAsUnprivilegedUser();
    std::string full = folder.root() + "/locked.txt";
    ASSERT_EQ(0, chown(full.c_str(), 0, 0));
    chmod(full.c_str(), 0444);
    std::string terminal = folder.RunOnTerminal({"y\r"}, "All)");
    EXPECT_NE(std::string::npos, terminal.find("Error 100 : System error.")) << terminal;
    EXPECT_NE(std::string::npos, terminal.find("[5] ... ")) << terminal;
    EXPECT_EQ(std::vector<std::string>({"first.txt", "locked.txt"}), folder.Tree());
    EXPECT_EQ(Bytes("old"), folder.Read("locked.txt"));
}

// A disk that fills while a file is written: a small tmpfs (mounting needs
// root), mapped as drive T: of the Wine prefix and the current directory,
// so its root "T:\" is the extraction root. The cut file is deleted, the
// earlier one stays.
TEST(TolvexSystemFaults, DiskThatFills)
{
    WineFolder folder(TestName());
    std::string disk = folder.root() + "/disk";
    SmallDisk small(disk, 't', "256k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
    for (EntryMethod method : {EntryFramed, EntryRaw}) {
        SCOPED_TRACE(method);
        for (auto& entry : fs::directory_iterator(disk)) fs::remove_all(entry.path());
        PackPlan plan;
        plan.File("first.txt", Bytes("first"));
        plan.File("big.bin", Pattern(1 << 20, 7, false), NoParent, method);
        plan.File("last.txt", Bytes("last"));
        folder.WritePack(plan);
        WineRun run = folder.RunIn("disk", "", "'" + WindowsPath(folder.root() + "/pack.exe") + "'");
        EXPECT_EQ(100u, run.exitCode);
        EXPECT_EQ(Title + "T:\\first.txt\r\nT:\\big.bin\r\n", run.out);
        std::vector<std::string> left;
        for (auto& entry : fs::directory_iterator(disk)) left.push_back(entry.path().filename().string());
        EXPECT_EQ(std::vector<std::string>({"first.txt"}), left);
    }
}

// ---------------------------------------------------------------------------
// Standard input closed at each question: every question ends, none waits
// or repeats for ever (each run has a time limit).
TEST(TolvexSystemFaults, ClosedInputAtEachQuestion)
{
    struct Case { const char* what; bool key, password, existing; uint32_t exitCode; };
    const Case cases[] = {
        {"key", true, false, false, 4},
        {"password", false, true, false, 1},
        {"overwrite", false, false, true, 2},
    };
    for (const char* input : {"closed", "closed-pipe"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + input);
            WineFolder folder(TestName() + "." + c.what + "." + input);
            WriteOneQuestion(folder, c.key, c.password, c.existing);
            folder.UseInput(input);
            WineRun run = folder.Run("");
            EXPECT_EQ(c.exitCode, run.exitCode);
            if (c.existing)
                EXPECT_EQ(Bytes("old"), folder.Read("one.txt"));
            else
                EXPECT_TRUE(folder.Tree().empty());
        }
    }
}

}  // namespace
