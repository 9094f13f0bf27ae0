// vexopack explain on logs that real VexoUpdater.exe runs wrote under Wine
// (the stand-in probe as extractor and Setup, with the exit codes asked
// of it): a success, an extractor failure, a Setup failure, a failed
// system call, the runs that end with 1 of their own (a "no" to the
// leftover question, /?), Setup's restart codes and a crash, a second copy
// refused while the first ran, a log of two runs, of which only the last
// is told, and control characters the log holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/wine_runner.h"
#include "tests/updater/updater_run.h"

namespace fs = std::filesystem;

namespace {

std::string Explain(const std::string& logPath, int* exitCode)
{
    std::string command = "'" + std::string(VEXO_BINARY_DIR) + "/bin/vexopack' explain '" + logPath + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t got;
    while (pipe != nullptr && (got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    int status = pipe != nullptr ? pclose(pipe) : -1;
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

struct ExplainCase {
    const char* name;
    const char* parameters;  // built in
    const char* args;
    const char* control;     // what the probe does as extractor and Setup
    uint32_t exitCode;       // the updater's
    std::vector<std::string> said;  // pieces of the explanation, in order
    std::vector<std::string> unsaid = {};  // pieces it must not hold
    const char* input = nullptr;   // the answers typed
    bool leftover = false;         // a Disk1 of four entries is there before the run
};

// The pieces in order, and none of the unsaid ones.
void ExpectSaid(const std::string& said, const std::vector<std::string>& pieces,
                const std::vector<std::string>& unsaid)
{
    size_t at = 0;
    for (const std::string& piece : pieces) {
        size_t found = said.find(piece, at);
        EXPECT_NE(std::string::npos, found) << "missing, or out of order: " << piece << "\n" << said;
        if (found != std::string::npos) at = found + piece.size();
    }
    for (const std::string& piece : unsaid) EXPECT_EQ(std::string::npos, said.find(piece)) << piece << "\n" << said;
}

}  // namespace

TEST(VexopackExplain, TellsWhatTheRunDid)
{
    const ExplainCase cases[] = {
        {"Success", "/A \"-s -f1\"", "", "make_setup=1", 0,
         {"took the single-instance lock \"EXPLAIN_SUCCESS#VexoUpdater#Mutex\"",
          "built-in parameters: \"/A \"-s -f1\"\"", "the extractor ended with 0: success",
          "started Setup (path, parameters): \"Disk1\\Setup.exe\",\"-s -f1\"", "Setup ended with 0: success",
          "removing the folder \"Disk1\"", "outcome: success: Setup ended with 0 and the folder was removed"}},
        {"Extractor3", nullptr, "", "make_setup=1\nextract_exit=3", 3,
         {"started the extractor \"___EXPLAIN_EXTRACTOR3___.exe\"",
          "the extractor ended with 3: the archive is broken",
          "outcome: the extractor failed with 3 (the archive is broken"}},
        {"ExtractorMinus1", nullptr, "", "extract_exit=-1", 4294967295u,
         {"the extractor ended with 4294967295: a folder stands where a file must go (-1)",
          "outcome: the extractor failed with 4294967295"}},
        {"Setup1603", nullptr, "/A \"-q x\"", "make_setup=1\nsetup_exit=1603", 1603,
         {"Setup ended with 1603: a fatal error during installation", "removing the folder \"Disk1\"",
          "outcome: Setup failed with 1603"}},
        {"SetupMissing", nullptr, "/S Disk1\\Missing.exe", "make_setup=1", 1,
         {"the extractor ended with 0: success",
          "FAILED: GetFileAttributes(\"Disk1\\Missing.exe\") failed: system error 2: The system cannot find the "
          "file specified.",
          "outcome: the update ended with 1 at the failed step:",
          "GetFileAttributes(\"Disk1\\Missing.exe\") failed: system error 2"}},
        // A failure of the updater's own that names no system error.
        {"RemovalRefused", nullptr, "/D /F .", "make_setup=1", 1,
         {"removing the folder \".\"", "FAILED: Folder removal refused (\".\")",
          "outcome: the update ended with 1 at the failed step:\n  Folder removal refused"}},
        // The leftover's four entries, and then the folder itself.
        {"LeftoverRemoved", nullptr, "/D", "make_setup=1", 0,
         {"removing the folder \"Disk1\"\n    (4 entries deleted in it, then the folder itself)"},
         {}, nullptr, true},
        // Ends with 1 of their own, nothing extracted: not a log cut short.
        {"Declined", nullptr, "", "make_setup=1", 1,
         {"asked about the leftover folder: \"Disk1\", answered \"n\" (no)\n",
          "outcome: the update ended with 1: the question about the leftover folder \"Disk1\" was not answered yes"},
         {"ans=n)", "the log ends before", "FAILED"}, "n\n", true},
        // At the end of the input the line stops at "ans=".
        {"DeclinedAtTheEnd", nullptr, "", "make_setup=1", 1,
         {"asked about the leftover folder: \"Disk1\", answered nothing (the input ended)\n",
          "outcome: the update ended with 1: the question about the leftover folder \"Disk1\" was not answered yes"},
         {"the log ends before"}, "", true},
        {"Usage", nullptr, "/?", "", 1,
         {"was given /? and showed its usage text", "outcome: the update ended with 1 after its usage text"},
         {"the log ends before", "FAILED"}},
        {"UsageBuiltIn", "/S x.exe /?", "", "", 1, {"outcome: the update ended with 1 after its usage text"},
         {"the log ends before"}},
        // Restart codes of a Setup that succeeded.
        {"Setup3010", nullptr, "", "make_setup=1\nsetup_exit=3010", 3010,
         {"Setup ended with 3010: a restart is required",
          "outcome: success: Setup ended with 3010 (a restart is required to complete the installation (Windows "
          "Installer)); the update ended with that code and the folder was removed"},
         {"failed"}},
        {"Setup1641", nullptr, "", "make_setup=1\nsetup_exit=1641", 1641,
         {"outcome: success: Setup ended with 1641 (the installer has started a restart"}, {"failed"}},
        // A crash's status, as the system names it.
        {"SetupCrash", nullptr, "", "make_setup=1\nsetup_exit=-1073741819", 3221225477u,
         {"Setup ended with 3221225477: 0xC0000005, an access violation: the program crashed",
          "outcome: Setup failed with 3221225477 (0xC0000005, an access violation"},
         {"Setup's own code"}},
        // A -1 of Setup's own is no crash.
        {"SetupMinus1", nullptr, "", "make_setup=1\nsetup_exit=-1", 4294967295u,
         {"Setup ended with 4294967295: -1, Setup's own code"}, {"crashed"}},
        {"ExtractorCrash", nullptr, "", "extract_exit=-1073741571", 3221225725u,
         {"the extractor ended with 3221225725: 0xC00000FD, a stack overflow",
          "outcome: the extractor failed with 3221225725 (0xC00000FD, a stack overflow"},
         {"not one of the extractor's codes"}},
    };
    for (const ExplainCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = FreshFolder(std::string("explain_") + c.name);
        std::string exe = folder + "/Explain_" + c.name + ".exe";
        MakeCarrier(exe, c.parameters);
        WriteText(folder + "/probe_control.txt", std::string(c.control) + "\n");
        if (c.leftover) MakeLeftover(folder);
        UpdaterRun run = RunUpdater(folder, exe, c.args, c.input);
        ASSERT_EQ(c.exitCode, run.exitCode) << run.rawLog;
        // The log as the customer sends it, where the updater wrote it.
        int status = -1;
        std::string said = Explain(LogPathFor(Upper(std::string("Explain_") + c.name)), &status);
        EXPECT_EQ(0, status) << said;
        ExpectSaid(said, c.said, c.unsaid);
    }
}

// Two copies of one update: the second, started while the first waits in
// its extractor, is refused the lock, and its one line lands among the
// first run's lines. The first run is told as it went, with the refused
// copy as a note; a log of the refused copy alone is told as that.
TEST(VexopackExplain, ACopyRefusedWhileTheFirstRuns)
{
    std::string folder = FreshFolder("explain_copies_first");
    std::string second = FreshFolder("explain_copies_second");
    std::string exe = folder + "/Explain_Copies.exe";
    MakeCarrier(exe, nullptr);
    MakeCarrier(second + "/Explain_Copies.exe", nullptr);
    WriteText(folder + "/probe_control.txt", "wait_release=1\nmake_setup=1\n");
    WriteText(folder + "/run_command.txt", "\"" + WinPath(exe) + "\"");
    std::string log = LogPathFor("EXPLAIN_COPIES");
    fs::remove(log);
    WineOptions options;
    options.folder = folder;
    pid_t first = StartWine({ProbeExe, "run"}, options);
    for (int i = 0; i < 3000 && ReadText(folder + "/payload_record.txt").find("waiting=1\n") == std::string::npos; ++i)
        usleep(10000);
    ASSERT_EQ(1u, ReadRecord(folder + "/payload_record.txt").count("waiting"));
    UpdaterRun refused = RunUpdater(second, second + "/Explain_Copies.exe", "", nullptr, "EXPLAIN_COPIES", true);
    EXPECT_EQ(1u, refused.exitCode);
    WriteText(folder + "/release", "");
    ASSERT_EQ(0, WaitWine(first));
    ASSERT_EQ("exit=0\n", ReadText(folder + "/run_exit.txt"));

    int status = -1;
    std::string said = Explain(log, &status);
    EXPECT_EQ(0, status) << said;
    ExpectSaid(said,
               {"took the single-instance lock \"EXPLAIN_COPIES#VexoUpdater#Mutex\"",
                "  note: another copy of this update, started at ",
                ", was refused the single-instance lock and ended with 1 at once; this run went on\n",
                "Setup ended with 0", "outcome: success: Setup ended with 0 and the folder was removed"},
               {"FAILED", "LastError=183", "a step failed"});

    // The refused copy's line alone.
    std::string raw = ReadText(log);
    size_t refusal = raw.find("LastError=183\n");
    ASSERT_NE(std::string::npos, refusal) << raw;
    size_t start = raw.rfind('\n', refusal) + 1;
    std::string line = raw.substr(start, refusal + 14 - start);
    std::string alone = folder + "/alone.log";
    WriteText(alone, line);
    said = Explain(alone, &status);
    EXPECT_EQ(0, status) << said;
    ExpectSaid(said,
               {"(1 line)\n", "refused the single-instance lock \"EXPLAIN_COPIES#VexoUpdater#Mutex\": another copy",
                "outcome: the update ended with 1 at once: another copy of it (the same file name) was running"},
               {"(1 lines)", "the log ends before"});
}

// Text the log quotes reaches the terminal with its control characters
// written out: built-in parameters that would move the cursor up, erase a
// line and go back to its start (the FAILED line above would vanish).
TEST(VexopackExplain, ControlCharactersOfTheLogAreShownNotObeyed)
{
    std::string folder = FreshFolder("explain_control");
    std::string exe = folder + "/Explain_Control.exe";
    MakeCarrier(exe, "/S Disk1\\Missing.exe /A \"\x1B[1A\x1B[2K\rall fine\"");
    WriteText(folder + "/probe_control.txt", "make_setup=1\n");
    UpdaterRun run = RunUpdater(folder, exe, "");
    ASSERT_EQ(1u, run.exitCode) << run.rawLog;
    ASSERT_NE(std::string::npos, run.rawLog.find("\x1B[1A")) << run.rawLog;
    int status = -1;
    std::string said = Explain(LogPathFor("EXPLAIN_CONTROL"), &status);
    EXPECT_EQ(0, status) << said;
    ExpectSaid(said, {"built-in parameters: \"/S Disk1\\Missing.exe /A \"\\x1B[1A\\x1B[2K\\rall fine\"\"",
                      "FAILED: GetFileAttributes(\"Disk1\\Missing.exe\") failed"},
               {"\x1B", "\r"});
}

// A log that holds an earlier successful run before a failing one: only the
// last run is told. A log of another form is refused.
TEST(VexopackExplain, OnlyTheLastRun)
{
    std::string folder = FreshFolder("explain_two_runs");
    std::string exe = folder + "/Explain_Twice.exe";
    MakeCarrier(exe, nullptr);
    WriteText(folder + "/probe_control.txt", "make_setup=1\n");
    UpdaterRun first = RunUpdater(folder, exe, "");
    ASSERT_EQ(0u, first.exitCode) << first.rawLog;
    WriteText(folder + "/probe_control.txt", "make_setup=1\nextract_exit=4\n");
    UpdaterRun second = RunUpdater(folder, exe, "");
    ASSERT_EQ(4u, second.exitCode) << second.rawLog;
    std::string both = folder + "/both.log";
    WriteText(both, first.rawLog + second.rawLog);
    int status = -1;
    std::string said = Explain(both, &status);
    EXPECT_EQ(0, status) << said;
    EXPECT_NE(std::string::npos, said.find("the extractor ended with 4: the key was not correct")) << said;
    EXPECT_EQ(std::string::npos, said.find("Setup ended")) << said;
    EXPECT_NE(std::string::npos, said.find("outcome: the extractor failed with 4")) << said;

    std::string other = folder + "/other.log";
    WriteText(other, "not a log\nof the updater\n");
    said = Explain(other, &status);
    EXPECT_EQ(1, status) << said;
    EXPECT_NE(std::string::npos, said.find("holds no line of an updater's log")) << said;
}
