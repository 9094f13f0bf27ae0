// vexopack extract at the file-system boundary, tried as an attacker
// would: links planted where a folder or a file is expected (before the
// run, and while an overwrite question waits), hard links of outside
// files, a FIFO or device at a target, a broken entry over an older file,
// an interruption while a file is replaced, and a second create-folders
// run. Packages come from the packing tool; every outside file and folder
// must stay as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/archive_defects.h"
#include "tests/vexopack/commands/tool_harness.h"
#include "vexopack/writer/archive_writer.h"

namespace fs = std::filesystem;

namespace {

// Every run is bounded: a tool that hangs (on a FIFO, say) fails the test.
const std::string Bounded = "timeout -k 5 60 ";
constexpr int RunLimitSeconds = 60;

constexpr int64_t EntryTime = 1600000000;
constexpr int64_t OlderTime = 100;  // older than every entry: the question comes

const Bytes OutsideBytes = {'o', 'u', 't', 's', 'i', 'd', 'e'};
const Bytes OlderBytes = {'o', 'l', 'd', 'e', 'r'};

std::string Extract(const std::string& options)
{
    return Bounded + Tool() + " extract " + options;
}

// src/Disk1/top.txt and src/Disk1/sub/file.txt packed as p.exe in folder.
void PackSmallTree(const std::string& folder, const std::string& options = "")
{
    WriteFile(folder + "/src/Disk1/top.txt", TextBytes(3000, 1));
    WriteFile(folder + "/src/Disk1/sub/file.txt", TextBytes(500, 2));
    SetWriteTime(folder + "/src/Disk1/top.txt", EntryTime);
    SetWriteTime(folder + "/src/Disk1/sub/file.txt", EntryTime);
    CommandRun pack = RunIn(folder, Bounded + Tool() + " pack -o p.exe --extractor " + Quote(TolvexPath()) + " " +
                                        options + " -C src Disk1");
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
}

// src/Disk1/top.txt alone packed as p.exe in folder.
void PackTopFile(const std::string& folder)
{
    WriteFile(folder + "/src/Disk1/top.txt", TextBytes(3000, 1));
    SetWriteTime(folder + "/src/Disk1/top.txt", EntryTime);
    CommandRun pack =
        RunIn(folder, Bounded + Tool() + " pack -o p.exe --extractor " + Quote(TolvexPath()) + " -C src Disk1");
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
}

// A folder outside the extraction root with one file, and its description
// (bytes, time, read-only flag of everything in it).
std::string MakeOutside(const std::string& name, bool readOnly)
{
    std::string outside = FreshFolder(name);
    WriteFile(outside + "/outside.txt", OutsideBytes);
    SetWriteTime(outside + "/outside.txt", OlderTime);
    if (readOnly) chmod((outside + "/outside.txt").c_str(), 0444);
    return outside;
}

bool IsLink(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsRegularWithOneName(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// Scratch files ("~vx" + hex + ".tmp") left anywhere below root.
std::string ScratchLeft(const std::string& root)
{
    // The tool may rename or remove files while this looks: no throwing.
    std::string left;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().compare(0, 3, "~vx") == 0) left += it->path().string() + " ";
    return left;
}

void Plant(const std::string& what, const std::string& path)
{
    ASSERT_EQ(symlink(what.c_str(), path.c_str()), 0) << path;
}

// The link's own write time, not that of what it names.
void SetLinkTime(const std::string& path, int64_t seconds)
{
    struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Links and special files planted before the run. Each row writes its
// trap into out/, runs extract answering All, and checks the exit, the
// message, the outside folder and what stands at the trap afterwards.
TEST(ExtractBoundary, PlantedLinksAndSpecialFiles)
{
    struct Case {
        const char* name;
        bool readOnlyOutside;
        std::function<void(const std::string& out, const std::string& outside)> plant;
        int exitCode;
        const char* message;   // in the error line, or "" for success
        const char* replaced;  // below out: a plain file with the entry's bytes, or ""
        bool optional = false; // passed over when the trap cannot be made (a device needs the right to)
    } cases[] = {
        {"folder on the path is a link to an outside folder", false,
         [](const std::string& out, const std::string& outside) { Plant(outside, out + "/Disk1"); }, 1,
         "/Disk1' is a link; nothing is written through it", ""},
        {"deeper folder on the path is a link to an outside folder", false,
         [](const std::string& out, const std::string& outside) {
             fs::create_directories(out + "/Disk1");
             Plant(outside, out + "/Disk1/sub");
         },
         1, "/Disk1/sub' is a link; nothing is written through it", ""},
        {"target is an older symbolic link to an outside file", false,
         [](const std::string& out, const std::string& outside) {
             fs::create_directories(out + "/Disk1");
             Plant(outside + "/outside.txt", out + "/Disk1/top.txt");
             SetLinkTime(out + "/Disk1/top.txt", OlderTime);
         },
         0, "", "Disk1/top.txt"},
        {"target is a hard link of an outside file", false,
         [](const std::string& out, const std::string& outside) {
             fs::create_directories(out + "/Disk1");
             ASSERT_EQ(link((outside + "/outside.txt").c_str(), (out + "/Disk1/top.txt").c_str()), 0);
         },
         0, "", "Disk1/top.txt"},
        {"target is a hard link of a read-only outside file", true,
         [](const std::string& out, const std::string& outside) {
             fs::create_directories(out + "/Disk1");
             ASSERT_EQ(link((outside + "/outside.txt").c_str(), (out + "/Disk1/top.txt").c_str()), 0);
         },
         0, "", "Disk1/top.txt"},
        {"FIFO at the target", false,
         [](const std::string& out, const std::string&) {
             fs::create_directories(out + "/Disk1");
             ASSERT_EQ(mkfifo((out + "/Disk1/top.txt").c_str(), 0644), 0);
             SetWriteTime(out + "/Disk1/top.txt", OlderTime);
         },
         1, "/Disk1/top.txt' is a device or FIFO; it is not opened", ""},
        {"older symbolic link to a device at the target", false,
         [](const std::string& out, const std::string&) {
             fs::create_directories(out + "/Disk1");
             Plant("/dev/null", out + "/Disk1/top.txt");
             SetLinkTime(out + "/Disk1/top.txt", OlderTime);
         },
         0, "", "Disk1/top.txt"},
        {"older symbolic link to an outside folder at the target", false,
         [](const std::string& out, const std::string& outside) {
             fs::create_directories(out + "/Disk1");
             Plant(outside, out + "/Disk1/top.txt");
             SetLinkTime(out + "/Disk1/top.txt", OlderTime);
         },
         0, "", "Disk1/top.txt"},
        {"device at the target", false,
         [](const std::string& out, const std::string&) {
             fs::create_directories(out + "/Disk1");
             if (mknod((out + "/Disk1/top.txt").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return;
             SetWriteTime(out + "/Disk1/top.txt", OlderTime);
         },
         1, "/Disk1/top.txt' is a device or FIFO; it is not opened", "", true},
    };
    std::string folder = FreshFolder("boundary-planted");
    PackSmallTree(folder);
    Bytes entry = ReadFile(folder + "/src/Disk1/top.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = FreshFolder("boundary-planted-out");
        std::string outside = MakeOutside("boundary-planted-outside", c.readOnlyOutside);
        std::string before = DescribeTree(outside, true);
        c.plant(out, outside);
        struct stat trap;
        if (c.optional && lstat((out + "/Disk1/top.txt").c_str(), &trap) != 0) continue;
        CommandRun run = RunIn(folder, Extract("-C " + Quote(out) + " p.exe"), "a\n");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(DescribeTree(outside, true), before) << "the outside folder changed";
        if (*c.replaced != 0) {
            std::string replaced = out + "/" + c.replaced;
            EXPECT_TRUE(IsRegularWithOneName(replaced));
            EXPECT_EQ(ReadFile(replaced), entry);
        }
        EXPECT_EQ(ScratchLeft(out), "");
    }
}

// A symbolic link at a file's own name, older or newer by its own time
// than the entry, under each way of answering: replaced as a name (the
// link goes, a plain file with the entry's bytes takes its name) or kept
// as it is, and what it names (an outside file, newer than the entry, so
// that its time would decide otherwise) never changes.
TEST(ExtractBoundary, LinkAtAFileNameIsReplacedAsAName)
{
    struct Case {
        const char* how;
        const char* options;
        const char* input;
        int64_t linkTime;
        bool replaced;
        size_t questions;
    } cases[] = {
        {"older, asked, yes", "", "y\n", OlderTime, true, 1},
        {"older, asked, no", "", "n\n", OlderTime, false, 1},
        {"older, --overwrite", "--overwrite", "", OlderTime, true, 0},
        {"older, --keep-newer", "--keep-newer", "", OlderTime, true, 0},
        {"older, --skip-existing", "--skip-existing", "", OlderTime, false, 0},
        {"newer, asked", "", "y\n", EntryTime + 100, false, 0},
        {"newer, --keep-newer", "--keep-newer", "", EntryTime + 100, false, 0},
        {"newer, --overwrite", "--overwrite", "", EntryTime + 100, true, 0},
    };
    std::string folder = FreshFolder("boundary-link-name");
    PackTopFile(folder);
    Bytes entry = ReadFile(folder + "/src/Disk1/top.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::string out = FreshFolder("boundary-link-name-out");
        std::string outside = MakeOutside("boundary-link-name-outside", false);
        SetWriteTime(outside + "/outside.txt", EntryTime + 1000);
        std::string before = DescribeTree(outside, true);
        fs::create_directories(out + "/Disk1");
        Plant(outside + "/outside.txt", out + "/Disk1/top.txt");
        SetLinkTime(out + "/Disk1/top.txt", c.linkTime);
        CommandRun run = RunIn(folder, Extract(std::string(c.options) + " -C " + Quote(out) + " p.exe"), c.input);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        size_t questions = 0;
        for (size_t at = run.err.find("Overwrite?"); at != std::string::npos; at = run.err.find("Overwrite?", at + 1))
            ++questions;
        EXPECT_EQ(questions, c.questions) << run.err;
        EXPECT_EQ(DescribeTree(outside, true), before) << "what the link names changed";
        if (c.replaced) {
            EXPECT_TRUE(IsRegularWithOneName(out + "/Disk1/top.txt"));
            EXPECT_EQ(ReadFile(out + "/Disk1/top.txt"), entry);
        } else {
            EXPECT_TRUE(IsLink(out + "/Disk1/top.txt"));
        }
        EXPECT_EQ(ScratchLeft(out), "");
    }
}

// A running extract that a test talks to: its standard input is a pipe the
// test writes, its standard error (where the questions are asked) one the
// test reads; its standard output goes to a file. The command is the
// tool itself (exec), so that a signal reaches it. Every wait is bounded;
// a run past the bound is killed and fails the test.
struct LiveRun {
    pid_t pid = -1;
    int input = -1, output = -1;
    std::string err;

    void Start(const std::string& folder, const std::string& command)
    {
        int in[2], outPipe[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(outPipe), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(outPipe[1], 2);
            int out = open((folder + "/.stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            close(in[1]);
            close(outPipe[0]);
            if (chdir(folder.c_str()) != 0) _exit(126);
            execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(outPipe[1]);
        input = in[1];
        output = outPipe[0];
    }

    // Reads standard error until it holds text; false at its end or the bound.
    bool ReadUntil(const std::string& text)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(RunLimitSeconds);
        while (err.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            struct pollfd p = {output, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t got = read(output, buffer, sizeof buffer);
            if (got <= 0) return false;
            err.append(buffer, size_t(got));
        }
        return true;
    }

    void Send(const std::string& text)
    {
        ASSERT_EQ(write(input, text.data(), text.size()), ssize_t(text.size()));
    }

    // Closes the input, reads standard error to its end and waits for the exit.
    // Returns the wait status, or -1 after killing a run past the bound.
    int Finish()
    {
        close(input);
        ReadUntil(std::string(1, '\0'));  // to the end of standard error or the bound
        close(output);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(RunLimitSeconds);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            usleep(10000);
        }
        return status;
    }
};

// The question waits while the test changes the target's place, then the
// answer comes: the decision was made on what stood there before, and the
// write must still not pass through what stands there now.
TEST(ExtractBoundary, LinkPlantedWhileTheQuestionWaits)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& out, const std::string& outside)> swap;
        const char* landed;  // below out: where the entry's bytes must be, as a plain file
    } cases[] = {
        {"the target becomes a link to an outside file",
         [](const std::string& out, const std::string& outside) {
             fs::remove(out + "/Disk1/top.txt");
             Plant(outside + "/outside.txt", out + "/Disk1/top.txt");
         },
         "Disk1/top.txt"},
        {"the target becomes a FIFO",
         [](const std::string& out, const std::string&) {
             fs::remove(out + "/Disk1/top.txt");
             ASSERT_EQ(mkfifo((out + "/Disk1/top.txt").c_str(), 0644), 0);
         },
         "Disk1/top.txt"},
        // The folder that was looked in is still the one written to: the
        // file lands in it under its new name, never in the link's target.
        {"the target's folder is swapped for a link to an outside folder",
         [](const std::string& out, const std::string& outside) {
             fs::rename(out + "/Disk1", out + "/Disk1.moved");
             Plant(outside, out + "/Disk1");
         },
         "Disk1.moved/top.txt"},
    };
    std::string folder = FreshFolder("boundary-race");
    PackTopFile(folder);
    Bytes entry = ReadFile(folder + "/src/Disk1/top.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = FreshFolder("boundary-race-out");
        std::string outside = MakeOutside("boundary-race-outside", false);
        std::string before = DescribeTree(outside, true);
        WriteFile(out + "/Disk1/top.txt", OlderBytes);
        SetWriteTime(out + "/Disk1/top.txt", OlderTime);
        LiveRun run;
        run.Start(folder, Tool() + " extract -C " + Quote(out) + " p.exe");
        ASSERT_TRUE(run.ReadUntil("Overwrite?(Yes/No/All)")) << run.err;
        c.swap(out, outside);
        run.Send("y\n");
        int status = run.Finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << run.err;
        EXPECT_EQ(DescribeTree(outside, true), before) << "the outside folder changed";
        // Only a plain file is read: opening a FIFO would wait for a writer.
        bool plain = IsRegularWithOneName(out + "/" + c.landed);
        EXPECT_TRUE(plain);
        if (plain) {
            EXPECT_EQ(ReadFile(out + "/" + c.landed), entry);
        }
        EXPECT_EQ(ScratchLeft(out), "");
    }
}

// With create-folders, a folder the run made first is trusted as the
// run's own: its files are not looked at before they are created. Swapped
// for a link to an outside folder, given a planted link at a file's name,
// or moved away for a link at its name in capitals (which Wine's
// case-insensitive lookup finds for vexopack.exe), while the question on
// an earlier file waits, it must still carry nothing outside: the folder
// is opened without following a link, and the file made only where
// nothing stands. The native tool and vexopack.exe under Wine.
TEST(ExtractBoundary, FolderTreeFolderAttackedWhileTheQuestionWaits)
{
    struct Case {
        const char* name;
        void (*attack)(const std::string& out, const std::string& outside);
        const char* message;         // the native tool's, paths with '/'
        const char* windowsMessage;  // vexopack.exe's
    };
    const Case cases[] = {
        {"the folder swapped for a link",
         [](const std::string& out, const std::string& outside) {
             fs::rename(out + "/Disk1/b", out + "/b.moved");
             Plant(outside, out + "/Disk1/b");
         },
         "Disk1/b' is a link; nothing is written through it", "Disk1/b' is a link; nothing is written through it"},
        {"a link planted at the file's name",
         [](const std::string& out, const std::string& outside) {
             Plant(outside + "/outside.txt", out + "/Disk1/b/second.txt");
         },
         "second.txt' appeared while extracting; it is left as it is",
         "second.txt' appeared while extracting; it is left as it is"},
        {"the folder moved away and a link planted at its name in capitals",
         [](const std::string& out, const std::string& outside) {
             fs::rename(out + "/Disk1/b", out + "/b.moved");
             Plant(outside, out + "/Disk1/B");
         },
         "Disk1/b': No such file or directory", "Disk1/b' is a link; nothing is written through it"},
    };
    // Disk1/a/first.txt is asked about; Disk1/b, made by the folder tree,
    // holds the next file.
    std::string folder = FreshFolder("boundary-tree-race");
    for (const char* name : {"a/first.txt", "b/second.txt"}) {
        WriteFile(folder + "/src/Disk1/" + name, TextBytes(500, 3));
        SetWriteTime(folder + "/src/Disk1/" + name, EntryTime);
    }
    CommandRun pack = RunIn(folder, Bounded + Tool() + " pack -o p.exe --extractor " + Quote(TolvexPath()) +
                                        " --create-folders -C src Disk1");
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    const std::string windowsTool =
        "env LC_ALL=C.UTF-8 " + Wine() + Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe");
    for (bool windows : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(windows ? "vexopack.exe: " : "vexopack: ") + c.name);
            std::string out = FreshFolder("boundary-tree-race-out");
            std::string outside = MakeOutside("boundary-tree-race-outside", false);
            std::string before = DescribeTree(outside, true);
            WriteFile(out + "/Disk1/a/first.txt", OlderBytes);
            SetWriteTime(out + "/Disk1/a/first.txt", OlderTime);
            LiveRun run;
            run.Start(folder, (windows ? windowsTool : Tool()) + " extract -C " + Quote(out) + " p.exe");
            ASSERT_TRUE(run.ReadUntil("Overwrite?(Yes/No/All)")) << run.err;
            ASSERT_TRUE(fs::is_directory(out + "/Disk1/b")) << "the folder tree comes first";
            c.attack(out, outside);
            run.Send("y\n");
            int status = run.Finish();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << " " << run.err;
            std::string err = run.err;
            std::replace(err.begin(), err.end(), '\\', '/');
            EXPECT_NE(err.find(windows ? c.windowsMessage : c.message), std::string::npos) << run.err;
            EXPECT_EQ(DescribeTree(outside, true), before) << "the outside folder changed";
            EXPECT_EQ(ScratchLeft(out), "");
        }
    }
}

// Built with the writer: entry 1 of a.txt, big.bin, z.txt broken deep
// inside, so that its first frames are written before the fault is met.
void WriteBrokenPackage(const std::string& path, const Bytes contents[3])
{
    Bytes program = ReadFile(TolvexPath());
    const char* names[] = {"a.txt", "big.bin", "z.txt"};
    WriterFile files[3] = {};
    for (int i = 0; i < 3; ++i) {
        files[i].name = names[i];
        files[i].folder = NoParent;
        files[i].writeTime = int32_t(EntryTime);
        files[i].accessTime = files[i].creationTime = TimeAsWrite;
        files[i].fileSize = contents[i].size();
        files[i].source = {EntryFromMemory, contents[i].data(), nullptr, nullptr, nullptr};
    }
    ArchiveDescription d{};
    d.files = files;
    d.fileCount = 3;
    Bytes archive;
    // Near the middle of big.bin's frames.
    ASSERT_EQ(WriteBrokenArchive(&d, {DefectEntryByte, 1, 150000}, program.data(), uint32_t(program.size()), &archive),
              WriterOk);
    WriteFile(path, archive);
}

// A broken entry over an older file leaves the older file as it was (also
// when it is a hard link of an outside file), and no scratch file.
TEST(ExtractBoundary, BrokenEntryKeepsTheOlderFile)
{
    std::string folder = FreshFolder("boundary-broken");
    Bytes contents[3] = {TextBytes(5000, 1), TextBytes(3000000, 2), TextBytes(5000, 3)};
    WriteBrokenPackage(folder + "/bad.exe", contents);
    for (bool hardLink : {false, true}) {
        SCOPED_TRACE(hardLink ? "hard link of an outside file" : "plain older file");
        std::string out = FreshFolder("boundary-broken-out");
        std::string outside = MakeOutside("boundary-broken-outside", false);
        if (hardLink) {
            ASSERT_EQ(link((outside + "/outside.txt").c_str(), (out + "/big.bin").c_str()), 0);
        } else {
            WriteFile(out + "/big.bin", OlderBytes);
            SetWriteTime(out + "/big.bin", OlderTime);
        }
        std::string before = DescribeTree(outside, true);
        std::string older = DescribeTree(out, true);
        CommandRun run = RunIn(folder, Extract("-j 1 -C " + Quote(out) + " bad.exe"), "a\n");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("big.bin': the archive is broken"), std::string::npos) << run.err;
        EXPECT_EQ(ReadFile(out + "/a.txt"), contents[0]);
        EXPECT_EQ(DescribeTree(out, true, "a.txt"), older) << "the older big.bin changed";
        EXPECT_EQ(DescribeTree(outside, true), before);
        EXPECT_EQ(ScratchLeft(out), "");
    }
}

// Interrupted while an older file is being replaced: the scratch file goes
// and the older file stays. The stream may write an entry after the
// questions of the entries behind it, so the interruption comes once the
// scratch file of the large entry is there (it is written for about a
// second on one thread); the second question is answered No.
TEST(ExtractBoundary, InterruptionRemovesTheScratchFile)
{
    std::string folder = FreshFolder("boundary-interrupt");
    WriteFile(folder + "/src/Disk1/a-big.bin", TextBytes(64000000, 1));
    WriteFile(folder + "/src/Disk1/b.txt", TextBytes(100, 2));
    SetWriteTime(folder + "/src/Disk1/a-big.bin", EntryTime);
    SetWriteTime(folder + "/src/Disk1/b.txt", EntryTime);
    CommandRun pack =
        RunIn(folder, Bounded + Tool() + " pack -o p.exe --extractor " + Quote(TolvexPath()) + " -C src Disk1");
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        std::string out = FreshFolder("boundary-interrupt-out");
        for (const char* name : {"a-big.bin", "b.txt"}) {
            WriteFile(out + "/Disk1/" + name, OlderBytes);
            SetWriteTime(out + "/Disk1/" + name, OlderTime);
        }
        std::string older = DescribeTree(out, true);
        LiveRun run;
        run.Start(folder, Tool() + " extract -j 1 -C " + Quote(out) + " p.exe");
        ASSERT_TRUE(run.ReadUntil("a-big.bin: The file already exists.Overwrite?(Yes/No/All)")) << run.err;
        run.Send("y\n");
        ASSERT_TRUE(run.ReadUntil("b.txt: The file already exists.Overwrite?(Yes/No/All)")) << run.err;
        run.Send("n\n");
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(RunLimitSeconds);
        while (ScratchLeft(out).empty() && std::chrono::steady_clock::now() < end) usleep(1000);
        ASSERT_NE(ScratchLeft(out), "") << "no scratch file while the large entry is written";
        kill(run.pid, signal);
        int status = run.Finish();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(ScratchLeft(out), "");
        EXPECT_EQ(DescribeTree(out, true), older);
    }
}

