// Tolvex.exe with its workers (decoding threads, file writers) against the
// same program held to one thread (TOLVEX_THREADS=1): the same files, bytes,
// times and attributes, the same output and exit code, on sound archives
// of many small files, on one with a broken entry in the middle, and under
// Ctrl+C.
#include <gtest/gtest.h>

#include "tests/extractor/wine_harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// What a file of the extracted tree is, as far as the program sets it.
struct FileState {
    std::vector<uint8_t> bytes;
    int64_t writeSeconds = 0, writeNanoseconds = 0;
    unsigned mode = 0;
    std::string dosAttributes;  // Wine keeps hidden and system in this attribute
    bool operator==(const FileState& o) const
    {
        return bytes == o.bytes && writeSeconds == o.writeSeconds && writeNanoseconds == o.writeNanoseconds &&
               mode == o.mode && dosAttributes == o.dosAttributes;
    }
};

std::map<std::string, FileState> Snapshot(const WineFolder& folder)
{
    std::map<std::string, FileState> tree;
    for (const std::string& relative : folder.Tree()) {
        FileState state;
        std::string full = folder.root() + "/" + relative;
        struct stat info;
        // A folder's time is when it was made: only a file's is the archive's.
        if (stat(full.c_str(), &info) == 0) {
            state.mode = info.st_mode;
            if (relative.back() != '/') {
                state.writeSeconds = info.st_mtim.tv_sec;
                state.writeNanoseconds = info.st_mtim.tv_nsec;
            }
        }
        if (relative.back() != '/') {
            state.bytes = folder.Read(relative);
            char value[64] = {};
            ssize_t length = getxattr(full.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
            if (length > 0) state.dosAttributes.assign(value, size_t(length));
        }
        tree[relative] = state;
    }
    return tree;
}

// Output with the folder's own root taken out, so two folders compare.
std::string WithoutRoot(std::string text, const WineFolder& folder)
{
    std::string root = folder.WindowsRoot();
    for (size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "<root>\\");
    return text;
}

// Many small files in a few folders, with every kind of attribute and
// time, an empty file, raw and stored entries, and files too large for a
// writer's job (taken by the main thread) in between.
PackPlan ManySmallFiles(uint32_t count)
{
    PackPlan plan;
    int32_t folders[3] = {plan.Folder("Disk1"), -1, -1};
    folders[1] = plan.Folder("data", folders[0]);
    folders[2] = plan.Folder("docs", folders[0]);
    const uint16_t attributes[] = {0x20, 0x21, 0x22, 0x24, 0x20, 0x00, 0x23, 0x20};
    for (uint32_t i = 0; i < count; ++i) {
        size_t size = i % 37 == 5 ? 100000 + i : i % 23 == 0 ? 0 : 100 + (i * 7919) % 9000;
        EntryMethod method = i % 11 == 3 ? EntryRaw : EntryFramed;
        WriterFile& f = plan.File("f" + std::to_string(i) + ".dat", Pattern(size, i, i % 3 != 0),
                                  folders[i % 3], method);
        f.attributes = attributes[i % 8];
        f.writeTime = int32_t(1500000000 + i * 3607);
        if (i % 5 == 1) f.accessTime = int32_t(1400000000 + i);
    }
    return plan;
}

// What the terminal showed of the program, without the lines in which
// script names the command and the time.
std::string ProgramScreen(const std::string& typescript)
{
    size_t start = typescript.find('\n');
    size_t end = typescript.rfind("Script done");
    if (start == std::string::npos || end == std::string::npos || end < start) return typescript;
    return typescript.substr(start + 1, end - start - 1);
}

// Equal texts, or where they first part, with a little of each around it.
void ExpectSameText(const std::string& one, const std::string& all, const char* what)
{
    if (one == all) return;
    size_t at = 0;
    while (at < one.size() && at < all.size() && one[at] == all[at]) ++at;
    size_t from = at < 80 ? 0 : at - 80;
    ADD_FAILURE() << what << " differ at byte " << at << ":\n one thread: " << one.substr(from, 200)
                  << "\n all: " << all.substr(from, 200);
}

struct Outcome {
    WineRun run;
    std::string terminal;
    std::map<std::string, FileState> tree;
};

// Extracts plan in a folder of its own (name and a suffix of equal
// length), redirected with input, and again in another under a terminal
// with input typed once the screen shows marker; on one thread or on all.
Outcome Extract(const std::string& name, PackPlan& plan, bool oneThread, void (*prepare)(WineFolder&) = nullptr,
                const std::string& input = "", const std::string& marker = "All)")
{
    Outcome outcome;
    WineFolder folder(name + (oneThread ? ".t1" : ".tn"));
    WineFolder screen(name + (oneThread ? ".s1" : ".sn"));
    for (WineFolder* f : {&folder, &screen}) {
        if (oneThread) f->AddEnvironment("TOLVEX_THREADS=1");
        f->WritePack(plan);
        if (prepare) prepare(*f);
    }
    outcome.run = folder.Run(input);
    outcome.run.out = WithoutRoot(outcome.run.out, folder);
    outcome.tree = Snapshot(folder);
    std::vector<std::string> pieces;
    if (!input.empty()) pieces.push_back(input.substr(0, input.find('\n')));
    outcome.terminal = WithoutRoot(ProgramScreen(screen.RunOnTerminal(pieces, marker)), screen);
    return outcome;
}

void ExpectSame(const Outcome& one, const Outcome& all)
{
    EXPECT_EQ(one.run.exitCode, all.run.exitCode);
    ExpectSameText(one.run.out, all.run.out, "the redirected outputs");
    ExpectSameText(one.terminal, all.terminal, "the terminals");
    ASSERT_EQ(one.tree.size(), all.tree.size());
    for (const auto& [path, state] : one.tree) {
        SCOPED_TRACE(path);
        auto other = all.tree.find(path);
        ASSERT_NE(all.tree.end(), other);
        EXPECT_TRUE(state == other->second) << "size " << state.bytes.size() << " / " << other->second.bytes.size()
                                            << ", mtime " << state.writeSeconds << " / " << other->second.writeSeconds
                                            << ", mode " << state.mode << " / " << other->second.mode << ", attributes '"
                                            << state.dosAttributes << "' / '" << other->second.dosAttributes << "'";
    }
}

// Existing targets among new ones: newer files that stay (a small one,
// and a large one whose frames the workers decode ahead and the run then
// drops), an older one replaced after the question; each takes the main
// thread's way after every earlier file is done.
void PlaceExistingTargets(WineFolder& folder)
{
    struct timespec late[2] = {{2000000000, 0}, {2000000000, 0}};
    struct timespec early[2] = {{1400000000, 0}, {1400000000, 0}};
    for (const char* newer : {"Disk1/data/f40.dat", "Disk1/f42.dat"}) {
        folder.Write(newer, Bytes("newer, stays"));
        utimensat(AT_FDCWD, (folder.root() + "/" + newer).c_str(), late, 0);
    }
    folder.Write("Disk1/docs/f62.dat", Bytes("older, replaced"));
    utimensat(AT_FDCWD, (folder.root() + "/Disk1/docs/f62.dat").c_str(), early, 0);
}

}  // namespace

