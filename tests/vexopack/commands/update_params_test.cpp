// An update that can never start its Setup is refused when it is built:
// built-in parameters the updater rejects at every run, and a Setup that is
// not in the package. Each verdict on a text is checked against
// VexoUpdater.exe under Wine, running a carrier with the same built-in text
// written by the carrier writer directly (the tool would refuse to).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/vexopack/commands/tool_harness.h"
#include "vexopack/writer/carrier_writer.h"

namespace fs = std::filesystem;

namespace {

// Wine runs are bounded; a hung updater fails the case instead of the suite.
const char* WineLimit = "timeout 120 ";

// The native tool, or the Windows build under Wine: both link the same
// updater code, one with 16-bit wchar_t texts, the other with char16_t.
// The programs are the copies in the test's folder.
std::string UpdateCommand(bool windows = false)
{
    std::string tool = windows ? WineLimit + Wine() + Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe") : Tool();
    return tool + " update -q --updater VexoUpdater.exe --extractor Tolvex.exe";
}

// A folder with src/Disk1/Setup.exe (the demo Setup, which ends with 0),
// src/Tools/Inst.exe and src/readme.txt, and p.exe packed from Disk1.
std::string ParamsFolder(const std::string& name)
{
    std::string folder = FreshFolder("params-" + name);
    fs::create_directories(folder + "/src/Disk1");
    fs::create_directories(folder + "/src/Tools");
    fs::copy_file(std::string(VEXO_WINDOWS_BIN) + "/../examples/Setup.exe", folder + "/src/Disk1/Setup.exe");
    WriteFile(folder + "/src/Tools/Inst.exe", TextBytes(100, 1));
    WriteFile(folder + "/src/readme.txt", TextBytes(50, 2));
    fs::copy_file(UpdaterPath(), folder + "/VexoUpdater.exe");
    fs::copy_file(TolvexPath(), folder + "/Tolvex.exe");
    CommandRun pack = RunIn(folder, Tool() + " pack -q --extractor " + Quote(TolvexPath()) + " -o p.exe -C src Disk1");
    EXPECT_EQ(pack.exitCode, 0) << pack.err;
    return folder;
}

// What VexoUpdater.exe does with text built in (the console stays: "/H").
// The program's name is the test's own: the updater's single-instance lock
// is named after it, and other tests run updates under Wine at the same time.
int RunUnderWine(const std::string& folder, const std::string& text, const std::string& name)
{
    Bytes updater = ReadFile(UpdaterPath());
    std::string run = folder + "/" + name;
    fs::create_directories(run);
    std::string program = "Params" + name + ".exe";
    CarrierResult written = WriteCarrierFile((run + "/" + program).c_str(), updater.data(),
                                             uint32_t(updater.size()), text.c_str(), (folder + "/p.exe").c_str());
    EXPECT_EQ(written, CarrierOk);
    return RunIn(run, WineLimit + Wine() + program + " /H").exitCode;
}

std::string Repeated(const std::string& token, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) text += (i == 0 ? "" : " ") + token;
    return text;
}

}  // namespace