// With create-folders every folder is made first, also past those that
// exist, so a second run makes the empty folders that went missing; a
// folder that has become a link is refused and nothing is made in it.
TEST(ExtractBoundary, SecondCreateFoldersRun)
{
    std::string folder = FreshFolder("boundary-folders");
    for (const char* empty : {"Disk1/a-empty", "Disk1/sub/deep/empty", "Disk1/z-empty"})
        fs::create_directories(folder + "/src/" + empty);
    PackSmallTree(folder, "--create-folders");
    std::string out = FreshFolder("boundary-folders-out");
    ASSERT_EQ(RunIn(folder, Extract("-C " + Quote(out) + " p.exe")).exitCode, 0);
    std::string whole = DescribeTree(out, true);
    ASSERT_EQ(whole, DescribeTree(folder + "/src", true));

    fs::remove(out + "/Disk1/sub/deep/empty");
    fs::remove(out + "/Disk1/z-empty");
    // Both files are there with the entries' times: No keeps them.
    CommandRun again = RunIn(folder, Extract("-C " + Quote(out) + " p.exe"), "n\nn\n");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(DescribeTree(out, true), whole);

    // Disk1/sub moved out of the way and replaced by a link to an outside
    // folder that lacks deep/empty.
    std::string outside = MakeOutside("boundary-folders-outside", false);
    std::string before = DescribeTree(outside, true);
    fs::rename(out + "/Disk1/sub", out + "/sub.moved");
    Plant(outside, out + "/Disk1/sub");
    CommandRun linked = RunIn(folder, Extract("-C " + Quote(out) + " p.exe"), "");
    EXPECT_EQ(linked.exitCode, 1);
    EXPECT_NE(linked.err.find("/Disk1/sub' is a link; nothing is written through it"), std::string::npos)
        << linked.err;
    EXPECT_EQ(DescribeTree(outside, true), before);
    EXPECT_TRUE(IsLink(out + "/Disk1/sub"));
}

