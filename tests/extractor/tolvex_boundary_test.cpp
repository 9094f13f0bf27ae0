// Tolvex.exe under Wine at the boundary of its folder: links planted where
// a folder or a file of the archive goes, an older file that a broken
// entry or Ctrl+C meets, paths that the ANSI calls cannot reach, and the
// create-folders pass over a tree that exists in part.
#include <gtest/gtest.h>

#include "tests/extractor/wine_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

const std::string Title = "Quarrix SelfExtractor\r\nExtracts its files into the current folder.\r\n";
const std::string Question = "The file already exists.Overwrite?(Yes/No/All)";

// The path lines a run prints below the root; "?" stands for the question.
std::string Lines(const WineFolder& folder, const std::vector<std::string>& items)
{
    std::string text = Title;
    for (const std::string& item : items) text += item == "?" ? Question : folder.WindowsRoot() + item + "\r\n";
    return text;
}

// A folder outside the extraction root, beside it, made anew.
std::string OutsideFolder(const WineFolder& folder)
{
    std::string outside = folder.root() + "-outside";
    std::error_code ignored;
    fs::permissions(outside + "/outside.txt", fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(outside, ignored);
    fs::create_directories(outside);
    return outside;
}

// The entries below the root except the program, links not followed:
// folders end in '/', links in '@'.
std::vector<std::string> Listing(const WineFolder& folder)
{
    std::vector<std::string> listing;
    for (auto& entry : fs::recursive_directory_iterator(folder.root())) {
        std::string relative = entry.path().lexically_relative(folder.root()).string();
        if (relative == "pack.exe") continue;
        listing.push_back(relative + (entry.is_symlink() ? "@" : entry.is_directory() ? "/" : ""));
    }
    std::sort(listing.begin(), listing.end());
    return listing;
}

// first.txt, Disk1\setup.ini and Disk1\sub\data.bin.
void DiskPackage(WineFolder& folder, bool createFolders)
{
    PackPlan plan;
    int32_t disk = plan.Folder("Disk1");
    int32_t sub = plan.Folder("sub", disk);
    plan.File("first.txt", Bytes("first"));
    plan.File("setup.ini", Bytes("[setup]"), disk);
    plan.File("data.bin", Pattern(40000, 1, true), sub);
    plan.createFolders = createFolders;
    folder.WritePack(plan);
}

enum Plant { DiskLink, DiskLinkOtherCase, SubLink, FileSymlink, FileHardLink, FolderLinkAtFile, ScratchNameLink };

// Plants the link of the case below the root, aimed at outside (a folder
// holding outside.txt).
void PlantLink(const WineFolder& folder, Plant plant, const std::string& outside)
{
    const std::string root = folder.root();
    const std::string target = outside + "/outside.txt";
    switch (plant) {
    case DiskLink: fs::create_directory_symlink(outside, root + "/Disk1"); break;
    case DiskLinkOtherCase: fs::create_directory_symlink(outside, root + "/disk1"); break;
    case SubLink:
        fs::create_directories(root + "/Disk1");
        fs::create_directory_symlink(outside, root + "/Disk1/sub");
        break;
    case FileSymlink:
        fs::create_directories(root + "/Disk1/sub");
        fs::create_symlink(target, root + "/Disk1/sub/data.bin");
        break;
    case FileHardLink:
        fs::create_directories(root + "/Disk1/sub");
        fs::create_hard_link(target, root + "/Disk1/sub/data.bin");
        break;
    case FolderLinkAtFile:
        fs::create_directories(root + "/Disk1/sub");
        fs::create_directory_symlink(outside, root + "/Disk1/sub/data.bin");
        break;
    case ScratchNameLink:  // an older file, and a link where its first scratch name goes
        fs::create_directories(root + "/Disk1/sub");
        std::ofstream(root + "/Disk1/sub/data.bin") << "old";
        MakeOlder(root + "/Disk1/sub/data.bin");
        fs::create_symlink(target, root + "/Disk1/sub/~vx00000000.tmp");
        break;
    }
}

// Links planted on a target's way or at the target itself. A folder link
// is refused before anything is made in it, with its path on a line of
// its own; a file that is a link is replaced as a name. Under Wine a
// symbolic link to a file reads as a plain file, so both file links take
// the replacement's way; the outside file stays as it was, read-only or not.
// A link where the first scratch name goes is passed over for the next.
TEST(TolvexBoundary, PlantedLinksAreNeverWrittenThrough)
{
    const std::vector<std::string> diskTree = {"Disk1/", "Disk1/setup.ini", "Disk1/sub/", "Disk1/sub/data.bin",
                                               "first.txt"};
    struct Case {
        const char* what;
        Plant plant;
        bool readOnly, createFolders;
        uint32_t exitCode;
        std::vector<std::string> lines, tree;
    };
    const Case cases[] = {
        {"Disk1 a link", DiskLink, false, false, 100, {"first.txt", "Disk1"}, {"Disk1@", "first.txt"}},
        {"disk1, other letter case, a link", DiskLinkOtherCase, false, false, 100, {"first.txt", "Disk1"},
         {"disk1@", "first.txt"}},
        {"Disk1\\sub a link", SubLink, false, false, 100, {"first.txt", "Disk1\\setup.ini", "Disk1\\sub"},
         {"Disk1/", "Disk1/setup.ini", "Disk1/sub@", "first.txt"}},
        {"Disk1 a link, folders first", DiskLink, false, true, 100, {"Disk1"}, {"Disk1@"}},
        {"Disk1\\sub a link, folders first", SubLink, false, true, 100, {"Disk1\\sub"}, {"Disk1/", "Disk1/sub@"}},
        {"the file a symbolic link", FileSymlink, false, false, 0,
         {"first.txt", "Disk1\\setup.ini", "Disk1\\sub\\data.bin", "?"}, diskTree},
        {"the file a symbolic link to a read-only file", FileSymlink, true, false, 0,
         {"first.txt", "Disk1\\setup.ini", "Disk1\\sub\\data.bin", "?"}, diskTree},
        {"the file a hard link", FileHardLink, false, false, 0,
         {"first.txt", "Disk1\\setup.ini", "Disk1\\sub\\data.bin", "?"}, diskTree},
        {"the file a hard link to a read-only file", FileHardLink, true, true, 0,
         {"first.txt", "Disk1\\setup.ini", "Disk1\\sub\\data.bin", "?"}, diskTree},
        {"a link at the first scratch name", ScratchNameLink, false, false, 0,
         {"first.txt", "Disk1\\setup.ini", "Disk1\\sub\\data.bin", "?"},
         {"Disk1/", "Disk1/setup.ini", "Disk1/sub/", "Disk1/sub/data.bin", "Disk1/sub/~vx00000000.tmp@", "first.txt"}},
        {"the file a link to a folder", FolderLinkAtFile, false, false, 100,
         {"first.txt", "Disk1\\setup.ini", "Disk1\\sub\\data.bin"},
         {"Disk1/", "Disk1/setup.ini", "Disk1/sub/", "Disk1/sub/data.bin@", "first.txt"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WineFolder folder(TestName() + "." + std::to_string(n++));
        DiskPackage(folder, c.createFolders);
        std::string outside = OutsideFolder(folder);
        std::ofstream(outside + "/outside.txt") << "outside";
        MakeOlder(outside + "/outside.txt");
        if (c.readOnly) chmod((outside + "/outside.txt").c_str(), 0444);
        PlantLink(folder, c.plant, outside);
        std::string before = Snapshot(outside);

        WineRun run = folder.RunPaced({"y\r\n"}, Question);
        EXPECT_EQ(c.exitCode, run.exitCode);
        EXPECT_EQ(Lines(folder, c.lines), run.out);
        EXPECT_EQ(c.tree, Listing(folder));
        EXPECT_EQ(before, Snapshot(outside));
        if (c.exitCode == 0) {
            struct stat s = {};
            lstat((folder.root() + "/Disk1/sub/data.bin").c_str(), &s);
            EXPECT_TRUE(S_ISREG(s.st_mode) && s.st_nlink == 1) << "a file of its own";
            EXPECT_EQ(Pattern(40000, 1, true), folder.Read("Disk1/sub/data.bin"));
        }
    }
    // The error line on the console names the system's error for a link.
    WineFolder folder(TestName() + ".terminal");
    DiskPackage(folder, true);
    std::string outside = OutsideFolder(folder);
    PlantLink(folder, DiskLink, outside);
    std::string terminal = folder.RunOnTerminal({}, "Error");
    EXPECT_NE(std::string::npos, terminal.find("Error 100 : System error.")) << terminal;
    EXPECT_NE(std::string::npos, terminal.find("[1920] ... ")) << terminal;
    EXPECT_TRUE(fs::is_empty(outside));
}

// A link at a file's own name is replaced as a name after the usual
// decision on its own time, or kept; what it names is never opened for a
// change. Under Wine a symbolic link to a file opens as the file it names,
// so its own time cannot be read: the question decides, even where the
// file it names is newer (a hard link is a name of a file of its own, so
// its time is its own and a newer one stays without a question). The
// outside file stays as it was in every row.
TEST(TolvexBoundary, LinkAtTheFilesOwnNameIsReplacedAsAName)
{
    constexpr time_t NewerTime = 2000000000;  // after the harness's entry time
    struct Case {
        const char* what;
        bool hardLink, newer;
        std::vector<std::string> answers;
        bool asked, replaced;
    };
    const Case cases[] = {
        {"symbolic link to a newer file, yes", false, true, {"y\r\n"}, true, true},
        {"symbolic link to a newer file, no", false, true, {"n\r\n"}, true, false},
        {"symbolic link to a newer file, all", false, true, {"a\r\n"}, true, true},
        {"symbolic link to an older file, yes", false, false, {"y\r\n"}, true, true},
        {"hard link, older, yes", true, false, {"y\r\n"}, true, true},
        {"hard link, older, no", true, false, {"n\r\n"}, true, false},
        {"hard link, newer: kept without a question", true, true, {}, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WineFolder folder(TestName() + "." + std::to_string(n++));
        PackPlan plan;
        plan.File("data.bin", Bytes("new"));
        plan.File("after.txt", Bytes("after"));
        folder.WritePack(plan);
        std::string outside = OutsideFolder(folder);
        const std::string target = outside + "/outside.txt", name = folder.root() + "/data.bin";
        std::ofstream(target) << "outside";
        struct timespec times[2] = {{c.newer ? NewerTime : OldTime, 0}, {c.newer ? NewerTime : OldTime, 0}};
        utimensat(AT_FDCWD, target.c_str(), times, 0);
        if (c.hardLink)
            fs::create_hard_link(target, name);
        else
            fs::create_symlink(target, name);
        std::string before = Snapshot(outside);
        WineRun run = folder.RunPaced(c.answers, Question);
        EXPECT_EQ(0u, run.exitCode) << run.out;
        std::vector<std::string> lines = {"data.bin"};
        if (c.asked) lines.push_back("?");
        lines.push_back("after.txt");
        EXPECT_EQ(Lines(folder, lines), run.out);
        EXPECT_EQ(before, Snapshot(outside));
        struct stat s = {};
        lstat(name.c_str(), &s);
        if (c.replaced) {
            EXPECT_TRUE(S_ISREG(s.st_mode) && s.st_nlink == 1) << "a file of its own";
            EXPECT_EQ(Bytes("new"), folder.Read("data.bin"));
        } else {
            EXPECT_EQ(c.hardLink, S_ISREG(s.st_mode)) << "the link kept";
            EXPECT_EQ(!c.hardLink, S_ISLNK(s.st_mode)) << "the link kept";
        }
    }
}

// A FIFO at a file's name is refused (100) before any question, and stays:
// the target is opened for its attributes only, which Wine does without
// waiting for a writer, and it shows as no file of a disk.
TEST(TolvexBoundary, FifoAtAFilesNameIsRefused)
{
    WineFolder folder(TestName());
    PackPlan plan;
    plan.File("data.bin", Bytes("new"));
    folder.WritePack(plan);
    ASSERT_EQ(0, mkfifo((folder.root() + "/data.bin").c_str(), 0600));
    WineRun run = folder.Run("y\r\n");
    EXPECT_EQ(100u, run.exitCode);
    EXPECT_EQ(Lines(folder, {"data.bin"}), run.out);
    struct stat s = {};
    lstat((folder.root() + "/data.bin").c_str(), &s);
    EXPECT_TRUE(S_ISFIFO(s.st_mode));
}

// Runs pack.exe in folder with its answers through a FIFO: once the
// question shows, swap() changes the file system and only then the answer
// goes in, so the order does not depend on timing. Returns the exit code
// line, as the probe writes it, and the standard output in out.
std::string RunWithSwapAtQuestion(const WineFolder& folder, const std::function<void()>& swap, std::string* out,
                                  const std::string& answer = "y")
{
    const std::string io = folder.root() + "-io";
    const std::string answers = io + "/answers", outPath = io + "/out", code = io + "/code";
    fs::create_directories(io);
    fs::remove(answers);
    fs::remove(code);
    fs::remove(outPath);
    if (mkfifo(answers.c_str(), 0600) != 0) return "no FIFO";
    std::string probe = std::string(VEXO_WINDOWS_BIN) + "/../testbin/exit_probe.exe";
    std::string command = "cd " + Quote(folder.root()) + " && timeout -k 5 120 env WINEDEBUG=-all WINEPREFIX=" +
                          Quote(VEXO_WINEPREFIX) + " wine " + Quote(probe) + " " + Quote("Z:" + code) +
                          " pack.exe <" + Quote(answers) + " >" + Quote(outPath) + " 2>/dev/null";
    std::thread run([&command] { std::system(command.c_str()); });
    {
        signal(SIGPIPE, SIG_IGN);  // a run that ended early reads no answer
        std::ofstream typed(answers);  // opens once the run reads the FIFO
        for (int i = 0; i < 600 && ReadText(outPath).find(Question) == std::string::npos; ++i) usleep(100000);
        swap();
        typed << answer << "\r\n";
    }
    run.join();
    *out = ReadText(outPath);
    return ReadText(code);
}

// The target swapped for a hard link to an outside file while the question
// waits, after the program looked at it: the answer replaces the link as
// a name.
TEST(TolvexBoundary, TargetSwappedForALinkWhileTheQuestionWaits)
{
    WineFolder folder(TestName());
    PackPlan plan;
    plan.File("swapped.txt", Bytes("new"));
    folder.WritePack(plan);
    const std::string target = folder.root() + "/swapped.txt";
    folder.Write("swapped.txt", Bytes("old"));
    MakeOlder(target);
    std::string outside = OutsideFolder(folder);
    std::ofstream(outside + "/outside.txt") << "outside";
    MakeOlder(outside + "/outside.txt");
    std::string before = Snapshot(outside);

    std::string out;
    std::string code = RunWithSwapAtQuestion(folder, [&] {
        fs::remove(target);
        fs::create_hard_link(outside + "/outside.txt", target);
    }, &out);
    EXPECT_EQ("0\r\n", code);
    EXPECT_EQ(Lines(folder, {"swapped.txt", "?"}), out);
    EXPECT_EQ(before, Snapshot(outside));
    EXPECT_EQ(Bytes("new"), folder.Read("swapped.txt"));
    EXPECT_EQ(std::vector<std::string>({"swapped.txt"}), Listing(folder));
}

// A folder on the target's way swapped for a link while the question
// waits: Disk1 (or Disk1\sub) moves outside and a link to another outside
// folder takes its name. The folders were checked and are held since
// before the question: the answer's replacement, a rename that Wine does
// by path, is refused once the folder's name no longer leads to the folder
// held (with the folder's path line), and the next file of the same folder
// (after "no") goes into the folder held, wherever it was moved; nothing
// reaches the folder the link names.
TEST(TolvexBoundary, FolderSwappedForALinkWhileTheQuestionWaits)
{
    struct Case { const char* what; const char* folder; const char* line; const char* answer; const char* code; };
    const Case cases[] = {
        {"Disk1, yes", "Disk1", "Disk1", "y", "100\r\n"},
        {"Disk1\\sub, yes", "Disk1/sub", "Disk1\\sub", "y", "100\r\n"},
        {"Disk1, no: the next file", "Disk1", "Disk1\\sub\\later.txt", "n", "0\r\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WineFolder folder(TestName() + "." + std::to_string(n++));
        PackPlan plan;
        int32_t disk = plan.Folder("Disk1");
        int32_t sub = plan.Folder("sub", disk);
        plan.File("data.bin", Bytes("new"), sub);
        plan.File("later.txt", Bytes("later"), sub);
        folder.WritePack(plan);
        fs::create_directories(folder.root() + "/Disk1/sub");
        folder.Write("Disk1/sub/data.bin", Bytes("old"));
        MakeOlder(folder.root() + "/Disk1/sub/data.bin");
        std::string outside = OutsideFolder(folder);
        const std::string moved = outside + "/moved", elsewhere = outside + "/elsewhere";
        std::string inside = std::string(c.folder) == "Disk1" ? "sub/" : "";
        fs::create_directories(elsewhere + "/" + inside);
        std::ofstream(elsewhere + "/" + inside + "data.bin") << "elsewhere";
        MakeOlder(elsewhere + "/" + inside + "data.bin");
        std::string before = Snapshot(elsewhere);

        std::string out;
        std::string code = RunWithSwapAtQuestion(folder, [&] {
            fs::rename(folder.root() + "/" + c.folder, moved);
            fs::create_directory_symlink(elsewhere, folder.root() + "/" + c.folder);
        }, &out, c.answer);
        EXPECT_EQ("old", ReadText(moved + "/" + inside + "data.bin"));
        EXPECT_EQ(before, Snapshot(elsewhere)) << "written through the link";
        EXPECT_EQ(c.answer == std::string("n"), fs::exists(moved + "/" + inside + "later.txt"));
        EXPECT_EQ(c.code, code);
        EXPECT_EQ(Lines(folder, {"Disk1\\sub\\data.bin", "?", c.line}), out);
    }
}

// A broken entry's file, made new, is deleted once the fault is met; its
// folder swapped for a link to an outside folder while the entry was being
// written (a thread watches for the file and swaps, bounded by the run)
// must not take an outside file of that name with it.
TEST(TolvexBoundary, BrokenEntryInAFolderSwappedForALink)
{
    WineFolder folder(TestName());
    PackPlan plan;
    int32_t disk = plan.Folder("Disk1");
    plan.File("big.bin", Pattern(48 << 20, 3, false), disk);
    plan.defect = {DefectFileStoredSizeShort, 0, 1};
    folder.WritePack(plan);
    std::string outside = OutsideFolder(folder);
    std::ofstream(outside + "/big.bin") << "outside";
    const std::string moved = outside + "/moved", disk1 = folder.root() + "/Disk1";
    std::atomic<bool> ended{false}, swapped{false};
    std::thread swapper([&] {
        while (!ended.load() && !fs::exists(disk1 + "/big.bin")) usleep(1000);
        if (ended.load()) return;
        fs::rename(disk1, moved);
        fs::create_directory_symlink(outside, disk1);
        swapped.store(true);
    });
    WineRun run = folder.Run("");
    ended.store(true);
    swapper.join();
    EXPECT_EQ(3u, run.exitCode);
    EXPECT_EQ("outside", ReadText(outside + "/big.bin")) << "deleted through the link";
    if (!swapped.load()) std::printf("the run ended before the swap: nothing was tried\n");
}

// Files made new, each with the read-only attribute, swapped for a link to
// an outside file the moment they are closed, or, when they replace older
// files (answered All), the moment they take the target's name (a thread
// watches the folder and renames a link over each; bounded by the run):
// the attributes go through the open file before it is closed, so no
// outside file loses its write permission. On one thread and with the
// writers.
TEST(TolvexBoundary, FileSwappedForALinkOnceClosedKeepsItsAttributesToItself)
{
    constexpr uint32_t Files = 150;
    struct Case { const char* what; bool oneThread, replace; };
    for (const Case& c : {Case{"t1", true, false}, Case{"tn", false, false}, Case{"replacing", false, true}}) {
        SCOPED_TRACE(c.what);
        WineFolder folder(TestName() + "." + c.what);
        if (c.oneThread) folder.AddEnvironment("TOLVEX_THREADS=1");
        PackPlan plan;
        int32_t disk = plan.Folder("Disk1");
        for (uint32_t i = 0; i < Files; ++i)
            plan.File("f" + std::to_string(i) + ".dat", Pattern(100 + i, i, false), disk).attributes = 0x01;
        folder.WritePack(plan);
        std::string outside = OutsideFolder(folder);
        for (uint32_t i = 0; i < Files; ++i) std::ofstream(outside + "/v" + std::to_string(i)) << "outside";
        const std::string disk1 = folder.root() + "/Disk1";
        fs::create_directory(disk1);
        for (uint32_t i = 0; c.replace && i < Files; ++i) {
            std::string old = "Disk1/f" + std::to_string(i) + ".dat";
            folder.Write(old, Bytes("older"));
            MakeOlder(folder.root() + "/" + old);
        }
        std::atomic<uint32_t> swaps{0};
        std::set<std::string> done;
        WineRun run;
        {
            FolderWatch watch(disk1, c.replace ? IN_MOVED_TO : IN_CLOSE_WRITE, [&](const std::string& name) {
                // A name once: the rename below is a move to it too.
                if (name.size() < 2 || name[0] != 'f' || !done.insert(name).second) return false;
                std::string number = name.substr(1, name.find('.') - 1);
                std::string link = disk1 + "/.link" + number;
                if (symlink((outside + "/v" + number).c_str(), link.c_str()) != 0) return false;
                if (rename(link.c_str(), (disk1 + "/" + name).c_str()) == 0) ++swaps;
                return false;
            });
            ASSERT_TRUE(watch.watching());
            run = folder.Run(c.replace ? "a\r\n" : "");
        }
        EXPECT_EQ(0u, run.exitCode) << run.out;
        EXPECT_GT(swaps.load(), 0u);
        for (uint32_t i = 0; i < Files; ++i) {
            struct stat info;
            ASSERT_EQ(0, stat((outside + "/v" + std::to_string(i)).c_str(), &info));
            EXPECT_TRUE(info.st_mode & S_IWUSR) << "v" << i << " made read-only through the link";
        }
    }
}

// A read-only target that another program holds open, letting it be
// deleted: Wine then refuses to replace it in one rename (as Windows does
// any read-only file), so its name moves away first and the old file is
// deleted after the new one took its place; a hard link's file, whose
// attributes another name shares, keeps its place and the run ends with
// 100 (access denied).
TEST(TolvexBoundary, ReadOnlyTargetHeldOpenIsReplacedInTwoRenames)
{
    struct Case { const char* what; bool hardLink; uint32_t exitCode; };
    const Case cases[] = {
        {"a file of its own", false, 0},
        {"a hard link to an outside file", true, 100},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WineFolder folder(TestName() + "." + std::to_string(n++));
        PackPlan plan;
        plan.File("locked.txt", Bytes("new"));
        folder.WritePack(plan);
        std::string outside = OutsideFolder(folder);
        std::string old = (c.hardLink ? outside : folder.root()) + "/locked.txt";
        { std::ofstream(old) << "old"; }
        if (c.hardLink) fs::create_hard_link(old, folder.root() + "/locked.txt");
        MakeOlder(old);
        chmod(old.c_str(), 0444);
        std::string before = Snapshot(outside);
        folder.HoldOpen("locked.txt");
        folder.AddEnvironment("VEXO_PROBE_HOLD_SHARED=1");
        WineRun run = folder.RunPaced({"y\r\n"}, Question);
        EXPECT_EQ(c.exitCode, run.exitCode);
        EXPECT_EQ(Lines(folder, {"locked.txt", "?"}), run.out);
        EXPECT_EQ(std::vector<std::string>({"locked.txt"}), folder.Tree());
        EXPECT_EQ(Bytes(c.exitCode == 0 ? "new" : "old"), folder.Read("locked.txt"));
        EXPECT_EQ(before, Snapshot(outside));
    }
}

// An entry that breaks while it replaces an older file leaves that file
// as it was: bytes, time and attributes.
TEST(TolvexBoundary, BrokenEntryLeavesTheOlderFile)
{
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "key" : "plain");
        WineFolder folder(TestName() + (encrypted ? ".key" : ".plain"));
        PackPlan plan;
        plan.File("good.bin", Pattern(50000, 1, false));
        plan.File("bad.bin", Pattern(100000, 2, true));
        if (encrypted) plan.key = "k";
        plan.defect = {DefectFileStoredSizeShort, 1, 1};
        folder.WritePack(plan);
        folder.Write("bad.bin", Bytes("the user's older file"));
        MakeOlder(folder.root() + "/bad.bin");
        chmod((folder.root() + "/bad.bin").c_str(), 0444);
        std::string before = Snapshot(folder.root());
        WineRun run = folder.Run(encrypted ? "k\ry\r\n" : "y\r\n");
        EXPECT_EQ(3u, run.exitCode);
        // good.bin is new; everything else, bad.bin with it, as before.
        fs::remove(folder.root() + "/good.bin");
        EXPECT_EQ(before, Snapshot(folder.root()));
    }
}


// Ctrl+C while an older file is being replaced: the scratch file goes, the
// old file stays. ctrl_probe sends the event once the scratch file (the
// first scratch name) holds a MiB; the answer comes from a file, so the
// console has nothing typed.
TEST(TolvexBoundary, CtrlCDuringAReplacementLeavesTheOldFile)
{
    WineFolder folder(TestName());
    PackPlan plan;
    static uint64_t bigSize = 1ull << 30;
    WriterFile& big = plan.File("big.bin", {});
    big.fileSize = bigSize;
    big.source.kind = EntryFromReader;
    big.source.read = ReadZeros;
    big.source.context = &bigSize;
    folder.WritePack(plan);
    folder.Write("big.bin", Bytes("old"));
    MakeOlder(folder.root() + "/big.bin");

    const std::string io = folder.root() + "-io";
    const std::string record = io + "/record", done = io + "/done", answers = io + "/answers";
    fs::remove(record);
    fs::remove(done);
    std::ofstream(answers) << "y\r\n";
    std::string probe = std::string(VEXO_WINDOWS_BIN) + "/../testbin/ctrl_probe.exe";
    std::string inner = "cd " + Quote(folder.root()) + " && env WINEDEBUG=-all WINEPREFIX=" + Quote(VEXO_WINEPREFIX) +
                        " wine " + Quote(probe) + " " + Quote(WindowsPath(record)) + " " +
                        Quote(WindowsPath(folder.root() + "/~vx00000000.tmp")) + " -size 1048576 pack.exe <" +
                        Quote(answers) + "; touch " + Quote(done);
    // The terminal's input stays open until the run is over, at most 150 s.
    std::string command = "(n=0; while [ $n -lt 1500 ] && [ ! -e " + Quote(done) +
                          " ]; do sleep 0.1; n=$((n+1)); done) | timeout -k 5 150 script -qfec " + Quote(inner) +
                          " /dev/null >/dev/null 2>&1";
    std::system(command.c_str());
    std::string line = ReadText(record);
    EXPECT_EQ(0u, line.find("sent=1 exit=2 ")) << line;
    EXPECT_EQ(std::vector<std::string>({"big.bin"}), folder.Tree());
    EXPECT_EQ(Bytes("old"), folder.Read("big.bin"));
}

// Paths that the ANSI calls cannot reach are refused (100, error 206)
// before the first folder is made: a file's path of MAX_PATH characters or
// more, a short name whose scratch name would be that long, a folder that
// CreateDirectoryA cannot make (MAX_PATH less an 8.3 name).
TEST(TolvexBoundary, PathsTheAnsiCallsCannotReachAreRefusedFirst)
{
    struct Case {
        const char* what;
        size_t folderLength;  // the deep folder's path "Z:\...\top\d...\" with the root
        size_t nameLength;    // of the file in it; 0: the folder stays empty
        bool refused;
    };
    const Case cases[] = {
        {"a file at 259 characters", 230, 29, false},
        {"a file at 260 characters", 230, 30, true},
        {"a short name whose scratch name reaches 260", 245, 2, true},
        {"an empty folder at 247 characters", 248, 0, false},
        {"an empty folder at 248 characters", 249, 0, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WineFolder folder(TestName() + "." + std::to_string(n++));
        size_t rootLength = folder.WindowsRoot().size();
        ASSERT_LT(rootLength + 20, c.folderLength);
        PackPlan plan;
        int32_t top = plan.Folder("top");
        int32_t deep = plan.Folder(std::string(c.folderLength - rootLength - 5, 'd'), top);  // less "top\" and "\"
        plan.Folder("empty", top);
        plan.File("first.txt", Bytes("1"), top);
        if (c.nameLength > 0) plan.File(std::string(c.nameLength, 'f'), Bytes("2"), deep);
        plan.createFolders = true;
        folder.WritePack(plan);
        WineRun run = folder.Run("");
        EXPECT_EQ(c.refused ? 100u : 0u, run.exitCode);
        if (c.refused) {
            EXPECT_EQ(Title, run.out);
            EXPECT_TRUE(folder.Tree().empty());
        } else {
            EXPECT_EQ(c.nameLength > 0 ? 5u : 4u, folder.Tree().size());
        }
    }
    // The error line names the system's error.
    WineFolder folder(TestName() + ".terminal");
    PackPlan plan;
    plan.File(std::string(260 - folder.WindowsRoot().size(), 'f'), Bytes("1"));
    folder.WritePack(plan);
    std::string terminal = folder.RunOnTerminal({}, "Error");
    EXPECT_NE(std::string::npos, terminal.find("[206] ... ")) << terminal;
    EXPECT_TRUE(folder.Tree().empty());
}

// The create-folders pass goes on past folders that exist, so a second run
// fills in the empty folders that are missing.
TEST(TolvexBoundary, SecondRunFillsInMissingEmptyFolders)
{
    WineFolder folder(TestName());
    PackPlan plan;
    int32_t a = plan.Folder("A");
    plan.Folder("B", a);
    plan.Folder("C", a);
    int32_t d = plan.Folder("D");
    plan.Folder("E", d);
    plan.File("kept.txt", Bytes("kept"), a);
    plan.createFolders = true;
    folder.WritePack(plan);
    const std::vector<std::string> tree = {"A/", "A/B/", "A/C/", "A/kept.txt", "D/", "D/E/"};
    WineRun run = folder.Run("");
    EXPECT_EQ(0u, run.exitCode);
    ASSERT_EQ(tree, folder.Tree());
    fs::remove(folder.root() + "/A/C");
    fs::remove_all(folder.root() + "/D");
    run = folder.RunPaced({"n\r\n"}, Question);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ(Lines(folder, {"A\\kept.txt", "?"}), run.out);
    EXPECT_EQ(tree, folder.Tree());
}

}  // namespace
