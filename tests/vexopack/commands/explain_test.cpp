// vexopack explain on logs that real VexoUpdater.exe runs wrote under Wine
// (the stand-in probe as extractor and Setup, with the exit codes asked
// of it): a success, an extractor failure, a Setup failure, a failed
// system call, and a log of two runs, of which only the last is told.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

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

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

struct ExplainCase {
    const char* name;
    const char* parameters;  // built in
    const char* args;
    const char* control;     // what the probe does as extractor and Setup
    uint32_t exitCode;       // the updater's
    std::vector<std::string> said;  // pieces of the explanation, in order
};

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
    };
    for (const ExplainCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = FreshFolder(std::string("explain_") + c.name);
        std::string exe = folder + "/Explain_" + c.name + ".exe";
        MakeCarrier(exe, c.parameters);
        WriteText(folder + "/probe_control.txt", std::string(c.control) + "\n");
        UpdaterRun run = RunUpdater(folder, exe, c.args);
        ASSERT_EQ(c.exitCode, run.exitCode) << run.rawLog;
        // The log as the customer sends it, where the updater wrote it.
        int status = -1;
        std::string said = Explain(LogPathFor(Upper(std::string("Explain_") + c.name)), &status);
        EXPECT_EQ(0, status) << said;
        size_t at = 0;
        for (const std::string& piece : c.said) {
            size_t found = said.find(piece, at);
            EXPECT_NE(std::string::npos, found) << "missing, or out of order: " << piece << "\n" << said;
            if (found != std::string::npos) at = found + piece.size();
        }
    }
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