// The Windows build of the tool under Wine: a folder link (a reparse point
// there) is refused, and an older target is replaced as a name, so a hard
// link's read-only outside file keeps its bytes and its bit. Under Wine a
// symbolic link to a file looks like a plain file: it is replaced as one,
// never written through; the native rows refuse it.
TEST(ExtractBoundary, WindowsToolUnderWine)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& out, const std::string& outside)> plant;
        int exitCode;
        const char* message;
    } cases[] = {
        {"folder on the path is a link", [](const std::string& out, const std::string& outside) {
             Plant(outside, out + "/Disk1");
         }, 1, "Disk1' is a link; nothing is written through it"},
        {"target is a hard link of a read-only outside file",
         [](const std::string& out, const std::string& outside) {
             fs::create_directories(out + "/Disk1");
             chmod((outside + "/outside.txt").c_str(), 0444);
             ASSERT_EQ(link((outside + "/outside.txt").c_str(), (out + "/Disk1/top.txt").c_str()), 0);
         },
         0, ""},
        {"target is a symbolic link to an outside file",
         [](const std::string& out, const std::string& outside) {
             fs::create_directories(out + "/Disk1");
             Plant(outside + "/outside.txt", out + "/Disk1/top.txt");
         },
         0, ""},
        // Wine opens the link as the read-only file it names, which would
        // then be put aside and deleted in the target's stead.
        {"target is a symbolic link to a read-only outside file",
         [](const std::string& out, const std::string& outside) {
             fs::create_directories(out + "/Disk1");
             chmod((outside + "/outside.txt").c_str(), 0444);
             Plant(outside + "/outside.txt", out + "/Disk1/top.txt");
         },
         0, ""},
    };
    std::string folder = FreshFolder("boundary-wine");
    PackSmallTree(folder);
    Bytes entry = ReadFile(folder + "/src/Disk1/top.txt");
    std::string tool = Bounded + Wine() + Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = folder + "/out";
        fs::remove_all(out);
        fs::create_directories(out);
        std::string outside = MakeOutside("boundary-wine-outside", false);
        c.plant(out, outside);
        std::string before = DescribeTree(outside, true);
        CommandRun run = RunIn(folder, tool + " extract -C out p.exe", "a\n");
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(DescribeTree(outside, true), before) << "the outside folder changed";
        if (c.exitCode == 0) {
            EXPECT_TRUE(IsRegularWithOneName(out + "/Disk1/top.txt"));
            EXPECT_EQ(ReadFile(out + "/Disk1/top.txt"), entry);
        }
        EXPECT_EQ(ScratchLeft(out), "");
    }
}

