// Inputs of pack and update that could never work at the customer's, each
// refused or warned of when the package is made: --exclude patterns judged
// by GNU tar itself, -T lists with NUL bytes and --null, links on the way
// of a PATH and links that lead above it, files that say they are empty
// but are not, and paths that leave the customer's folder little room
// (checked against Tolvex.exe under Wine in folders of that length).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "tests/vexopack/commands/tool_harness.h"

namespace fs = std::filesystem;

namespace {

const std::string Bounded = "timeout -k 5 120 ";

std::string Pack(const std::string& arguments)
{
    return Bounded + Tool() + " pack -q --extractor " + Quote(TolvexPath()) + " " + arguments;
}

std::string WindowsPack(const std::string& arguments)
{
    return Bounded + Wine() + Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe") + " pack -q --extractor " +
           Quote(TolvexPath()) + " " + arguments;
}

// The lines of text as a sorted set, '\' read as '/' (the Windows build
// shows its stored paths so).
std::set<std::string> LineSet(const std::string& text)
{
    std::set<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::replace(line.begin(), line.end(), '\\', '/');
        if (!line.empty()) lines.insert(line);
    }
    return lines;
}

std::string Joined(const std::set<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace

// Each pattern leaves out what GNU tar's --exclude leaves out of the same
// tree (tar -cv names every entry it takes, as pack -v does), in a UTF-8
// locale, where tar's matcher steps by characters. A pattern that leaves
// out nothing is warned of, and only then.
TEST(PackInputs, ExcludeLeavesOutWhatTarLeavesOut)
{
    std::string folder = FreshFolder("inputs-exclude");
    for (const char* path :
         {"Disk1/a.log", "Disk1/logs/x.txt", "Disk1/sub/b.log", "Disk1/sub/deep/debug.log", "Disk1/lib/c.log",
          "Disk1/lib/deep/d.log", "Disk1/\u00e9.txt", "Disk1/e.txt", "Disk1/\u20ac.txt", "Disk1/[x].txt",
          "Disk1/debug.log", "top.txt"})
        WriteFile(folder + "/src/" + path, TextBytes(20, 1));
    CommandRun everything = RunIn(folder, "LC_ALL=C.UTF-8 tar --quoting-style=literal -cvf /dev/null -C src Disk1 top.txt");
    size_t entries = LineSet(everything.out).size();
    ASSERT_EQ(entries, 18u) << everything.out;
    const char* patterns[] = {
        "*.log", "logs", "Disk1/logs", "Disk1/logs/", "./Disk1", "/Disk1", "sub/deep", "*/debug.log",
        "Disk1/lib/*.log", "Disk1/*.log", "?.txt", "??.txt", "[\u00e9].txt", "[!a].txt", "[!a-z].txt",
        "Disk1?a.log", "*", "Disk1", "isk1", "\\[x\\].txt", "[[]x].txt", "*.LOG", "e*", "*/d*/*.log",
        "[\u00e0-\u00ff]*", "\u20ac*", "deep", "lib/deep/d.log", "t?p.txt", "*b*", "nothing-here",
    };
    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        CommandRun tar = RunIn(folder, "LC_ALL=C.UTF-8 tar --quoting-style=literal -cvf /dev/null --exclude " +
                                           Quote(pattern) + " -C src Disk1 top.txt");
        ASSERT_EQ(tar.exitCode, 0) << tar.err;
        CommandRun pack = RunIn(folder, Pack("-v --code-page 1252 -o p.exe --exclude " + Quote(pattern) +
                                             " -C src Disk1 top.txt"));
        std::set<std::string> taken = LineSet(tar.out);
        if (!taken.empty()) {
            EXPECT_EQ(pack.exitCode, 0) << pack.err;
        }
        EXPECT_EQ(Joined(LineSet(pack.out)), Joined(taken));
        bool leftOutNothing = taken.size() == entries;
        EXPECT_EQ(pack.err.find("warning: --exclude '" + std::string(pattern) + "' matched nothing") !=
                      std::string::npos,
                  leftOutNothing)
            << pack.err;
    }
    // The Windows build matches alike: characters of its UTF-16 names.
    CommandRun windows = RunIn(folder, WindowsPack("-v --code-page 1252 -o w.exe --exclude '?.txt' "
                                                   "--exclude '[!a].log' -C src Disk1 top.txt"));
    ASSERT_EQ(windows.exitCode, 0) << windows.err;
    CommandRun tar = RunIn(folder, "LC_ALL=C.UTF-8 tar --quoting-style=literal -cvf /dev/null --exclude '?.txt' "
                                   "--exclude '[!a].log' -C src Disk1 top.txt");
    EXPECT_EQ(Joined(LineSet(windows.out)), Joined(LineSet(tar.out)));
}

