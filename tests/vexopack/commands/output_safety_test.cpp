// What pack and update write, tried as an attacker or a careless command
// line would: an output that is one of the inputs (the same path, another
// spelling, a symbolic or hard link, a file in a packed folder) is refused
// with nothing changed; a failure leaves an existing output as it was and
// no scratch file behind; links and files planted at scratch names are
// never written through; a file that changes while it is packed is
// refused. The native tool and, where the case is cheap, the Windows tool
// under Wine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/vexopack/commands/tool_harness.h"

namespace fs = std::filesystem;

namespace {

// Every Wine run ends within this; a hung run fails its case.
const std::string WineLimit = "timeout -k 10 120 ";

// How a tool is started from a test folder that holds Tolvex.exe and
// VexoUpdater.exe.
std::string ToolFor(bool windows)
{
    return windows ? WineLimit + Wine() + Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe") : Tool();
}

// Every entry below root with what would show a change: the kind, a link's
// target, a file's identity, mode, write time and bytes. Nothing is
// followed; names starting with skip are left out.
std::string Snapshot(const std::string& root, const std::string& skip = "")
{
    std::map<std::string, std::string> lines;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).generic_string();
        if (!skip.empty() && rel.compare(0, skip.size(), skip) == 0) continue;
        struct stat st;
        std::ostringstream line;
        if (lstat(it->path().c_str(), &st) != 0) {
            line << "gone";
        } else if (S_ISLNK(st.st_mode)) {
            line << "link to " << fs::read_symlink(it->path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            line << "folder";
        } else {
            Bytes b = ReadFile(it->path().string());
            uint32_t sum = 0;
            for (uint8_t c : b) sum = sum * 31 + c;
            line << "file inode=" << st.st_ino << " mode=" << std::oct << st.st_mode << std::dec
                 << " size=" << b.size() << " sum=" << sum << " time=" << st.st_mtim.tv_sec << "."
                 << st.st_mtim.tv_nsec;
        }
        lines[rel] = line.str();
    }
    std::string text;
    for (const auto& l : lines) text += l.first + ": " + l.second + "\n";
    return text;
}

// A folder with src/ (Disk1 with a nested folder and the Setup.exe an update
// must carry, top.txt), the programs, a key file and p.exe, a package of
// src/Disk1.
std::string OutputFolder(const std::string& name)
{
    std::string folder = FreshFolder(name);
    WriteFile(folder + "/src/Disk1/a.bin", TextBytes(100000, 1));
    WriteFile(folder + "/src/Disk1/sub/b.txt", TextBytes(900, 2));
    WriteFile(folder + "/src/Disk1/Setup.exe", TextBytes(300, 4));
    WriteFile(folder + "/src/top.txt", TextBytes(100, 3));
    WriteFile(folder + "/key.txt", Bytes{'k', 'e', 'y'});
    fs::copy_file(TolvexPath(), folder + "/Tolvex.exe");
    fs::copy_file(UpdaterPath(), folder + "/VexoUpdater.exe");
    CommandRun pack = RunIn(folder, Tool() + " pack -q -o p.exe --extractor Tolvex.exe -C src Disk1");
    EXPECT_EQ(pack.exitCode, 0) << pack.err;
    return folder;
}

// One line, or for a problem of the tree its line and the one that counts it.
void ExpectOneLineError(const CommandRun& run, const std::string& message)
{
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    bool counted = run.err.find("\nvexopack: 1 problem in the tree (named above)") != std::string::npos;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), counted ? 2 : 1) << run.err;
}

// A command that must fail with message and change nothing at all.
struct RefusalCase {
    const char* setup;      // shell commands run in the folder first
    std::string arguments;  // the tool's
    const char* message;
    bool windows;           // also with the Windows tool under Wine
};

void ExpectRefusedUnchanged(const std::string& name, const std::vector<RefusalCase>& cases)
{
    for (size_t i = 0; i < cases.size(); ++i) {
        const RefusalCase& c = cases[i];
        for (bool windows : {false, true}) {
            if (windows && !c.windows) continue;
            SCOPED_TRACE(std::string(windows ? "windows: " : "native: ") + c.arguments);
            std::string folder = OutputFolder(name + "-" + std::to_string(i) + (windows ? "-w" : ""));
            if (*c.setup != '\0') {
                ASSERT_EQ(RunIn(folder, c.setup).exitCode, 0);
            }
            std::string before = Snapshot(folder);
            CommandRun run = RunIn(folder, ToolFor(windows) + " " + c.arguments);
            ExpectOneLineError(run, c.message);
            EXPECT_EQ(Snapshot(folder), before) << "nothing changed";
        }
    }
}