// The Windows build under Wine, whose calls take paths: the folder of the
// target swapped for a link to an outside folder while the question waits
// (Wine does not hold a folder against a Linux process's rename). The
// answer must not carry a file through the link: the run ends with 1
// naming the file, the outside file and the moved folder stay.
TEST(ExtractBoundary, WindowsToolFolderSwappedWhileTheQuestionWaits)
{
    std::string folder = FreshFolder("boundary-wine-race");
    PackTopFile(folder);
    std::string out = FreshFolder("boundary-wine-race-out");
    std::string outside = FreshFolder("boundary-wine-race-outside");
    WriteFile(outside + "/top.txt", OutsideBytes);
    SetWriteTime(outside + "/top.txt", OlderTime);
    std::string before = DescribeTree(outside, true);
    WriteFile(out + "/Disk1/top.txt", OlderBytes);
    SetWriteTime(out + "/Disk1/top.txt", OlderTime);

    LiveRun run;
    run.Start(folder, Wine() + Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe") + " extract -C " +
                          Quote(out) + " p.exe");
    ASSERT_TRUE(run.ReadUntil("Overwrite?(Yes/No/All)")) << run.err;
    fs::rename(out + "/Disk1", out + "/Disk1.moved");
    Plant(outside, out + "/Disk1");
    run.Send("y\r\n");
    int status = run.Finish();
    const std::string& err = run.err;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << " " << err;
    EXPECT_NE(err.find("top.txt': a folder on its way is a link; nothing is written through it"), std::string::npos)
        << err;
    EXPECT_EQ(DescribeTree(outside, true), before) << "written through the link";
    EXPECT_EQ(ReadFile(out + "/Disk1.moved/top.txt"), OlderBytes);
    EXPECT_EQ(ScratchLeft(outside), "");
}