TEST(UpdateParams, TextsTheUpdaterRejectsAreRefused)
{
    std::string folder = ParamsFolder("texts");
    struct Case {
        std::string text;
        const char* refusal;  // nullptr: written
        const char* warning;  // nullptr: none
    } cases[] = {
        {"/A \"-s -f1\"", nullptr, nullptr},
        {"/x /a -s", nullptr, nullptr},  // letter case does not matter
        {"\"/X\"", nullptr, nullptr},    // quotes group, the token is /X
        {"/A", "/A has no value", nullptr},
        {"/X /S", "/S has no value", nullptr},
        {"/X \"/F\"", "/F has no value", nullptr},
        {"/A -s /?", "hold /?", nullptr},
        {"/A " + std::string(1023, 'a'), nullptr, nullptr},
        {"/A " + std::string(1024, 'a'), "/A is too long", nullptr},
        {"/X /F " + std::string(260, 'f'), "/F is too long", nullptr},
        {Repeated("/D", 62), nullptr, nullptr},
        {Repeated("/D", 63), "more than 62 tokens", nullptr},
        {"/SETUP x /A -s", nullptr, "ignores the built-in parameter '/SETUP'"},
        {"-S /A -s", nullptr, "ignores the built-in parameter '-S'"},
        {"/A /SETUP", nullptr, nullptr},  // a value is no option of its own
        // A folder the removal guard refuses in every folder: the leftover
        // step finds it there and stops every run before extracting.
        {"/D /F \".\"", "is the folder the update runs in", nullptr},
        {"/D /F ..", "is the folder the update runs in", nullptr},
        {"/D /F Disk1\\..\\..", "is the folder the update runs in", nullptr},
        {"/D /F C:\\", "is the folder the update runs in", nullptr},
        {"/D /F \\", "is the folder the update runs in", nullptr},
        {"/D /F ...", "is the folder the update runs in", nullptr},
        {"/D /F Disk1\\..\\Disk1", nullptr, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        for (bool windows : {false, true}) {
            SCOPED_TRACE(windows ? "vexopack.exe" : "vexopack");
            std::string output = "U" + std::to_string(n) + (windows ? "w" : "") + ".exe";
            CommandRun made = RunIn(folder, UpdateCommand(windows) + " -o " + output + " --params " +
                                                Quote(c.text) + " -C src Disk1");
            if (c.refusal != nullptr) {
                EXPECT_EQ(made.exitCode, 1);
                EXPECT_NE(made.err.find(c.refusal), std::string::npos) << made.err;
                EXPECT_EQ(std::count(made.err.begin(), made.err.end(), '\n'), 1) << made.err;
                EXPECT_FALSE(fs::exists(folder + "/" + output));
            } else {
                EXPECT_EQ(made.exitCode, 0) << made.err;
                if (c.warning != nullptr) EXPECT_NE(made.err.find(c.warning), std::string::npos) << made.err;
                else EXPECT_EQ(made.err, "");
            }
        }
        // The updater agrees: a refused text ends every run with 1 before
        // anything is extracted; a written one runs to its end.
        std::string run = "Run" + std::to_string(n++);
        int code = RunUnderWine(folder, c.text, run);
        if (c.refusal != nullptr) {
            EXPECT_EQ(code, 1);
            EXPECT_FALSE(fs::exists(folder + "/" + run + "/Disk1")) << "nothing is extracted";
        } else {
            EXPECT_EQ(code, 0);
        }
    }
}

// Roots and the current folder in other spellings, by the tool alone
// (under Wine a share that does not exist is no leftover); a folder that
// is one only in some folders the update may run in is written.
TEST(UpdateParams, FoldersTheRemovalGuardAlwaysRefuses)
{
    std::string folder = ParamsFolder("guard");
    struct Case {
        const char* folderName;
        bool refused;
    } cases[] = {
        {"\\\\server\\share", true}, {"//server/share/", true}, {"\\\\server\\share\\x\\..", true},
        {"C:", true},                  {"c:/", true},               {"D:\\..", true},
        {"./.", true},                 {". .", true},               {"Disk1.", false},
        {"..\\Disk1", false},          {"C:\\Users", false},        {"\\Disk1", false},
        {"\\\\server\\share\\Disk1", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folderName);
        std::string output = "G" + std::to_string(n++) + ".exe";
        CommandRun made = RunIn(folder, UpdateCommand() + " -o " + output + " --params " +
                                            Quote(std::string("/F \"") + c.folderName + "\"") + " -C src Disk1");
        EXPECT_EQ(made.exitCode, c.refused ? 1 : 0) << made.err;
        EXPECT_EQ(made.err.find("is the folder the update runs in") != std::string::npos, c.refused) << made.err;
    }
}

TEST(UpdateParams, TheSetupItStartsMustBePacked)
{
    std::string folder = ParamsFolder("setup");
    struct Case {
        const char* params;
        const char* paths;
        bool written;
    } cases[] = {
        {"", "Disk1", true},
        {"", "readme.txt Tools", false},
        {"/X", "readme.txt", true},
        {"/S Tools\\Inst.exe", "Tools", true},
        {"/S tools/INST.EXE", "Tools", true},                 // Windows ignores letter case
        {"/S .\\Disk1\\..\\Tools\\Inst.exe", "Disk1 Tools", true},
        {"/S Tools\\Inst.exe", "Disk1", false},
        {"/S ..\\Tools\\Inst.exe", "Tools", false},           // above the extraction folder
        {"/S C:\\Tools\\Inst.exe", "Tools", false},
        {"/S \\Tools\\Inst.exe", "Tools", false},
        {"/S Tools", "Tools", false},                         // a folder, no program
        {"/S /X", "Disk1", false},                            // /X is the value of /S
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.params) + " | " + c.paths);
        std::string output = "S" + std::to_string(n++) + ".exe";
        std::string command = UpdateCommand() + " -o " + output + " --params " + Quote(c.params) + " -C src " +
                              c.paths;
        CommandRun made = RunIn(folder, command);
        EXPECT_EQ(made.exitCode, c.written ? 0 : 1) << made.err;
        EXPECT_EQ(fs::exists(folder + "/" + output), c.written);
        if (!c.written) {
            EXPECT_NE(made.err.find("is not in the package"), std::string::npos) << made.err;
            CommandRun allowed = RunIn(folder, command + " --allow-missing-setup");
            EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
        }
    }
    // The message names the Setup as the updater resolves it.
    CommandRun missing = RunIn(folder, UpdateCommand() + " -o M.exe -C src readme.txt");
    EXPECT_EQ(missing.err, "vexopack: the Setup the update starts, 'Disk1\\Setup.exe', is not in the package "
                           "(build in /X, or give --allow-missing-setup when it is on the machine)\n");

    // What the refusal prevents: such an update extracts, then fails to
    // start its Setup under Wine at every run.
    fs::create_directories(folder + "/run");
    std::string allowed = " --allow-missing-setup -o run/ParamsNoSetup.exe -C src readme.txt";
    ASSERT_EQ(RunIn(folder, UpdateCommand() + allowed).exitCode, 0);
    EXPECT_NE(RunIn(folder + "/run", WineLimit + Wine() + "ParamsNoSetup.exe /H").exitCode, 0);
}