// Today's faults were: update --image X -o X wrote an update carrying
// nothing over X; pack --extractor X -o X deleted X; -o equal to --updater
// replaced the updater; an output in a packed folder was written into it.
TEST(VexopackOutputSafety, OutputThatIsAnInputIsRefused)
{
    const std::string update = "update --updater VexoUpdater.exe ";
    const std::string pack = "pack --extractor Tolvex.exe ";
    ExpectRefusedUnchanged("identity", {
        {"", update + "-o p.exe --image p.exe", "the output 'p.exe' is the package to carry 'p.exe'", true},
        {"", update + "-o p.exe --image ./p.exe", "is the package to carry './p.exe'", false},
        {"ln -s p.exe link.exe", update + "-o link.exe --image p.exe", "is the package to carry", true},
        {"ln p.exe hard.exe", update + "-o hard.exe --image p.exe", "is the package to carry", true},
        {"", "pack --extractor Tolvex.exe -o Tolvex.exe -C src Disk1", "is the self-extractor 'Tolvex.exe'", true},
        {"ln -s Tolvex.exe t.exe", "pack --extractor Tolvex.exe -o t.exe -C src Disk1", "is the self-extractor",
         false},
        {"", update + "--extractor Tolvex.exe -o VexoUpdater.exe -C src Disk1", "is the updater 'VexoUpdater.exe'",
         true},
        {"ln VexoUpdater.exe u.exe", update + "-o u.exe --image p.exe", "is the updater 'VexoUpdater.exe'", false},
        {"", pack + "--key-file key.txt -o key.txt -C src Disk1", "is the key file 'key.txt'", false},
        {"", pack + "-o src/Disk1/a.bin -C src Disk1", "is the packed file 'Disk1", true},
        {"ln src/top.txt top.exe", pack + "-o top.exe -C src Disk1 top.txt", "is the packed file 'top.txt'", false},
        {"", pack + "-o src/Disk1 -C src Disk1", "is the packed folder 'src", true},
        {"", pack + "-o src/Disk1/new.exe -C src Disk1", "lies in the packed folder 'src", true},
        {"", pack + "-o src/Disk1/sub/new.exe -C src Disk1", "lies in the packed folder 'src", false},
        {"", pack + "-o src/new.exe -C src .", "lies in the packed folder 'src", false},
        {"", pack + "-o src/Disk1/../Disk1/new.exe src/Disk1", "lies in the packed folder 'src", false},
        // The same folder reached through a link.
        {"ln -s src/Disk1/sub other", pack + "-o other/new.exe -C src Disk1", "lies in the packed folder 'src",
         true},
        {"", update + "--extractor Tolvex.exe -o src/Disk1/U.exe -C src Disk1", "lies in the packed folder 'src",
         false},
    });
}

// Every failure after the output is opened left no file today: a refused
// pack deleted the package that was there. Now the old output stays as it
// was and no scratch file is left beside it.
TEST(VexopackOutputSafety, FailureLeavesTheOldOutputAsItWas)
{
    ExpectRefusedUnchanged("failure", {
        {"", "pack -o p.exe --extractor Tolvex.exe -C src top.txt top.txt", "have the same name", true},
        {": >empty.exe", "pack -o p.exe --extractor empty.exe -C src Disk1", "cannot read the self-extractor",
         false},
        {"cp p.exe U.exe", "update -o U.exe --updater VexoUpdater.exe --params \"$(printf '\\377')\" --image p.exe",
         "not valid UTF-8", false},  // Wine hands the byte on as another character
        {"cp p.exe U.exe",
         "update -o U.exe --updater VexoUpdater.exe --extractor Tolvex.exe --allow-missing-setup -C src top.txt top.txt",
         "have the same name", false},
        // An output that is a folder is said to be one before anything is packed.
        {"mkdir out.exe", "pack -o out.exe --extractor Tolvex.exe -C src Disk1",
         "the output 'out.exe' is a folder; name a file", true},
        {"mkdir out.exe", "update -o out.exe --updater VexoUpdater.exe --image p.exe",
         "the output 'out.exe' is a folder; name a file", false},
    });
}

