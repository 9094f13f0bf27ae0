// vexopack verify --against DIR: the package holds exactly the tree below
// DIR (paths, bytes, times, attributes, empty folders), each difference
// named. The packages are the tool's own, of the sample tree; each case
// changes the tree after packing, and the Windows build under Wine says
// the same but for its separator.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/vexopack/commands/tool_harness.h"

namespace fs = std::filesystem;

namespace {

std::string WindowsTool()
{
    return "timeout 120 " + Wine() + Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe");
}

}  // namespace

TEST(VerifyAgainst, EachDifferenceNamed)
{
    std::string folder = FreshFolder("verify_against");
    WriteFile(folder + "/key", Bytes{'k', 'e', 'y', '1'});
    const struct {
        const char* name;
        const char* options;
        std::function<void(const std::string&)> change;
        const char* expected;  // the lines before the summary; "" for the same
        const char* verifyOptions = "";
    } cases[] = {
        {"same", "", nullptr, ""},
        {"encrypted", "--key-file key", nullptr, ""},
        // Same size and time: only the decoded bytes against the file tell.
        {"bytes", "", [](const std::string& r) {
             Bytes b = ReadFile(r + "/Disk1/data/noise.bin");
             b[69999] ^= 0x80;
             WriteFile(r + "/Disk1/data/noise.bin", b);
             SetWriteTime(r + "/Disk1/data/noise.bin", 1200000000);
         }, "Disk1/data/noise.bin: the bytes differ\n"},
        {"longer", "", [](const std::string& r) {
             WriteFile(r + "/top.txt", TextBytes(101, 7));
             SetWriteTime(r + "/top.txt", 900000000);
         }, "top.txt: size 100 in the package, 101 in src\n"},
        {"time", "", [](const std::string& r) { SetWriteTime(r + "/Disk1/data/empty.dat", 1100000002); },
         "Disk1/data/empty.dat: written 2004-11-09 11:33:20 in the package, 2004-11-09 11:33:22 in src\n"},
        {"attributes", "", [](const std::string& r) { chmod((r + "/Disk1/readme.txt").c_str(), 0644); },
         "Disk1/readme.txt: attributes R--A in the package, ---A in src\n"},
        {"paths", "", [](const std::string& r) {
             fs::remove(r + "/Disk1/data/deeper/leaf.txt");
             fs::create_directories(r + "/Disk1/new");
             WriteFile(r + "/Disk1/new/n.txt", {});
         }, "Disk1/data/deeper/leaf.txt: only in the package (a file)\n"
            "Disk1/new: only in src (a folder)\n"
            "Disk1/new/n.txt: only in src (a file)\n"},
        {"type", "", [](const std::string& r) {
             fs::remove(r + "/Disk1/empty-folder");
             WriteFile(r + "/Disk1/empty-folder", {});
         }, "Disk1/empty-folder: a folder in the package, a file in src\n"},
        {"empty folders left out", "--no-empty-folders", nullptr, "Disk1/empty-folder: only in src (a folder)\n"},
        // The tree is taken with the choices it was packed with.
        {"excluded", "--exclude '*.bin' --no-empty-folders", nullptr, "",
         "--exclude '*.bin' --no-empty-folders"},
        {"excluded, not said", "--exclude '*.bin'", nullptr,
         "Disk1/data/big.bin: only in src (a file)\n"
         "Disk1/data/exact.bin: only in src (a file)\n"
         "Disk1/data/noise.bin: only in src (a file)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder + "/src");
        MakeSampleTree(folder + "/src");
        CommandRun packed = RunIn(folder, Tool() + " pack -q -o p.exe --extractor " + Quote(TolvexPath()) + " " +
                                              c.options + " -C src Disk1 top.txt");
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
        if (c.change) c.change(folder + "/src");
        std::string expected = c.expected;
        std::string summary = expected.empty() ? "p.exe: intact and the same as src, " : "p.exe: intact, but ";
        for (bool windows : {false, true}) {
            SCOPED_TRACE(windows ? "vexopack.exe" : "vexopack");
            CommandRun run = RunIn(folder, (windows ? WindowsTool() : Tool()) + " verify --key-file key " +
                                               c.verifyOptions + " --against src p.exe");
            std::string out = run.out;
            for (size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
            for (char& ch : out)
                if (windows && ch == '\\') ch = '/';
            EXPECT_EQ(run.exitCode, expected.empty() ? 0 : 1) << run.err;
            EXPECT_EQ(out.substr(0, expected.size()), expected);
            EXPECT_EQ(out.substr(expected.size(), summary.size()), summary);
        }
    }
    CommandRun whole = RunIn(folder, Tool() + " verify --against src p.exe");
    EXPECT_EQ(whole.out.substr(whole.out.find("p.exe")), "p.exe: intact, but 3 differences from src\n");
    // A folder that is not there is trouble, not a difference.
    CommandRun missing = RunIn(folder, Tool() + " verify --against nothing p.exe");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err, "");
}
