// Packages with two entries that Windows takes for one name, run by the
// real Tolvex.exe under Wine in the locale of each code page, and read by
// the packing tool's Linux and Windows builds: each refuses them as broken
// before anything is written, so that what list shows is what Tolvex.exe
// writes. The packing tool refuses to pack such trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/archive/same_names.h"
#include "tests/vexopack/commands/tool_harness.h"

namespace fs = std::filesystem;

namespace {

std::string TestName()
{
    return testing::UnitTest::GetInstance()->current_test_info()->name();
}

// The locale in which Wine runs with codePage as its ANSI code page.
std::string Locale(uint32_t codePage)
{
    switch (codePage) {
    case 1251: return "ru_RU.UTF-8";
    case 1253: return "el_GR.UTF-8";
    case 1254: return "tr_TR.UTF-8";
    case 932: return "ja_JP.UTF-8";
    default: return "C.UTF-8";
    }
}

// With the Linux locale, made once per test in a folder of its own (ctest
// runs the tests side by side), Wine can also make the non-ASCII Unix
// names of a package it extracts.
std::string WineIn(uint32_t codePage)
{
    if (codePage == 1252) return "env LC_ALL=C.UTF-8 ";
    static std::string locales = FreshFolder(TestName() + "-locales");
    std::string locale = Locale(codePage);
    if (!fs::exists(locales + "/" + locale)) {
        std::string source = locale.substr(0, locale.find('.'));
        std::string make = "localedef -i " + source + " -f UTF-8 " + Quote(locales + "/" + locale) + " >/dev/null 2>&1";
        std::system(make.c_str());
    }
    return "env LOCPATH=" + Quote(locales) + " LC_ALL=" + locale + " ";
}

std::string WritePackage(const std::string& folder, const Tiny::Archive& archive)
{
    Tiny::Archive a = archive;
    a.program = ReadFile(TolvexPath());
    fs::create_directories(folder + "/run");
    WriteFile(folder + "/run/p.exe", Tiny::Build(a).bytes);
    return folder + "/run";
}

// Runs Tolvex.exe in its folder; returns the exit code and what it left there besides itself.
int RunTolvex(const std::string& run, const std::string& environment, std::string* left)
{
    CommandRun tolvex = RunIn(run, TimeLimit(WineTimeLimit) + environment + Wine() + "p.exe");
    *left = DescribeTree(run, true, "p.exe");
    return tolvex.exitCode;
}

std::string WindowsTool()
{
    return Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe");
}

TEST(SameNamesRun, SetupLookAlikesAreBrokenForTolvexAndTheTool)
{
    int n = 0;
    for (const char* second : SetupLookAlikes) {
        SCOPED_TRACE(second);
        std::string folder = FreshFolder(TestName() + "-" + std::to_string(n++));
        std::string run = WritePackage(folder, TwoNamesInDisk1("Setup.exe", second));
        std::string left;
        EXPECT_EQ(3, RunTolvex(run, "", &left));
        EXPECT_EQ("", left);
        for (const char* command : {"list", "verify", "info"}) {
            CommandRun tool = RunIn(run, Tool() + " " + command + " p.exe");
            EXPECT_EQ(1, tool.exitCode) << command << "\n" << tool.out;
            EXPECT_NE(std::string::npos, tool.err.find("the archive is broken")) << command << "\n" << tool.err;
        }
        fs::create_directories(folder + "/out");
        CommandRun extract = RunIn(folder, Tool() + " extract -q -C out run/p.exe");
        EXPECT_EQ(1, extract.exitCode);
        EXPECT_EQ("", DescribeTree(folder + "/out", true));
    }
    // Two names Windows keeps apart extract as they are.
    std::string run = WritePackage(FreshFolder(TestName() + "-apart"), TwoNamesInDisk1("Setup.exe", "Setup.ex"));
    std::string left;
    EXPECT_EQ(0, RunTolvex(run, "", &left));
    EXPECT_NE(std::string::npos, left.find("Disk1/Setup.exe: file size=8")) << left;
    EXPECT_NE(std::string::npos, left.find("Disk1/Setup.ex: file size=5")) << left;
}

// The verdict of each build in the machine's code page: Tolvex.exe with
// Wine's code page tables and upcase table, the Windows build of the tool
// with the same, the Linux build with glibc's. Where the two tables
// disagree, each build refuses the pair all the same.
TEST(SameNamesRun, LetterCaseInTheMachinesCodePage)
{
    for (size_t i = 0; i < CodePageCaseCount; ++i) {
        const CodePageNames& c = CodePageCases[i];
        SCOPED_TRACE(c.what);
        std::string folder = FreshFolder(TestName() + "-" + std::to_string(i));
        std::string run = WritePackage(folder, TwoNamesInDisk1(c.first, c.second));
        std::string environment = WineIn(c.codePage);
        std::string left;
        int tolvex = RunTolvex(run, environment, &left);
        if (c.one) {
            EXPECT_EQ(3, tolvex);
            EXPECT_EQ("", left);
        } else {
            EXPECT_EQ(0, tolvex);
            EXPECT_EQ(3u, size_t(std::count(left.begin(), left.end(), '\n'))) << left;  // Disk1 and both files
        }
        std::string option = " --code-page " + std::to_string(c.codePage);
        CommandRun native = RunIn(run, Tool() + " verify" + option + " p.exe");
        CommandRun windows = RunIn(run, TimeLimit(WineTimeLimit) + environment + Wine() + WindowsTool() +
                                            " verify" + option + " p.exe");
        EXPECT_EQ(c.one ? 1 : 0, native.exitCode) << native.out << native.err;
        EXPECT_EQ(c.one ? 1 : 0, windows.exitCode) << windows.out << windows.err;
    }
}

// Bytes that are two spellings of one character in 932 (an IBM extension
// and its NEC-selected twin): the system converts both to U+2170, so
// Tolvex.exe takes them for one name; the tool refuses both names anyway,
// as they do not convert back exactly.
TEST(SameNamesRun, TwoSpellingsOfOneCharacterAreOneName)
{
    std::string folder = FreshFolder(TestName());
    std::string run = WritePackage(folder, TwoNamesInDisk1("\xEE\xEF.txt", "\xFA\x40.txt"));
    std::string left;
    EXPECT_EQ(3, RunTolvex(run, WineIn(932), &left));
    EXPECT_EQ("", left);
}

// The packing tool refuses such a tree, Linux and Windows builds alike.
TEST(SameNamesRun, PackRefusesNamesOfOneFileInTheCodePage)
{
    const struct { uint32_t codePage; const char* first; const char* second; } trees[] = {
        {1252, "\xC3\xA9t\xC3\xA9.txt", "\xC3\x89T\xC3\x89.TXT"},  // été, ÉTÉ
        {1253, "\xC2\xB5.txt", "\xCE\x9C.txt"},                   // µ, Μ
        {1254, "\xC4\xB1.txt", "I.txt"},                           // ı, I
    };
    int n = 0;
    for (const auto& t : trees) {
        SCOPED_TRACE(t.codePage);
        std::string folder = FreshFolder(TestName() + "-" + std::to_string(n++));
        MakeNamedTree(folder + "/src", {t.first, t.second});
        std::string options = " pack -q -o p.exe --extractor " + Quote(TolvexPath()) + " --code-page " +
                              std::to_string(t.codePage) + " -C src Disk1";
        CommandRun native = RunIn(folder, Tool() + options);
        EXPECT_EQ(1, native.exitCode) << native.err;
        // The walk names the second entry before anything is written.
        EXPECT_NE(std::string::npos, native.err.find("(letter case aside): 'Disk1/")) << native.err;
        CommandRun windows =
            RunIn(folder, TimeLimit(WineTimeLimit) + WineIn(t.codePage) + Wine() + WindowsTool() + options);
        EXPECT_EQ(1, windows.exitCode) << windows.err;
        EXPECT_NE(std::string::npos, windows.err.find("(letter case aside): 'Disk1/")) << windows.err;
        EXPECT_FALSE(fs::exists(folder + "/p.exe"));
    }
}

}  // namespace