// --image: the carried package's directory is read for the Setup, with the
// key when the package is encrypted.
TEST(UpdateParams, TheSetupOfAnImageMustBePacked)
{
    std::string folder = ParamsFolder("image");
    WriteFile(folder + "/key.txt", {'k', '1'});
    std::string pack = Tool() + " pack -q --extractor " + Quote(TolvexPath());
    ASSERT_EQ(RunIn(folder, pack + " -o bare.exe -C src readme.txt").exitCode, 0);
    ASSERT_EQ(RunIn(folder, pack + " --key-file key.txt -o keyed.exe -C src Disk1").exitCode, 0);
    struct Case {
        const char* arguments;
        const char* error;  // nullptr: written
    } cases[] = {
        {"--image p.exe", nullptr},
        {"--image bare.exe", "is not in the package"},
        {"--image bare.exe --allow-missing-setup", nullptr},
        {"--params /X --image bare.exe", nullptr},
        {"--image keyed.exe", "give --allow-missing-setup"},
        {"--image keyed.exe --key-file key.txt", nullptr},
        {"--params '/S Disk1\\Other.exe' --image keyed.exe --key-file key.txt", "is not in the package"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string output = "I" + std::to_string(n++) + ".exe";
        CommandRun made = RunIn(folder, UpdateCommand() + " -o " + output + " " + c.arguments);
        EXPECT_EQ(made.exitCode, c.error ? 1 : 0) << made.err;
        EXPECT_EQ(fs::exists(folder + "/" + output), c.error == nullptr);
        if (c.error) {
            EXPECT_NE(made.err.find(c.error), std::string::npos) << made.err;
        }
    }
}

TEST(UpdateParams, PackTakesNoParams)
{
    std::string folder = FreshFolder("params-pack");
    WriteFile(folder + "/a.txt", TextBytes(10, 3));
    CommandRun run = RunIn(folder, Tool() + " pack --extractor " + Quote(TolvexPath()) + " -o p.exe --params /X a.txt");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--params"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(folder + "/p.exe"));
}
