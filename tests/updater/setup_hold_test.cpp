// VexoUpdater.exe under Wine between the extractor's end and Setup's start:
// another program tries to rename or delete Disk1, a folder on Setup's way
// and Setup's file, or to put its own program there, so that it runs as
// Setup. What an attacker plants is the tiny stand-in, which leaves
// tiny_ran.txt behind; the packaged Setup is the probe, which leaves
// setup_record.txt.
//
// Share modes bind Windows processes only: a Windows program
// (setup_swapper) shows what the updater's holds keep away on Windows. A
// Linux process renames past every hold; it shows which part of the
// window lies inside the extractor's own run.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/extractor/wine_harness.h"
#include "tests/support/wine_runner.h"
#include "vexopack/writer/carrier_writer.h"

namespace fs = std::filesystem;

namespace {

const std::string UpdaterProgram = std::string(VEXO_WINDOWS_BIN) + "/VexoUpdater.exe";
const std::string TolvexProgram = std::string(VEXO_WINDOWS_BIN) + "/Tolvex.exe";
const std::string ProbeProgram = VEXO_UPDATER_PROBE;
const std::string TinyProgram = VEXO_TINY_PAYLOAD;
const std::string SwapperProgram = VEXO_SETUP_SWAPPER;
const std::string ShortNameProgram = VEXO_SHORT_NAME_PROBE;

std::string HoldFolder(const std::string& name)
{
    std::string folder = std::string(VEXO_BINARY_DIR) + "/tests/updater/e2e/hold_" + name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::string LogOf(const std::string& ownName)
{
    const passwd* user = getpwuid(getuid());
    return std::string(VEXO_WINEPREFIX) + "/drive_c/users/" + (user ? user->pw_name : "root") + "/Temp/" +
           ownName + ".log";
}

// An update at path: the built updater carrying image.
void WriteUpdate(const std::string& path, const std::string& image)
{
    std::string updater = ReadText(UpdaterProgram);
    ASSERT_FALSE(updater.empty()) << "build the windows preset first: " << UpdaterProgram;
    ASSERT_EQ(CarrierOk, WriteCarrierFile(path.c_str(), reinterpret_cast<const uint8_t*>(updater.data()),
                                          uint32_t(updater.size()), nullptr, image.c_str()));
}

struct HoldRun {
    int status = -1;  // low 8 bits of the exit code
    std::string log;
    bool setupRan = false;    // the packaged Setup
    bool plantedRan = false;  // the attacker's program
};

HoldRun RunUpdate(const std::string& folder, const std::string& exe, const std::string& ownName,
                  std::vector<std::string> args)
{
    fs::remove(LogOf(ownName));
    args.insert(args.begin(), exe);
    WineOptions options;
    options.folder = folder;
    HoldRun run;
    run.status = RunWine(args, options);
    run.log = ReadText(LogOf(ownName));
    run.setupRan = Exists(folder + "/setup_record.txt");
    run.plantedRan = Exists(folder + "/tiny_ran.txt");
    return run;
}

unsigned RecordNumber(const std::string& record, const std::string& key)
{
    size_t at = record.find(key + "=");
    return at == std::string::npos ? 0 : unsigned(std::stoul(record.substr(at + key.size() + 1)));
}

// ---------------------------------------------------------------------------
// A Windows program that starts trying once the temporary extractor is
// gone: the folders on Setup's way and its file are held from before that
// deletion until Setup has ended, so every rename, replacement and
// deletion fails, and the packaged Setup runs from the path that was
// checked. "/S" with a folder below Disk1 holds that folder too.

TEST(SetupHold, WindowsProgramCannotSwapTheSetupLocation)
{
    constexpr int Rounds = 3;
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* setup;                 // as the swapper names it
        std::vector<std::string> folders;  // on Setup's way, tried too
    } cases[] = {
        {"Default", {}, "Disk1\\Setup.exe", {"Disk1"}},
        {"BelowDisk1", {"/S", "Disk1\\data\\Setup.exe"}, "Disk1\\data\\Setup.exe", {"Disk1", "Disk1\\data"}},
    };
    for (const auto& c : cases) {
        unsigned wins = 0, rounds = 0;
        for (int round = 0; round < Rounds; ++round) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(round));
            std::string name = std::string("Hw_") + c.name + std::to_string(round);
            std::string ownName = name;
            for (char& ch : ownName) ch = char(toupper(ch));
            std::string folder = HoldFolder(std::string("windows_") + c.name + std::to_string(round));
            std::string exe = folder + "/" + name + ".exe";
            WriteUpdate(exe, ProbeProgram);
            // Setup lingers, so the holds stay until the swapper has seen it start.
            WriteText(folder + "/probe_control.txt", "make_setup=2\nsetup_linger=300\n");
            fs::copy_file(TinyProgram, folder + "/planted.exe");

            std::vector<std::string> swapper = {SwapperProgram, "___" + ownName + "___.exe", "planted.exe",
                                                c.setup, "30000"};
            swapper.insert(swapper.end(), c.folders.begin(), c.folders.end());
            WineOptions swapperOptions;
            swapperOptions.folder = folder;
            swapperOptions.outputName = "swapper_stdout.txt";
            pid_t racer = StartWine(swapper, swapperOptions);
            for (int i = 0; i < 6000 && !Exists(folder + "/swap_ready.txt"); ++i) usleep(10000);
            ASSERT_TRUE(Exists(folder + "/swap_ready.txt")) << "the race helper did not start";

            HoldRun run = RunUpdate(folder, exe, ownName, c.args);
            WriteText(folder + "/swap_stop.txt", "");
            EXPECT_EQ(0, WaitWine(racer, 60));
            std::string record = ReadText(folder + "/swap_record.txt");
            wins += RecordNumber(record, "wins");
            rounds += RecordNumber(record, "rounds");

            EXPECT_GT(RecordNumber(record, "rounds"), 0u) << "the race helper never tried; " << record;
            EXPECT_EQ(0u, RecordNumber(record, "wins")) << record;
            EXPECT_FALSE(run.plantedRan) << "the planted program ran as Setup; " << record << run.log;
            EXPECT_EQ(0, run.status) << record << run.log;
            EXPECT_TRUE(run.setupRan) << run.log;
            std::string cmdline = ReadText(folder + "/setup_record.txt");
            EXPECT_EQ(0u, cmdline.find("cmdline=\"" + WindowsPath(folder) + "\\" + c.setup + "\"")) << cmdline;
            // The holds are let go of before the removal, which takes everything.
            EXPECT_FALSE(Exists(folder + "/Disk1")) << run.log;
        }
        std::cout << c.name << ": the race helper's tries worked " << wins << " times in " << rounds
                  << " rounds over " << Rounds << " runs\n";
    }
}

