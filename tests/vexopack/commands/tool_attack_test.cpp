// The packing tool tried as an attacker would, with archives of names that
// its own writer never makes: stored bytes that become something else once
// converted from the code page the package is read in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <filesystem>
#include <thread>

#include "tests/support/archive_defects.h"
#include "tests/vexopack/commands/tool_harness.h"
#include "vexopack/writer/archive_writer.h"

namespace fs = std::filesystem;

namespace {

const std::string Bounded = "timeout -k 5 60 ";
constexpr int32_t EntryTime = 1600000000;

std::string TestName()
{
    return testing::UnitTest::GetInstance()->current_test_info()->name();
}

// A stored name and the folder (index into the description's folders, or
// NoParent) it is in; a file holds its own name's bytes.
struct StoredEntry {
    std::string name;
    int32_t parent;
};

// An archive whose names are exactly these bytes, unchecked by the writer.
void WriteStoredNames(const std::string& path, const std::vector<StoredEntry>& folders,
                      const std::vector<StoredEntry>& files)
{
    Bytes program = ReadFile(TolvexPath());
    std::vector<WriterFolder> writerFolders;
    for (const StoredEntry& f : folders) writerFolders.push_back(WriterFolder{f.name.c_str(), f.parent});
    std::vector<WriterFile> writerFiles(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        WriterFile& w = writerFiles[i];
        w.name = files[i].name.c_str();
        w.folder = files[i].parent;
        w.writeTime = EntryTime;
        w.accessTime = w.creationTime = TimeAsWrite;
        w.fileSize = files[i].name.size();
        w.source = {EntryFromMemory, reinterpret_cast<const uint8_t*>(files[i].name.data()), nullptr, nullptr, nullptr};
    }
    ArchiveDescription d{};
    d.folders = writerFolders.data();
    d.folderCount = uint32_t(writerFolders.size());
    d.files = writerFiles.data();
    d.fileCount = uint32_t(writerFiles.size());
    Bytes archive;
    ASSERT_EQ(WriteBrokenArchive(&d, {DefectUncheckedNames, 0, 0}, program.data(), uint32_t(program.size()), &archive),
              WriterOk);
    WriteFile(path, archive);
}

// Windows opens COM¹ to COM³ and LPT¹ to LPT³ as the ports, as it opens
// COM1: in 949 the superscript digits are two bytes each, so the name that
// is refused as "COM\xB9" in 1252 comes as "COM\xA9\xF6" there. A Windows
// machine of that code page (Tolvex.exe through the ANSI calls, vexopack.exe
// through the wide ones) would write the entry to the device.
TEST(ToolAttack, DeviceNameInADoubleByteCodePageRefused)
{
    std::string folder = FreshFolder(TestName());
    const struct {
        const char* what;
        uint32_t codePage;
        std::string stored;
        bool folder;
    } Cases[] = {
        {"COM1 in 1252, as ever", 1252, "COM\xB9", false},
        {"COM1 in 949", 949, "COM\xA9\xF6", false},
        {"lpt2 with an extension in 949", 949, "lpt\xA9\xF7.txt", false},
        {"Com3 with blanks before the dot in 949", 949, "Com\xA9\xF8  .log", false},
        {"a folder LPT1 in 949", 949, "LPT\xA9\xF6", true},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.what);
        std::string package = folder + "/p.exe";
        if (c.folder) WriteStoredNames(package, {{c.stored, NoParent}}, {{"in.txt", 0}, {"ok.txt", NoParent}});
        else WriteStoredNames(package, {}, {{"ok.txt", NoParent}, {c.stored, NoParent}});
        std::string codePage = " --code-page " + std::to_string(c.codePage) + " ";
        for (const std::string& command : {"list" + codePage + "p.exe", "extract -C out" + codePage + "p.exe"}) {
            SCOPED_TRACE(command);
            fs::remove_all(folder + "/out");
            fs::create_directories(folder + "/out");
            CommandRun run = RunIn(folder, Bounded + Tool() + " " + command);
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            EXPECT_NE(run.err.find("the archive is broken"), std::string::npos) << run.err;
            EXPECT_TRUE(fs::is_empty(folder + "/out"));
        }
    }
}

// The same name is never packed for such machines.
TEST(ToolAttack, DeviceNameInADoubleByteCodePageNotPacked)
{
    std::string folder = FreshFolder(TestName());
    WriteFile(folder + "/src/Disk1/COM\xC2\xB9", {'x'});  // COM¹
    CommandRun run = RunIn(folder, Bounded + Tool() + " pack -q -o x.exe --extractor " + Quote(TolvexPath()) +
                                       " --code-page 949 -C src Disk1");
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("COM\xC2\xB9"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(folder + "/x.exe"));
}