// A package of one entry, Disk1/name holding content, whose stored size is
// cut short: it breaks at its very end, after all its bytes were written.
void WriteShortDiskEntry(const std::string& path, const char* name, const Bytes& content)
{
    Bytes program = ReadFile(TolvexPath());
    WriterFolder disk = {"Disk1", NoParent};
    WriterFile file = {};
    file.name = name;
    file.folder = 0;
    file.writeTime = int32_t(EntryTime);
    file.accessTime = file.creationTime = TimeAsWrite;
    file.fileSize = content.size();
    file.source = {EntryFromMemory, content.data(), nullptr, nullptr, nullptr};
    ArchiveDescription d{};
    d.folders = &disk;
    d.folderCount = 1;
    d.files = &file;
    d.fileCount = 1;
    Bytes archive;
    ASSERT_EQ(WriteBrokenArchive(&d, {DefectFileStoredSizeShort, 0, 1}, program.data(), uint32_t(program.size()),
                                 &archive),
              WriterOk);
    WriteFile(path, archive);
}

// The Windows build under Wine: a new file whose entry turns out broken is
// deleted by its path; its folder swapped for a link to an outside folder
// while the entry was written (a thread watches for the file and swaps,
// bounded by the run) must not take the outside file of that name along.
TEST(ExtractBoundary, WindowsToolBrokenEntryInAFolderSwappedForALink)
{
    std::string folder = FreshFolder("boundary-wine-broken");
    WriteShortDiskEntry(folder + "/bad.exe", "big.bin", NoiseBytes(40 << 20, 4));
    std::string out = FreshFolder("boundary-wine-broken-out");
    std::string outside = FreshFolder("boundary-wine-broken-outside");
    WriteFile(outside + "/big.bin", OutsideBytes);
    fs::create_directories(out + "/Disk1");
    std::atomic<bool> ended{false};
    std::thread swapper([&] {
        while (!ended.load() && !fs::exists(out + "/Disk1/big.bin")) usleep(1000);
        if (ended.load()) return;
        fs::rename(out + "/Disk1", outside + "/moved");
        Plant(outside, out + "/Disk1");
    });
    CommandRun run = RunIn(folder, Bounded + Wine() + Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe") +
                                       " extract -j 1 -C " + Quote(out) + " bad.exe");
    ended.store(true);
    swapper.join();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(ReadFile(outside + "/big.bin"), OutsideBytes) << "deleted through the link";
}

