// The updater's folder removal at the file-system boundary, under Wine: a
// protected folder in every spelling, links planted in the tree or swapped
// in while it is removed, a leftover that cannot be removed, and "/W".
// Under Wine a symbolic link to a folder lists as a reparse point but opens
// as the folder it names, and one to a file lists as a plain file; deleting
// either deletes what it names.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/wine_runner.h"
#include "updater_run.h"

namespace fs = std::filesystem;

namespace {

const std::string ShortNameExe = VEXO_SHORT_NAME_PROBE;
const std::string SwapperExe = VEXO_FOLDER_SWAPPER;

// Every entry below folder with its content (links listed, not followed).
std::vector<std::string> Listing(const std::string& folder)
{
    std::vector<std::string> out;
    for (auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = entry.path().string().substr(folder.size());
        if (entry.is_symlink()) {
            out.push_back(name + " -> " + fs::read_symlink(entry.path()).string());
        } else if (entry.is_regular_file()) {
            out.push_back(name + " = " + ReadText(entry.path().string()));
        } else {
            out.push_back(name + "/");
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A drive letter of the Wine prefix mapped to target while it lives. The
// letters are this file's own: other tests map R: and T:.
class WineDrive {
public:
    WineDrive(char letter, const std::string& target)
        : link_(std::string(VEXO_WINEPREFIX) + "/dosdevices/" + letter + ":")
    {
        fs::remove(link_);
        fs::create_directory_symlink(target, link_);
    }
    ~WineDrive() { fs::remove(link_); }

private:
    std::string link_;
};

std::string ShortPath(const std::string& folder, const std::string& windowsPath)
{
    WineOptions options;
    options.folder = folder;
    options.outputName = "short_name.txt";
    EXPECT_EQ(0, RunWine({ShortNameExe, windowsPath}, options));
    std::string text = WithoutCarriageReturns(ReadText(folder + "/short_name.txt"));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Every entry that was there before is there after, unchanged.
void ExpectKept(const std::vector<std::string>& before, const std::vector<std::string>& after)
{
    for (const auto& line : before) {
        EXPECT_NE(after.end(), std::find(after.begin(), after.end(), line)) << "gone or changed: " << line;
    }
}

// The refusal keeps everything, and as the folder is still there the run
// ends before anything is extracted.
void ExpectRefusedAndKept(const UpdaterRun& run, const std::string& folderOption)
{
    EXPECT_EQ(1u, run.exitCode);
    ExpectInOrder(run.log, {"4 DeleteFolder(\"" + folderOption + "\")",
                            "1 Folder removal refused (\"" + folderOption + "\")*",
                            "1 Folder \"" + folderOption + "\" is still there: nothing is extracted"});
    EXPECT_EQ(0u, CountMatching(run.log, "4 DeleteFile*"));
    EXPECT_EQ(0u, CountMatching(run.log, "4 RemoveDirectory*"));
    EXPECT_FALSE(run.payloadRan);
}

// ---------------------------------------------------------------------------
// "/F" names the current directory, a parent or a drive's root in another
// spelling than the text rules know: the identities are compared.

TEST(RemovalGuard, EverySpellingOfAProtectedFolderIsRefused)
{
    const std::string currentName = "current_folder_with_a_long_name";
    const struct {
        const char* name;
        // The "/F" value from the outer folder (its parent) and the current one.
        std::string (*option)(const std::string& outer, const std::string& current);
    } cases[] = {
        {"CurrentAsDevicePath", [](const std::string&, const std::string& c) { return "\\\\?\\" + WinPath(c); }},
        {"CurrentAsDotDevicePath", [](const std::string&, const std::string& c) { return "\\\\.\\" + WinPath(c); }},
        {"ParentAsDevicePath", [](const std::string& o, const std::string&) { return "\\\\?\\" + WinPath(o); }},
        // M: is mapped to the outer folder.
        {"CurrentOnASecondDriveLetter",
         [](const std::string&, const std::string&) { return std::string("M:\\current_folder_with_a_long_name"); }},
        {"CurrentByItsShortName", [](const std::string&, const std::string& c) { return ShortPath(c, WinPath(c)); }},
        // N: is mapped to the sandbox: its folder is that drive's root.
        {"DriveRootByItsFolder", [](const std::string& o, const std::string&) { return WinPath(o + "/sandbox"); }},
        // A Unix symbolic link to the current folder, and one to its parent
        // reached from below: Wine follows both, their text names neither.
        {"CurrentThroughALink",
         [](const std::string& o, const std::string& c) {
             fs::create_directory_symlink(c, o + "/sandbox/to_current");
             return WinPath(o + "/sandbox/to_current");
         }},
        {"ParentThroughALinkBelowIt",
         [](const std::string& o, const std::string& c) {
             fs::create_directory_symlink(o, c + "/to_outer");
             return std::string("to_outer");
         }},
        {"CurrentSpelledWithDotsAndOtherCase",
         [](const std::string& o, const std::string&) {
             std::string upper = "CURRENT_FOLDER_WITH_A_LONG_NAME";
             return WinPath(o) + "\\sandbox\\..\\" + upper + "\\.";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outer = FreshFolder(std::string("guard_") + c.name);
        std::string current = outer + "/" + currentName;
        fs::create_directories(current);
        fs::create_directories(outer + "/sandbox");
        WineDrive second('m', outer);
        WineDrive sandboxDrive('n', outer + "/sandbox");
        WriteText(outer + "/precious.txt", "keep");
        WriteText(current + "/precious.txt", "keep");
        WriteText(outer + "/sandbox/precious.txt", "keep");
        std::string exe = current + "/Gd_" + c.name + ".exe";
        MakeCarrier(exe, nullptr);
        std::string option = c.option(outer, current);
        ASSERT_FALSE(option.empty());
        if (std::string(c.name) == "CurrentByItsShortName") {
            ASSERT_EQ(std::string::npos, option.find(currentName)) << option;
        }
        std::vector<std::string> before = Listing(outer);

        UpdaterRun run = RunUpdater(current, exe, "/D /F " + option);
        ExpectRefusedAndKept(run, option);
        ExpectKept(before, Listing(outer));
    }
}

// ---------------------------------------------------------------------------
// A leftover that cannot be removed ends the run: extracting would go into
// it, and through a link into what the link names (a Disk1 that is a link:
// UpdaterRemoval.LinksAreNeverFollowed).

TEST(LeftoverRemoval, WhatStaysEndsTheRunBeforeTheExtraction)
{
    const struct {
        const char* name;
        const char* folderOption;  // "/F" value, or null for Disk1
        const char* plant;         // the link's place below the run's folder
        bool linkToFile;           // else to the outside folder
        std::vector<std::string> lines;
    } cases[] = {
        {"FolderOptionIsALink", "Data", "Data", false,
         {"1 RemoveLink(\"Data\") LastError=4390", "1 Folder \"Data\" is still there: nothing is extracted"}},
        // Wine lists a link to a file as a plain file and deletes what it names.
        {"FileLinkInTheTree", nullptr, "Disk1/data/notes.txt", true,
         {"1 Entry leads outside its folder (\"Disk1\\data\\notes.txt\"): kept",
          "1 RemoveDirectory(\"Disk1\\data\") LastError=145", "1 RemoveDirectory(\"Disk1\") LastError=145",
          "1 Folder \"Disk1\" is still there: nothing is extracted"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = FreshFolder(std::string("stays_") + c.name);
        std::string outside = folder + "/outside";
        fs::create_directories(outside);
        WriteText(outside + "/precious.txt", "keep");
        chmod((outside + "/precious.txt").c_str(), 0444);
        fs::create_directories(fs::path(folder + "/" + c.plant).parent_path());
        if (c.linkToFile) {
            WriteText(folder + "/Disk1/data/other.txt", "old");
            fs::create_symlink(outside + "/precious.txt", folder + "/" + c.plant);
        } else {
            fs::create_directory_symlink(outside, folder + "/" + c.plant);
        }
        std::string exe = folder + "/St_" + c.name + ".exe";
        MakeCarrier(exe, nullptr);
        WriteText(folder + "/probe_control.txt", "make_setup=1\n");
        std::vector<std::string> before = Listing(outside);

        std::string args = "/D";
        if (c.folderOption != nullptr) args += std::string(" /F ") + c.folderOption;
        UpdaterRun run = RunUpdater(folder, exe, args);
        EXPECT_EQ(1u, run.exitCode);
        ExpectInOrder(run.log, c.lines);
        EXPECT_EQ(0u, CountMatching(run.log, "4 CreateFile(\"___*"));
        EXPECT_FALSE(run.payloadRan);
        EXPECT_FALSE(run.setupRan);
        EXPECT_EQ(before, Listing(outside));
        struct stat s;
        ASSERT_EQ(0, stat((outside + "/precious.txt").c_str(), &s));
        EXPECT_EQ(0444u, s.st_mode & 0777u);
    }
}

// ---------------------------------------------------------------------------
// A subfolder exchanged with a link to an outside folder, again and again,
// while the tree is removed: a removal that follows the link deletes the
// outside files it lists there. The outside files have other names than
// the swapped folder's: Wine deletes a file by its path when the handle
// closes, after its own check that the path still names that file, and a
// swap between that check and the deletion (Wine's window, not the
// updater's) would send a deletion by the same name through the link.

TEST(FolderRemoval, SwappedFolderIsNeverFollowed)
{
    constexpr int Runs = 5;
    constexpr int FolderCount = 4;  // each swapped on its own, so that some are met as folders
    constexpr int FileCount = 101;
    constexpr int SwapperSeconds = 100;  // its own bound; the stop file ends it sooner
    for (int runNumber = 0; runNumber < Runs; ++runNumber) {
        SCOPED_TRACE(runNumber);
        std::string folder = FreshFolder("swap_race_" + std::to_string(runNumber));
        std::string outside = folder + "/outside";
        fs::create_directories(outside);
        fs::create_directories(folder + "/parked");
        for (int i = 0; i < FileCount; ++i) WriteText(outside + "/precious" + std::to_string(1000 + i) + ".txt", "keep");
        std::vector<std::string> swapped;
        for (int f = 0; f < FolderCount; ++f) {
            std::string sub = folder + "/Disk1/sub" + std::to_string(f);
            fs::create_directories(sub);
            for (int i = 0; i < FileCount; ++i) WriteText(sub + "/f" + std::to_string(1000 + i) + ".txt", "old");
            swapped.push_back(sub);
        }
        // Entries before and after the swapped folders, so that the swaps
        // are under way when they are reached and go on after them.
        for (const char* name : {"/Disk1/a1.txt", "/Disk1/a2.txt", "/Disk1/zz.txt"}) WriteText(folder + name, "old");
        std::vector<std::string> before = Listing(outside);
        std::string exe = folder + "/Swap.exe";
        MakeCarrier(exe, nullptr);
        std::string stop = folder + "/stop_swapping";

        pid_t swapper = fork();
        if (swapper == 0) {
            int out = open((folder + "/swaps.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            std::vector<std::string> args = {SwapperExe, outside, folder + "/parked", stop,
                                             std::to_string(SwapperSeconds)};
            args.insert(args.end(), swapped.begin(), swapped.end());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(SwapperExe.c_str(), argv.data());
            _exit(127);
        }
        ASSERT_GT(swapper, 0);
        UpdaterRun run = RunUpdater(folder, exe, "/D");
        WriteText(stop, "");
        int status = 0;
        ASSERT_EQ(swapper, waitpid(swapper, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_GT(std::stol("0" + ReadText(folder + "/swaps.txt")), 0) << "the swaps did not run";

        // Whatever the removal met, Setup.exe is missing or the leftover
        // stayed: 1 either way.
        EXPECT_EQ(1u, run.exitCode);
        EXPECT_EQ(before, Listing(outside));
    }
}

// ---------------------------------------------------------------------------
// "/W": Setup is not waited for, so the folder it runs from stays.

TEST(FolderRemoval, NoWaitKeepsTheExtractedFolder)
{
    std::string folder = FreshFolder("no_wait_keeps");
    std::string exe = folder + "/NoWait.exe";
    MakeCarrier(exe, nullptr);
    WriteText(folder + "/probe_control.txt", "make_setup=1\n");
    UpdaterRun run = RunUpdater(folder, exe, "/W");
    EXPECT_EQ(0u, run.exitCode);
    ExpectInOrder(run.log, {"4 ShellExecuteEx(\"Disk1\\Setup.exe\",\"\")",
                            "4 Folder \"Disk1\" kept: Setup is not waited for"});
    EXPECT_EQ(0u, CountMatching(run.log, "4 DeleteFolder(\"Disk1\")"));
    EXPECT_EQ(0u, CountMatching(run.log, "4 DeleteFile(\"Disk1*"));
    EXPECT_EQ(0u, CountMatching(run.log, "4 RemoveDirectory*"));
    WaitForRecord(folder + "/setup_record.txt");
    EXPECT_TRUE(Exists(folder + "/setup_record.txt"));
    for (const char* file : {"/Disk1/Setup.exe", "/Disk1/data/readonly.txt", "/Disk1/data/deep/hidden.txt"}) {
        EXPECT_TRUE(Exists(folder + file)) << file;
    }
}

}  // namespace
