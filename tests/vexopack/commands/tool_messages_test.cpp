// What the tool says, natively and as vexopack.exe under Wine: a file that
// is no package, a package of a double-byte code page read without
// --code-page, a missing file or folder with the system's reason, an
// update without parameters, counts in the singular, the ratio of the
// archive, an option a command does not take, and help texts that agree
// with the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/vexopack/commands/tool_harness.h"
#include "vexopack/writer/carrier_writer.h"

namespace fs = std::filesystem;

namespace {

std::string WindowsTool()
{
    return TimeLimit(WineTimeLimit) + "env LC_ALL=C.UTF-8 " + Wine() +
           Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe");
}

std::string WithoutCr(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// The tool of the build, and the extractor's path as that build reads it.
std::string ToolOf(bool windows)
{
    return windows ? WindowsTool() : Tool();
}

std::string ExtractorFor(bool windows)
{
    return Quote(windows ? WindowsPath(TolvexPath()) : TolvexPath());
}

}  // namespace

// The bare extractor, a text and an update around a text are no packages:
// said so, as unzip and 7z say it, and not "broken".
TEST(ToolMessages, NotAPackageOrAnUpdate)
{
    std::string folder = FreshFolder("messages-not-a-package");
    fs::copy_file(TolvexPath(), folder + "/Tolvex.exe");
    std::string text = "just some notes\n";
    WriteFile(folder + "/notes.txt", Bytes(text.begin(), text.end()));
    for (bool windows : {false, true})
        for (const char* command : {" info Tolvex.exe", " list Tolvex.exe", " info notes.txt", " list notes.txt",
                                    " verify notes.txt"}) {
            SCOPED_TRACE(std::string(windows ? "vexopack.exe" : "vexopack") + command);
            CommandRun run = RunIn(folder, ToolOf(windows) + command);
            EXPECT_EQ(1, run.exitCode);
            std::string file = std::string(command).substr(std::string(command).rfind(' ') + 1);
            EXPECT_EQ("vexopack: '" + file + "': not a package or an update\n", WithoutCr(run.err));
            EXPECT_EQ("", run.out);
        }
}

// A package for 932 machines whose first non-ASCII name has 0x5C as its
// second byte reads as broken in 1252: the message says which code page
// reads it. A package broken in every code page gets no such hint.
TEST(ToolMessages, CodePageHintForADoubleBytePackage)
{
    std::string folder = FreshFolder("messages-code-page-hint");
    WriteFile(folder + "/src/Disk1/\xE8\xA1\xA8.txt", {'x'});  // 表: 0x95 0x5C in 932
    CommandRun pack = RunIn(folder, Tool() + " pack -q -o p.exe --code-page 932 --extractor " + Quote(TolvexPath()) +
                                        " -C src Disk1");
    ASSERT_EQ(0, pack.exitCode) << pack.err;
    Bytes broken = ReadFile(folder + "/p.exe");
    broken[fs::file_size(TolvexPath()) + 40] ^= 0xFF;  // inside the directory's frames
    WriteFile(folder + "/broken.exe", broken);
    for (bool windows : {false, true}) {
        for (const char* command : {" list p.exe", " info p.exe", " extract -C out p.exe"}) {
            SCOPED_TRACE(std::string(windows ? "vexopack.exe" : "vexopack") + command);
            CommandRun run = RunIn(folder, ToolOf(windows) + command);
            EXPECT_EQ(1, run.exitCode);
            EXPECT_EQ("vexopack: 'p.exe': the archive is broken when its names are read in code page 1252 (the "
                      "default), but they read in code page 932: give --code-page 932, the code page of the "
                      "machines it was packed for\n",
                      WithoutCr(run.err));
        }
        CommandRun listed = RunIn(folder, ToolOf(windows) + " list --code-page 932 p.exe");
        EXPECT_EQ(0, listed.exitCode) << listed.err;
        CommandRun damaged = RunIn(folder, ToolOf(windows) + " list broken.exe");
        EXPECT_EQ(1, damaged.exitCode);
        EXPECT_EQ(std::string::npos, damaged.err.find("code page")) << damaged.err;
    }
}

// A missing file or folder is named with the system's reason; a folder
// named where a file goes says so.
TEST(ToolMessages, MissingFilesAndFoldersWithTheirReason)
{
    std::string folder = FreshFolder("messages-missing");
    WriteFile(folder + "/src/Disk1/a.txt", {'a'});
    WriteFile(folder + "/afile", {'x'});
    CommandRun pack = RunIn(folder, Tool() + " pack -q -o p.exe --extractor " + Quote(TolvexPath()) + " -C src Disk1");
    ASSERT_EQ(0, pack.exitCode) << pack.err;
    for (bool windows : {false, true}) {
        const struct {
            std::string command;
            const char* said;     // the whole line, natively
            const char* start;    // its start under Wine, whose texts are its own
        } cases[] = {
            {" pack -o nodir/q.exe --extractor " + ExtractorFor(windows) + " -C src Disk1",
             "vexopack: cannot write 'nodir/q.exe': the folder 'nodir' does not exist\n",
             "vexopack: cannot write 'nodir/q.exe': the folder 'nodir' does not exist\n"},
            {" pack -o afile/q.exe --extractor " + ExtractorFor(windows) + " -C src Disk1",
             "vexopack: cannot write 'afile/q.exe': 'afile' is not a folder\n",
             "vexopack: cannot write 'afile/q.exe': 'afile' is not a folder\n"},
            {" extract -C nodir p.exe", "vexopack: cannot open the folder 'nodir': No such file or directory\n",
             "vexopack: cannot open the folder 'nodir': "},
            {" extract -C afile p.exe", "vexopack: cannot open the folder 'afile': Not a directory\n",
             "vexopack: cannot open the folder 'afile': "},
            {" list missing.exe", "vexopack: cannot open 'missing.exe': No such file or directory\n",
             "vexopack: cannot open 'missing.exe': No such file or directory\n"},
            {" explain missing.log", "vexopack: cannot open 'missing.log': No such file or directory\n",
             "vexopack: cannot open 'missing.log': No such file or directory\n"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(windows ? "vexopack.exe" : "vexopack") + c.command);
            CommandRun run = RunIn(folder, ToolOf(windows) + c.command);
            EXPECT_EQ(1, run.exitCode);
            std::string err = WithoutCr(run.err);
            std::string start = c.start;
            if (windows && start.back() != '\n') {
                EXPECT_EQ(0u, err.find(start)) << err;
                EXPECT_GT(err.size(), start.size() + 1) << err;  // a reason follows
                EXPECT_EQ(std::string::npos, err.find("is not a folder\n")) << err;
            } else if (windows) {
                EXPECT_EQ(start, err);
            } else {
                EXPECT_EQ(c.said, err);
            }
            EXPECT_FALSE(fs::exists(folder + "/nodir"));
        }
    }
}

// An update without built-in parameters says "none"; counts of one are in
// the singular in info; the ratio is the archive's to the bytes in, not
// the whole package's (the extractor's fixed size would make 2 bytes
// "1643400.0%").
TEST(ToolMessages, NoneSingularsAndTheRatioOfTheArchive)
{
    std::string folder = FreshFolder("messages-counts");
    WriteFile(folder + "/src/Disk1/a", {'a'});
    for (bool windows : {false, true}) {
        SCOPED_TRACE(windows ? "vexopack.exe" : "vexopack");
        fs::remove(folder + "/p.exe");
        CommandRun pack = RunIn(folder, ToolOf(windows) + " pack -o p.exe --store --extractor " +
                                            ExtractorFor(windows) + " -C src Disk1");
        ASSERT_EQ(0, pack.exitCode) << pack.err;
        uint64_t total = fs::file_size(folder + "/p.exe"), archive = total - fs::file_size(TolvexPath());
        char ratio[32];
        snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * double(archive));
        EXPECT_EQ("p.exe: 1 file, 1 byte in, " + std::to_string(total) + " bytes out, the archive " +
                      std::to_string(archive) + " bytes, ratio " + ratio + "\n",
                  WithoutCr(pack.out));

        Bytes updater = ReadFile(UpdaterPath());
        ASSERT_EQ(CarrierOk, WriteCarrierFile((folder + "/U.exe").c_str(), updater.data(), uint32_t(updater.size()), "",
                                              (folder + "/p.exe").c_str()));
        CommandRun list = RunIn(folder, ToolOf(windows) + " list U.exe");
        EXPECT_NE(std::string::npos, WithoutCr(list.out).find("\nbuilt-in parameters: none\n")) << list.out;
        CommandRun info = RunIn(folder, ToolOf(windows) + " info U.exe");
        std::string out = WithoutCr(info.out);
        EXPECT_NE(std::string::npos, out.find("\n  built-in parameters: none\n")) << out;
        EXPECT_NE(std::string::npos, out.find("\n  entries:          1 folder, 1 file, 1 byte (")) << out;
    }
}