// Swaps the first entry of folder whose name passes match for a link to
// target the moment it appears (a link renamed over it, so that the name
// is never missing), on a thread of its own, until it has or the object
// goes; then runs then, if given. A tight poll: the files watched are
// written for a second or more under Wine.
class SwapForLinkWhenMade {
public:
    SwapForLinkWhenMade(const std::string& folder, std::function<bool(const std::string& name)> match,
                        const std::string& target, std::function<void()> then = nullptr)
        : thread_([this, folder, match, target, then] {
              while (!ended_.load()) {
                  std::error_code ec;
                  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
                       it.increment(ec)) {
                      std::string name = it->path().filename().string();
                      if (!match(name) || IsLink(it->path().string())) continue;
                      std::string link = folder + "/.planted";
                      if (symlink(target.c_str(), link.c_str()) != 0) return;
                      if (rename(link.c_str(), it->path().c_str()) == 0) {
                          swapped_.store(true);
                          if (then) then();
                          return;
                      }
                      unlink(link.c_str());
                  }
                  usleep(100);
              }
          })
    {
    }
    ~SwapForLinkWhenMade() { Stop(); }
    void Stop()
    {
        ended_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    bool swapped() const { return swapped_.load(); }

private:
    std::atomic<bool> ended_{false};
    std::atomic<bool> swapped_{false};
    std::thread thread_;
};

