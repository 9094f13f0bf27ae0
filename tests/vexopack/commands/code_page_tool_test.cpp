// Names in Windows code pages end to end: trees with names of 1252 and 932
// packed by the native tool with --code-page, listed, extracted by the
// tool, and extracted by the real Tolvex.exe under Wine in the matching
// locale, whose own code page tables make the Unix names (an oracle
// independent of glibc's iconv). Refusals name the path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/vexopack/commands/tool_harness.h"

namespace fs = std::filesystem;

namespace {

std::string TestName()
{
    return testing::UnitTest::GetInstance()->current_test_info()->name();
}

// 表 is 0x95 0x5C in 932: its second byte is a backslash on single-byte
// machines, in a folder's name too. ア (0x83 0x41) and ヂ (0x83 0x61)
// differ only in a second byte that is 'A' or 'a'.
const struct Sample {
    const char* name;
    uint32_t codePage;
    std::vector<std::string> files;   // below Disk1
    std::vector<std::string> warned;  // names with a 0x5C second byte
} Samples[] = {
    {"western", 1252, {"caf\xC3\xA9.txt", "na\xC3\xAFve/\xC3\x86r\xC3\xB8.txt", "plain.txt"}, {}},
    {"japanese", 932,
     {"\xE8\xAA\xAC\xE6\x98\x8E\xE6\x9B\xB8.txt", "\xE8\xA1\xA8.txt", "\xE8\xA1\xA8/\xE4\xB8\xAD\xE8\xBA\xAB.txt",
      "\xE3\x82\xA2.txt", "\xE3\x83\x82.txt"},
     {"Disk1/\xE8\xA1\xA8", "Disk1/\xE8\xA1\xA8.txt"}},
};

std::string Pack(const std::string& output, const std::string& options)
{
    return Tool() + " pack -q -o " + output + " --extractor " + Quote(TolvexPath()) + " " + options + " -C src Disk1";
}

// A Japanese locale in the test's own folder: with it Wine runs in code
// page 932 and can make non-ASCII Unix names.
std::string JapaneseWine(const std::string& folder)
{
    std::string locales = folder + "/locale";
    fs::create_directories(locales);
    std::string make = "localedef -i ja_JP -f UTF-8 " + Quote(locales + "/ja_JP.UTF-8") + " >/dev/null 2>&1";
    std::system(make.c_str());
    EXPECT_TRUE(fs::exists(locales + "/ja_JP.UTF-8/LC_CTYPE"));
    return "env LOCPATH=" + Quote(locales) + " LC_ALL=ja_JP.UTF-8 ";
}

TEST(CodePageNames, PackedListedAndExtractedByToolAndTolvex)
{
    for (const Sample& s : Samples) {
        SCOPED_TRACE(s.name);
        std::string folder = FreshFolder(TestName() + "-" + s.name);
        MakeNamedTree(folder + "/src", s.files);
        std::string option = "--code-page " + std::to_string(s.codePage);
        CommandRun pack = RunIn(folder, Pack("p.exe", option));
        ASSERT_EQ(0, pack.exitCode) << pack.err;
        for (const std::string& warned : s.warned)
            EXPECT_NE(std::string::npos, pack.err.find("warning: the name of '" + warned + "' holds a character"))
                << pack.err;
        EXPECT_EQ(s.warned.size(), size_t(std::count(pack.err.begin(), pack.err.end(), '\n'))) << pack.err;

        CommandRun list = RunIn(folder, Tool() + " list " + option + " p.exe");
        ASSERT_EQ(0, list.exitCode) << list.err;
        for (const std::string& file : s.files)
            EXPECT_NE(std::string::npos, list.out.find("  Disk1/" + file + "\n")) << file << "\n" << list.out;
        CommandRun json = RunIn(folder, Tool() + " list --json " + option + " p.exe");
        for (const std::string& file : s.files)
            EXPECT_NE(std::string::npos, json.out.find("{\"path\": \"Disk1/" + file + "\"")) << json.out;
        CommandRun verify = RunIn(folder, Tool() + " verify " + option + " p.exe");
        EXPECT_EQ(0, verify.exitCode) << verify.err;

        std::string expected = DescribeTree(folder + "/src", true);
        fs::create_directories(folder + "/native");
        CommandRun extract = RunIn(folder, Tool() + " extract -q " + option + " -C native p.exe");
        ASSERT_EQ(0, extract.exitCode) << extract.err;
        EXPECT_EQ(expected, DescribeTree(folder + "/native", true));

        // Tolvex.exe extracts in its own folder, as a user runs it there.
        fs::create_directories(folder + "/wine");
        fs::copy_file(folder + "/p.exe", folder + "/wine/p.exe");
        std::string locale = s.codePage == 932 ? JapaneseWine(folder) : "";
        CommandRun tolvex = RunIn(folder + "/wine", TimeLimit(WineTimeLimit) + locale + Wine() + "p.exe");
        EXPECT_EQ(0, tolvex.exitCode) << tolvex.out << tolvex.err;
        EXPECT_EQ(expected, DescribeTree(folder + "/wine", true, "p.exe"));

        // The Windows build of the tool in the locale of the package's
        // code page: there the ANSI form of a folder named 表 ends in the
        // byte 0x5C, which the tool's UTF-16 names never hold.
        fs::create_directories(folder + "/windows-tool");
        std::string windowsToolPath = Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe");
        CommandRun windowsTool = RunIn(folder, TimeLimit(WineTimeLimit) + locale + Wine() + windowsToolPath +
                                                   " extract -q " + option + " -C windows-tool p.exe");
        EXPECT_EQ(0, windowsTool.exitCode) << windowsTool.err;
        EXPECT_EQ(expected, DescribeTree(folder + "/windows-tool", true));
    }
}

TEST(CodePageNames, RefusedWithTheirPath)
{
    std::string folder = FreshFolder(TestName());
    MakeNamedTree(folder + "/src", Samples[0].files);
    MakeNamedTree(folder + "/jp", Samples[1].files);
    WriteFile(folder + "/slash/Disk1/a\xEF\xBC\xBC" "b.txt", Bytes(1, 'x'));  // ＼ best-fits to a backslash
    std::string japanese = Tool() + " pack -o x.exe --extractor " + Quote(TolvexPath()) + " -C jp ";
    std::string slash = Tool() + " pack -o x.exe --extractor " + Quote(TolvexPath()) + " -C slash ";
    std::string update = Tool() + " update -o x.exe --allow-missing-setup --extractor " + Quote(TolvexPath()) +
                         " --updater " + Quote(UpdaterPath()) + " -C jp ";
    const struct {
        std::string command;
        int exitCode;
        std::string message;
    } Cases[] = {
        {Pack("x.exe", ""), 1,
         "the name of 'Disk1/caf\xC3\xA9.txt' is not plain ASCII; give --code-page with the code page of the "
         "machines the package is for (1252 for Western Europe"},
        {update + "Disk1", 1, "the name of 'Disk1/\xE3\x82\xA2.txt' is not plain ASCII; give --code-page"},
        {Pack("x.exe", "--code-page 932"), 1,
         "the name of 'Disk1/caf\xC3\xA9.txt' cannot be written exactly in code page 932"},
        {japanese + "--code-page 1252 Disk1", 1,
         "the name of 'Disk1/\xE3\x82\xA2.txt' cannot be written exactly in code page 1252"},
        {update + "--code-page 1251 Disk1", 1,
         "the name of 'Disk1/\xE3\x82\xA2.txt' cannot be written exactly in code page 1251"},
        {slash + "--code-page 1252 Disk1", 1, "the name of 'Disk1/a\xEF\xBC\xBC" "b.txt' cannot be written exactly"},
        {Pack("x.exe", "--code-page 437"), 2, "--code-page takes the ANSI code page"},
        {Pack("x.exe", "--code-page 65001"), 2, "--code-page takes the ANSI code page"},
        {Pack("x.exe", "--code-page 1252x"), 2, "--code-page takes the ANSI code page"},
        {Tool() + " explain --code-page 932 log.txt", 2, "explain takes no --code-page"},
    };
    for (const auto& c : Cases) {
        CommandRun run = RunIn(folder, c.command);
        EXPECT_EQ(c.exitCode, run.exitCode) << c.command << "\n" << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << c.command << "\n" << run.err;
        // One line, or each name the tree cannot hold on its own line and then their count.
        long lines = long(std::count(run.err.begin(), run.err.end(), '\n'));
        EXPECT_TRUE(lines == 1 || run.err.find("vexopack: " + std::to_string(lines - 1) + " problem") !=
                                      std::string::npos)
            << c.command << "\n" << run.err;
        EXPECT_FALSE(fs::exists(folder + "/x.exe")) << c.command;
    }
}

// A package read in another code page than it was made for: nothing is
// shown or written under a name it does not have.
TEST(CodePageNames, WrongCodePageWhenReadingWritesNothing)
{
    std::string folder = FreshFolder(TestName());
    MakeNamedTree(folder + "/src", {"\xE8\xAA\xAC\xE6\x98\x8E\xE6\x9B\xB8.txt"});  // 説明書.txt: no 0x5C
    MakeNamedTree(folder + "/jp", Samples[1].files);
    ASSERT_EQ(0, RunIn(folder, Pack("manual.exe", "--code-page 932")).exitCode);
    ASSERT_EQ(0, RunIn(folder, Tool() + " pack -q -o hyou.exe --extractor " + Quote(TolvexPath()) +
                                   " --code-page 932 -C jp Disk1").exitCode);
    const struct {
        std::string arguments;
        std::string message;
    } Cases[] = {
        // 0x90 and 0x8F are no characters of 1252, the code page taken when none is given.
        {"list manual.exe", "the name of 'Disk1/\\x90\\xE0\\x96\\xBE\\x8F\\x91.txt' is not text of code page 1252"},
        {"extract -C out manual.exe", "is not text of code page 1252; give --code-page with the code page"},
        {"verify --code-page 1250 manual.exe", "is not text of code page 1250"},
        // There 0x5C is a backslash: the reader's own check refuses the name.
        {"extract -C out hyou.exe", "the archive is broken"},
        {"extract --code-page 1251 -C out hyou.exe", "the archive is broken"},
    };
    for (const auto& c : Cases) {
        fs::remove_all(folder + "/out");
        fs::create_directories(folder + "/out");
        CommandRun run = RunIn(folder, Tool() + " " + c.arguments);
        EXPECT_EQ(1, run.exitCode) << c.arguments << "\n" << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.message)) << c.arguments << "\n" << run.err;
        EXPECT_EQ("", run.out) << c.arguments;
        EXPECT_TRUE(fs::is_empty(folder + "/out")) << c.arguments;
    }
}

}  // namespace