// ---------------------------------------------------------------------------
// "/S" spelling Disk1\Setup.exe in the current folder otherwise than the
// current folder joined with it: letter case, forward slashes, "." and
// ".." parts, "\\?\", a second drive letter for the current folder, the
// folder's 8.3 short name, trailing dots and blanks. Each is the same location, so Disk1 is held as
// well as the file, and the Windows program renames nothing.

// A drive letter of the Wine prefix for target while it lives; Q: is this
// file's own.
class SecondDrive {
public:
    explicit SecondDrive(const std::string& target)
        : link_(std::string(VEXO_WINEPREFIX) + "/dosdevices/q:")
    {
        fs::remove(link_);
        fs::create_directory_symlink(target, link_);
    }
    ~SecondDrive() { fs::remove(link_); }

private:
    std::string link_;
};

std::string ShortPathOf(const std::string& folder, const std::string& windowsPath)
{
    WineOptions options;
    options.folder = folder;
    options.outputName = "short_name.txt";
    EXPECT_EQ(0, RunWine({ShortNameProgram, windowsPath}, options));
    std::string text = ReadText(folder + "/short_name.txt");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

TEST(SetupHold, EverySpellingOfTheSetupLocationHoldsItsFolders)
{
    enum Spelling {
        LowerCase, Slashes, DotPart, UpAndBack, LongPrefix, OtherDrive, ShortFolder, RelativeUp, TrailingDot,
        TrailingBlank,
    };
    const struct {
        const char* name;
        Spelling spelling;
    } cases[] = {
        {"LowerCase", LowerCase},   {"Slashes", Slashes},       {"DotPart", DotPart},
        {"UpAndBack", UpAndBack},   {"LongPrefix", LongPrefix}, {"OtherDrive", OtherDrive},
        {"ShortFolder", ShortFolder}, {"RelativeUp", RelativeUp}, {"TrailingDot", TrailingDot},
        {"TrailingBlank", TrailingBlank},
    };
    unsigned held = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = std::string("Hs_") + c.name;
        std::string ownName = name;
        for (char& ch : ownName) ch = char(toupper(ch));
        std::string leaf = std::string("spelling_long_folder_") + c.name;
        std::string folder = HoldFolder(leaf);
        leaf = "hold_" + leaf;
        std::string root = WindowsPath(folder);
        std::string setup;
        std::unique_ptr<SecondDrive> drive;
        switch (c.spelling) {
        case LowerCase:
            setup = root + "\\Disk1\\Setup.exe";
            for (char& ch : setup) ch = char(tolower(ch));
            break;
        case Slashes:
            setup = root + "\\Disk1\\Setup.exe";
            for (char& ch : setup) ch = ch == '\\' ? '/' : ch;
            break;
        case DotPart: setup = root + "\\.\\Disk1\\Setup.exe"; break;
        case UpAndBack: setup = root + "\\..\\" + leaf + "\\Disk1\\Setup.exe"; break;
        case LongPrefix: setup = "\\\\?\\" + root + "\\Disk1\\Setup.exe"; break;
        case OtherDrive:
            // Wine then gives the updater Q:\ as its current folder.
            drive.reset(new SecondDrive(folder));
            setup = root + "\\Disk1\\Setup.exe";
            break;
        case ShortFolder: setup = ShortPathOf(folder, root) + "\\Disk1\\Setup.exe"; break;
        case RelativeUp: setup = "..\\" + leaf + "\\Disk1\\Setup.exe"; break;
        // The system drops a name's trailing dots and blanks.
        case TrailingDot: setup = root + "\\Disk1.\\Setup.exe."; break;
        case TrailingBlank: setup = "Disk1\\Setup.exe "; break;
        }
        ASSERT_NE(std::string::npos, setup.find("isk1")) << setup;
        std::string exe = folder + "/" + name + ".exe";
        WriteUpdate(exe, ProbeProgram);
        WriteText(folder + "/probe_control.txt", "make_setup=2\nsetup_linger=300\n");
        fs::copy_file(TinyProgram, folder + "/planted.exe");

        std::vector<std::string> swapper = {SwapperProgram, "___" + ownName + "___.exe", "planted.exe",
                                            "Disk1\\Setup.exe", "30000", "Disk1"};
        WineOptions swapperOptions;
        swapperOptions.folder = folder;
        swapperOptions.outputName = "swapper_stdout.txt";
        pid_t racer = StartWine(swapper, swapperOptions);
        for (int i = 0; i < 6000 && !Exists(folder + "/swap_ready.txt"); ++i) usleep(10000);
        ASSERT_TRUE(Exists(folder + "/swap_ready.txt")) << "the race helper did not start";

        HoldRun run = RunUpdate(folder, exe, ownName, {"/S", setup});
        WriteText(folder + "/swap_stop.txt", "");
        EXPECT_EQ(0, WaitWine(racer, 60));
        std::string record = ReadText(folder + "/swap_record.txt");
        held += RecordNumber(record, "wins") == 0;

        EXPECT_GT(RecordNumber(record, "rounds"), 0u) << "the race helper never tried; " << record;
        EXPECT_EQ(0u, RecordNumber(record, "wins")) << setup << "; " << record;
        EXPECT_FALSE(run.plantedRan) << "the planted program ran as Setup; " << record << run.log;
        EXPECT_EQ(0, run.status) << record << run.log;
        EXPECT_TRUE(run.setupRan) << setup << "\n" << run.log;
        EXPECT_FALSE(Exists(folder + "/Disk1")) << run.log;
    }
    std::cout << "Disk1 held against every try in " << held << " of " << std::size(cases) << " spellings\n";
}