// A -T list of NUL-ended names (find -print0) read as lines would name
// other files than it lists: refused, naming the line; --null reads it,
// a line end then being part of a name. Both builds.
TEST(PackInputs, FilesFromListsWithNulBytes)
{
    std::string folder = FreshFolder("inputs-null");
    for (const char* path : {"st/f1", "st/f2", "st/f3", "st/two\nlines"}) WriteFile(folder + "/" + path, TextBytes(30, 2));
    std::string nul("st/f1\0st/f2\0st/f3\0", 18);
    WriteFile(folder + "/ended.lst", Bytes(nul.begin(), nul.end()));
    std::string later("st/f1\nst/f2\nst/f\0" "3\n", 19);
    WriteFile(folder + "/later.lst", Bytes(later.begin(), later.end()));
    std::string newline("st/two\nlines\0st/f1\0", 19);
    WriteFile(folder + "/newline.lst", Bytes(newline.begin(), newline.end()));
    for (bool windows : {false, true}) {
        SCOPED_TRACE(windows ? "vexopack.exe" : "vexopack");
        auto pack = [&](const std::string& arguments) {
            return RunIn(folder, windows ? WindowsPack(arguments) : Pack(arguments));
        };
        CommandRun first = pack("-o a.exe -T ended.lst");
        EXPECT_EQ(first.exitCode, 1);
        EXPECT_NE(first.err.find("line 1 of the list of PATHs 'ended.lst' holds a NUL byte; give --null"),
                  std::string::npos)
            << first.err;
        CommandRun third = pack("-o a.exe -T later.lst");
        EXPECT_EQ(third.exitCode, 1);
        EXPECT_NE(third.err.find("line 3 of the list of PATHs 'later.lst'"), std::string::npos) << third.err;
        EXPECT_FALSE(fs::exists(folder + "/a.exe"));

        CommandRun null = pack("-v -o n.exe --null -T ended.lst");
        ASSERT_EQ(null.exitCode, 0) << null.err;
        EXPECT_EQ(Joined(LineSet(null.out)), "st/\nst/f1\nst/f2\nst/f3\n");
        // --null holds for the -T lists after it, as in tar.
        CommandRun before = pack("-o b.exe -T ended.lst --null");
        EXPECT_EQ(before.exitCode, 1) << before.err;
        if (!windows) {  // Windows names hold no line end
            CommandRun lines = pack("-v -o l.exe --null -T newline.lst");
            ASSERT_EQ(lines.exitCode, 1) << lines.err;  // the name is refused, but it is found whole
            EXPECT_NE(lines.err.find("lines' cannot be a Windows file or folder name"), std::string::npos)
                << lines.err;
        }
    }
    CommandRun list = RunIn(folder, Tool() + " list --null n.exe");
    EXPECT_EQ(list.exitCode, 2);
    EXPECT_NE(list.err.find("list takes no -h, --exclude, -T, --null"), std::string::npos) << list.err;
    // find -print0 | pack --null -T -, as with tar.
    CommandRun piped = RunIn(folder, "{ find st -name 'f*' -print0 | " + Pack("-v -o p.exe --null -T -") + "; }");
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(Joined(LineSet(piped.out)), "st/\nst/f1\nst/f2\nst/f3\n");
}

