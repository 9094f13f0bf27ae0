// Tolvex.exe against someone who can write the folder it extracts into (a
// same-user process while the update runs elevated, a shared folder) and
// changes the file system between the program's check of a folder or file
// and its use: a folder on the way exchanged with a link to an outside
// folder again and again, and swaps driven by inotify the moment a file is
// made, opened or closed. Each case runs a bounded number of tries, each
// bounded by the run; no try may write, change or delete anything outside.
#include <gtest/gtest.h>

#include "tests/extractor/wine_harness.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {


// A folder beside the extraction root, made anew, holding outside.txt
// (older than every entry).
std::string OutsideFolder(const WineFolder& folder)
{
    std::string outside = folder.root() + "-outside";
    std::error_code ignored;
    fs::remove_all(outside, ignored);
    fs::create_directories(outside);
    std::ofstream(outside + "/outside.txt") << "outside";
    MakeOlder(outside + "/outside.txt");
    return outside;
}

// Renames a fresh link to target over folder/name; true when it took the name.
bool SwapForLink(const std::string& folder, const std::string& name, const std::string& target)
{
    std::string link = folder + "/.link-" + name;
    unlink(link.c_str());
    return symlink(target.c_str(), link.c_str()) == 0 && rename(link.c_str(), (folder + "/" + name).c_str()) == 0;
}

// Tries of one case: at most tries runs, and no new try after limit.
struct Tries {
    int count = 0, won = 0, swapped = 0, completed = 0;
    std::chrono::steady_clock::time_point end;
    Tries(int seconds) : end(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}
    bool More(int tries) const { return count < tries && std::chrono::steady_clock::now() < end; }
};

void Report(const char* what, const Tries& t)
{
    std::printf("%s: the attack won %d of %d tries (%d swapped, %d ran to the end)\n", what, t.won, t.count, t.swapped,
                t.completed);
}

}  // namespace

// Disk1\sub exchanged with a link to an outside folder in a loop
// (renameat2 RENAME_EXCHANGE: the folder about 1,000 microseconds at its
// name, the link about 50) while a few hundred small files are made in it,
// with the writers and on one thread. The folder is held from its check
// on, so every file goes into it; a try may end with 100 when the check
// meets the link, but nothing may appear outside.
TEST(TolvexHeldFolderAttack, FolderExchangedWithALinkInALoopWritesNothingOutside)
{
    constexpr uint32_t Files = 800;
    constexpr int TriesPerMode = 10;
    PackPlan plan;
    int32_t disk = plan.Folder("Disk1");
    int32_t sub = plan.Folder("sub", disk);
    for (uint32_t i = 0; i < Files; ++i)
        plan.File("f" + std::to_string(i) + ".txt", Pattern(40 + i % 200, i, false), sub);
    for (bool oneThread : {false, true}) {
        SCOPED_TRACE(oneThread ? "one thread" : "writers");
        Tries tries(120);
        while (tries.More(TriesPerMode)) {
            WineFolder folder(TestName() + (oneThread ? ".t1." : ".tn.") + std::to_string(tries.count++));
            if (oneThread) folder.AddEnvironment("TOLVEX_THREADS=1");
            folder.WritePack(plan);
            std::string outside = OutsideFolder(folder);
            std::string before = Snapshot(outside);
            const std::string disk1 = folder.root() + "/Disk1";
            fs::create_directories(disk1 + "/sub");
            fs::create_directory_symlink(outside, disk1 + "/.swap");
            std::atomic<bool> ended{false};
            std::atomic<int> exchanges{0};
            std::thread swapper([&] {
                const std::string a = disk1 + "/sub", b = disk1 + "/.swap";
                while (!ended.load()) {
                    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) break;
                    usleep(50);
                    renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
                    ++exchanges;
                    usleep(1000);
                }
            });
            WineRun run = folder.Run("");
            ended.store(true);
            swapper.join();
            EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 100) << run.exitCode;
            if (run.exitCode == 0) ++tries.completed;
            if (exchanges.load() > 0) ++tries.swapped;
            std::string after = Snapshot(outside);
            if (after != before) ++tries.won;
            EXPECT_EQ(before, after) << "written outside in try " << tries.count;
        }
        Report(oneThread ? "exchange loop, one thread" : "exchange loop, writers", tries);
    }
}