// ---------------------------------------------------------------------------
// What the extraction left at the Setup location is checked on the handles
// that hold it: a link where a folder on the way or the file is expected
// (as another program could have put there while the extractor ran) is
// refused, nothing is started, and the run ends with 1. The links are
// there before the run ("/F" names another folder, so that no leftover
// question is asked); the payload extracts nothing.

TEST(SetupHold, LinkAtTheSetupLocationIsNotStarted)
{
    const struct {
        const char* name;
        const char* setup;      // "/S"; null: the default
        const char* line;       // level 1, after ", 0x01, "; '@' stands for the folder's Windows path
    } cases[] = {
        // Wine shows a link to a folder as a reparse point.
        {"Disk1IsALink", nullptr, "Setup \"Disk1\\Setup.exe\" is not started: \"@\\Disk1\" is a link or no folder"},
        {"FolderBelowIsALink", "Disk1\\data\\Setup.exe",
         "Setup \"Disk1\\data\\Setup.exe\" is not started: \"@\\Disk1\\data\" is a link or no folder"},
        // Wine opens a link to a file as the file it names; its handle's path tells.
        {"SetupIsALink", nullptr,
         "Setup \"Disk1\\Setup.exe\" is not started: \"@\\Disk1\\Setup.exe\" leads to another place"},
        {"SetupIsAFolder", nullptr, "CreateFile(\"@\\Disk1\\Setup.exe\") LastError=5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = HoldFolder(std::string("link_") + c.name);
        std::string outside = folder + "/outside";
        fs::create_directories(outside + "/data");
        fs::copy_file(TinyProgram, outside + "/Setup.exe");
        fs::copy_file(TinyProgram, outside + "/data/Setup.exe");
        std::string name = std::string("Hk_") + c.name;
        std::string ownName = name;
        for (char& ch : ownName) ch = char(toupper(ch));
        std::string exe = folder + "/" + name + ".exe";
        WriteUpdate(exe, ProbeProgram);
        std::string text = c.name;
        if (text == "Disk1IsALink") {
            fs::create_directory_symlink(outside, folder + "/Disk1");
        } else {
            fs::create_directories(folder + "/Disk1");
            if (text == "FolderBelowIsALink") fs::create_directory_symlink(outside + "/data", folder + "/Disk1/data");
            if (text == "SetupIsALink") fs::create_symlink(outside + "/Setup.exe", folder + "/Disk1/Setup.exe");
            if (text == "SetupIsAFolder") fs::create_directories(folder + "/Disk1/Setup.exe");
        }
        std::vector<std::string> args = {"/F", "Other"};
        if (c.setup != nullptr) args = {"/F", "Other", "/S", c.setup};
        HoldRun run = RunUpdate(folder, exe, ownName, args);

        std::string line = c.line;
        std::string root = WindowsPath(folder);
        for (size_t at = line.find('@'); at != std::string::npos; at = line.find('@', at + root.size())) {
            line.replace(at, 1, root);
        }
        EXPECT_EQ(1, run.status) << run.log;
        EXPECT_NE(std::string::npos, run.log.find(", 0x01, " + line + "\n")) << run.log;
        EXPECT_EQ(std::string::npos, run.log.find("ShellExecuteEx")) << run.log;
        EXPECT_FALSE(run.plantedRan) << "the program a link leads to ran as Setup";
        EXPECT_TRUE(Exists(outside + "/Setup.exe"));
        EXPECT_TRUE(Exists(outside + "/data/Setup.exe"));
    }
}

// ---------------------------------------------------------------------------
// Another Windows program has Disk1 or Disk1\Setup.exe open without any
// sharing when the extractor ends (it opened it while the extractor ran):
// the hold cannot be taken, so nothing is started, the failing open is
// logged with its error, and the run ends with 1. The folder removal then
// takes what it can: a file held open stays with its own line, a folder
// held open cannot be listed and stays whole.

TEST(SetupHold, EntryOpenWithoutSharingIsNotStarted)
{
    const struct {
        const char* name;
        const char* locked;  // as the other program opens it
        const char* line;    // level 1; '@' stands for the folder's Windows path
        const char* removal;  // the removal's line, level 1
        bool dataKept;        // Disk1\data left by the removal
    } cases[] = {
        {"Setup", "Disk1\\Setup.exe", "CreateFile(\"@\\Disk1\\Setup.exe\") LastError=32",
         "DeleteFile(\"Disk1\\Setup.exe\") LastError=32", false},
        {"Disk1", "Disk1", "CreateFile(\"@\\Disk1\") LastError=32", "FindFirstFile(\"Disk1\\*\") LastError=32", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = HoldFolder(std::string("locked_") + c.name);
        std::string name = std::string("Hn_") + c.name;
        std::string ownName = name;
        for (char& ch : ownName) ch = char(toupper(ch));
        std::string exe = folder + "/" + name + ".exe";
        WriteUpdate(exe, ProbeProgram);
        // The payload makes Disk1 and waits, so that the lock is in place
        // before the extractor ends.
        WriteText(folder + "/probe_control.txt", "make_setup=1\nwait_release=1\n");
        fs::remove(LogOf(ownName));
        WineOptions options;
        options.folder = folder;
        pid_t update = StartWine({exe}, options);
        for (int i = 0; i < 6000 && ReadText(folder + "/payload_record.txt").find("waiting=1") == std::string::npos;
             ++i)
            usleep(10000);
        WineOptions lockOptions;
        lockOptions.folder = folder;
        lockOptions.outputName = "lock_stdout.txt";
        pid_t lock = StartWine({ProbeProgram, "lock", c.locked}, lockOptions);
        // The record is made, then written: its line tells that it is whole.
        for (int i = 0; i < 6000 && ReadText(folder + "/lock_ready.txt").find('\n') == std::string::npos; ++i)
            usleep(10000);
        ASSERT_NE(std::string::npos, ReadText(folder + "/lock_ready.txt").find("opened=1"));
        WriteText(folder + "/release", "");
        int status = WaitWine(update, 60);
        WriteText(folder + "/lock_stop.txt", "");
        EXPECT_EQ(0, WaitWine(lock, 60));
        std::string log = ReadText(LogOf(ownName));

        std::string line = c.line;
        std::string root = WindowsPath(folder);
        for (size_t at = line.find('@'); at != std::string::npos; at = line.find('@', at + root.size())) {
            line.replace(at, 1, root);
        }
        EXPECT_EQ(1, status) << log;
        EXPECT_NE(std::string::npos, log.find(", 0x01, " + line + "\n")) << log;
        EXPECT_EQ(std::string::npos, log.find("ShellExecuteEx")) << log;
        EXPECT_FALSE(Exists(folder + "/setup_record.txt")) << log;
        EXPECT_NE(std::string::npos, log.find(", 0x01, " + std::string(c.removal) + "\n")) << log;
        EXPECT_TRUE(Exists(folder + "/Disk1/Setup.exe"));
        EXPECT_EQ(c.dataKept, Exists(folder + "/Disk1/data")) << log;
    }
}

// ---------------------------------------------------------------------------
// A Linux process renames another program over Disk1\Setup.exe, reacting
// to an inotify event: when the extractor (Tolvex.exe with a package of
// Disk1) closes the file, or when the updater deletes the temporary
// extractor after the extractor's end. Share modes do not bind it, so
// the rename itself always works under Wine.
//
// At the close the extractor is still running: the updater then holds
// the planted file as the file the extraction left, and it runs as Setup.
// That part of the window is the extractor's own run. After the
// extractor's end the updater has held the packaged file already, and
// right before the start it finds that the path leads to another file
// now: the run ends with 1 and nothing is started. What is left is the
// start itself (the shell opens the path after that check), which only
// a process beyond the share modes can reach; so the counts are recorded
// here, and the Windows program above shows the rule.

void WriteSetupPackage(const std::string& path)
{
    PackPlan plan;
    int32_t disk1 = plan.Folder("Disk1");
    std::string probe = ReadText(ProbeProgram);
    plan.File("Setup.exe", std::vector<uint8_t>(probe.begin(), probe.end()), disk1);
    // Files after Setup.exe keep the extractor running once it has closed it.
    for (int i = 0; i < 40; ++i) {
        plan.File("after" + std::to_string(i) + ".dat", std::vector<uint8_t>(4096, uint8_t(i)), disk1);
    }
    ArchiveDescription d = {};
    d.folders = plan.folders.data();
    d.folderCount = uint32_t(plan.folders.size());
    d.files = plan.files.data();
    d.fileCount = uint32_t(plan.files.size());
    ArchiveOutput output = {};
    ASSERT_EQ(0, OpenFileOutput(path.c_str(), &output));
    WriterResult result = WriteArchiveWithProgramFile(&d, TolvexProgram.c_str(), &output, nullptr);
    ASSERT_EQ(0, CloseFileOutput(&output, path.c_str(), true));
    ASSERT_EQ(WriterOk, result) << WriterResultText(result);
}

TEST(SetupHold, LinuxProcessRenamesOverSetup)
{
    constexpr int Rounds = 6;
    std::string package = HoldFolder("linux_package") + "/package.exe";
    WriteSetupPackage(package);
    const struct {
        const char* name;
        bool atClose;  // at the extractor's close of Setup.exe; else at the temporary extractor's deletion
    } moments[] = {
        {"AtTheExtractorsClose", true},
        {"AfterTheExtractorsEnd", false},
    };
    for (const auto& m : moments) {
        int renamed = 0, plantedRan = 0, refused = 0;
        for (int round = 0; round < Rounds; ++round) {
            SCOPED_TRACE(std::string(m.name) + " " + std::to_string(round));
            std::string name = std::string("Hl_") + (m.atClose ? "close" : "end") + std::to_string(round);
            std::string ownName = name;
            for (char& ch : ownName) ch = char(toupper(ch));
            std::string folder = HoldFolder(std::string("linux_") + m.name + std::to_string(round));
            std::string exe = folder + "/" + name + ".exe";
            WriteUpdate(exe, package);
            fs::copy_file(TinyProgram, folder + "/planted.exe");
            // Made beforehand so that it can be watched; "/F" then names
            // another folder, so that the leftover question is not asked.
            fs::create_directory(folder + "/Disk1");

            std::string setup = folder + "/Disk1/Setup.exe";
            std::string planted = folder + "/planted.exe";
            std::string extractor = "___" + ownName + "___.exe";
            std::atomic<bool> done{false};
            auto renameOver = [&](const std::string& event) {
                if (done || event != (m.atClose ? "Setup.exe" : extractor)) return false;
                done = rename(planted.c_str(), setup.c_str()) == 0;
                return done.load();
            };
            FolderWatch watch(m.atClose ? folder + "/Disk1" : folder, m.atClose ? IN_CLOSE_WRITE : IN_DELETE,
                              renameOver);
            ASSERT_TRUE(watch.watching());
            HoldRun run = RunUpdate(folder, exe, ownName, {"/F", "Other"});
            renamed += done.load();
            plantedRan += run.plantedRan;

            EXPECT_TRUE(done.load()) << "the rename did not happen; " << run.log;
            EXPECT_FALSE(run.setupRan && run.plantedRan);
            bool noticed = run.log.find(", 0x01, Setup \"Disk1\\Setup.exe\" is another file now: not started\n") !=
                           std::string::npos;
            if (noticed) {
                ++refused;
                EXPECT_EQ(1, run.status);
                EXPECT_FALSE(run.setupRan || run.plantedRan);
            } else {
                EXPECT_EQ(0, run.status) << run.log;
            }
        }
        std::cout << m.name << ": renamed over in " << renamed << " of " << Rounds
                  << " runs; the planted program ran as Setup in " << plantedRan << ", the start was refused in "
                  << refused << "\n";
    }
}

}  // namespace