// A link is followed only with -h, also where a PATH passes through it; with
// -h a link to the PATH or to a folder above it (to "/", to the current
// folder) is refused at once instead of walking the machine; a file the
// system makes as it is read is refused rather than packed empty; a link
// to a device is called so.
TEST(PackInputs, LinksOnTheWayAndAboveThePath)
{
    std::string folder = FreshFolder("inputs-links");
    WriteFile(folder + "/other/s", TextBytes(40, 3));
    WriteFile(folder + "/dd/real/r", TextBytes(40, 4));
    fs::create_directories(folder + "/tree");
    ASSERT_EQ(symlink("../other", (folder + "/dd/link").c_str()), 0);
    ASSERT_EQ(symlink("/", (folder + "/tree/root").c_str()), 0);
    ASSERT_EQ(symlink("../..", (folder + "/tree/up").c_str()), 0);
    ASSERT_EQ(symlink(".", (folder + "/tree/self").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (folder + "/dd/zero").c_str()), 0);
    ASSERT_EQ(symlink("/proc/version", (folder + "/dd/version").c_str()), 0);
    struct Case {
        const char* arguments;
        const char* message;  // nullptr: packed
    } cases[] = {
        {"dd/link/s", "'dd/link' on the way to 'dd/link/s' is a symbolic link (give -h"},
        {"-C dd link/s", "'dd/link' on the way to 'link/s' is a symbolic link"},
        {"-h dd/link/s", nullptr},
        {"dd/real/r", nullptr},
        {"-h tree", "'tree/root' leads back to a folder it lies in"},
        {"-h tree/root", "'tree/root' leads back to a folder it lies in"},
        {"-h -C tree up", "'up' leads back to a folder it lies in"},
        {"-h tree", "'tree/up' leads back to a folder it lies in"},
        {"-h tree", "'tree/self' leads back to a folder it lies in"},
        {"dd/zero", "'dd/zero' is a symbolic link (give -h"},
        {"-h dd/zero", "'dd/zero' is a link to something that is neither a file nor a folder"},
        {"/proc/version", "'proc/version' says it is empty but holds bytes"},
        {"-h dd/version", "'dd/version' says it is empty but holds bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        CommandRun run = RunIn(folder, Pack("-o p.exe " + std::string(c.arguments)));
        if (c.message == nullptr) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            fs::remove(folder + "/p.exe");
            continue;
        }
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("link to nothing"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(folder + "/p.exe"));
    }
    // Refused at once: not one entry of the machine is looked at (the
    // problem and the line that counts it).
    CommandRun root = RunIn(folder, Pack("-o p.exe -h tree/root"));
    EXPECT_EQ(std::count(root.err.begin(), root.err.end(), '\n'), 2) << root.err.substr(0, 2000);
}

// The longest stored path and the customer's folder share the 259
// characters of the ANSI calls Tolvex.exe makes: info says how long the
// folder may be, pack and update warn when that is under 100, and
// Tolvex.exe under Wine extracts in a folder of exactly that length but
// not in one a character longer.
TEST(PackInputs, RoomForTheCustomersFolder)
{
    std::string folder = FreshFolder("inputs-room");
    // Disk1\ and the name: 258 - 6 - 132 leaves 120; 258 - 6 - 153 leaves 99.
    WriteFile(folder + "/src/Disk1/" + std::string(128, 'a') + ".txt", TextBytes(10, 5));
    WriteFile(folder + "/long/Disk1/" + std::string(149, 'b') + ".txt", TextBytes(10, 6));
    WriteFile(folder + "/short/Disk1/a.txt", TextBytes(10, 7));
    CommandRun roomy = RunIn(folder, Pack("-o p.exe -C src Disk1"));
    ASSERT_EQ(roomy.exitCode, 0) << roomy.err;
    EXPECT_EQ(roomy.err, "");
    CommandRun info = RunIn(folder, Tool() + " info p.exe");
    EXPECT_NE(info.out.find("  extracts in:      a folder of at most 120 characters\n"), std::string::npos)
        << info.out;
    CommandRun json = RunIn(folder, Tool() + " info --json p.exe >info.json && python3 -c "
                                             "'import json; print(json.load(open(\"info.json\"))[\"archive\"]"
                                             "[\"folderLengthLimit\"])'");
    EXPECT_EQ(json.out, "120\n") << json.err;
    // Short paths: the folder limit of Tolvex.exe itself.
    CommandRun shortInfo = RunIn(folder, Pack("-o s.exe -C short Disk1") + " && " + Tool() + " info s.exe");
    EXPECT_NE(shortInfo.out.find("a folder of at most 237 characters\n"), std::string::npos) << shortInfo.out;

    std::string warning = "vexopack: warning: the path 'Disk1/" + std::string(149, 'b') +
                          ".txt' extracts only in a folder of at most 99 characters\n";
    CommandRun tight = RunIn(folder, Pack("-o t.exe -C long Disk1"));
    ASSERT_EQ(tight.exitCode, 0) << tight.err;
    EXPECT_EQ(tight.err, warning);
    CommandRun update = RunIn(folder, Bounded + Tool() + " update -q --extractor " + Quote(TolvexPath()) +
                                          " --updater " + Quote(UpdaterPath()) + " -o u.exe -C long Disk1 " +
                                          "--allow-missing-setup");
    ASSERT_EQ(update.exitCode, 0) << update.err;
    EXPECT_EQ(update.err, warning);
    CommandRun windows = RunIn(folder, WindowsPack("-o w.exe -C long Disk1"));
    ASSERT_EQ(windows.exitCode, 0) << windows.err;
    EXPECT_NE(windows.err.find("extracts only in a folder of at most 99 characters"), std::string::npos)
        << windows.err;

    // Wine's current folder is "Z:" and the Linux path.
    for (int extra : {0, 1}) {
        SCOPED_TRACE(extra);
        std::string base = folder + "/run" + std::to_string(extra);
        size_t windowsLength = 2 + base.size() + 1;
        ASSERT_LT(windowsLength, 120u);
        std::string run = base + "/" + std::string(120 + size_t(extra) - windowsLength, 'r');
        ASSERT_EQ(2 + run.size(), 120u + size_t(extra));
        fs::create_directories(run);
        fs::copy_file(folder + "/p.exe", run + "/p.exe");
        CommandRun tolvex = RunIn(run, Bounded + Wine() + "p.exe p.exe");
        EXPECT_EQ(tolvex.exitCode, extra == 0 ? 0 : 100) << tolvex.out;
        EXPECT_EQ(fs::exists(run + "/Disk1/" + std::string(128, 'a') + ".txt"), extra == 0);
    }
}