// A disk that fills while the writers write big.dat, whose jobs are all
// handed on before one fails (five of 64 KiB on a disk of 256 KiB), with
// empty files after it that the writers complete meanwhile.
PackPlan FillingPlan()
{
    PackPlan plan;
    for (uint32_t i = 0; i < 2; ++i) plan.File("s" + std::to_string(i) + ".dat", Pattern(3000, i, false));
    plan.File("big.dat", Pattern(300 << 10, 9, false));
    for (uint32_t i = 0; i < 8; ++i) plan.File("e" + std::to_string(i) + ".dat", {});
    return plan;
}

// Runs the plan on a small disk mapped as drive letter (one of its own for
// each test, as tests run at the same time) with onName watching it for
// mask; false when no disk can be mounted.
bool RunOnFillingDisk(WineFolder& folder, PackPlan& plan, char letter, uint32_t mask,
                      const std::function<bool(const std::string& disk, const std::string& name)>& onName,
                      WineRun* run)
{
    std::string disk = folder.root() + "/disk";
    SmallDisk small(disk, letter, "256k");
    if (!small.mounted()) return false;
    folder.WritePack(plan);
    FolderWatch watch(disk, mask, [&](const std::string& name) { return onName(disk, name); });
    EXPECT_TRUE(watch.watching());
    *run = folder.RunIn("disk", "", "'" + WindowsPath(folder.root() + "/pack.exe") + "'");
    return true;
}

// A writer's failed file is swapped for a link to a read-only outside
// file the moment it is made (an inotify watch renames the link over it).
// Its clean-up goes through the file's own handle, so neither the outside
// file nor its read-only bit changes.
TEST(TolvexHeldFolderAttack, WritersFailedFileSwappedForALinkLeavesTheOutsideFile)
{
    PackPlan plan = FillingPlan();
    for (bool oneThread : {false, true}) {
        SCOPED_TRACE(oneThread ? "one thread" : "writers");
        Tries tries(60);
        while (tries.More(6)) {
            WineFolder folder(TestName() + (oneThread ? ".t1." : ".tn.") + std::to_string(tries.count++));
            if (oneThread) folder.AddEnvironment("TOLVEX_THREADS=1");
            std::string outside = OutsideFolder(folder);
            chmod((outside + "/outside.txt").c_str(), 0444);
            std::string before = Snapshot(outside);
            std::atomic<bool> swapped{false};
            WineRun run;
            auto swap = [&](const std::string& disk, const std::string& name) {
                if (name == "big.dat" && SwapForLink(disk, name, outside + "/outside.txt")) swapped.store(true);
                return swapped.load();
            };
            bool mounted = RunOnFillingDisk(folder, plan, 'w', IN_CREATE, swap, &run);
            if (!mounted) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
            EXPECT_EQ(100u, run.exitCode) << run.out;
            if (swapped.load()) ++tries.swapped;
            std::string after = Snapshot(outside);
            if (after != before) ++tries.won;
            EXPECT_EQ(before, after) << "changed through the link in try " << tries.count;
            chmod((outside + "/outside.txt").c_str(), 0644);
        }
        Report(oneThread ? "failed file, one thread" : "failed file, writers", tries);
    }
}

