// VexoUpdater.exe under Wine: carriers made by the carrier writer from the
// built updater and the stand-in probe (payload and Setup.exe), run
// through the probe's launcher so the full 32-bit exit code is seen.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "dll_planting.h"
#include "tests/support/wine_runner.h"
#include "updater_run.h"
#include "vexopack/writer/carrier_writer.h"

namespace fs = std::filesystem;

namespace {

bool IsWindowLine(const std::string& line)
{
    return line.rfind("4 GetForegroundWindow", 0) == 0 || line.rfind("4 GetWindowPlacement", 0) == 0 ||
           line.rfind("4 ShowWindow(", 0) == 0;
}

std::vector<std::string> WithoutWindowLines(std::vector<std::string> lines)
{
    lines.erase(std::remove_if(lines.begin(), lines.end(), IsWindowLine), lines.end());
    return lines;
}

const char* const UsageText =
    "VexoUpdater.exe (1.0.0.6)\n"
    "Writes out the update this file carries, runs it, then runs its Setup.\n"
    "\n"
    "Command Line Parameters:\n"
    "  /A \"<setup-parameter>\"   Parameters for Setup.exe\n"
    "  /S \"<setup-file-name>\"   Specify other Setup.exe\n"
    "  /X                       NOT execute Setup.exe\n"
    "  /F \"<folder-name>\"       Deleted Folder Name\n"
    "  /D                       delete folder before extraction\n"
    "  /W                       NOT wait termination for Setup.exe\n"
    "  /H                       NOT hide command-prompt window\n"
    "  /V                       Show Detail Information\n"
    "  /?                       Show This Help\n";

// ---------------------------------------------------------------------------
// An ordinary run, line by line.

TEST(UpdaterRun, OrdinaryRunLogsEveryStepInOrder)
{
    std::string folder = FreshFolder("ordinary");
    std::string exe = folder + "/Upd_Ordinary.exe";
    MakeCarrier(exe, nullptr);
    WriteText(folder + "/probe_control.txt", "make_setup=1\n");
    UpdaterRun run = RunUpdater(folder, exe, "");

    uint32_t updaterSize = uint32_t(fs::file_size(UpdaterExe));
    uint32_t marker = (updaterSize + 255) / 256 * 256;
    uint32_t imageSize = uint32_t(fs::file_size(ProbeExe));
    const std::string x = "___UPD_ORDINARY___.exe";
    std::vector<std::string> expected = {
        "4 CreateMutex(\"UPD_ORDINARY#VexoUpdater#Mutex\")",
        "4 Found Archived Data Marker " + std::to_string(marker + 148),
        "1 Parameters size=0",
        "4 CreateFile(\"" + x + "\")",
        "4 Top of Archived Data " + std::to_string(marker + 152),
        "4 Size of Archived Data " + std::to_string(imageSize),
        "4 CloseHandle(\"" + x + "\")",
        "4 CreateProcess(\"" + x + "\")",
        "4 WaitForSingleObject(\"" + x + "\")",
        "4 GetExitCodeProcess(Arc) ec=0",
        "4 DeleteFile(\"" + x + "\")",
        "4 No-Setup-Path is NOT found",
        "4 ShellExecuteEx(\"Disk1\\Setup.exe\",\"\")",
        "4 WaitForSingleObject(\"Disk1\\Setup.exe\")",
        "4 GetExitCodeProcess(Setup) ec=0",
        "4 DeleteFolder(\"Disk1\")",
        // Depth first, in the order Wine lists names (sorted upper-cased);
        // the read-only and the hidden system file go as well.
        "4 DeleteFile(\"Disk1\\data\\deep\\hidden.txt\")",
        "4 RemoveDirectory(\"Disk1\\data\\deep\")",
        "4 DeleteFile(\"Disk1\\data\\readonly.txt\")",
        "4 RemoveDirectory(\"Disk1\\data\")",
        "4 DeleteFile(\"Disk1\\Setup.exe\")",
        "4 RemoveDirectory(\"Disk1\")",
    };
    EXPECT_EQ(expected, WithoutWindowLines(run.log));
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ("", run.output);
    EXPECT_FALSE(Exists(folder + "/Disk1"));
    EXPECT_FALSE(Exists(folder + "/" + x));

    // The extractor: started by its relative name (Wine quotes it), in the current directory.
    EXPECT_EQ("\"" + x + "\"", run.payload["cmdline"]);
    EXPECT_EQ(WinPath(folder), run.payload["cwd"]);
    ASSERT_TRUE(run.setupRan);
    EXPECT_EQ(WinPath(folder), run.setup["cwd"]);
    // Started by the full path of the checked file (the log keeps the location as given).
    EXPECT_EQ(0u, run.setup["cmdline"].find("\"" + WinPath(folder) + "\\Disk1\\Setup.exe\"")) << run.setup["cmdline"];

    // The window lines: one foreground line; hiding and restoring follow
    // only when there was a foreground window.
    std::vector<std::string> windowLines;
    for (const auto& l : run.log) {
        if (IsWindowLine(l)) windowLines.push_back(l);
    }
    ASSERT_FALSE(windowLines.empty());
    EXPECT_TRUE(Matches(windowLines[0], "4 GetForegroundWindow() rc=*"));
    std::regex pointer(R"(4 GetForegroundWindow\(\) rc=[0-9A-F]{8})");
    EXPECT_TRUE(std::regex_match(windowLines[0], pointer)) << windowLines[0];
    if (windowLines[0] == "4 GetForegroundWindow() rc=00000000") {
        EXPECT_EQ(1u, windowLines.size());
    } else {
        ASSERT_EQ(4u, windowLines.size());
        EXPECT_TRUE(Matches(windowLines[1], "4 GetWindowPlacement() status=0x* rc=* LastError=*"));
        EXPECT_TRUE(Matches(windowLines[2], "4 ShowWindow(SW_HIDE) rc=* LastError=*"));
        EXPECT_TRUE(Matches(windowLines.back(), "4 ShowWindow(0x* rc=* LastError=*"));
        EXPECT_EQ(run.log.back(), windowLines.back());  // restored after the removal
    }
}

TEST(UpdaterRun, LogFileForm)
{
    std::string folder = FreshFolder("logform");
    std::string exe = folder + "/Upd_LogForm.exe";
    // One long token: the "Parameters" line passes 1024 characters.
    std::string block = std::string(1000, 'q') + " /X";
    MakeCarrier(exe, block.c_str());
    UpdaterRun run = RunUpdater(folder, exe, "");
    EXPECT_EQ(0u, run.exitCode);
    ASSERT_FALSE(run.rawLog.empty());
    EXPECT_EQ(std::string::npos, run.rawLog.find('\r'));
    EXPECT_NE("\xEF\xBB\xBF", run.rawLog.substr(0, 3));
    EXPECT_EQ('\n', run.rawLog.back());
    for (const auto& line : run.log) {
        EXPECT_TRUE(line[0] == '1' || line[0] == '4') << line;
    }
    // The cut line lost its line feed: the next line goes on in the same file line.
    size_t start = run.rawLog.find(", 0x01, Parameters \"qqq");
    ASSERT_NE(std::string::npos, start);
    start = run.rawLog.rfind('\n', start) + 1;
    std::string joined = run.rawLog.substr(start, run.rawLog.find('\n', start) - start);
    // 31 characters of time stamp and level, then the message cut after 993.
    ASSERT_GT(joined.size(), 1024u + 31u);
    EXPECT_EQ("Parameters \"" + std::string(981, 'q'), joined.substr(31, 993));
    EXPECT_EQ(", 0x04, MakeParameter \"qqq", joined.substr(1024 + 23, 26));
    EXPECT_TRUE(std::regex_match(joined.substr(1024, 23), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3})")));
}

// Lines past 10 MiB: a file of exactly 10,485,760 bytes is not emptied by
// the next line, the line after that empties it first.
TEST(UpdaterRun, LogIsEmptiedOncePast10MiB)
{
    const struct {
        size_t size;
        const char* firstLine;
    } cases[] = {
        {10485760, "4 Found Archived Data Marker *"},
        {10485761, "4 CreateMutex(*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string folder = FreshFolder("logsize" + std::to_string(c.size));
        std::string exe = folder + "/Upd_LogSize" + std::to_string(c.size) + ".exe";
        MakeCarrier(exe, nullptr);
        std::string logPath = LogPathFor(Upper(fs::path(exe).stem().string()));
        WriteText(logPath, std::string(c.size, 'z'));
        UpdaterRun run = RunUpdater(folder, exe, "/X", nullptr, "", true);
        ASSERT_LT(run.rawLog.size(), 100000u);
        ASSERT_FALSE(run.log.empty());
        EXPECT_TRUE(Matches(run.log[0], c.firstLine)) << run.log[0];
        EXPECT_EQ(0u, run.exitCode);
    }
}

// ---------------------------------------------------------------------------
// A table of runs: options from the block and the command line, answers,
// exit codes, locations, payload failures.

struct RunCase {
    const char* name;
    const char* block;    // built-in parameter text; null: L = 0
    std::string args;     // command line after the program
    const char* control;  // probe_control.txt
    const char* input;    // standard input; null: /dev/null
    int leftover;         // 0 none, 1 a Disk1 folder tree, 2 a file named Disk1
    uint32_t exitCode;
    std::vector<std::string> lines;   // in order, others between; '*' ends a prefix
    std::vector<std::string> absent;  // patterns no line may match
    const char* setupArgs;            // what Setup sees after its name; null: Setup not run
    int disk1Remains;                 // 1 Disk1 stays, 0 it is gone, -1 either
    const char* output;               // standard output must contain this (null: empty output)
};

void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

const RunCase RunCases[] = {
    {"NoSetupFromCommandLine", nullptr, "/X", "make_setup=1", nullptr, 0, 0,
     {"4 Parameter /X", "4 DeleteFile(\"___*"},
     {"4 No-Setup-Path*", "4 ShellExecuteEx*", "4 DeleteFolder*"}, nullptr, true, nullptr},
    {"NoSetupFromBlock", "/X", "", "make_setup=1", nullptr, 0, 0,
     {"1 Parameters size=6", "1 Parameters \"/X\"", "4 MakeParameter \"/X\"", "4 Parameter /X"},
     {"4 ShellExecuteEx*"}, nullptr, true, nullptr},
    {"LowerCaseOptions", nullptr, "/x /v", "make_setup=1", nullptr, 0, 0,
     {"4 Parameter /x", "4 Parameter /v", "4 SetMask mask=0x00000007->0x00000087"},
     {"4 ShellExecuteEx*"}, nullptr, true, "SetMask mask=0x00000007->0x00000087\n"},
    {"UnknownOptionsIgnored", nullptr, "/SETUP -S /XX", "make_setup=1", nullptr, 0, 0,
     {"4 Parameter /SETUP", "4 Parameter -S", "4 Parameter /XX", "4 ShellExecuteEx*"}, {}, "", false,
     nullptr},
    // The block's tokens, then the command line: its values replace the block's.
    {"CommandLineValuesReplaceBlockValues", "/S Other.exe /A \"from block\" /F Elsewhere",
     "/S Disk1\\Setup.exe /A \"-s -f1\" /F Disk1", "make_setup=1", nullptr, 0, 0,
     {"4 MakeParameter \"/S\"", "4 MakeParameter \"Other.exe\"", "4 MakeParameter \"/A\"",
      "4 MakeParameter \"from block\"", "4 Parameter /S", "4 Parameter /A", "4 Parameter /F",
      "4 Parameter /S", "4 Parameter /A", "4 Parameter /F",
      "4 ShellExecuteEx(\"Disk1\\Setup.exe\",\"-s -f1\")", "4 DeleteFolder(\"Disk1\")"},
     {"4 Parameter Other.exe", "4 Parameter -s -f1"}, "-s -f1", false, nullptr},
    {"BlockValuesReachSetup", "/A \"-s -f1\" /F Disk1", "", "make_setup=1", nullptr, 0, 0,
     {"4 MakeParameter \"-s -f1\"", "4 ShellExecuteEx(\"Disk1\\Setup.exe\",\"-s -f1\")"}, {}, "-s -f1",
     false, nullptr},
    // Quotes neither escape nor join; control characters separate.
    {"BlockTokenizer", "\"a\"b abc\"def \"\"\t/X\x01/H \"unclosed tail", "", "", nullptr, 0, 0,
     {"4 MakeParameter \"a\"", "4 MakeParameter \"b\"", "4 MakeParameter \"abc\"def\"",
      "4 MakeParameter \"\"", "4 MakeParameter \"/X\"", "4 MakeParameter \"/H\"",
      "4 MakeParameter \"unclosed tail\"", "4 Parameter a", "4 Parameter b", "4 Parameter abc\"def",
      "4 Parameter ", "4 Parameter /X", "4 Parameter /H", "4 Parameter unclosed tail"},
     {}, nullptr, false, nullptr},
    {"BlockWithMoreThan62Tokens",
     "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 "
     "35 36 37 38 39 40 41 42 43 44 45 46 47 48 49 50 51 52 53 54 55 56 57 58 59 60 61 62 63",
     "", "", nullptr, 0, 1, {"4 MakeParameter \"62\"", "1 Parameters hold more than 62 tokens"},
     {"4 Parameter*", "4 CreateFile*"}, nullptr, false, nullptr},
    {"ExactlyAValueSlashX", nullptr, "/S /X", "make_setup=1", nullptr, 0, 1,
     {"4 Parameter /S", "1 GetFileAttributes(\"/X\") LastError=*", "4 DeleteFolder(\"Disk1\")"},
     {"4 Parameter /X"}, nullptr, false, nullptr},
    {"MissingValueOnCommandLine", nullptr, "/X /S", "", nullptr, 0, 1,
     {"4 Parameter /X", "4 Parameter /S", "1 Error: Parameter /S <NOT-FOUND>"}, {"4 CreateFile*"},
     nullptr, false, "Error: Parameter /S <NOT-FOUND>\n\nVexoUpdater.exe (1.0.0.6)\n"},
    // A missing value in the block ends the run before the command line is read.
    {"MissingValueInBlock", "/F", "/V", "", nullptr, 0, 1,
     {"4 Parameter /F", "1 Error: Parameter /F <NOT-FOUND>"}, {"4 Parameter /V", "4 SetMask*"},
     nullptr, false, "Error: Parameter /F <NOT-FOUND>\n\n"},
    {"OverlongValueRefused", nullptr, "/F " + std::string(260, 'a'),
     "", nullptr, 0, 1, {"1 Error: Parameter /F is too long (260 characters)"}, {"4 CreateFile*"},
     nullptr, false, "Error: Parameter /F is too long\n\n"},
    // The folder question: only the first character counts.
    {"AnswerYes", nullptr, "", "make_setup=1", "yes\n", 1, 0,
     {"4 No-Setup-Path is NOT found", "4 Folder already exists (\"Disk1\", ans=y)", "4 DeleteFolder(\"Disk1\")",
      "4 DeleteFile(\"Disk1\\old\\inner\\file.txt\")", "4 RemoveDirectory(\"Disk1\\old\\inner\")",
      "4 RemoveDirectory(\"Disk1\\old\")", "4 DeleteFile(\"Disk1\\top.txt\")", "4 RemoveDirectory(\"Disk1\")",
      "4 CreateFile(\"___*", "4 No-Setup-Path is NOT found", "4 ShellExecuteEx*"},
     {}, "", false, "Folder \"Disk1\" is exist, delete folder(Yes/No)? "},
    {"AnswerCapitalY", nullptr, "", "make_setup=1", "Y\n", 1, 0,
     {"4 Folder already exists (\"Disk1\", ans=Y)", "4 RemoveDirectory(\"Disk1\")", "4 CreateFile(\"___*"}, {},
     "", false, "Folder \"Disk1\" is exist, delete folder(Yes/No)? "},
    {"AnswerYellow", nullptr, "", "make_setup=1", "yellow\n", 1, 0,
     {"4 Folder already exists (\"Disk1\", ans=y)", "4 DeleteFolder(\"Disk1\")"}, {}, "", false, "Folder \"Disk1\" is exist, delete folder(Yes/No)? "},
    {"AnswerNo", nullptr, "", "", "n\n", 1, 1, {"4 Folder already exists (\"Disk1\", ans=n)"},
     {"4 DeleteFolder*", "4 CreateFile*"}, nullptr, true, "Folder \"Disk1\" is exist, delete folder(Yes/No)? "},
    {"AnswerJa", nullptr, "", "", "Ja\n", 1, 1, {"4 Folder already exists (\"Disk1\", ans=J)"},
     {"4 DeleteFolder*"}, nullptr, true, "Folder \"Disk1\" is exist, delete folder(Yes/No)? "},
    {"AnswerEmptyLine", nullptr, "", "", "\n", 1, 1, {"4 Folder already exists (\"Disk1\", ans=*"},
     {"4 DeleteFolder*"}, nullptr, true, "Folder \"Disk1\" is exist, delete folder(Yes/No)? "},
    {"AnswerEndOfInput", nullptr, "", "", nullptr, 1, 1, {"4 Folder already exists (\"Disk1\", ans=*"},
     {"4 DeleteFolder*"}, nullptr, true, "Folder \"Disk1\" is exist, delete folder(Yes/No)? "},
    // The rest of standard input after the answer reaches the extractor.
    {"AnswerLeavesTheRestOfInput", nullptr, "", "read_stdin=1\nmake_setup=1", "y and more\nfor the extractor\n",
     1, 0, {"4 Folder already exists (\"Disk1\", ans=y)"}, {}, "", false, "Folder \"Disk1\" is exist, delete folder(Yes/No)? "},
    {"DeleteWithoutAsking", nullptr, "/D", "make_setup=1", nullptr, 1, 0,
     {"4 Parameter /D", "4 DeleteFolder(\"Disk1\")", "4 DeleteFile(\"Disk1\\top.txt\")",
      "4 RemoveDirectory(\"Disk1\")", "4 CreateFile(\"___*"},
     {"4 Folder already exists*"}, "", false, nullptr},
    {"LeftoverFileNamedLikeTheFolder", nullptr, "/D /X", "", nullptr, 2, 0, {"4 Parameter /X"},
     {"4 DeleteFolder*", "4 No-Setup-Path*"}, nullptr, false, nullptr},
    // What the removal leaves ends the run before the extraction.
    {"LeftoverFileRemovalReportsInvalidName", nullptr, "/D /F Disk1", "", nullptr, 2, 1,
     {"4 DeleteFolder(\"Disk1\")", "1 Folder name is invalid (\"Disk1\", attr=0x00000020)",
      "1 Folder \"Disk1\" is still there: nothing is extracted"},
     {"4 CreateFile(\"___*"}, nullptr, true, nullptr},
    {"LeftoverKeptWithNoSetup", nullptr, "/X", "", nullptr, 1, 0, {"4 Parameter /X", "4 CreateFile*"},
     {"4 Folder already exists*", "4 DeleteFolder*"}, nullptr, true, nullptr},
    // Exit codes passed on.
    {"ExtractorFails3", nullptr, "", "make_setup=1\nextract_exit=3", nullptr, 0, 3,
     {"4 GetExitCodeProcess(Arc) ec=3", "4 DeleteFile(\"___*"}, {"4 No-Setup-Path*", "4 ShellExecuteEx*"},
     nullptr, true, nullptr},
    {"ExtractorFailsMinus1", nullptr, "", "extract_exit=-1", nullptr, 0, 4294967295u,
     {"4 GetExitCodeProcess(Arc) ec=4294967295", "4 DeleteFile(\"___*"}, {"4 ShellExecuteEx*"}, nullptr, false,
     nullptr},
    // The command line is split by msvcrt's own rules: a backslash-quote is
    // a quote, and a wildcard stays as written.
    {"CommandLineQuotesAndWildcards", nullptr, "/A \"say \\\"hi\\\"\" *.txt", "make_setup=1", nullptr, 0, 0,
     {"4 Parameter /A", "4 Parameter *.txt", "4 ShellExecuteEx(\"Disk1\\Setup.exe\",\"say \"hi\"\")"},
     {"4 Parameter probe_control.txt"}, "say \"hi\"", false, nullptr},
    {"SetupFails2", nullptr, "/A \"-q x\"", "make_setup=1\nsetup_exit=2", nullptr, 0, 2,
     {"4 ShellExecuteEx(\"Disk1\\Setup.exe\",\"-q x\")", "4 GetExitCodeProcess(Setup) ec=2",
      "4 DeleteFolder(\"Disk1\")", "4 RemoveDirectory(\"Disk1\")"},
     {}, "-q x", false, nullptr},
    {"SetupMissingStillRemovesTheFolder", nullptr, "/S Disk1\\Missing.exe", "make_setup=1", nullptr, 0, 1,
     {"1 GetFileAttributes(\"Disk1\\Missing.exe\") LastError=2", "4 DeleteFolder(\"Disk1\")",
      "4 RemoveDirectory(\"Disk1\")"},
     {"4 ShellExecuteEx*"}, nullptr, false, nullptr},
    {"NoWait", nullptr, "/W", "make_setup=1", nullptr, 0, 0,
     {"4 ShellExecuteEx*", "4 Folder \"Disk1\" kept: Setup is not waited for"},
     {"4 GetForegroundWindow*", "4 WaitForSingleObject(\"Disk1*", "4 GetExitCodeProcess(Setup)*",
      "4 DeleteFolder*"}, "",
     -1, nullptr},
    {"NoHide", nullptr, "/H", "make_setup=1", nullptr, 0, 0,
     {"4 ShellExecuteEx*", "4 WaitForSingleObject(\"Disk1\\Setup.exe\")", "4 RemoveDirectory(\"Disk1\")"},
     {"4 GetForegroundWindow*", "4 ShowWindow*"}, "", false, nullptr},
    // Removal targets that would take the current directory or a root with them.
    {"RefuseCurrentDirectory", nullptr, "/D /F .", "make_setup=1", nullptr, 0, 1,
     {"4 DeleteFolder(\".\")", "1 Folder removal refused (\".\")*",
      "1 Folder \".\" is still there: nothing is extracted"},
     {"4 DeleteFile(\".\\*", "4 RemoveDirectory*", "4 CreateFile(\"___*"}, nullptr, 0, nullptr},
    // "Disk1\" is the same folder; the lines keep the form given.
    {"FolderWithTrailingBackslash", nullptr, "/F Disk1\\", "make_setup=1", nullptr, 0, 0,
     {"4 DeleteFolder(\"Disk1\\\")", "4 DeleteFile(\"Disk1\\Setup.exe\")", "4 RemoveDirectory(\"Disk1\\\")"}, {},
     "", 0, nullptr},
    {"NothingExtracted", nullptr, "", "", nullptr, 0, 1,
     {"1 GetFileAttributes(\"Disk1\\Setup.exe\") LastError=3", "4 DeleteFolder(\"Disk1\")",
      "1 GetFileAttributes(\"Disk1\") LastError=2"},
     {"4 RemoveDirectory*"}, nullptr, 0, nullptr},
    // The log cannot be written; the run does not depend on it.
    {"MissingTemporaryFolder", nullptr, "/D", "tmp_missing=1\nmake_setup=1", nullptr, 1, 0, {}, {}, "", 0, nullptr},
    {"RefuseCurrentDirectoryWithBackslash", nullptr, "/D /F .\\", "make_setup=1", nullptr, 0, 1,
     {"1 Folder removal refused (\".\\\")*", "1 Folder \".\\\" is still there: nothing is extracted"},
     {"4 DeleteFile(\".*", "4 RemoveDirectory*", "4 CreateFile(\"___*"}, nullptr, 0, nullptr},
};

class UpdaterRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(UpdaterRuns, Case)
{
    const RunCase& c = GetParam();
    std::string folder = FreshFolder(std::string("run_") + c.name);
    std::string exe = folder + "/U_" + c.name + ".exe";
    MakeCarrier(exe, c.block);
    WriteText(folder + "/probe_control.txt", std::string(c.control) + "\n");
    if (c.leftover == 1) MakeLeftover(folder);
    if (c.leftover == 2) WriteText(folder + "/Disk1", "a file");

    UpdaterRun run = RunUpdater(folder, exe, c.args, c.input);
    EXPECT_EQ(c.exitCode, run.exitCode);
    ExpectInOrder(run.log, c.lines);
    for (const auto& pattern : c.absent) EXPECT_EQ(0u, CountMatching(run.log, pattern)) << pattern;
    for (const auto& line : run.log) EXPECT_NE('?', line[0]) << line;
    // Without the wait ("/W") Setup may still be starting.
    for (int i = 0; i < 1000 && c.setupArgs != nullptr && run.setup.count("cwd") == 0; ++i) {
        usleep(10000);
        run.setupRan = Exists(folder + "/setup_record.txt");
        if (ReadText(folder + "/setup_record.txt").find("\ncwd=") != std::string::npos) {
            WaitForRecord(folder + "/setup_record.txt");
            run.setup = ReadRecord(folder + "/setup_record.txt");
        }
    }
    EXPECT_EQ(c.setupArgs != nullptr, run.setupRan);
    if (c.setupArgs != nullptr && run.setupRan) {
        std::string expected = "\"" + WinPath(folder) + "\\Disk1\\Setup.exe\"";
        std::string cmdline = run.setup["cmdline"];
        EXPECT_EQ(0u, cmdline.find(expected)) << cmdline;
        std::string tail = cmdline.substr(std::min(cmdline.size(), expected.size()));
        while (!tail.empty() && tail[0] == ' ') tail.erase(0, 1);
        EXPECT_EQ(c.setupArgs, tail);
    }
    if (c.disk1Remains >= 0 && (c.leftover == 0 || c.disk1Remains == 1)) {
        EXPECT_EQ(c.disk1Remains == 1, Exists(folder + "/Disk1"));
    }
    if (c.output == nullptr) {
        EXPECT_EQ("", run.output) << "unexpected console output";
    } else {
        EXPECT_NE(std::string::npos, run.output.find(c.output)) << run.output;
    }
    // The temporary extractor never stays behind after it ran.
    if (CountMatching(run.log, "4 CreateProcess*") > 0 || CountMatching(run.log, "1 CreateProcess*") > 0) {
        EXPECT_FALSE(Exists(folder + "/___" + Upper(std::string("U_") + c.name) + "___.exe"));
    }
    if (std::string(c.name) == "MissingTemporaryFolder") {
        EXPECT_TRUE(run.log.empty());
        EXPECT_TRUE(run.payloadRan);
        EXPECT_FALSE(Exists(folder + "/Disk1"));
    }
    if (std::string(c.name) == "AnswerLeavesTheRestOfInput") {
        EXPECT_EQ("for the extractor", run.payload["stdin"]);
    }
    if (std::string(c.name) == "LowerCaseOptions") {
        // The echo is the log's lines from "/V" on; earlier lines stay in the file only.
        std::string firstEchoed = run.output.substr(0, run.output.find('\n'));
        EXPECT_NE(std::string::npos, firstEchoed.find(", 0x04, SetMask mask=0x00000007->0x00000087"));
        EXPECT_EQ(std::string::npos, run.output.find("Parameters size="));
        EXPECT_EQ(std::string::npos, run.output.find("CreateMutex"));
        EXPECT_NE(std::string::npos, run.rawLog.find(firstEchoed + "\n"));
        EXPECT_NE(std::string::npos, run.output.find(", 0x04, DeleteFile(\"___U_LOWERCASEOPTIONS___.exe\")\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UpdaterRuns, ::testing::ValuesIn(RunCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST(UpdaterRun, HelpPrintsTheUsageTextOnly)
{
    std::string folder = FreshFolder("help");
    std::string exe = folder + "/Upd_Help.exe";
    MakeCarrier(exe, nullptr);
    UpdaterRun run = RunUpdater(folder, exe, "/X /?");
    EXPECT_EQ(1u, run.exitCode);
    EXPECT_EQ(UsageText, run.output);
    EXPECT_FALSE(run.payloadRan);
    // Every option line is padded to 27 characters before its description.
    for (const char* option : {"/A", "/S", "/X", "/F", "/D", "/W", "/H", "/V", "/?"}) {
        size_t at = run.output.find(std::string("\n  ") + option);
        ASSERT_NE(std::string::npos, at) << option;
        EXPECT_NE(' ', run.output[at + 1 + 27]) << option;
        EXPECT_EQ(' ', run.output[at + 1 + 26]) << option;
    }
}

TEST(UpdaterRun, MarkerMustBeWholeAndOnA256Step)
{
    Bytes updater = ReadBytes(UpdaterExe);
    ASSERT_FALSE(updater.empty());
    const std::string text = "***** Brackenwood XZ **** Make Updater ***** Start of Archived Data *****";
    Bytes marker;
    for (char c : text) marker.push_back(uint8_t(c)), marker.push_back(0);
    // The program holds only the blank-led form of its marker.
    EXPECT_EQ(updater.end(), std::search(updater.begin(), updater.end(), marker.begin(), marker.end()));
    Bytes blankLed = marker;
    blankLed[0] = ' ';
    EXPECT_NE(updater.end(), std::search(updater.begin(), updater.end(), blankLed.begin(), blankLed.end()));

    size_t m = (updater.size() + 255) / 256 * 256;
    const struct {
        const char* name;
        size_t offset;  // where the marker goes
        bool nul;       // followed by its NUL
        bool found;
    } cases[] = {
        {"OnStep", m, true, true},
        {"OffStep", m + 2, true, false},
        {"WithoutNul", m, false, false},
        {"None", 0, false, false},
    };
    Bytes probe = ReadBytes(ProbeExe);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = FreshFolder(std::string("marker_") + c.name);
        std::string exe = folder + "/Mk_" + c.name + ".exe";
        Bytes file = updater;
        if (c.offset != 0) {
            file.resize(c.offset, 0);
            file.insert(file.end(), marker.begin(), marker.end());
            file.push_back(c.nul ? 0 : '*');
            file.push_back(0);
            for (int i = 0; i < 4; ++i) file.push_back(0);  // L
            uint32_t s = uint32_t(probe.size());
            for (int i = 0; i < 4; ++i) file.push_back(uint8_t(s >> (8 * i)));
            file.insert(file.end(), probe.begin(), probe.end());
        }
        WriteText(exe, std::string(file.begin(), file.end()));
        UpdaterRun run = RunUpdater(folder, exe, "/X");
        if (c.found) {
            EXPECT_EQ(0u, run.exitCode);
            EXPECT_TRUE(run.payloadRan);
        } else {
            EXPECT_EQ(1u, run.exitCode);
            ASSERT_FALSE(run.log.empty());
            EXPECT_EQ("1 File format is invalid", run.log.back());
            EXPECT_FALSE(run.payloadRan);
        }
    }
}

TEST(UpdaterRun, PayloadFailures)
{
    const struct {
        const char* name;
        bool emptyImage;
        size_t cut;   // bytes cut from the end of the carrier
        size_t keep;  // or bytes kept behind the marker's start (0: all)
        const char* parameters;
        std::vector<std::string> lines;
    } cases[] = {
        // An empty image is no program: it cannot start, and it is deleted.
        {"EmptyImage", true, 0, 0, nullptr,
         {"4 Size of Archived Data 0", "1 CreateProcess(Arc) LastError=193", "4 DeleteFile(\"___*"}},
        // The file ends inside the image: a failure, never an endless copy.
        {"TruncatedImage", false, 1000, 0, nullptr,
         {"4 Size of Archived Data *", "1 ReadFile(Myself) end of file, 1000 bytes missing"}},
        {"TruncatedSize", false, 0, 148 + 4 + 2, nullptr, {"1 ReadFile(Size) read-bytes=2"}},
        // A read that stops at the end of the file names that, not the
        // error left over from taking the lock (183).
        {"TruncatedLength", false, 0, 148 + 2, nullptr, {"4 Found Archived Data Marker *", "1 ReadFile(Size) LastError=38"}},
        {"TruncatedBlock", false, 0, 148 + 4 + 10, "/X /F Disk1",
         {"1 Parameters size=24", "1 ReadFile(Params) LastError=38"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = FreshFolder(std::string("payload_") + c.name);
        std::string exe = folder + "/Pf_" + c.name + ".exe";
        std::string image = ProbeExe;
        if (c.emptyImage) {
            image = folder + "/empty.bin";
            WriteText(image, "");
        }
        MakeCarrier(exe, c.parameters, image);
        if (c.cut != 0) fs::resize_file(exe, fs::file_size(exe) - c.cut);
        if (c.keep != 0) fs::resize_file(exe, (fs::file_size(UpdaterExe) + 255) / 256 * 256 + c.keep);
        UpdaterRun run = RunUpdater(folder, exe, "/X");
        EXPECT_EQ(1u, run.exitCode);
        ExpectInOrder(run.log, c.lines);
        EXPECT_FALSE(run.payloadRan);
        // Never a cut extractor left behind, whichever step failed.
        EXPECT_FALSE(Exists(folder + "/___" + Upper(std::string("Pf_") + c.name) + "___.exe"));
    }
}

TEST(UpdaterRun, SecondInstanceOfTheSameNameEndsWith1)
{
    std::string folder = FreshFolder("instance_first");
    std::string second = FreshFolder("instance_second");
    // Same file name apart from letter case, in another folder.
    std::string exe = folder + "/Upd_Instance.exe";
    std::string exe2 = second + "/UPD_instance.exe";
    MakeCarrier(exe, nullptr);
    MakeCarrier(exe2, nullptr);
    WriteText(folder + "/probe_control.txt", "wait_release=1\n");
    WriteText(folder + "/run_command.txt", "\"" + WinPath(exe) + "\" /X");
    fs::remove(LogPathFor("UPD_INSTANCE"));
    WineOptions options;
    options.folder = folder;
    pid_t first = StartWine({ProbeExe, "run"}, options);
    for (int i = 0; i < 3000 && ReadText(folder + "/payload_record.txt").find("waiting=1\n") == std::string::npos; ++i) {
        usleep(10000);
    }
    ASSERT_EQ(1u, ReadRecord(folder + "/payload_record.txt").count("waiting"));

    UpdaterRun run = RunUpdater(second, exe2, "/X", nullptr, "UPD_INSTANCE", true);
    EXPECT_EQ(1u, run.exitCode);
    EXPECT_EQ("", run.output);
    EXPECT_FALSE(run.payloadRan);
    EXPECT_EQ(1u, CountMatching(run.log, "1 CreateMutex(\"UPD_INSTANCE#VexoUpdater#Mutex\") LastError=183"));
    // The lock comes before the payload is read: no extractor was written.
    EXPECT_FALSE(Exists(second + "/___UPD_INSTANCE___.exe"));

    // The lock is by name: another name runs meanwhile.
    std::string other = FreshFolder("instance_other");
    MakeCarrier(other + "/Upd_Other.exe", nullptr);
    UpdaterRun otherRun = RunUpdater(other, other + "/Upd_Other.exe", "/X");
    EXPECT_EQ(0u, otherRun.exitCode);
    EXPECT_TRUE(otherRun.payloadRan);

    WriteText(folder + "/release", "");
    EXPECT_EQ(0, WaitWine(first));
    EXPECT_EQ("exit=0\n", ReadText(folder + "/run_exit.txt"));
}

TEST(UpdaterRun, NoSetupLocations)
{
    const struct {
        const char* subfolder;
        const char* found;  // null: not a no-setup location
    } cases[] = {
        {"GRYPHONLIVE", "\\GRYPHONLIVE"},
        {"gryphonLive", "\\GRYPHONLIVE"},
        {"GRYPHONLIVE2", nullptr},
        {"x/MoltenBridgeUp", "\\MOLTENBRIDGEUP"},
        {"HALCYONPACKMAKER2", "\\HALCYONPACKMAKER"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subfolder);
        std::string caseName = c.subfolder;
        std::replace(caseName.begin(), caseName.end(), '/', '_');
        std::string folder = FreshFolder("location_" + caseName);
        fs::create_directories(folder + "/" + c.subfolder);
        std::string exe = folder + "/" + c.subfolder + "/Loc_" + caseName + ".exe";
        MakeCarrier(exe, nullptr);
        WriteText(folder + "/probe_control.txt", "make_setup=1\n");
        MakeLeftover(folder);
        UpdaterRun run = RunUpdater(folder, exe, "/D");
        EXPECT_EQ(0u, run.exitCode);
        if (c.found != nullptr) {
            // Checked before the leftover folder and again before Setup; nothing removed.
            std::string line = std::string("4 No-Setup-Path is found \"") + c.found + "\"";
            EXPECT_EQ(2u, CountMatching(run.log, line));
            EXPECT_EQ(0u, CountMatching(run.log, "4 No-Setup-Path is NOT found"));
            EXPECT_EQ(0u, CountMatching(run.log, "4 DeleteFolder*"));
            EXPECT_FALSE(run.setupRan);
            EXPECT_TRUE(Exists(folder + "/Disk1/top.txt"));
        } else {
            EXPECT_EQ(2u, CountMatching(run.log, "4 No-Setup-Path is NOT found"));
            EXPECT_TRUE(run.setupRan);
            EXPECT_FALSE(Exists(folder + "/Disk1"));
        }
    }
}

// The subtract-32 upper-casing makes U+0142 into U+0122: the own file is
// opened by the path the system gave, the upper-cased copy only names things.
TEST(UpdaterRun, NonAsciiProgramNameIsOpenedByTheSystemPath)
{
    std::string folder = FreshFolder("nonascii");
    std::string exe = folder + "/upd_\xC5\x82.exe";  // upd_ł.exe
    MakeCarrier(exe, nullptr);
    std::string ownName = "UPD_\xC4\xA2";  // UPD_Ģ
    UpdaterRun run = RunUpdater(folder, exe, "/X", nullptr, ownName);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(run.payloadRan);
    ExpectInOrder(run.log, {"4 CreateMutex(\"" + ownName + "#VexoUpdater#Mutex\")",
                            "4 CreateFile(\"___" + ownName + "___.exe\")"});
}

// A path the system cuts at 259 characters names another file, or none:
// the updater refuses to open it and never runs a payload.
TEST(UpdaterRun, ProgramPathCutBySystemIsNotOpened)
{
    std::string folder = FreshFolder("longpath");
    std::string deep = folder;
    // The folder is sized so that the cut falls twelve characters into the
    // file name, whatever the build folder's depth: the cut name UPD_LONGPATH
    // must not be that of another test's updater, whose lock it would meet.
    const size_t folderLength = 259 - 1 - 12;
    while (folderLength - 1 - WinPath(deep).size() > 41) deep += "/" + std::string(40, 'd');
    deep += "/" + std::string(folderLength - 1 - WinPath(deep).size(), 'd');
    ASSERT_EQ(folderLength, WinPath(deep).size());
    fs::create_directories(deep);
    std::string exe = deep + "/Upd_LongPath_" + std::string(30, 'n') + ".exe";
    ASSERT_GT(WinPath(exe).size(), 259u);
    MakeCarrier(exe, nullptr);
    std::string cut = Upper(WinPath(exe).substr(0, 259));
    std::string ownName = cut.substr(cut.rfind('\\') + 1);
    if (ownName.find('.') != std::string::npos) ownName.erase(ownName.rfind('.'));
    // Started by Wine's loader: CreateProcess refuses such a long path.
    fs::remove(LogPathFor(ownName));
    WineOptions options;
    options.folder = folder;
    EXPECT_EQ(1, RunWine({exe, "/X"}, options));
    EXPECT_FALSE(Exists(folder + "/payload_record.txt"));
    EXPECT_EQ((std::vector<std::string>{"4 CreateMutex(\"" + ownName + "#VexoUpdater#Mutex\")",
                                        "1 CreateFile(Myself) LastError=122"}),
              ParseLog(ReadText(LogPathFor(ownName))));
}

// Wine quotes the application name it passes as the extractor's command
// line, so a blank in the updater's name reaches the extractor unsplit.
TEST(UpdaterRun, BlankInTheProgramName)
{
    std::string folder = FreshFolder("blank");
    std::string exe = folder + "/Upd Blank.exe";
    MakeCarrier(exe, nullptr);
    UpdaterRun run = RunUpdater(folder, exe, "/X");
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_EQ("\"___UPD BLANK___.exe\"", run.payload["cmdline"]);
}

// Ctrl+C reaches every process of the console; the updater's handler logs
// it and lets the run go on. A console needs a pseudo terminal under Wine.
TEST(UpdaterRun, ConsoleControlEventIsLoggedAndSurvived)
{
    std::string folder = FreshFolder("ctrl_c");
    std::string exe = folder + "/Upd_CtrlC.exe";
    MakeCarrier(exe, nullptr);
    WriteText(folder + "/probe_control.txt", "ctrl_c=1\nmake_setup=1\n");
    WriteText(folder + "/run_command.txt", "\"" + WinPath(exe) + "\"");
    fs::remove(LogPathFor("UPD_CTRLC"));
    WineOptions options;
    options.folder = folder;
    options.terminal = true;
    RunWine({ProbeExe, "run"}, options);
    EXPECT_EQ("exit=0\n", ReadText(folder + "/run_exit.txt"));
    auto payload = ReadRecord(folder + "/payload_record.txt");
    ASSERT_EQ("1", payload["ctrl_c_sent"]);
    std::vector<std::string> log = ParseLog(ReadText(LogPathFor("UPD_CTRLC")));
    ExpectInOrder(log, {"4 CreateProcess(*", "1 ConsoleCtrlHandler(0)", "4 GetExitCodeProcess(Arc) ec=0",
                        "4 RemoveDirectory(\"Disk1\")"});
}

// ---------------------------------------------------------------------------
// Removal of links and protected folders.

TEST(UpdaterRemoval, LinksAreNeverFollowed)
{
    const struct {
        const char* name;
        bool linkIsDisk1;  // else a link inside Disk1
    } cases[] = {
        {"InsideTree", false},
        {"LeftoverFolderIsALink", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = FreshFolder(std::string("link_") + c.name);
        std::string outside = folder + "/outside";
        fs::create_directories(outside + "/keep");
        WriteText(outside + "/keep/precious.txt", "keep");
        WriteText(outside + "/precious.txt", "keep");
        if (c.linkIsDisk1) {
            fs::create_directory_symlink(outside, folder + "/Disk1");
        } else {
            MakeLeftover(folder);
            fs::create_directory_symlink(outside, folder + "/Disk1/link");
        }
        std::string exe = folder + "/Lnk_" + c.name + ".exe";
        MakeCarrier(exe, nullptr);
        WriteText(folder + "/probe_control.txt", "make_setup=1\n");
        UpdaterRun run = RunUpdater(folder, exe, "/D");
        // The link stays (below), and so does the leftover: the run ends.
        EXPECT_EQ(1u, run.exitCode);
        EXPECT_FALSE(run.payloadRan);
        EXPECT_EQ("keep", ReadText(outside + "/precious.txt"));
        EXPECT_EQ("keep", ReadText(outside + "/keep/precious.txt"));
        EXPECT_EQ(0u, CountMatching(run.log, "4 DeleteFile(\"Disk1\\link*"));
        // Wine follows every link it is asked to delete, so the link is left
        // in place: the handle opened on it shows no reparse point.
        if (c.linkIsDisk1) {
            ExpectInOrder(run.log, {"4 DeleteFolder(\"Disk1\")", "1 RemoveLink(\"Disk1\") LastError=4390",
                                    "1 Folder \"Disk1\" is still there: nothing is extracted"});
        } else {
            ExpectInOrder(run.log, {"4 DeleteFolder(\"Disk1\")", "1 RemoveLink(\"Disk1\\link\") LastError=4390",
                                    "4 DeleteFile(\"Disk1\\top.txt\")",
                                    "1 Folder \"Disk1\" is still there: nothing is extracted"});
            EXPECT_FALSE(Exists(folder + "/Disk1/top.txt"));
        }
    }
}

// A subfolder whose path reaches 258 characters stays, and so do its
// parents; an entry whose path would pass 259 characters is skipped.
TEST(UpdaterRemoval, PathLimits)
{
    std::string folder = FreshFolder("removal_limits");
    std::string tooLong = "Disk1/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(50, 'c');
    ASSERT_EQ(258u, tooLong.size());
    fs::create_directories(folder + "/" + tooLong);
    WriteText(folder + "/" + tooLong + "/x.txt", "x");
    std::string longEntry = "Disk1/" + std::string(120, 'd') + "/" + std::string(120, 'e');
    fs::create_directories(folder + "/" + longEntry);
    std::string name(20, 'f');
    WriteText(folder + "/" + longEntry + "/" + name, "f");
    WriteText(folder + "/Disk1/gone.txt", "g");
    std::string exe = folder + "/Lim.exe";
    MakeCarrier(exe, nullptr);
    UpdaterRun run = RunUpdater(folder, exe, "/D /S Missing.exe");
    EXPECT_EQ(1u, run.exitCode);
    auto win = [](std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    };
    std::string a = win("Disk1/" + std::string(100, 'a'));
    std::string b = a + "\\" + std::string(100, 'b');
    ExpectInOrder(run.log, {"4 DeleteFolder(\"Disk1\")", "1 Deleted Folder Name is too long (\"" + win(tooLong) + "\")",
                            "1 RemoveDirectory(\"" + b + "\") LastError=145",
                            "1 RemoveDirectory(\"" + a + "\") LastError=145",
                            "1 Entry path is too long (\"" + win(longEntry) + "\\" + name + "\")",
                            "4 DeleteFile(\"Disk1\\gone.txt\")", "1 RemoveDirectory(\"Disk1\") LastError=145"});
    EXPECT_TRUE(Exists(folder + "/" + tooLong + "/x.txt"));
    EXPECT_TRUE(Exists(folder + "/" + longEntry + "/" + name));
    EXPECT_FALSE(Exists(folder + "/Disk1/gone.txt"));
}

TEST(UpdaterRemoval, RefusesParentsAndRoots)
{
    // A Wine drive letter for this test alone, mapped to a sandbox, stands for a root.
    std::string sandbox = FreshFolder("root_sandbox");
    WriteText(sandbox + "/precious.txt", "keep");
    std::string device = std::string(VEXO_WINEPREFIX) + "/dosdevices/r:";
    fs::remove(device);
    fs::create_directory_symlink(sandbox, device);

    const struct {
        const char* name;
        const char* folderOption;
    } cases[] = {
        {"Parent", ".."},
        {"ParentWithSlash", "../"},
        {"DriveRoot", "R:\\"},
        {"DriveRootRelative", "R:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outer = FreshFolder(std::string("refuse_") + c.name);
        std::string folder = outer + "/inner";
        fs::create_directories(folder);
        WriteText(outer + "/precious.txt", "keep");
        std::string exe = folder + "/Rf_" + c.name + ".exe";
        MakeCarrier(exe, nullptr);
        WriteText(folder + "/probe_control.txt", "make_setup=1\n");
        UpdaterRun run = RunUpdater(folder, exe, std::string("/D /S Disk1\\Setup.exe /F ") + c.folderOption);
        // Refused, so the folder is still there: the run ends before the extraction.
        EXPECT_EQ(1u, run.exitCode);
        EXPECT_EQ(1u, CountMatching(run.log, "1 Folder removal refused*"));
        EXPECT_EQ(1u, CountMatching(run.log, "1 Folder * is still there: nothing is extracted"));
        EXPECT_EQ(0u, CountMatching(run.log, "4 DeleteFile(\"" + std::string(c.folderOption) + "*"));
        EXPECT_EQ("keep", ReadText(outer + "/precious.txt"));
        EXPECT_EQ("keep", ReadText(sandbox + "/precious.txt"));
        EXPECT_TRUE(Exists(exe));
    }
    fs::remove(device);
}

// Hiding and restoring the foreground window needs windows, which Wine can
// make only with an X display: a private Xvfb display and a Wine desktop of
// the test's own, with the probe's window in the foreground.
class XvfbDisplay {
public:
    XvfbDisplay()
    {
        for (int n = 80 + getpid() % 100; n < 400 && display_.empty(); n += 7) {
            if (Exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
            std::string name = ":" + std::to_string(n);
            pid_ = fork();
            if (pid_ == 0) {
                int null = open("/dev/null", O_RDWR);
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
                for (int fd = 3; fd < 1024; ++fd) close(fd);
                execlp("Xvfb", "Xvfb", name.c_str(), "-nolisten", "tcp", "-screen", "0", "1024x768x24",
                       static_cast<char*>(nullptr));
                _exit(127);
            }
            std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            for (int i = 0; i < 500 && !Exists(socket); ++i) {
                int status;
                if (waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                usleep(10000);
            }
            if (pid_ > 0 && Exists(socket)) display_ = name;
        }
    }
    ~XvfbDisplay()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Name() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(UpdaterWindow, ForegroundWindowHiddenDuringSetupAndRestored)
{
    const struct {
        const char* name;
        const char* args;
        const char* visibleDuringSetup;
    } cases[] = {
        {"Hide", "", "0"},
        {"NoHide", "/H", "1"},
    };
    XvfbDisplay display;
    ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = FreshFolder(std::string("window_") + c.name);
        std::string desktop = std::string("VexoWindow") + c.name + std::to_string(getpid());
        WriteText(folder + "/probe_control.txt", "make_setup=1\n");
        WineOptions options;
        options.folder = folder;
        options.display = display.Name();
        options.outputName = "hold_stdout.txt";
        pid_t holder = StartWine({"explorer", "/desktop=" + desktop + ",800x600", ProbeExe, "hold"}, options);
        ASSERT_EQ("foreground=1\n", WaitForRecord(folder + "/hold_ready.txt"));

        std::string exe = folder + "/Win_" + c.name + ".exe";
        MakeCarrier(exe, nullptr);
        UpdaterRun run = RunUpdater(folder, exe, c.args, nullptr, "", false, display.Name(), desktop);
        WriteText(folder + "/hold_stop.txt", "");
        WaitForRecord(folder + "/hold_final.txt");

        EXPECT_EQ(0u, run.exitCode);
        ASSERT_TRUE(run.setupRan);
        EXPECT_EQ(c.visibleDuringSetup, run.setup["held_visible"]);
        EXPECT_EQ("visible=1\n", ReadText(folder + "/hold_final.txt"));
        if (std::string(c.args).empty()) {
            ExpectInOrder(run.log, {"4 ShellExecuteEx(*", "4 GetForegroundWindow() rc=*",
                                    "4 GetWindowPlacement() status=0x00000001 rc=1 LastError=*",
                                    "4 ShowWindow(SW_HIDE) rc=1 LastError=*", "4 WaitForSingleObject(\"Disk1*",
                                    "4 RemoveDirectory(\"Disk1\")", "4 ShowWindow(0x00000001) rc=0 LastError=*"});
            EXPECT_EQ(0u, CountMatching(run.log, "4 GetForegroundWindow() rc=00000000"));
        } else {
            EXPECT_EQ(0u, CountMatching(run.log, "4 GetForegroundWindow*"));
            EXPECT_EQ(0u, CountMatching(run.log, "4 ShowWindow*"));
        }
        // The desktop's explorer may live on until its display goes; its
        // loader is ended here, and it holds no pipe that anything waits on.
        WaitWine(holder, 2);
    }
}

TEST(UpdaterProgram, ManifestAsksForTheInvokersRights)
{
    std::string text = ReadText(UpdaterExe);
    for (const char* needle : {"asInvoker", "uiAccess=\"false\"", "{e2011457-1546-43c5-a5fe-008deee3d3f0}",
                               "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                               "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
        EXPECT_NE(std::string::npos, text.find(needle)) << needle;
    }
}

// ---------------------------------------------------------------------------
// Hostile surroundings: a planted DLL beside the program, a disk that fills.

// The planted DLL and the override do what the next test relies on: a
// program that loads version.dll by name gets the planted copy, unless it
// restricted the search to the system folder first.
TEST(UpdaterDllPlanting, ProbeLoadsThePlantedDllOnlyWithoutTheRestriction)
{
    const struct {
        const char* name;
        const char* argument;
        bool override;
        bool loaded;
    } cases[] = {
        {"Unrestricted", "", true, true},
        {"Restricted", "guarded", true, false},
        // Without the override Wine takes its own copy: a test without it proves nothing.
        {"NoOverride", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = FreshFolder(std::string("plant_probe_") + c.name);
        std::string probe = folder + "/dll_search_probe.exe";
        fs::copy_file(DllSearchProbe(), probe);
        ASSERT_TRUE(PlantDll(folder));
        WineOptions options;
        options.folder = folder;
        if (c.override) options.environment.push_back("WINEDLLOVERRIDES=" + PlantedDllOverride());
        std::vector<std::string> args = {probe};
        if (*c.argument != 0) args.push_back(c.argument);
        EXPECT_EQ(0, RunWine(args, options));  // some version.dll was loaded
        EXPECT_EQ(c.loaded ? WinPath(probe) + "\n" : "", PlantedDllLoads(folder));
    }
}

// A whole run, Setup through the shell included, with version.dll planted
// beside the updater. The payload (the probe, which imports user32 at load
// time, before any code of its own runs) shows that the plant was live in
// this very run; the updater itself must not load it.
TEST(UpdaterDllPlanting, UpdaterLoadsNoDllFromItsFolder)
{
    std::string folder = FreshFolder("plant_updater");
    std::string exe = folder + "/Upd_Plant.exe";
    MakeCarrier(exe, nullptr);
    ASSERT_TRUE(PlantDll(folder));
    WriteText(folder + "/probe_control.txt", "make_setup=1\n");
    WriteText(folder + "/run_command.txt", "\"" + WinPath(exe) + "\"");
    WineOptions options;
    options.folder = folder;
    options.environment.push_back("WINEDLLOVERRIDES=" + PlantedDllOverride());
    ASSERT_EQ(0, RunWine({ProbeExe, "run"}, options));
    EXPECT_EQ("exit=0\n", ReadText(folder + "/run_exit.txt"));
    EXPECT_TRUE(Exists(folder + "/setup_record.txt"));
    std::string loads = PlantedDllLoads(folder);
    EXPECT_NE(std::string::npos, loads.find(WinPath(folder) + "\\___UPD_PLANT___.exe\n")) << loads;
    EXPECT_EQ(std::string::npos, loads.find(WinPath(exe) + "\n")) << loads;
}

TEST(UpdaterProgram, ImportsNameSystemDllsOnly)
{
    bool readable = false;
    std::vector<std::string> names = ImportedDllNames(UpdaterExe, &readable);
    ASSERT_TRUE(readable);
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) EXPECT_TRUE(IsSystemDllName(name)) << name;
    // The probe imports user32 at load time; the parser must see it.
    names = ImportedDllNames(ProbeExe, &readable);
    EXPECT_NE(names.end(), std::find_if(names.begin(), names.end(), [](const std::string& n) {
                  return Upper(n) == "USER32.DLL";
              }));
}

// Every update carries the program, so its file has a budget.
TEST(UpdaterProgram, FileFitsIn32KiB)
{
    ASSERT_TRUE(fs::exists(UpdaterExe));
    EXPECT_LE(fs::file_size(UpdaterExe), 32768u);
}

// A disk that fills while the extractor is written out: a small tmpfs as
// the current directory (mounting needs root; skipped otherwise). The cut
// extractor is deleted before the updater ends with 1.
TEST(UpdaterDiskFull, PartlyWrittenExtractorIsDeleted)
{
    std::string folder = FreshFolder("disk_full");
    std::string disk = folder + "/disk";
    fs::create_directories(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=128k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};

    // An image of 1 MiB never fits; it is never started either.
    std::string image = folder + "/image.bin";
    WriteText(image, std::string(1 << 20, 'i'));
    std::string exe = folder + "/Upd_DiskFull.exe";
    MakeCarrier(exe, nullptr, image);
    UpdaterRun run = RunUpdater(disk, exe, "/X");
    EXPECT_EQ(1u, run.exitCode);
    EXPECT_NE(std::string::npos, run.output.find("Error: Write archived data file (112)\n\n")) << run.output;
    ExpectInOrder(run.log, {"4 CreateFile(\"___UPD_DISKFULL___.exe\")", "1 WriteFile(Arc) LastError=112",
                            "4 DeleteFile(\"___UPD_DISKFULL___.exe\")"});
    EXPECT_EQ(0u, CountMatching(run.log, "4 CreateProcess*"));
    EXPECT_FALSE(Exists(disk + "/___UPD_DISKFULL___.exe"));
}

}  // namespace