// A name with a control character: no Windows machine can make it, and
// shown on a terminal it moves the cursor or rewrites the line, so that
// list would show another name than extract writes ("evil\rgood" shows
// as "good"). Refused by every reading command, nothing written.
TEST(ToolAttack, NameWithAControlCharacterRefused)
{
    std::string folder = FreshFolder(TestName());
    const char* Names[] = {"evil.sh\rgood.txt", "two\nlines.txt", "\x1B[2Jclear", "tab\tname", "del\x7F", "\x01"};
    for (const char* name : Names) {
        SCOPED_TRACE(name);
        for (bool inFolder : {false, true}) {
            if (inFolder) WriteStoredNames(folder + "/p.exe", {{name, NoParent}}, {{"in.txt", 0}});
            else WriteStoredNames(folder + "/p.exe", {}, {{"ok.txt", NoParent}, {name, NoParent}});
            for (const char* command : {"list p.exe", "list --json p.exe", "verify p.exe", "extract -C out p.exe"}) {
                SCOPED_TRACE(command);
                fs::remove_all(folder + "/out");
                fs::create_directories(folder + "/out");
                CommandRun run = RunIn(folder, Bounded + Tool() + " " + command);
                EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
                EXPECT_NE(run.err.find("control character"), std::string::npos) << run.err;
                EXPECT_EQ(run.out, "");
                EXPECT_TRUE(fs::is_empty(folder + "/out"));
            }
        }
    }
}

// The bytes that 1252 (0x81, 0x8D, 0x8F, 0x90, 0x9D) and 932 (0x80)
// leave unassigned are the C1 controls U+0080 to U+009F in Windows'
// tables: vexopack.exe took them and showed U+009D, the start of a
// terminal command, where the native tool refuses them as no text.
TEST(ToolAttack, WindowsToolRefusesNamesThatBecomeControlCharacters)
{
    std::string folder = FreshFolder(TestName());
    const struct {
        uint32_t codePage;
        const char* stored;
    } Cases[] = {{1252, "osc\x9D"}, {1252, "\x81z"}, {1252, "ri\x8D"},
                 {1252, "\x8F"},      {1252, "dcs\x90"}, {932, "a\x80"}};
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.stored);
        WriteStoredNames(folder + "/p.exe", {}, {{"ok.txt", NoParent}, {c.stored, NoParent}});
        std::string codePage = " --code-page " + std::to_string(c.codePage) + " ";
        for (const std::string& command : {"list" + codePage + "p.exe", "extract -C out" + codePage + "p.exe"}) {
            SCOPED_TRACE(command);
            fs::remove_all(folder + "/out");
            fs::create_directories(folder + "/out");
            CommandRun run = RunIn(folder, TimeLimit(WineTimeLimit) + "env LC_ALL=C.UTF-8 " + Wine() +
                                               Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe") + " " + command);
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            EXPECT_NE(run.err.find("control character"), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_TRUE(fs::is_empty(folder + "/out"));
        }
    }
}

// Nor does the Windows tool pack such a name, which the native tool
// refuses as no text of 1252.
TEST(ToolAttack, WindowsToolDoesNotPackNamesOfControlCharacters)
{
    std::string folder = FreshFolder(TestName());
    WriteFile(folder + "/src/Disk1/osc\xC2\x9D", {'x'});
    std::string tool = TimeLimit(WineTimeLimit) + "env LC_ALL=C.UTF-8 " + Wine() +
                       Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe");
    CommandRun run = RunIn(folder, tool + " pack -q -o w.exe --code-page 1252 --extractor " +
                                       Quote(WindowsPath(TolvexPath())) + " -C src Disk1");
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("control character"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(folder + "/w.exe"));
}

// Two names of one folder that differ only in letter case name one file
// on Windows. vexopack.exe once decided the second while the first was
// still queued, took it for a new file and then stopped with "appeared
// while extracting"; now the reader refuses such a package as broken
// before anything is written, as Tolvex.exe does.
TEST(ToolAttack, WindowsToolRefusesNamesOfOneFile)
{
    std::string folder = FreshFolder(TestName());
    const struct {
        const char* what;
        std::vector<StoredEntry> folders, files;
    } Cases[] = {
        {"ASCII", {}, {{"a.txt", NoParent}, {"A.txt", NoParent}}},
        {"1252", {}, {{"\xE9.txt", NoParent}, {"\xC9.txt", NoParent}}},
        {"in a folder", {{"D", NoParent}}, {{"\xE6", 0}, {"\xC6", 0}}},
    };
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.what);
        WriteStoredNames(folder + "/p.exe", c.folders, c.files);
        fs::remove_all(folder + "/out");
        fs::create_directories(folder + "/out");
        CommandRun run = RunIn(folder, TimeLimit(WineTimeLimit) + "env LC_ALL=C.UTF-8 " + Wine() +
                                           Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe") +
                                           " extract -C out --code-page 1252 p.exe",
                               "n\n");
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("the archive is broken"), std::string::npos) << run.err;
        EXPECT_TRUE(fs::is_empty(folder + "/out"));
    }
}