// The empty files after big.dat are complete, and each is swapped for a
// link to an outside file the moment it is closed, while big.dat's write
// fails. The files after the failing entry are deleted through their
// handles, which stay open until no earlier file can fail, so no outside
// file goes.
TEST(TolvexHeldFolderAttack, CompleteFilesAfterAFailingWriteSwappedForLinksLeaveTheOutsideFiles)
{
    PackPlan plan = FillingPlan();
    for (bool oneThread : {false, true}) {
        SCOPED_TRACE(oneThread ? "one thread" : "writers");
        Tries tries(60);
        while (tries.More(oneThread ? 2 : 6)) {
            WineFolder folder(TestName() + (oneThread ? ".t1." : ".tn.") + std::to_string(tries.count++));
            if (oneThread) folder.AddEnvironment("TOLVEX_THREADS=1");
            std::string outside = OutsideFolder(folder);
            for (uint32_t i = 0; i < 8; ++i) std::ofstream(outside + "/v" + std::to_string(i)) << "outside " << i;
            std::string before = Snapshot(outside);
            std::atomic<int> swaps{0};
            std::set<std::string> done;
            WineRun run;
            auto swap = [&](const std::string& disk, const std::string& name) {
                if (name.size() != 6 || name[0] != 'e' || !done.insert(name).second) return false;
                if (SwapForLink(disk, name, outside + "/v" + name.substr(1, 1))) ++swaps;
                return false;
            };
            bool mounted = RunOnFillingDisk(folder, plan, 'x', IN_CLOSE_WRITE, swap, &run);
            if (!mounted) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
            EXPECT_EQ(100u, run.exitCode) << run.out;
            if (swaps.load() > 0) ++tries.swapped;
            std::string after = Snapshot(outside);
            if (after != before) ++tries.won;
            EXPECT_EQ(before, after) << "deleted through a link in try " << tries.count;
        }
        Report(oneThread ? "complete files, one thread" : "complete files, writers", tries);
    }
}

// The replacement of an older target: Disk1\sub is swapped for a link to
// an outside folder (with an older data.bin of its own) the moment the
// program opens the target, or the scratch file is swapped for a link to
// an outside file the moment it is made. The folder is held, so the
// scratch file is made in it; Wine renames by path, so the rename is
// refused (100) once the folder's name or the scratch file's name no
// longer leads to what the run holds. Nothing outside changes.
TEST(TolvexHeldFolderAttack, ReplacementWhoseFolderOrScratchFileIsSwappedChangesNothingOutside)
{
    struct Case { const char* what; uint32_t mask; bool scratch; };
    const Case cases[] = {
        {"folder swapped at the target's open", IN_OPEN, false},
        {"scratch file swapped when made", IN_CREATE, true},
    };
    PackPlan plan;
    int32_t disk = plan.Folder("Disk1");
    int32_t sub = plan.Folder("sub", disk);
    // Long enough for a swap to come before the rename.
    plan.File("data.bin", Pattern(2 << 20, 5, false), sub);
    plan.File("later.txt", Bytes("later"), sub);
    for (const Case& c : cases) {
        for (bool oneThread : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (oneThread ? ", one thread" : ", writers"));
            Tries tries(60);
            while (tries.More(5)) {
                WineFolder folder(TestName() + (c.scratch ? ".s" : ".f") + (oneThread ? "1." : "n.") +
                                  std::to_string(tries.count++));
                if (oneThread) folder.AddEnvironment("TOLVEX_THREADS=1");
                folder.WritePack(plan);
                const std::string disk1 = folder.root() + "/Disk1", subPath = disk1 + "/sub";
                fs::create_directories(subPath);
                folder.Write("Disk1/sub/data.bin", Bytes("old"));
                MakeOlder(subPath + "/data.bin");
                std::string outside = OutsideFolder(folder);
                std::ofstream(outside + "/data.bin") << "outside data";
                MakeOlder(outside + "/data.bin");
                std::string before = Snapshot(outside);
                std::atomic<bool> swapped{false};
                WineRun run;
                {
                    FolderWatch watch(subPath, c.mask, [&](const std::string& name) {
                        if (c.scratch) {
                            if (name == "~vx00000000.tmp" && SwapForLink(subPath, name, outside + "/outside.txt"))
                                swapped.store(true);
                        } else if (name == "data.bin" && rename(subPath.c_str(), (disk1 + "/.real").c_str()) == 0) {
                            swapped.store(symlink(outside.c_str(), subPath.c_str()) == 0);
                        }
                        return swapped.load();
                    });
                    ASSERT_TRUE(watch.watching());
                    run = folder.Run("y\r\n");
                }
                // A swap that comes after the rename finds nothing to change (0).
                EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 100) << run.exitCode;
                if (run.exitCode == 0) ++tries.completed;
                if (swapped.load()) ++tries.swapped;
                std::string after = Snapshot(outside);
                if (after != before) ++tries.won;
                EXPECT_EQ(before, after) << "changed outside in try " << tries.count;
            }
            Report((std::string(c.what) + (oneThread ? ", one thread" : ", writers")).c_str(), tries);
        }
    }
}

