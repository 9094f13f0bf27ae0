// The packing side's conventions, as tar, zip and 7z users expect them:
// links and every other problem of a tree in one run, -h, --exclude and
// -T, empty folders, reproducible bytes across the two builds and with
// SOURCE_DATE_EPOCH, -C and stored paths, -v and the progress line. What
// was packed is read back by list, by extract and by Tolvex.exe under Wine.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "tests/vexopack/commands/tool_harness.h"

namespace fs = std::filesystem;

namespace {

// Every Wine run and every pty has a time limit.
const std::string Bounded = "timeout -k 5 120 ";

std::string Pack(const std::string& output, const std::string& arguments)
{
    return Bounded + Tool() + " pack -o " + output + " --extractor " + Quote(TolvexPath()) + " " + arguments;
}

std::string WindowsTool()
{
    return Bounded + Wine() + Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe");
}

// The stored paths that list shows for package, in its order, one line each
// (folders end in '/').
std::string ListedPaths(const std::string& folder, const std::string& package)
{
    CommandRun list = RunIn(folder, Tool() + " list " + package);
    EXPECT_EQ(list.exitCode, 0) << list.err;
    std::istringstream lines(list.out);
    std::string line, paths;
    size_t column = std::string::npos;
    while (std::getline(lines, line)) {
        if (column == std::string::npos) {
            column = line.find("Path") == std::string::npos ? std::string::npos : line.find("Path");
            continue;
        }
        if (line.size() > column && line.find(" files, ") == std::string::npos) paths += line.substr(column) + "\n";
    }
    return paths;
}

std::string Lines(std::initializer_list<const char*> items)
{
    std::string text;
    for (const char* item : items) text += std::string(item) + "\n";
    return text;
}

// Anything left beside the tree: a package or a scratch file.
bool LeftSomethingBehind(const std::string& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.find(".exe") != std::string::npos || name.find(".tmp") != std::string::npos) return true;
    }
    return false;
}

