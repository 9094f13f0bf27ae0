// VexoUpdater.exe under Wine where its runs meet the file system and other
// processes: the names it writes and starts (the temporary extractor, the
// log, Setup) taken by links or folders beforehand, the extractor swapped
// or rewritten by a racing process right after it was written, and another
// Setup.exe beside the program. Carriers come from the carrier writer with
// the probe as the real payload; what an attacker plants is the tiny
// stand-in, which leaves tiny_ran.txt behind when it runs.
//
// Wine opens a symbolic link to a file as the file it names, with that
// file's attributes and link count, even with FILE_FLAG_OPEN_REPARSE_POINT,
// and deleting through such a handle deletes that file. The updater sees
// where the handle went from the path the system gives for it; the rows
// with symbolic links show that under Wine (on Windows the link itself is
// opened and shows as a reparse point).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/wine_runner.h"
#include "updater_run.h"
#include "vexopack/writer/carrier_writer.h"

namespace fs = std::filesystem;

namespace {

const std::string TinyPayload = VEXO_TINY_PAYLOAD;
const std::string SwapperExe = VEXO_EXTRACTOR_SWAPPER;

struct BoundaryRun {
    int status = -1;  // low 8 bits of the exit code
    std::string log;
};

// The updater at exe, started by Wine in folder with args; its log read
// afresh (ownName names it).
BoundaryRun RunBoundary(const std::string& folder, const std::string& exe, const std::string& ownName,
               std::vector<std::string> args)
{
    fs::remove(LogPathFor(ownName));
    args.insert(args.begin(), exe);
    WineOptions options;
    options.folder = folder;
    BoundaryRun run;
    run.status = RunWine(args, options);
    run.log = ReadText(LogPathFor(ownName));
    return run;
}

// Every entry below folder (links as links) with its bytes and mode: what
// must stay as it was.
std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat s;
        lstat(entry.path().c_str(), &s);
        std::string what = std::to_string(s.st_mode) + ":";
        if (entry.is_symlink()) {
            what += "->" + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            // Short files as they are, so that a difference reads.
            std::string bytes = ReadText(entry.path());
            what += bytes.size() <= 16 ? bytes : std::to_string(bytes.size()) + " bytes, hash " +
                                                     std::to_string(std::hash<std::string>()(bytes));
        }
        out[fs::relative(entry.path(), folder).string()] = what;
    }
    return out;
}

// ---------------------------------------------------------------------------
// "___NAME___.exe" taken before the run. An entry is deleted as itself (a
// hard link as that one name) and the file made new; one that cannot be
// deleted so ends the run with 1. Nothing outside changes.

enum Planting {
    PlainFile,              // a leftover of an earlier run
    HardLink,               // to outside/precious.exe
    ReadOnlyHardLink,       // the same, outside/precious.exe read-only: the name cannot go
    SymbolicLink,           // to outside/precious.exe
    DanglingSymbolicLink,   // to outside/missing.exe, which must not appear
    Folder,                 // with a file in it
    FolderSymbolicLink,     // to the empty folder outside/empty, which must stay
    Fifo,                   // a FIFO, which an open for writing would wait at for a reader
    SymbolicLinkToFifo,     // to outside/precious.fifo
};