// A target that is a link to an older outside file which another program
// holds open (letting it be deleted), so that one rename cannot replace it: no race is needed to
// make a two-rename replacement move the outside file aside and delete it.
// A link at a file's own name is replaced only as a name, in one rename:
// here that rename fails (100, access denied) and the outside file, the
// link and the program holding it stay as they were.
TEST(TolvexHeldFolderAttack, LinkTargetHeldOpenIsNeverMovedAside)
{
    PackPlan plan;
    int32_t disk = plan.Folder("Disk1");
    plan.File("data.bin", Bytes("new"), disk);
    for (bool oneThread : {false, true}) {
        SCOPED_TRACE(oneThread ? "one thread" : "writers");
        WineFolder folder(TestName() + (oneThread ? ".t1" : ".tn"));
        if (oneThread) folder.AddEnvironment("TOLVEX_THREADS=1");
        folder.WritePack(plan);
        std::string outside = OutsideFolder(folder);
        std::string before = Snapshot(outside);
        fs::create_directories(folder.root() + "/Disk1");
        fs::create_symlink(outside + "/outside.txt", folder.root() + "/Disk1/data.bin");
        folder.HoldOpen("Disk1/data.bin");
        folder.AddEnvironment("VEXO_PROBE_HOLD_SHARED=1");
        WineRun run = folder.Run("y\r\n");
        EXPECT_EQ(100u, run.exitCode) << run.out;
        EXPECT_EQ(before, Snapshot(outside)) << "the outside file was moved or deleted";
        EXPECT_TRUE(fs::is_symlink(folder.root() + "/Disk1/data.bin"));
    }
}

// A Windows program (rename_probe.exe) moves Disk1\\sub away again and
// again, from its first file on until its last, while Tolvex.exe makes 800
// files in it: the folder is held without delete sharing from its check
// on, so every try fails and the run writes every file into it.
TEST(TolvexHeldFolderAttack, HeldFolderCannotBeMovedByAWindowsProgram)
{
    constexpr uint32_t Files = 800;
    PackPlan plan;
    int32_t disk = plan.Folder("Disk1");
    int32_t sub = plan.Folder("sub", disk);
    for (uint32_t i = 0; i < Files; ++i) plan.File("f" + std::to_string(i) + ".txt", Pattern(40, i, false), sub);
    for (bool oneThread : {false, true}) {
        SCOPED_TRACE(oneThread ? "one thread" : "writers");
        WineFolder folder(TestName() + (oneThread ? ".t1" : ".tn"));
        if (oneThread) folder.AddEnvironment("TOLVEX_THREADS=1");
        folder.WritePack(plan);
        const std::string io = folder.root() + "-io", stop = io + "/stop", report = io + "/renames";
        fs::create_directories(io);
        fs::remove(stop);
        std::string probe = std::string(VEXO_WINDOWS_BIN) + "/../testbin/rename_probe.exe";
        std::string command = "cd '" + folder.root() + "' && timeout -k 5 90 env WINEDEBUG=-all WINEPREFIX='" +
                              VEXO_WINEPREFIX + "' wine '" + probe + "' 'Disk1\\sub' 'Disk1\\sub\\f0.txt'" +
                              " 'Disk1\\sub\\f" + std::to_string(Files - 1) + ".txt' '" + WindowsPath(stop) + "' >'" +
                              report + "' 2>/dev/null";
        std::thread mover([&command] { std::system(command.c_str()); });
        WineRun run = folder.Run("");
        std::ofstream(stop) << "end";
        mover.join();
        std::string line = ReadText(report);
        std::printf("%s: %s", oneThread ? "one thread" : "writers", line.c_str());
        unsigned tries = 0, renamed = 1;
        EXPECT_EQ(2, std::sscanf(line.c_str(), "tries=%u renamed=%u", &tries, &renamed)) << line;
        EXPECT_GT(tries, 0u);
        EXPECT_EQ(0u, renamed) << "the folder was moved while the run held it";
        EXPECT_EQ(0u, run.exitCode) << run.out;
        EXPECT_EQ(size_t(Files) + 2, folder.Tree().size());
    }
}