// A tree with a link to a file, a link planted where a folder is expected
// (to a folder outside the tree), a link to nothing, two links to each
// other, a name Windows cannot create and a path too long to extract: one
// run names every one, with its path, and writes nothing. Before, the scan
// stopped at the first problem and followed the file link silently.
TEST(PackConventions, EveryProblemOfTheTreeInOneRun)
{
    std::string folder = FreshFolder("conv-problems");
    std::string disk = folder + "/src/Disk1";
    WriteFile(disk + "/ok.txt", TextBytes(100, 1));
    WriteFile(disk + "/real/f.txt", TextBytes(50, 2));
    WriteFile(folder + "/outside/secret.txt", TextBytes(10, 3));
    WriteFile(disk + "/CON", {});
    std::string deep = disk + "/" + std::string(100, 'd') + "/" + std::string(100, 'e');
    WriteFile(deep + "/" + std::string(60, 'f') + ".txt", {});
    ASSERT_EQ(symlink("real/f.txt", (disk + "/filelink").c_str()), 0);
    ASSERT_EQ(symlink("../../../outside", (disk + "/real/planted").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (disk + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink("loopb", (disk + "/loopa").c_str()), 0);
    ASSERT_EQ(symlink("loopa", (disk + "/loopb").c_str()), 0);
    const std::string always[] = {
        "vexopack: the name of 'Disk1/CON' cannot be a Windows file or folder name\n",
        "vexopack: 'Disk1/dangling' is a link to nothing\n",
        "vexopack: 'Disk1/loopa' is a link in a loop of links\n",
        "vexopack: 'Disk1/loopb' is a link in a loop of links\n",
        "vexopack: the path 'Disk1/" + std::string(100, 'd') + "/" + std::string(100, 'e') + "/" +
            std::string(60, 'f') + ".txt' is longer than the 256 bytes that Windows can extract\n",
    };
    const std::string links[] = {
        "vexopack: 'Disk1/filelink' is a symbolic link (give -h to store what it points to)\n",
        "vexopack: 'Disk1/real/planted' is a symbolic link (give -h to store what it points to)\n",
    };
    for (bool dereference : {false, true}) {
        SCOPED_TRACE(dereference ? "-h" : "links refused");
        CommandRun run = RunIn(folder, Pack("p.exe", std::string(dereference ? "-h " : "") + "-C src Disk1"));
        EXPECT_EQ(run.exitCode, 1);
        for (const std::string& line : always) EXPECT_NE(run.err.find(line), std::string::npos) << line << run.err;
        for (const std::string& line : links)
            EXPECT_EQ(run.err.find(line) != std::string::npos, !dereference) << line << run.err;
        std::string count = std::to_string(dereference ? 5 : 7) + " problems in the tree (each named above)\n";
        EXPECT_NE(run.err.find(count), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), dereference ? 6 : 8) << run.err;
        EXPECT_EQ(run.out, "p.exe: nothing written\n");
        EXPECT_FALSE(LeftSomethingBehind(folder));
    }
    // A link given as a PATH itself is refused too.
    CommandRun given = RunIn(folder, Pack("p.exe", "-C src Disk1/filelink"));
    EXPECT_EQ(given.exitCode, 1);
    EXPECT_NE(given.err.find("'Disk1/filelink' is a symbolic link"), std::string::npos) << given.err;
}

// -h stores what the links point to: a file link as the file, a folder
// link as the folder with its contents. The oracle is cp -L of the tree;
// extract and Tolvex.exe under Wine must give the same. A link that leads
// back into a folder above it is a loop, refused with -h as well.
TEST(PackConventions, DereferenceStoresWhatLinksPointTo)
{
    std::string folder = FreshFolder("conv-dereference");
    std::string disk = folder + "/src/Disk1";
    WriteFile(disk + "/real/f.txt", TextBytes(3000, 1));
    WriteFile(disk + "/real/sub/g.txt", NoiseBytes(500, 2));
    WriteFile(folder + "/outside/o.txt", TextBytes(70, 3));
    SetWriteTime(disk + "/real/f.txt", 1500000000);
    SetWriteTime(disk + "/real/sub/g.txt", 1400000000);
    SetWriteTime(folder + "/outside/o.txt", 1300000000);
    ASSERT_EQ(symlink("real/f.txt", (disk + "/filelink").c_str()), 0);
    ASSERT_EQ(symlink("real", (disk + "/dirlink").c_str()), 0);
    ASSERT_EQ(symlink("../../outside", (disk + "/outlink").c_str()), 0);
    ASSERT_EQ(std::system(("cp -rLp " + Quote(folder + "/src") + " " + Quote(folder + "/resolved")).c_str()), 0);

    CommandRun pack = RunIn(folder, Pack("p.exe", "-h -C src Disk1"));
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    EXPECT_EQ(ListedPaths(folder, "p.exe"),
              Lines({"Disk1/", "Disk1/dirlink/", "Disk1/dirlink/sub/", "Disk1/outlink/", "Disk1/real/",
                     "Disk1/real/sub/", "Disk1/dirlink/f.txt", "Disk1/dirlink/sub/g.txt", "Disk1/filelink",
                     "Disk1/outlink/o.txt", "Disk1/real/f.txt", "Disk1/real/sub/g.txt"}));
    std::string expected = DescribeTree(folder + "/resolved", true);
    fs::create_directories(folder + "/out");
    CommandRun extract = RunIn(folder, Tool() + " extract -C out p.exe");
    ASSERT_EQ(extract.exitCode, 0) << extract.err;
    EXPECT_EQ(DescribeTree(folder + "/out", true), expected);
    fs::create_directories(folder + "/wine");
    fs::copy_file(folder + "/p.exe", folder + "/wine/p.exe");
    CommandRun tolvex = RunIn(folder + "/wine", Bounded + Wine() + "p.exe p.exe");
    ASSERT_EQ(tolvex.exitCode, 0) << tolvex.out;
    EXPECT_EQ(DescribeTree(folder + "/wine", true, "p.exe"), expected);

    ASSERT_EQ(symlink("../..", (disk + "/real/sub/up").c_str()), 0);
    CommandRun loop = RunIn(folder, Pack("q.exe", "-h -C src Disk1"));
    EXPECT_EQ(loop.exitCode, 1);
    EXPECT_NE(loop.err.find("'Disk1/real/sub/up' leads back to a folder it lies in (a loop of links)"),
              std::string::npos)
        << loop.err;
    EXPECT_FALSE(fs::exists(folder + "/q.exe"));
}

// --exclude on stored paths (a name pattern at any depth, a path pattern
// from the top, a folder with what is under it) and -T lists, read back
// with list.
TEST(PackConventions, ExcludeAndFilesFromChooseTheEntries)
{
    std::string folder = FreshFolder("conv-exclude");
    for (const char* path : {"Disk1/a.log", "Disk1/keep.txt", "Disk1/logs/x.txt", "Disk1/sub/b.log",
                             "Disk1/sub/c.txt", "top.txt"})
        WriteFile(folder + "/src/" + path, TextBytes(40, 1));
    // The list is read from the current folder; its PATHs from the -C.
    std::string crlf = "Disk1/sub\r\n\r\n\ntop.txt\r\n";
    WriteFile(folder + "/list.txt", Bytes(crlf.begin(), crlf.end()));
    struct Case {
        const char* arguments;
        const char* input;
        std::string paths;
    } cases[] = {
        {"--exclude '*.log' -C src Disk1 top.txt", "",
         Lines({"Disk1/", "Disk1/logs/", "Disk1/sub/", "Disk1/keep.txt", "Disk1/logs/x.txt", "Disk1/sub/c.txt",
                "top.txt"})},
        {"--exclude Disk1/logs --exclude=top.txt -C src Disk1 top.txt", "",
         Lines({"Disk1/", "Disk1/sub/", "Disk1/a.log", "Disk1/keep.txt", "Disk1/sub/b.log", "Disk1/sub/c.txt"})},
        {"--exclude 'Disk1/*/c.txt' --exclude sub -C src Disk1", "",
         Lines({"Disk1/", "Disk1/logs/", "Disk1/a.log", "Disk1/keep.txt", "Disk1/logs/x.txt"})},
        {"--exclude '[ab].*' --exclude 'l?gs' -C src Disk1", "",
         Lines({"Disk1/", "Disk1/sub/", "Disk1/keep.txt", "Disk1/sub/c.txt"})},
        // A -T list as if its PATHs were given there, after the -C before it.
        {"-C src -T list.txt", "", Lines({"Disk1/", "Disk1/sub/", "Disk1/sub/b.log", "Disk1/sub/c.txt", "top.txt"})},
        {"--exclude '*.txt' -C src -T -", "Disk1/logs\nDisk1/keep.txt\n", Lines({"Disk1/", "Disk1/logs/"})},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string package = "e" + std::to_string(n++) + ".exe";
        CommandRun run = RunIn(folder, Pack(package, c.arguments), c.input);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(ListedPaths(folder, package), c.paths);
    }
    CommandRun image = RunIn(folder, Tool() + " update -o u.exe --exclude '*.log' --image e0.exe");
    EXPECT_EQ(image.exitCode, 2);
    EXPECT_NE(image.err.find("--image carries a package as it is"), std::string::npos) << image.err;
    CommandRun missing = RunIn(folder, Pack("m.exe", "-T no-such-list.txt"));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("cannot read the list of PATHs 'no-such-list.txt'"), std::string::npos) << missing.err;
}