TEST(UpdaterBoundary, ExtractorNameTakenBeforehand)
{
    const struct {
        const char* name;
        Planting planting;
        int status;
        const char* line;  // in the log
    } cases[] = {
        {"PlainFile", PlainFile, 0, ", 0x04, DeleteFile(\"___BX_PLAINFILE___.exe\")\n"},
        {"HardLink", HardLink, 0, ", 0x04, DeleteFile(\"___BX_HARDLINK___.exe\")\n"},
        {"ReadOnlyHardLink", ReadOnlyHardLink, 1, ", 0x01, DeleteFile(\"___BX_READONLYHARDLINK___.exe\") LastError=5\n"},
        {"SymbolicLink", SymbolicLink, 1, ", 0x01, Entry \"___BX_SYMBOLICLINK___.exe\" leads to another place: not deleted\n"},
        // The link to nothing cannot be opened; the creation meets it.
        {"DanglingSymbolicLink", DanglingSymbolicLink, 1, ", 0x01, CreateFile(Arc) LastError=80\n"},
        {"Folder", Folder, 1, ", 0x01, Entry \"___BX_FOLDER___.exe\" is a folder: not deleted\n"},
        // Wine shows the folder a link names, as a plain folder: deleting
        // through the handle would delete that folder.
        {"FolderSymbolicLink", FolderSymbolicLink, 1, ", 0x01, Entry \"___BX_FOLDERSYMBOLICLINK___.exe\" is a folder: not deleted\n"},
        // A FIFO, or a link Wine follows to one: an open for writing would
        // wait for a reader. It is opened for deletion only, Wine cannot
        // tell what the handle is, and the name stays; the run ends.
        {"Fifo", Fifo, 1, ", 0x01, GetFileInformationByHandle(\"___BX_FIFO___.exe\") LastError=87\n"},
        {"SymbolicLinkToFifo", SymbolicLinkToFifo, 1,
         ", 0x01, GetFileInformationByHandle(\"___BX_SYMBOLICLINKTOFIFO___.exe\") LastError=87\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = FreshFolder(std::string("boundary_name_") + c.name);
        std::string outside = folder + "/outside";
        fs::create_directories(outside + "/empty");
        WriteText(outside + "/precious.exe", "keep");
        std::string ownName = Upper("BX_" + std::string(c.name));
        std::string entry = folder + "/___" + ownName + "___.exe";
        switch (c.planting) {
        case PlainFile: WriteText(entry, "old"); break;
        case HardLink: fs::create_hard_link(outside + "/precious.exe", entry); break;
        case ReadOnlyHardLink:
            fs::permissions(outside + "/precious.exe", fs::perms::owner_write | fs::perms::group_write |
                                                           fs::perms::others_write, fs::perm_options::remove);
            fs::create_hard_link(outside + "/precious.exe", entry);
            break;
        case SymbolicLink: fs::create_symlink(outside + "/precious.exe", entry); break;
        case DanglingSymbolicLink: fs::create_symlink(outside + "/missing.exe", entry); break;
        case Folder:
            fs::create_directory(entry);
            WriteText(entry + "/inside.txt", "keep");
            break;
        case FolderSymbolicLink: fs::create_directory_symlink(outside + "/empty", entry); break;
        case Fifo: ASSERT_EQ(0, mkfifo(entry.c_str(), 0600)); break;
        case SymbolicLinkToFifo:
            ASSERT_EQ(0, mkfifo((outside + "/precious.fifo").c_str(), 0600));
            fs::create_symlink(outside + "/precious.fifo", entry);
            break;
        }
        auto before = Snapshot(outside);
        std::string exe = folder + "/Bx_" + c.name + ".exe";
        MakeCarrier(exe, nullptr);
        BoundaryRun run = RunBoundary(folder, exe, ownName, {"/X"});

        EXPECT_EQ(c.status, run.status);
        EXPECT_NE(std::string::npos, run.log.find(c.line)) << run.log;
        EXPECT_EQ(before, Snapshot(outside)) << "the outside files changed";
        EXPECT_EQ(c.status == 0, Exists(folder + "/payload_record.txt"));
        // A deleted name is made new; what could not be deleted stays as it was.
        if (c.status == 0) {
            EXPECT_FALSE(Exists(entry));
            EXPECT_LT(run.log.find(c.line), run.log.find(", 0x04, CreateFile(\"___"));
        } else {
            EXPECT_TRUE(Exists(entry));
            EXPECT_EQ(std::string::npos, run.log.find("CreateProcess"));
        }
        if (c.planting == Folder) {
            EXPECT_EQ("keep", ReadText(entry + "/inside.txt"));
        }
    }
}

// ---------------------------------------------------------------------------
// A racing process tries to put its own program under the extractor's name
// right after the updater has written it, by renaming another file over it
// or by writing into it. The run must start the real payload or end with 1
// without starting anything; never the planted program.

TEST(UpdaterBoundary, ExtractorSwappedAfterWritingNeverRuns)
{
    constexpr int Rounds = 5;
    const char* const modes[] = {"rename", "rewrite"};
    for (const char* mode : modes) {
        int swapped = 0, failed = 0;
        for (int round = 0; round < Rounds; ++round) {
            SCOPED_TRACE(std::string(mode) + " " + std::to_string(round));
            std::string name = std::string("Sw_") + mode + std::to_string(round);
            std::string ownName = Upper(name);
            std::string folder = FreshFolder("boundary_swap_" + std::string(mode) + std::to_string(round));
            std::string exe = folder + "/" + name + ".exe";
            MakeCarrier(exe, nullptr);
            fs::copy_file(TinyPayload, folder + "/planted.exe");

            WineOptions racerOptions;
            racerOptions.folder = folder;
            racerOptions.outputName = "swapper_stdout.txt";
            pid_t racer = StartWine({SwapperExe, mode, "___" + ownName + "___.exe", "planted.exe", "20000"},
                                    racerOptions);
            for (int i = 0; i < 6000 && !Exists(folder + "/swap_ready.txt"); ++i) usleep(10000);
            ASSERT_TRUE(Exists(folder + "/swap_ready.txt")) << "the race helper did not start";

            BoundaryRun run = RunBoundary(folder, exe, ownName, {"/X"});
            WriteText(folder + "/swap_stop.txt", "");
            EXPECT_EQ(0, WaitWine(racer, 60));
            std::string record = ReadText(folder + "/swap_record.txt");
            if (record.find("swapped=1") != std::string::npos) ++swapped;

            EXPECT_FALSE(Exists(folder + "/tiny_ran.txt")) << "the planted program ran; " << record << run.log;
            bool payloadRan = Exists(folder + "/payload_record.txt");
            if (run.status == 0) {
                EXPECT_TRUE(payloadRan);
            } else {
                ++failed;
                EXPECT_EQ(1, run.status) << run.log;
                EXPECT_FALSE(payloadRan);
                EXPECT_NE(std::string::npos, run.log.find(", 0x01, ")) << run.log;
            }
        }
        std::cout << mode << ": the race helper succeeded in " << swapped << " of " << Rounds
                  << " rounds; " << failed << " runs ended with 1\n";
    }
}

// ---------------------------------------------------------------------------
// Setup is started by the full path of the file that was checked, so the
// shell never searches for it: from another folder, the Disk1\Setup.exe
// beside the updater (the planted one) must not run. The log keeps the
// location as given.

TEST(UpdaterBoundary, SetupStartedByTheCheckedPath)
{
    const struct {
        const char* name;
        bool absolute;        // "/S" with the full path of work/Disk1/Setup.exe
        const char* setup;    // "/S" value otherwise; null: the default
    } cases[] = {
        {"Default", false, nullptr},
        {"DotRelative", false, ".\\Disk1\\Setup.exe"},
        {"Absolute", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = FreshFolder(std::string("boundary_setup_") + c.name);
        std::string app = folder + "/app", work = folder + "/work";
        fs::create_directories(app + "/Disk1");
        fs::create_directories(work);
        fs::copy_file(TinyPayload, app + "/Disk1/Setup.exe");
        WriteText(work + "/probe_control.txt", "make_setup=1\n");
        std::string exe = app + "/Bs_" + c.name + ".exe";
        MakeCarrier(exe, nullptr);
        std::string ownName = Upper("BS_" + std::string(c.name));
        std::string fullPath = WinPath(work) + "\\Disk1\\Setup.exe";
        std::string given = c.absolute ? fullPath : c.setup != nullptr ? c.setup : "Disk1\\Setup.exe";
        std::vector<std::string> args;
        if (c.absolute || c.setup != nullptr) args = {"/S", given};
        BoundaryRun run = RunBoundary(work, exe, ownName, args);

        EXPECT_EQ(0, run.status) << run.log;
        EXPECT_FALSE(Exists(work + "/tiny_ran.txt")) << "the Setup.exe beside the updater ran";
        std::string cmdline = ReadText(work + "/setup_record.txt");
        EXPECT_EQ(0u, cmdline.find("cmdline=\"" + fullPath + "\"")) << cmdline;
        EXPECT_NE(std::string::npos, run.log.find(", 0x04, ShellExecuteEx(\"" + given + "\",\"\")\n")) << run.log;
        EXPECT_NE(std::string::npos, run.log.find(", 0x04, WaitForSingleObject(\"" + given + "\")\n")) << run.log;
    }
}

// ---------------------------------------------------------------------------
// %TEMP%\NAME.log taken by a link to an outside file (a temporary folder
// shared with others, as a service's is): the file it names is neither
// appended to nor, past 10 MiB, emptied, and the run goes on without a log.
// A FIFO there, or a link to one, does not hold the run up.

TEST(UpdaterBoundary, LogNameTakenByALink)
{
    const struct {
        const char* name;
        Planting planting;
        size_t size;  // of the outside file
    } cases[] = {
        {"HardLink", HardLink, 4},
        {"HardLinkPast10MiB", HardLink, 10485761},
        {"SymbolicLink", SymbolicLink, 4},
        {"SymbolicLinkPast10MiB", SymbolicLink, 10485761},
        {"DanglingSymbolicLink", DanglingSymbolicLink, 0},
        {"Fifo", Fifo, 0},
        {"SymbolicLinkToFifo", SymbolicLinkToFifo, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = FreshFolder(std::string("boundary_log_") + c.name);
        std::string outside = folder + "/outside";
        fs::create_directories(outside);
        std::string ownName = Upper("BL_" + std::string(c.name));
        std::string log = LogPathFor(ownName);
        fs::remove(log);
        if (c.planting == DanglingSymbolicLink) {
            fs::create_symlink(outside + "/missing.log", log);
        } else if (c.planting == Fifo) {
            ASSERT_EQ(0, mkfifo(log.c_str(), 0600));
        } else if (c.planting == SymbolicLinkToFifo) {
            ASSERT_EQ(0, mkfifo((outside + "/precious.fifo").c_str(), 0600));
            fs::create_symlink(outside + "/precious.fifo", log);
        } else {
            WriteText(outside + "/precious.log", std::string(c.size, 'k'));
            if (c.planting == HardLink) fs::create_hard_link(outside + "/precious.log", log);
            if (c.planting == SymbolicLink) fs::create_symlink(outside + "/precious.log", log);
        }
        auto before = Snapshot(outside);
        std::string exe = folder + "/Bl_" + c.name + ".exe";
        MakeCarrier(exe, nullptr);
        WineOptions options;
        options.folder = folder;
        int status = RunWine({exe, "/X"}, options);

        EXPECT_EQ(0, status);
        EXPECT_TRUE(Exists(folder + "/payload_record.txt"));
        EXPECT_EQ(before, Snapshot(outside)) << "the outside file changed";
        EXPECT_TRUE(fs::is_symlink(log) || fs::is_fifo(log) || fs::hard_link_count(log) == 2)
            << "the planted link went";
        fs::remove(log);
    }
}

}  // namespace
