// The Windows build of the tool with names outside ASCII, under Wine in
// its default locale (ANSI code page 1252): it packs trees of code pages
// 1252 and 932 as the native tool does, lists their names, and extracts a
// 932 package under the right Unix names although the machine's own code
// page could not spell them. The oracle is the native tool on the same
// tree. The names also travel as arguments (PATH, -o, -C), so the command
// line must reach the tool whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/vexopack/commands/tool_harness.h"

namespace fs = std::filesystem;

namespace {

std::string TestName()
{
    return testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Wine takes the Unix names and arguments in the Linux locale's charset:
// UTF-8, whatever the caller's environment, and still code page 1252.
std::string WindowsTool(const std::string& program = std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe")
{
    return TimeLimit(WineTimeLimit) + "env LC_ALL=C.UTF-8 " + Wine() + Quote(program);
}

std::string Backslashed(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// 表 is 0x95 0x5C in 932: the second byte is a backslash on a 1252
// machine, which is where this test runs, for a folder too.
const struct Sample {
    const char* name;
    uint32_t codePage;
    std::vector<std::string> files;  // below Disk1
    const char* output;              // the package, named on the command line
    const char* into;                // the folder extract makes the tree in
} Samples[] = {
    {"western", 1252, {"caf\xC3\xA9.txt"}, "caf\xC3\xA9.exe", "d\xC3\xA9j\xC3\xA0"},
    {"japanese", 932,
     {"\xE8\xAA\xAC\xE6\x98\x8E\xE6\x9B\xB8.txt", "\xE8\xA1\xA8.txt", "\xE8\xA1\xA8/\xE4\xB8\xAD\xE8\xBA\xAB.txt"},
     "\xE8\xA1\xA8.exe", "\xE5\xB1\x95\xE9\x96\x8B"},
};

TEST(WindowsToolNames, PacksListsAndExtractsAsTheNativeTool)
{
    for (const Sample& s : Samples) {
        SCOPED_TRACE(s.name);
        std::string folder = FreshFolder(TestName() + "-" + s.name);
        MakeNamedTree(folder + "/src", s.files);
        std::string option = " --code-page " + std::to_string(s.codePage);
        fs::create_directories(folder + "/native");
        fs::create_directories(folder + "/windows");
        CommandRun native = RunIn(folder + "/native", Tool() + " pack -q -o p.exe --extractor " +
                                                          Quote(TolvexPath()) + option + " -C ../src Disk1");
        ASSERT_EQ(0, native.exitCode) << native.err;
        // The tool finds the self-extractor beside itself, in a folder of
        // that code page too.
        std::string tools = folder + "/" + s.into;
        fs::create_directories(tools);
        for (const char* program : {"vexopack.exe", "Tolvex.exe"})
            fs::copy_file(std::string(VEXO_WINDOWS_BIN) + "/" + program, tools + "/" + program);
        CommandRun pack = RunIn(folder + "/windows", WindowsTool(tools + "/vexopack.exe") + " pack -q -o " +
                                                         Quote(s.output) + option + " -C ../src Disk1");
        ASSERT_EQ(0, pack.exitCode) << pack.out << pack.err;
        ASSERT_TRUE(fs::exists(folder + "/windows/" + s.output));
        fs::rename(folder + "/windows/" + s.output, folder + "/windows/p.exe");

        // The same directory: names, sizes, methods, write times and
        // attributes. (The Windows build still stores creation times,
        // which list does not show.)
        std::string list = Tool() + " list --json" + option + " p.exe";
        CommandRun fromNative = RunIn(folder + "/native", list), fromWindows = RunIn(folder + "/windows", list);
        ASSERT_EQ(0, fromNative.exitCode) << fromNative.err;
        EXPECT_EQ(fromNative.out, fromWindows.out) << fromWindows.err;

        // The Windows tool's --json is UTF-8 too, the same text but for
        // the CR LF of redirected output.
        CommandRun json = RunIn(folder + "/windows", WindowsTool() + " list --json" + option + " p.exe");
        json.out.erase(std::remove(json.out.begin(), json.out.end(), '\r'), json.out.end());
        EXPECT_EQ(fromNative.out, json.out) << json.err;

        CommandRun shown = RunIn(folder + "/windows", WindowsTool() + " list" + option + " p.exe");
        ASSERT_EQ(0, shown.exitCode) << shown.err;
        for (const std::string& file : s.files)
            EXPECT_NE(std::string::npos, shown.out.find("  " + Backslashed("Disk1/" + file) + "\r\n"))
                << file << "\n" << shown.out;

        // On a 1252 machine the tool makes names of a 932 package, a folder
        // 表 and the file in it too, through the wide calls.
        fs::create_directories(folder + "/windows/" + s.into);
        CommandRun extract = RunIn(folder + "/windows", WindowsTool() + " extract -q" + option + " -C " +
                                                            Quote(s.into) + " p.exe");
        EXPECT_EQ(0, extract.exitCode) << extract.out << extract.err;
        EXPECT_EQ(DescribeTree(folder + "/src", true), DescribeTree(folder + "/windows/" + s.into, true));
    }
}

// A name without an exact form in the code page asked for is refused with
// its path, given as a PATH of its own or found in a folder.
TEST(WindowsToolNames, NameNotInTheCodePageRefusedWithItsPath)
{
    std::string folder = FreshFolder(TestName());
    MakeNamedTree(folder + "/src", Samples[1].files);
    const struct {
        std::string paths;
        std::string refused;
    } Cases[] = {
        {"Disk1", "Disk1/\xE8\xA1\xA8"},
        {Quote("Disk1/\xE8\xAA\xAC\xE6\x98\x8E\xE6\x9B\xB8.txt"), "Disk1/\xE8\xAA\xAC\xE6\x98\x8E\xE6\x9B\xB8.txt"},
    };
    for (const auto& c : Cases) {
        CommandRun run = RunIn(folder, WindowsTool() + " pack -o x.exe --code-page 1252 -C src " + c.paths);
        EXPECT_EQ(1, run.exitCode) << c.paths << "\n" << run.err;
        EXPECT_NE(std::string::npos,
                  run.err.find("the name of '" + c.refused + "' cannot be written exactly in code page 1252"))
            << c.paths << "\n" << run.err;
        // Every problem of the tree is named, each on a line of its own,
        // then counted when there are several.
        std::istringstream lines(run.err);
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(line.find("vexopack: the name of '") == 0 ||
                        (line.find("vexopack: ") == 0 && line.find(" in the tree (") != std::string::npos))
                << line;
        EXPECT_FALSE(fs::exists(folder + "/x.exe"));
    }
}

// The extract rules hold for names the machine's code page cannot spell:
// a folder 表 planted as a link to an outside folder is refused; a
// read-only 表.txt that is a hard link of an outside file is replaced as a
// name (put aside under a scratch name first), so the outside file keeps
// its bytes and its bit.
TEST(WindowsToolNames, PlantedLinksUnderNamesOfAnotherCodePage)
{
    std::string folder = FreshFolder(TestName());
    MakeNamedTree(folder + "/src", Samples[1].files);
    CommandRun native = RunIn(folder, Tool() + " pack -q -o p.exe --extractor " + Quote(TolvexPath()) +
                                          " --code-page 932 -C src Disk1");
    ASSERT_EQ(0, native.exitCode) << native.err;
    const std::string hyou = "\xE8\xA1\xA8";
    const struct {
        const char* name;
        bool linkFolder;  // else a hard link at the file
        int exitCode;
        std::string message;
    } Cases[] = {
        {"folder is a link", true, 1, "Disk1\\" + hyou + "' is a link; nothing is written through it"},
        {"file is a hard link of a read-only outside file", false, 0, ""},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.name);
        std::string out = folder + "/out", outside = folder + "/outside";
        fs::remove_all(out);
        fs::remove_all(outside);
        fs::create_directories(out + "/Disk1");
        WriteFile(outside + "/outside.txt", Bytes{'o', 'u', 't'});
        if (c.linkFolder) {
            fs::create_directory_symlink(outside, out + "/Disk1/" + hyou);
        } else {
            SetWriteTime(outside + "/outside.txt", 1000000000);  // older: the question is asked
            fs::permissions(outside + "/outside.txt", fs::perms::owner_read | fs::perms::group_read);
            fs::create_hard_link(outside + "/outside.txt", out + "/Disk1/" + hyou + ".txt");
        }
        std::string before = DescribeTree(outside, true);
        CommandRun run = RunIn(folder, WindowsTool() + " extract --code-page 932 -C out p.exe", "a\n");
        EXPECT_EQ(c.exitCode, run.exitCode) << run.out << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << run.err;
        EXPECT_EQ(before, DescribeTree(outside, true)) << "the outside folder changed";
        if (c.exitCode == 0) {
            std::string target = out + "/Disk1/" + hyou + ".txt";
            EXPECT_EQ(1u, fs::hard_link_count(target));
            EXPECT_EQ(ReadFile(folder + "/src/Disk1/" + hyou + ".txt"), ReadFile(target));
            EXPECT_EQ(DescribeTree(folder + "/src", true), DescribeTree(out, true));
        }
    }
}

// On a console the names show as text: the tool's UTF-8 reaches the
// console as UTF-16, not as bytes that the console's code page (437 here)
// would show as other characters. Standard output (list) and standard
// error (a refusal) alike.
TEST(WindowsToolNames, ConsoleShowsTheNames)
{
    std::string folder = FreshFolder(TestName());
    MakeNamedTree(folder + "/src", Samples[1].files);
    CommandRun native = RunIn(folder, Tool() + " pack -q -o p.exe --extractor " + Quote(TolvexPath()) +
                                          " --code-page 932 -C src Disk1");
    ASSERT_EQ(0, native.exitCode) << native.err;
    std::string tool = std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe";
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::string shown;
    } Cases[] = {
        {{tool, "list", "--code-page", "932", "p.exe"}, 0, "Disk1\\\xE8\xA1\xA8\\\xE4\xB8\xAD\xE8\xBA\xAB.txt"},
        {{tool, "pack", "-o", "x.exe", "--code-page", "1252", "-C", "src", "Disk1"}, 1,
         "the name of 'Disk1/\xE8\xA1\xA8' cannot"},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.arguments[1]);
        WineOptions options;
        options.folder = folder;
        options.terminal = true;
        options.environment = {"LC_ALL=C.UTF-8"};
        EXPECT_EQ(c.exitCode, RunWine(c.arguments, options));
        // The console's repaint: the cursor hidden and shown around each
        // write, blanks as a cleared line and a step right.
        std::string screen = ReadText(folder + "/" + options.outputName);
        const struct {
            std::string what, with;
        } Repaint[] = {{"\x1b[?25l", ""}, {"\x1b[?25h", ""}, {"\x1b[K\x1b[1C", " "}};
        for (const auto& r : Repaint)
            for (size_t at; (at = screen.find(r.what)) != std::string::npos;) screen.replace(at, r.what.size(), r.with);
        EXPECT_NE(std::string::npos, screen.find(c.shown)) << screen;
    }
}

}  // namespace