// Links to a file outside and a file of someone else's planted at every
// name the tool would try first: the old fixed name of update's
// intermediate package, and the first scratch names of this process (the
// planting shell execs the tool, which keeps its process id). Today the
// intermediate package was written through the link into the outside file.
TEST(VexopackOutputSafety, PlantedScratchNamesAreNeverWrittenThrough)
{
    struct Case {
        const char* output;
        const char* arguments;
    } cases[] = {
        {"P.exe", "pack --extractor Tolvex.exe -C src Disk1"},
        {"U.exe", "update --updater VexoUpdater.exe --extractor Tolvex.exe -C src Disk1"},
        {"I.exe", "update --updater VexoUpdater.exe --image p.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::string folder = OutputFolder(std::string("planted-") + c.output);
        std::string outside = FreshFolder(std::string("planted-outside-") + c.output) + "/victim.txt";
        WriteFile(outside, Bytes{'v', 'i', 'c', 't', 'i', 'm'});
        std::string plant = "out=$1; shift\n"
                            "ln -s " + Quote(outside) + " \"$out.package\"\n"
                            "for n in 0 1 2; do ln -s " + Quote(outside) + " \"$out.$$-$n.tmp\"; done\n"
                            "printf mine > \"$out.$$-3.tmp\"\n"
                            "exec \"$@\"\n";
        WriteFile(folder + "/plant.sh", Bytes(plant.begin(), plant.end()));
        std::string outsideBefore = Snapshot(fs::path(outside).parent_path().string());
        CommandRun run = RunIn(folder, std::string("sh plant.sh ") + c.output + " " + Tool() + " " + c.arguments +
                                           " -q -o " + c.output);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Snapshot(fs::path(outside).parent_path().string()), outsideBefore);
        EXPECT_EQ(RunIn(folder, Tool() + " verify " + c.output).exitCode, 0);
        // The planted names are as they were: five of them, links still
        // links to the outside file, the file still "mine".
        int planted = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            if (name.compare(0, strlen(c.output) + 1, std::string(c.output) + ".") != 0) continue;
            ++planted;
            if (entry.is_symlink()) EXPECT_EQ(fs::read_symlink(entry.path()).string(), outside) << name;
            else EXPECT_EQ(ReadFile(entry.path().string()), (Bytes{'m', 'i', 'n', 'e'})) << name;
        }
        EXPECT_EQ(planted, 5) << "no scratch file left, no planted name removed";
    }
}

// Runs the tool's arguments through the change probe (see
// change_probe.cpp) with a fresh src/big.bin, until the probe's change or
// signal lands while the tool holds the file open; returns the record.
std::string RunWhileOpen(const std::string& folder, const char* mode, bool windows, const std::string& arguments,
                         CommandRun* run)
{
    // Large enough, and on one thread, that the tool holds it open for a
    // while; the probe needs to see it open once.
    constexpr size_t InputSize = 16u << 20;
    constexpr int Attempts = 3;
    std::string record;
    for (int attempt = 0; attempt < Attempts && record.compare(0, 8, "landed=1") != 0; ++attempt) {
        WriteFile(folder + "/src/big.bin", TextBytes(InputSize, 4));
        std::string probe = std::string(VEXO_CHANGE_PROBE) + " record.txt " + mode + " src/big.bin 120 -- ";
        if (windows) probe += "env WINEDEBUG=-all WINEPREFIX=" + Quote(VEXO_WINEPREFIX) + " wine " +
                              Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe");
        else probe += Tool();
        *run = RunIn(folder, probe + " " + arguments);
        Bytes r = ReadFile(folder + "/record.txt");
        record.assign(r.begin(), r.end());
        fs::remove(folder + "/record.txt");
    }
    return record;
}

// A helper stops the tool while it holds the input open, changes the
// input (appended to, or its end rewritten at the same size) and lets the
// tool go on. Today the rewritten file was packed torn with exit 0, and
// the appended one ended in an error that deleted the old package.
TEST(VexopackOutputSafety, FileChangedWhilePackedIsRefused)
{
    for (const char* mode : {"append", "rewrite"}) {
        for (bool windows : {false, true}) {
            SCOPED_TRACE(std::string(windows ? "windows: " : "native: ") + mode);
            std::string folder = OutputFolder(std::string("changed-") + mode + (windows ? "-w" : ""));
            std::string before = Snapshot(folder, "src");
            CommandRun run;
            std::string record = RunWhileOpen(folder, mode, windows,
                                              "pack -j 1 -q -o p.exe --extractor Tolvex.exe -C src Disk1 big.bin", &run);
            ASSERT_EQ(record, "landed=1 exit=1\n");
            ExpectOneLineError(run, "'big.bin' changed while it was packed");
            EXPECT_EQ(Snapshot(folder, "src"), before) << "the old package stays, no scratch file is left";
        }
    }
}

// Ctrl+C while a file is packed: the tool ends by the signal, its scratch
// files are gone and the old output is as it was (today it was left half
// written). Native only: Wine gives a program without a console no
// control event for a signal.
TEST(VexopackOutputSafety, InterruptLeavesTheOldOutputAsItWas)
{
    const std::string packed = " -j 1 -q -C src Disk1 big.bin";
    for (std::string arguments : {"pack -o p.exe --extractor Tolvex.exe" + packed,
                                  "update -o p.exe --updater VexoUpdater.exe --extractor Tolvex.exe" + packed}) {
        SCOPED_TRACE(arguments);
        std::string folder = OutputFolder("interrupt-" + arguments.substr(0, 4));
        std::string before = Snapshot(folder, "src");
        CommandRun run;
        EXPECT_EQ(RunWhileOpen(folder, "interrupt", false, arguments, &run), "landed=1 signal=2\n") << run.err;
        EXPECT_EQ(Snapshot(folder, "src"), before);
    }
}

}  // namespace