// Names of 1258 and 1255 with letters and combining marks: both builds
// pack the same bytes or refuse alike, and each reads what the other
// packed. Before, glibc composed and split them where Windows does not.
TEST(PackInputs, CombiningMarksAlikeInBothBuilds)
{
    std::string folder = FreshFolder("inputs-marks");
    struct Case {
        uint32_t codePage;
        const char* name;
        bool packed;
    } cases[] = {
        {1258, "\u1EBF.txt", false},           // no such character in 1258: a letter and a mark
        {1258, "e\u0301.txt", true},           // e and the combining acute, 65 EC
        {1258, "\u00EA\u0301.txt", true},      // EA EC
        {1255, "\u05D1\u05BC.txt", true},      // bet and dagesh, E1 CC
        {1255, "\uFB31.txt", false},           // the presentation form of the two
        {1255, "\u05BA.txt", true},            // 0xCA
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tree = "t" + std::to_string(n++);
        WriteFile(folder + "/" + tree + "/Disk1/" + c.name, TextBytes(10, 8));
        std::string arguments = "--code-page " + std::to_string(c.codePage) + " -C " + tree + " Disk1";
        CommandRun native = RunIn(folder, Pack("-o " + tree + "n.exe " + arguments));
        CommandRun windows = RunIn(folder, WindowsPack("-o " + tree + "w.exe " + arguments));
        EXPECT_EQ(native.exitCode, c.packed ? 0 : 1) << native.err;
        EXPECT_EQ(windows.exitCode, c.packed ? 0 : 1) << windows.err;
        if (!c.packed) {
            EXPECT_NE(native.err.find("cannot be written exactly in code page"), std::string::npos) << native.err;
            continue;
        }
        EXPECT_EQ(ReadFile(folder + "/" + tree + "n.exe"), ReadFile(folder + "/" + tree + "w.exe"));
        // The Linux build reads and extracts what the Windows build packed,
        // under the name it was given.
        fs::create_directories(folder + "/" + tree + "out");
        CommandRun extract = RunIn(folder, Tool() + " extract --code-page " + std::to_string(c.codePage) + " -C " +
                                               tree + "out " + tree + "w.exe");
        EXPECT_EQ(extract.exitCode, 0) << extract.err;
        EXPECT_TRUE(fs::exists(fs::u8path(folder + "/" + tree + "out/Disk1/" + c.name)));
    }
}