// The Windows build under Wine: a file this run made, swapped for a link to
// an outside file the moment it appears, is then renamed into place or
// deleted. Through its name, Wine would move or delete the file the link
// points at (the outside file put in the target's or the output's place,
// or gone); through the open file's handle, the outside file stays as it
// was. Rows: a broken new entry (its file deleted), an older target
// replaced (the scratch file renamed over it), an older read-only target
// replaced (put aside first, then deleted), pack's scratch output put in
// place, and the same output deleted after a packed file went away.
// Wine renames an open file by the name it was opened with, so in the
// renaming rows the planted link, not the file, takes the name: the tool
// sees that and ends with 1 naming the file, where it reported success
// with the outside file's bytes in place.
TEST(ExtractBoundary, WindowsToolFilesOfTheRunSwappedForLinksTakeNothingOutside)
{
    const std::string windowsTool = Bounded + Wine() + Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe");
    std::string folder = FreshFolder("boundary-wine-swap");
    Bytes content = NoiseBytes(40 << 20, 5);
    WriteFile(folder + "/src/Disk1/top.bin", content);
    SetWriteTime(folder + "/src/Disk1/top.bin", EntryTime);
    WriteFile(folder + "/src/Disk1/z.txt", TextBytes(100, 6));
    CommandRun pack = RunIn(folder, Bounded + Tool() + " pack -o p.exe --extractor " + Quote(TolvexPath()) +
                                        " -C src Disk1");
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    // The same entry, its stored size cut short: it breaks at its end.
    WriteShortDiskEntry(folder + "/bad.exe", "top.bin", content);
    auto scratch = [](const std::string& name) { return name.compare(0, 3, "~vx") == 0; };
    auto output = [](const std::string& name) {
        return name.compare(0, 6, "q.exe.") == 0 && name.size() > 10 && name.compare(name.size() - 4, 4, ".tmp") == 0;
    };
    struct Case {
        const char* what;
        bool older;                                  // an older Disk1/top.bin stands in out/ first
        bool readOnly;                               // and is read-only (put aside, then deleted)
        std::function<bool(const std::string&)> match;
        bool inOut;                                  // the swapped file lies in out/Disk1, else in the folder
        std::string arguments;
        bool dropSource;                             // src/Disk1/z.txt goes at the swap
        int exitCode;
    } cases[] = {
        {"broken new entry", false, false, [](const std::string& n) { return n == "top.bin"; }, true,
         "extract -j 1 -C out bad.exe", false, 1},
        {"older target replaced", true, false, scratch, true, "extract -j 1 --overwrite -C out p.exe", false, 1},
        {"older read-only target replaced", true, true, scratch, true, "extract -j 1 --overwrite -C out p.exe",
         false, 1},
        {"pack's output put in place", false, false, output, false,
         "pack -j 1 -q -o q.exe --extractor " + Quote(TolvexPath()) + " -C src Disk1", false, 1},
        {"pack's output deleted after a failure", false, false, output, false,
         "pack -j 1 -q -o q.exe --extractor " + Quote(TolvexPath()) + " -C src Disk1", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = folder + "/out";
        fs::remove_all(out);
        fs::remove(folder + "/q.exe");
        fs::create_directories(out + "/Disk1");
        WriteFile(folder + "/src/Disk1/z.txt", TextBytes(100, 6));
        SetWriteTime(folder + "/src/Disk1/z.txt", EntryTime);
        if (c.older) {
            WriteFile(out + "/Disk1/top.bin", OlderBytes);
            SetWriteTime(out + "/Disk1/top.bin", OlderTime);
            if (c.readOnly) chmod((out + "/Disk1/top.bin").c_str(), 0444);
        }
        std::string older = DescribeTree(out, true);
        std::string outside = MakeOutside("boundary-wine-swap-outside", false);
        std::string before = DescribeTree(outside, true);
        std::string drop = folder + "/src/Disk1/z.txt";
        SwapForLinkWhenMade swap(c.inOut ? out + "/Disk1" : folder, c.match, outside + "/outside.txt",
                                 c.dropSource ? std::function<void()>([drop] { unlink(drop.c_str()); }) : nullptr);
        CommandRun run = RunIn(folder, windowsTool + " " + c.arguments);
        swap.Stop();
        ASSERT_TRUE(swap.swapped()) << "the file was never seen: " << run.err;
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(DescribeTree(outside, true), before) << "the outside file was moved or deleted";
        if (c.older) {
            EXPECT_NE(run.err.find("cannot replace 'out\\Disk1\\top.bin': "), std::string::npos) << run.err;
            EXPECT_FALSE(IsRegularWithOneName(out + "/Disk1/top.bin") &&
                         ReadFile(out + "/Disk1/top.bin") == OutsideBytes);
            // A read-only one was put aside first, and back when the
            // scratch file did not take its place.
            if (c.readOnly) {
                EXPECT_EQ(DescribeTree(out, true), older) << "the older read-only file is not back";
            }
        }
        if (!c.inOut && !c.dropSource) {
            EXPECT_NE(run.err.find("cannot put the output in place of 'q.exe'"), std::string::npos) << run.err;
        }
    }
}

}  // namespace