// p.exe in folder: Disk1/big.bin, 256 MiB of zeros, coded small.
void PackZeros(const std::string& folder)
{
    WriteFile(folder + "/src/Disk1/big.bin", {});
    fs::resize_file(folder + "/src/Disk1/big.bin", 256u << 20);
    ASSERT_EQ(RunIn(folder, Bounded + Tool() + " pack -q -o p.exe --extractor " + Quote(TolvexPath()) +
                                " -C src Disk1").exitCode, 0);
    fs::remove_all(folder + "/src");
}

// Runs vexopack.exe with arguments from folder under a terminal through
// ctrl_probe, which sends Ctrl+C once watched (a Linux path) holds size
// bytes; returns the probe's record line.
std::string ToolInterrupted(const std::string& folder, const std::string& watched, uint32_t size,
                            const std::string& arguments)
{
    const std::string record = folder + "/record", done = folder + "/done";
    fs::remove(record);
    fs::remove(done);
    std::string probe = std::string(VEXO_WINDOWS_BIN) + "/../testbin/ctrl_probe.exe";
    std::string inner = "cd " + Quote(folder) + " && env LC_ALL=C.UTF-8 " + Wine() + Quote(probe) + " " +
                        Quote(WindowsPath(record)) + " " + Quote(WindowsPath(watched)) + " -size " +
                        std::to_string(size) + " " + Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe") + " " +
                        arguments + "; touch " + Quote(done);
    // The terminal's input stays open until the run is over, at most 90 s.
    std::string command = "(n=0; while [ $n -lt 900 ] && [ ! -e " + Quote(done) +
                          " ]; do sleep 0.1; n=$((n+1)); done) | timeout -k 5 90 script -qfec " + Quote(inner) +
                          " /dev/null >/dev/null 2>&1";
    std::system(command.c_str());
    std::string line;
    FILE* f = fopen(record.c_str(), "r");
    if (f != nullptr) {
        char text[256] = {};
        if (fgets(text, sizeof text, f) != nullptr) line = text;
        fclose(f);
    }
    return line;
}

// The same for extract -C into of p.exe, sent once watched holds a MiB.
std::string ExtractInterrupted(const std::string& folder, const std::string& watched, const std::string& into)
{
    return ToolInterrupted(folder, watched, 1 << 20, "extract -q -j 1 -C " + Quote(into) + " p.exe");
}

// Ctrl+C while vexopack.exe writes a new file whose path is longer than
// MAX_PATH (Wine makes such files through the wide calls): the half-written
// file goes as it does on a shorter path. ctrl_probe watches the file
// through a Unix link of its own to the deep folder, which the tool never
// sees, since its ANSI calls reach no longer path.
TEST(ToolAttack, CtrlCOnALongPathLeavesNoHalfFile)
{
    std::string folder = FreshFolder(TestName());
    PackZeros(folder);
    std::string deep = folder + "/" + std::string(120, 'd') + "/" + std::string(120, 'e');
    fs::create_directories(deep);
    ASSERT_GT(WindowsPath(deep + "/Disk1/big.bin").size(), 260u);
    ASSERT_EQ(symlink(deep.c_str(), (folder + "/watch").c_str()), 0);
    std::string line = ExtractInterrupted(folder, folder + "/watch/Disk1/big.bin", WindowsPath(deep));
    ASSERT_EQ(line.find("sent=1 "), 0u) << line;
    EXPECT_FALSE(fs::exists(deep + "/Disk1/big.bin")) << "the half-written file stayed";
}