// -v is for the commands that name entries as they go; elsewhere it is an
// option the command does not take (2), as for any other.
TEST(ToolMessages, VerboseOnlyWhereItNamesEntries)
{
    std::string folder = FreshFolder("messages-verbose");
    WriteFile(folder + "/x.log", {});
    for (const char* command : {" info -v x.exe", " list --verbose x.exe", " explain -v x.log"}) {
        SCOPED_TRACE(command);
        CommandRun run = RunIn(folder, Tool() + command);
        EXPECT_EQ(2, run.exitCode);
        EXPECT_NE(std::string::npos, run.err.find(" takes no -")) << run.err;
    }
}

// The help texts say what the program does at the end of the answers: it
// stops with 2.
TEST(ToolMessages, HelpAgreesWithTheProgramOnExitCodes)
{
    std::string folder = FreshFolder("messages-help");
    WriteFile(folder + "/src/a.txt", {'a'});
    SetWriteTime(folder + "/src/a.txt", 1600000000);
    CommandRun pack = RunIn(folder, Tool() + " pack -q -o p.exe --extractor " + Quote(TolvexPath()) + " -C src a.txt");
    ASSERT_EQ(0, pack.exitCode) << pack.err;
    WriteFile(folder + "/out/a.txt", {'o'});
    SetWriteTime(folder + "/out/a.txt", 100);
    CommandRun ended = RunIn(folder, Tool() + " extract -C out p.exe");
    ASSERT_EQ(2, ended.exitCode) << ended.err;

    std::string extractHelp = RunIn(folder, Tool() + " extract --help").out;
    EXPECT_NE(std::string::npos, extractHelp.find("stops (exit 2")) << extractHelp;
    // verify's --against may end with 1; the end of the answers never does.
    std::istringstream helpLines(extractHelp);
    for (std::string line; std::getline(helpLines, line);) {
        if (line.find("exit 1") != std::string::npos) {
            EXPECT_NE(std::string::npos, line.find("difference")) << line;
        }
    }
    std::string help = RunIn(folder, Tool() + " --help").out;
    EXPECT_NE(std::string::npos,
              help.find("Exit codes: 0 done, 1 failed, 2 command line not understood (and, for\n"
                        "extract, the input ended at an overwrite question).\n"))
        << help;
}