TEST(TolvexParallelWrite, SoundArchivesAsOnOneThread)
{
    struct Case { const char* what; uint32_t files; bool key; bool existing; };
    const Case cases[] = {
        {"plain", 300, false, false},
        {"key", 120, true, false},
        {"existing", 100, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackPlan plan = ManySmallFiles(c.files);
        if (c.key) plan.key = "parallel-key";
        std::string input = c.key ? "parallel-key\r\n" : c.existing ? "y\r\n" : "";
        std::string marker = c.key ? "key.>" : "All)";
        void (*prepare)(WineFolder&) = c.existing ? PlaceExistingTargets : nullptr;
        Outcome one = Extract(TestName() + "." + c.what, plan, true, prepare, input, marker);
        Outcome all = Extract(TestName() + "." + c.what, plan, false, prepare, input, marker);
        EXPECT_EQ(0u, all.run.exitCode) << all.run.out;
        EXPECT_EQ(c.files + 3, all.tree.size());
        ExpectSame(one, all);
    }
}

// A broken entry in the middle: the run stops at it with the same result
// on one thread and on several, the files before it stay whole, and none
// of it or after it remains, though writers were busy with earlier files.
TEST(TolvexParallelWrite, BrokenEntryInTheMiddleAsOnOneThread)
{
    struct Case { const char* what; ArchiveDefectKind kind; uint32_t index; uint32_t value; };
    const Case cases[] = {
        {"decodes short", DefectFileSizeLong, 150, 1},
        {"frame rejected", DefectFileStoredSizeShort, 151, 1},
        {"large entry decodes short", DefectFileSizeLong, 153, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackPlan plan = ManySmallFiles(300);
        plan.defect = {c.kind, c.index, c.value};
        std::string name = TestName() + "." + std::to_string(&c - cases);
        Outcome one = Extract(name, plan, true);
        Outcome all = Extract(name, plan, false);
        EXPECT_EQ(3u, all.run.exitCode) << all.run.out;
        std::string broken = "f" + std::to_string(c.index) + ".dat";
        EXPECT_NE(std::string::npos, all.run.out.find(broken + "\r\n")) << all.run.out;
        for (const auto& [path, state] : all.tree) {
            if (path.back() == '/') continue;
            size_t number = std::stoul(path.substr(path.rfind("/f") + 2));
            EXPECT_LT(number, c.index) << path;
        }
        EXPECT_EQ(c.index + 3, all.tree.size());
        ExpectSame(one, all);
    }
}

// Ctrl+C while writers have files in flight: the run ends with Aborted,
// and every file that stays is whole, with its time; none is cut short.
TEST(TolvexParallelWrite, CtrlCLeavesOnlyWholeFiles)
{
    for (bool oneThread : {true, false}) {
        SCOPED_TRACE(oneThread ? "one thread" : "all");
        WineFolder folder(TestName() + (oneThread ? ".t1" : ".tn"));
        if (oneThread) folder.AddEnvironment("TOLVEX_THREADS=1");
        PackPlan plan = ManySmallFiles(400);
        // A long last entry keeps the run going until the interrupt arrives.
        static uint64_t bigSize = 1ull << 30;
        plan.Zeros("big.bin", &bigSize);
        folder.WritePack(plan);
        std::string terminal;
        std::string record = folder.RunInterrupted("Disk1/docs/f200.dat", "", 1, &terminal);
        EXPECT_EQ(0u, record.find("sent=1 exit=2 ")) << record;
        std::map<std::string, FileState> tree = Snapshot(folder);
        EXPECT_EQ(0u, tree.count("big.bin"));
        for (const auto& [path, state] : tree) {
            if (path.back() == '/') continue;
            SCOPED_TRACE(path);
            size_t number = std::stoul(path.substr(path.rfind("/f") + 2));
            ASSERT_LT(number, 400u);
            EXPECT_EQ(plan.contents[number], state.bytes);
            EXPECT_EQ(plan.files[number].writeTime, state.writeSeconds);
        }
    }
}

// A disk that fills while writers are busy (a small tmpfs, mounted as
// drive U: of the prefix and made the current directory; needs root). The
// run ends as 100 on one thread and on several; what stays is whole and
// comes before the first file that could not be written: a writer's
// failure deletes the files of every later entry too.
TEST(TolvexParallelWrite, DiskThatFillsLeavesWholeFilesBeforeTheFailure)
{
    namespace fs = std::filesystem;
    for (bool oneThread : {true, false}) {
        SCOPED_TRACE(oneThread ? "one thread" : "all");
        WineFolder folder(TestName() + (oneThread ? ".t1" : ".tn"));
        if (oneThread) folder.AddEnvironment("TOLVEX_THREADS=1");
        std::string disk = folder.root() + "/disk";
        SmallDisk small(disk, 'u', "256k");
        if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
        PackPlan plan;
        for (uint32_t i = 0; i < 100; ++i) plan.File("f" + std::to_string(i) + ".dat", Pattern(6000, i, false));
        folder.WritePack(plan);
        WineRun run = folder.RunIn("disk", "", "'" + WindowsPath(folder.root() + "/pack.exe") + "'");
        EXPECT_EQ(100u, run.exitCode) << run.out;
        std::vector<bool> present(100, false);
        for (auto& entry : fs::directory_iterator(disk)) {
            std::string name = entry.path().filename().string();
            SCOPED_TRACE(name);
            ASSERT_EQ(0u, name.find('f'));
            size_t number = std::stoul(name.substr(1));
            ASSERT_LT(number, 100u);
            present[number] = true;
            EXPECT_EQ(plan.contents[number], folder.Read("disk/" + name));
        }
        size_t kept = 0;
        while (kept < 100 && present[kept]) ++kept;
        EXPECT_GT(kept, 0u);
        EXPECT_LT(kept, 100u);
        for (size_t i = kept; i < 100; ++i) EXPECT_FALSE(present[i]) << "f" << i << " after the failure";
        // The output names the files kept and the one that failed, as on one
        // thread: no line of an entry after it, though writers had them.
        std::string lines;
        for (size_t i = 0; i <= kept; ++i) lines += "U:\\f" + std::to_string(i) + ".dat\r\n";
        EXPECT_EQ(lines, run.out.substr(std::min(run.out.size(), run.out.find("U:\\"))));
    }
}