// Ctrl+C while vexopack.exe writes a new file whose folder a Linux process
// has meanwhile moved away and put a link to an outside folder in its
// place (Wine lets it, where Windows keeps a held folder in place): the
// removal by path would now reach the outside file of that name, which
// must stay.
TEST(ToolAttack, CtrlCAfterTheFolderBecameALinkRemovesNothingOutside)
{
    std::string folder = FreshFolder(TestName());
    PackZeros(folder);
    fs::create_directories(folder + "/out");
    WriteFile(folder + "/outside/big.bin", {'o', 'u', 't'});
    std::atomic<bool> ended{false};
    std::thread swapper([&] {
        while (!ended.load() && !fs::exists(folder + "/out/Disk1/big.bin")) usleep(500);
        if (ended.load()) return;
        fs::rename(folder + "/out/Disk1", folder + "/moved");
        symlink((folder + "/outside").c_str(), (folder + "/out/Disk1").c_str());
    });
    std::string line = ExtractInterrupted(folder, folder + "/moved/big.bin", "out");
    ended.store(true);
    swapper.join();
    ASSERT_EQ(line.find("sent=1 "), 0u) << line;
    ASSERT_TRUE(fs::exists(folder + "/outside/big.bin")) << "deleted through the link";
    EXPECT_EQ(ReadFile(folder + "/outside/big.bin"), Bytes({'o', 'u', 't'}));
}

// Ctrl+C while vexopack.exe pack or update writes its scratch output
// (update: the package it then carries, or the carrier), with an older
// output in place: the scratch file goes and the older output stays, or,
// when the event came once the output had taken its place, the new output
// is whole; no scratch file is left either way. An interrupted run ends
// with the system's Ctrl+C code (0xC000013A), as on Windows: under Wine an
// event handed on to the system's handler ends the process with 0, which
// made an interrupted run look successful. ctrl_probe watches the scratch
// file through a Unix link made once its name (which holds the tool's
// process id) shows.
TEST(ToolAttack, CtrlCWhileTheOutputIsWrittenLeavesTheOlderOutput)
{
    std::string folder = FreshFolder(TestName());
    WriteFile(folder + "/src/Disk1/Setup.exe", NoiseBytes(48 << 20, 3));
    WriteFile(folder + "/src/Disk1/b.txt", TextBytes(100, 2));
    const Bytes older = {'o', 'l', 'd'};
    const std::string extractor = " --extractor " + Quote(WindowsPath(TolvexPath()));
    const std::string updater = " --updater " + Quote(WindowsPath(std::string(VEXO_WINDOWS_BIN) + "/VexoUpdater.exe"));
    const struct {
        const char* command;
        int scratch;    // which scratch file is watched: its name ends in -<scratch>.tmp
        uint32_t size;  // the event goes once it holds this many bytes
    } cases[] = {
        {"pack", 0, 1},   {"pack", 0, 16 << 20},   {"update", 0, 1},
        {"update", 0, 16 << 20}, {"update", 1, 1},
    };
    int interrupted = 0;
    for (const auto& c : cases) {
        std::string what = std::string(c.command) + " scratch " + std::to_string(c.scratch) + " at " +
                           std::to_string(c.size);
        SCOPED_TRACE(what);
        WriteFile(folder + "/q.exe", older);
        fs::remove(folder + "/watch");
        std::string tail = "-" + std::to_string(c.scratch) + ".tmp";
        std::atomic<bool> ended{false};
        std::thread linker([&] {
            while (!ended.load()) {
                std::error_code ec;
                for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
                     it.increment(ec)) {
                    std::string name = it->path().filename().string();
                    if (name.compare(0, 6, "q.exe.") != 0 || name.size() <= 6 + tail.size() ||
                        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
                        continue;
                    symlink(it->path().c_str(), (folder + "/watch").c_str());
                    return;
                }
                usleep(200);
            }
        });
        std::string line = ToolInterrupted(folder, folder + "/watch", c.size,
                                           std::string(c.command) + " -q -j 1 -o q.exe" + extractor +
                                               (std::string(c.command) == "update" ? updater : "") + " -C src Disk1");
        ended.store(true);
        linker.join();
        // A run that ended before its scratch file grew so far got no event.
        ASSERT_EQ(line.find("sent="), 0u) << "the probe did not run: " << line;
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_NE(entry.path().filename().string().compare(0, 6, "q.exe."), 0) << "left: " << entry.path();
        }
        Bytes now = ReadFile(folder + "/q.exe");
        if (now == older) {
            EXPECT_EQ(line.find("sent=1 "), 0u) << "the run ended without the output: " << line;
            ++interrupted;
            EXPECT_NE(line.find(" exit=3221225786 "), std::string::npos) << line;
        } else {
            // Whole: it reads as a package.
            EXPECT_EQ(RunIn(folder, Bounded + Tool() + " list q.exe").exitCode, 0);
        }
    }
    EXPECT_GT(interrupted, 0) << "the event never came before the output was in place";
    std::cout << "the older output stayed in " << interrupted << " of " << std::size(cases) << " runs\n";
}

}  // namespace