// Empty folders are made on extraction by default, as list shows them;
// --no-empty-folders leaves them out of the package altogether; the old
// --create-folders is still taken and gives the default's bytes. Before,
// Tolvex.exe made no empty folder unless --create-folders was given.
TEST(PackConventions, EmptyFoldersAreKeptByDefault)
{
    std::string folder = FreshFolder("conv-empty");
    WriteFile(folder + "/src/Disk1/f.txt", TextBytes(100, 1));
    fs::create_directories(folder + "/src/Disk1/empty");
    fs::create_directories(folder + "/src/Disk1/deep/er");
    std::string withFolders = DescribeTree(folder + "/src", true);
    struct Case {
        const char* options;
        const char* flags;
        std::string paths;
        bool folders;
    } cases[] = {
        {"", "flags 0x56 0x01 0x40: create-folders",
         Lines({"Disk1/", "Disk1/deep/", "Disk1/deep/er/", "Disk1/empty/", "Disk1/f.txt"}), true},
        {"--create-folders", "flags 0x56 0x01 0x40: create-folders",
         Lines({"Disk1/", "Disk1/deep/", "Disk1/deep/er/", "Disk1/empty/", "Disk1/f.txt"}), true},
        {"--no-empty-folders", "flags 0x56 0x00 0x00: plain", Lines({"Disk1/", "Disk1/f.txt"}), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::string package = "f" + std::to_string(n++) + ".exe";
        ASSERT_EQ(RunIn(folder, Pack(package, std::string(c.options) + " -C src Disk1")).exitCode, 0);
        CommandRun list = RunIn(folder, Tool() + " list " + package);
        EXPECT_NE(list.out.find(c.flags), std::string::npos) << list.out;
        EXPECT_EQ(ListedPaths(folder, package), c.paths);
        std::string wine = folder + "/wine" + std::to_string(n);
        fs::create_directories(wine);
        fs::copy_file(folder + "/" + package, wine + "/" + package);
        CommandRun tolvex = RunIn(wine, Bounded + Wine() + package + " " + package);
        ASSERT_EQ(tolvex.exitCode, 0) << tolvex.out;
        if (c.folders) {
            EXPECT_EQ(DescribeTree(wine, true, package), withFolders);
        } else {
            EXPECT_EQ(DescribeTree(wine, false, package), DescribeTree(folder + "/src", false));
        }
        EXPECT_EQ(fs::exists(wine + "/Disk1/deep/er"), c.folders);
        EXPECT_EQ(fs::exists(wine + "/Disk1/empty"), c.folders);
    }
    EXPECT_EQ(ReadFile(folder + "/f0.exe"), ReadFile(folder + "/f1.exe"));
}

// One tree gives the same bytes from the Linux tool and from vexopack.exe
// under Wine (before, the Windows build stored the system's creation times
// and the two differed); with SOURCE_DATE_EPOCH two copies of a tree whose
// times differ give the same bytes, and a time before it stays. A
// malformed SOURCE_DATE_EPOCH is refused.
TEST(PackConventions, ReproducibleAcrossBuildsAndWithSourceDateEpoch)
{
    std::string folder = FreshFolder("conv-reproducible");
    MakeSampleTree(folder + "/src");
    fs::copy_file(TolvexPath(), folder + "/Tolvex.exe");
    std::string arguments = " pack -q -o NAME --extractor Tolvex.exe -C src Disk1 top.txt";
    auto packWith = [&](const std::string& tool, const std::string& name, const std::string& env) {
        std::string command = arguments;
        command.replace(command.find("NAME"), 4, name);
        CommandRun run = RunIn(folder, env + tool + command);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return ReadFile(folder + "/" + name);
    };
    Bytes native = packWith(Tool(), "native.exe", "");
    Bytes windows = packWith(WindowsTool(), "windows.exe", "");
    EXPECT_FALSE(native.empty());
    EXPECT_EQ(native, windows);

    // The same tree again, with every time after the epoch an hour later;
    // the times before it stay as they are.
    const int64_t Epoch = 1350000000;
    ASSERT_EQ(std::system(("cp -rp " + Quote(folder + "/src") + " " + Quote(folder + "/later")).c_str()), 0);
    for (const auto& entry : fs::recursive_directory_iterator(folder + "/later"))
        if (entry.is_regular_file()) {
            struct stat st;
            stat(entry.path().c_str(), &st);
            if (st.st_mtime > Epoch) SetWriteTime(entry.path().string(), st.st_mtime + 3600);
        }
    std::string epoch = "env SOURCE_DATE_EPOCH=" + std::to_string(Epoch) + " ";
    Bytes first = packWith(Tool(), "first.exe", epoch);
    arguments.replace(arguments.find("-C src"), 6, "-C later");
    Bytes second = packWith(Tool(), "second.exe", epoch);
    Bytes viaWine = packWith(WindowsTool(), "wine.exe", epoch);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, viaWine);
    EXPECT_NE(first, native);
    CommandRun list = RunIn(folder, Tool() + " list first.exe");
    EXPECT_NE(list.out.find("2012-10-12 00:00:00  ---A  Disk1/Setup.exe\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("1998-07-09 16:00:00  ---A  top.txt\n"), std::string::npos) << list.out;

    for (const char* value : {"", "12a", "-5", "1.5", " 7", "99999999999999999999"}) {
        SCOPED_TRACE(value);
        CommandRun run = RunIn(folder, "env SOURCE_DATE_EPOCH=" + Quote(value) + " " + Pack("bad.exe", "-C src Disk1"));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("SOURCE_DATE_EPOCH is '" + std::string(value) + "', not a count of seconds"),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(folder + "/bad.exe"));
    }
}

// -C as in tar: each applies to the PATHs after it, a relative one goes on
// from the one before; a PATH is stored as given, without ".", empty names,
// a trailing '/' or its root; ".." is refused.
TEST(PackConventions, ChangeDirAndStoredPathsAsInTar)
{
    std::string folder = FreshFolder("conv-change-dir");
    for (const char* path : {"a/x.txt", "b/y.txt", "b/c/z.txt"}) WriteFile(folder + "/" + path, TextBytes(30, 1));
    struct Case {
        std::string arguments;
        std::string paths;
    } cases[] = {
        {"-C a x.txt -C ../b y.txt", Lines({"x.txt", "y.txt"})},
        {"-C a x.txt -C b/c z.txt", ""},  // b/c below a: no such folder
        {"-C a x.txt -C " + Quote(folder + "/b/c") + " z.txt", Lines({"x.txt", "z.txt"})},
        {"b/c/", Lines({"b/", "b/c/", "b/c/z.txt"})},
        {".//b/./c/z.txt b/y.txt", Lines({"b/", "b/c/", "b/c/z.txt", "b/y.txt"})},
        {"-C b .", Lines({"c/", "c/z.txt", "y.txt"})},
        {"-C b ./", Lines({"c/", "c/z.txt", "y.txt"})},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string package = "c" + std::to_string(n++) + ".exe";
        CommandRun run = RunIn(folder, Pack(package, c.arguments));
        EXPECT_EQ(run.exitCode, c.paths.empty() ? 1 : 0) << run.err;
        if (!c.paths.empty()) {
            EXPECT_EQ(ListedPaths(folder, package), c.paths);
        }
    }
    CommandRun up = RunIn(folder, Pack("u.exe", "-C b ../a/x.txt"));
    EXPECT_EQ(up.exitCode, 1);
    EXPECT_NE(up.err.find("'../a/x.txt' goes up with '..'"), std::string::npos) << up.err;

    // An absolute PATH is stored without its root, with a warning; -C does
    // not apply to it.
    CommandRun rooted = RunIn(folder, Pack("r.exe", "-C b " + Quote(folder + "/a/x.txt")));
    ASSERT_EQ(rooted.exitCode, 0) << rooted.err;
    EXPECT_NE(rooted.err.find("stored without its root: '" + folder + "/a/x.txt'"), std::string::npos) << rooted.err;
    std::string listed = ListedPaths(folder, "r.exe");
    EXPECT_NE(listed.find(folder.substr(1) + "/a/x.txt\n"), std::string::npos) << listed;
}

// -v names each entry on standard output as it is packed, for pack and
// update; the progress line goes to a terminal only: with standard error
// redirected not one byte of it appears, under a pty it does. A failure's
// summary says that nothing was written.
TEST(PackConventions, VerboseNamesAndProgressOnlyOnATerminal)
{
    std::string folder = FreshFolder("conv-verbose");
    WriteFile(folder + "/src/Disk1/Setup.exe", NoiseBytes(3000, 1));
    WriteFile(folder + "/src/Disk1/big.bin", TextBytes(3000000, 2));
    WriteFile(folder + "/src/Disk1/empty.txt", {});
    fs::create_directories(folder + "/src/Disk1/none");
    std::string names = Lines({"Disk1/", "Disk1/Setup.exe", "Disk1/big.bin", "Disk1/empty.txt", "Disk1/none/"});
    CommandRun pack = RunIn(folder, Pack("p.exe", "-v -C src Disk1"));
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    EXPECT_EQ(pack.out.substr(0, names.size()), names) << pack.out;
    EXPECT_EQ(pack.out.find("p.exe: 3 files, ", names.size()), names.size()) << pack.out;
    EXPECT_EQ(pack.err, "") << "no progress bytes when standard error is not a terminal";
    CommandRun update = RunIn(folder, Bounded + Tool() + " update -v -o u.exe --updater " + Quote(UpdaterPath()) +
                                          " --extractor " + Quote(TolvexPath()) + " -C src Disk1");
    ASSERT_EQ(update.exitCode, 0) << update.err;
    EXPECT_EQ(update.out.substr(0, names.size()), names) << update.out;
    EXPECT_EQ(update.err, "");

    // script gives the tool a pty for both outputs.
    CommandRun terminal =
        RunIn(folder, Bounded + "script -qec " + Quote(Tool() + " pack -o t.exe --extractor " + Quote(TolvexPath()) +
                                                      " -C src Disk1") + " /dev/null");
    ASSERT_EQ(terminal.exitCode, 0) << terminal.out;
    EXPECT_NE(terminal.out.find("of 3 files"), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find("MiB of 2.9 MiB"), std::string::npos) << terminal.out;
    EXPECT_EQ(ReadFile(folder + "/t.exe"), ReadFile(folder + "/p.exe"));

    CommandRun failed = RunIn(folder, Pack("p.exe", "-C src Disk1 missing"));
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "p.exe: nothing written (the existing file is as it was)\n");
    CommandRun fresh = RunIn(folder, Pack("new.exe", "-C src missing"));
    EXPECT_EQ(fresh.out, "new.exe: nothing written\n");
}

}  // namespace
