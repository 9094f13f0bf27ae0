// vexopack extract on several threads against the one-thread run: new files
// are written, timed and closed on writer threads while the calling thread
// goes on in archive order, so the same package must give the same tree
// (bytes, times, modes), the same standard output and error and the same
// exit code as with -j 1: on a sound package of many small files in
// folders, and on one with a broken entry in the middle (the same failing
// entry, no file of a later entry left). An interruption leaves only whole
// files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/support/archive_defects.h"
#include "tests/vexopack/commands/tool_harness.h"
#include "vexopack/writer/archive_writer.h"

namespace fs = std::filesystem;

namespace {

const std::string Bounded = "timeout -k 5 120 ";
constexpr int RunLimitSeconds = 120;
constexpr int32_t EntryTime = 1600000000;
constexpr uint16_t ReadOnlyAttribute = 0x01;
// Above the size the stream decodes whole: such an entry takes the calling
// thread's path between the writers' files.
constexpr size_t LargeSize = (1u << 20) + 70000;
// Threaded runs per case: each may interleave the writers differently.
constexpr int ThreadedRuns = 3;

// Folders two deep and files in each of them, of sizes from empty to past
// the whole-entry size, some read-only, each with times of its own.
struct ManyFiles {
    std::vector<std::string> folderNames, fileNames;
    std::vector<WriterFolder> folders;
    std::vector<WriterFile> files;
    std::vector<Bytes> contents;

    explicit ManyFiles(uint32_t count)
    {
        for (int i = 0; i < 8; ++i) folderNames.push_back("dir" + std::to_string(i));
        for (int i = 0; i < 8; ++i) folders.push_back(WriterFolder{folderNames[i].c_str(), i < 3 ? NoParent : i % 3});
        for (uint32_t i = 0; i < count; ++i) {
            fileNames.push_back("f" + std::to_string(i) + ".bin");
            size_t size = i % 97 == 0 ? 0 : i % 151 == 75 ? LargeSize : 200 + (i * 7919) % 40000;
            contents.push_back(i % 5 == 0 ? NoiseBytes(size, i) : TextBytes(size, i));
        }
        for (uint32_t i = 0; i < count; ++i) {
            WriterFile f{};
            f.name = fileNames[i].c_str();
            f.folder = i % 9 == 8 ? NoParent : int32_t(i % 8);
            f.attributes = i % 11 == 3 ? ReadOnlyAttribute : 0;
            f.writeTime = EntryTime + int32_t(i) * 60;
            f.accessTime = EntryTime + int32_t(i) * 60 + 7;
            f.creationTime = TimeAsWrite;
            f.fileSize = contents[i].size();
            f.source = {EntryFromMemory, contents[i].data(), nullptr, nullptr, nullptr};
            files.push_back(f);
        }
    }

    // The path of file i below the extraction root.
    std::string PathOf(size_t i) const
    {
        std::string path = files[i].name;
        for (int32_t at = files[i].folder; at != NoParent; at = folders[at].parent)
            path = std::string(folders[at].name) + "/" + path;
        return path;
    }

    // The package at path, broken by defect (DefectNone: sound); with
    // folderTree every folder is made before the first file.
    void Write(const std::string& path, ArchiveDefect defect, bool folderTree = false) const
    {
        Bytes program = ReadFile(TolvexPath());
        ArchiveDescription d{};
        d.folders = folders.data();
        d.folderCount = uint32_t(folders.size());
        d.files = files.data();
        d.fileCount = uint32_t(files.size());
        d.threads = 4;
        d.createFolders = folderTree;
        Bytes archive;
        if (defect.kind == DefectNone) defect = {DefectUncheckedNames, 0, 0};  // sound all the same
        ASSERT_EQ(WriteBrokenArchive(&d, defect, program.data(), uint32_t(program.size()), &archive), WriterOk);
        WriteFile(path, archive);
    }
};

// Every file below root with its bytes' sum, size, mode bits, write and
// access time; every folder by name: one comparable text.
std::string DescribeExactly(const std::string& root)
{
    std::map<std::string, std::string> lines;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st;
        if (lstat(it->path().c_str(), &st) != 0) return "cannot look at " + it->path().string();
        std::ostringstream line;
        if (S_ISDIR(st.st_mode)) {
            line << "folder";
        } else {
            Bytes b = ReadFile(it->path().string());
            uint32_t sum = 0;
            for (uint8_t c : b) sum = sum * 31 + c;
            line << "size=" << b.size() << " sum=" << sum << " mode=" << std::oct << (st.st_mode & 07777) << std::dec
                 << " write=" << st.st_mtime << " access=" << st.st_atime;
        }
        lines[fs::relative(it->path(), root).generic_string()] = line.str();
    }
    std::string text;
    for (const auto& l : lines) text += l.first + ": " + l.second + "\n";
    return text;
}

struct Outcome {
    CommandRun run;
    std::string tree;
};

// Extracts ../p.exe into out/ of a fresh folder with -v and threads, so
// that every run prints the same paths; shell comes first on the line.
Outcome ExtractWith(const std::string& name, uint32_t threads, const std::string& shell)
{
    std::string folder = FreshFolder(name);
    fs::create_directories(folder + "/out");
    Outcome o;
    o.run = RunIn(folder, shell + Bounded + Tool() + " extract -v -j " + std::to_string(threads) + " -C out ../p.exe");
    o.tree = DescribeExactly(folder + "/out");
    return o;
}

struct ThreadsCase {
    const char* name;
    ArchiveDefect defect;
    const char* shell;    // before the command: limits of the run
    int exitCode;
    const char* message;  // in standard error, "" for none
};

// Files may grow to 30 KiB at most, and the signal for one that would grow
// past it is ignored: the write fails with EFBIG, as on a full disk, on
// whichever thread writes that file.
const char* const SizeLimited = "trap '' XFSZ; ulimit -f 60; ";

void PrintTo(const ThreadsCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExtractThreads : public ::testing::TestWithParam<ThreadsCase> {};

// The -j 1 run is the reference: the threaded runs must match it exactly.
TEST_P(ExtractThreads, SameAsOneThread)
{
    const ThreadsCase& c = GetParam();
    std::string base = std::string("threads-") + c.name;
    std::string folder = FreshFolder(base);
    ManyFiles many(600);
    many.Write(folder + "/p.exe", c.defect);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    Outcome one = ExtractWith(base + "/j1", 1, c.shell);
    EXPECT_EQ(one.run.exitCode, c.exitCode) << one.run.err;
    EXPECT_NE(one.run.err.find(c.message), std::string::npos) << one.run.err;
    if (c.exitCode != 0) {
        // The oracle stops at the broken entry: later files are not there.
        size_t files = 0;
        for (auto it = fs::recursive_directory_iterator(folder + "/j1/out"); it != fs::recursive_directory_iterator();
             ++it)
            files += it->is_regular_file() ? 1 : 0;
        EXPECT_LT(files, many.files.size() - 100) << "the broken entry is not in the middle";
    }
    for (uint32_t threads : {2u, 8u}) {
        for (int k = 0; k < ThreadedRuns; ++k) {
            SCOPED_TRACE("-j " + std::to_string(threads) + ", run " + std::to_string(k));
            Outcome many = ExtractWith(base + "/j" + std::to_string(threads), threads, c.shell);
            EXPECT_EQ(many.run.exitCode, one.run.exitCode);
            EXPECT_EQ(many.run.out, one.run.out);
            EXPECT_EQ(many.run.err, one.run.err);
            EXPECT_EQ(many.tree, one.tree);
        }
    }
}

// The files are listed folder by folder; f301 and f226 (a large one) lie
// near the middle of the order. Both hold text: a changed byte of noise,
// which is stored, would go unseen. With files limited in size, the first
// file past the limit fails to be written, on a writer thread.
INSTANTIATE_TEST_SUITE_P(Table, ExtractThreads,
                         ::testing::Values(ThreadsCase{"sound", {DefectNone, 0, 0}, "", 0, ""},
                                           ThreadsCase{"broken-small", {DefectEntryByte, 301, 100}, "", 1,
                                                       "f301.bin': the archive is broken"},
                                           ThreadsCase{"broken-large", {DefectEntryByte, 226, 20000}, "", 1,
                                                       "f226.bin': the archive is broken"},
                                           ThreadsCase{"write-fails", {DefectNone, 0, 0}, SizeLimited, 1,
                                                       "File too large"}),
                         [](const ::testing::TestParamInfo<ThreadsCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// With the folder tree made first, the workers decode the first entries
// while it is made, before any entry is decided: entries kept (a newer
// file is there), replaced (an older one) and broken must come out as with
// one thread, the kept ones' bytes never written and the broken one (small,
// or large and decoded ahead by one worker) failing in its turn, as must a
// file that cannot be written, on a writer, from the bytes decoded ahead.
TEST(ExtractThreadsAhead, KeptReplacedAndBrokenAsOneThread)
{
    for (uint32_t brokenFile : {0u, 301u, 226u, 1u}) {
        bool writeFails = brokenFile == 1;
        bool broken = brokenFile != 0 && !writeFails;
        const char* shell = writeFails ? SizeLimited : "";
        std::string base = "threads-ahead-" + std::to_string(brokenFile);
        std::string folder = FreshFolder(base);
        ManyFiles many(600);
        many.Write(folder + "/p.exe",
                   broken ? ArchiveDefect{DefectEntryByte, brokenFile, brokenFile == 226 ? 20000u : 100u}
                          : ArchiveDefect{DefectNone, 0, 0},
                   true);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        auto extract = [&](uint32_t threads, int k) {
            std::string name = base + "/j" + std::to_string(threads) + "-" + std::to_string(k);
            std::string at = FreshFolder(name);
            // Every seventh file is there already: one in two newer than its entry.
            for (size_t i = 0; i < many.files.size(); i += 7) {
                std::string path = at + "/out/" + many.PathOf(i);
                fs::create_directories(fs::path(path).parent_path());
                WriteFile(path, Bytes{'o', 'l', 'd'});
                time_t t = many.files[i].writeTime + (i % 14 == 0 ? 100000 : -100000);
                struct timeval times[2] = {{t, 0}, {t, 0}};
                EXPECT_EQ(utimes(path.c_str(), times), 0);
            }
            Outcome o;
            o.run = RunIn(at, shell + Bounded + Tool() + " extract -v --keep-newer -j " + std::to_string(threads) +
                                  " -C out ../p.exe");
            o.tree = DescribeExactly(at + "/out");
            return o;
        };
        Outcome one = extract(1, 0);
        EXPECT_EQ(one.run.exitCode, broken || writeFails ? 1 : 0) << one.run.err;
        if (writeFails) {
            EXPECT_NE(one.run.err.find("File too large"), std::string::npos) << one.run.err;
        }
        if (broken) {
            EXPECT_NE(one.run.err.find("f" + std::to_string(brokenFile) + ".bin': the archive is broken"),
                      std::string::npos)
                << one.run.err;
        }
        EXPECT_NE(one.tree.find(many.PathOf(14) + ": size=3 "), std::string::npos) << "a newer file is kept";
        if (!writeFails) {
            EXPECT_EQ(one.tree.find(many.PathOf(7) + ": size=3 "), std::string::npos) << "an older file is replaced";
        }
        for (int k = 0; k < ThreadedRuns; ++k) {
            SCOPED_TRACE("-j 8, run " + std::to_string(k));
            Outcome eight = extract(8, k);
            EXPECT_EQ(eight.run.exitCode, one.run.exitCode);
            EXPECT_EQ(eight.run.out, one.run.out);
            EXPECT_EQ(eight.run.err, one.run.err);
            EXPECT_EQ(eight.tree, one.tree);
        }
    }
}

// Interrupted while many small files are written on several threads: every
// file that stays is whole (its bytes and write time), and none is left
// half written.
TEST(ExtractThreadsInterrupt, OnlyWholeFilesStay)
{
    std::string folder = FreshFolder("threads-interrupt");
    ManyFiles many(3000);
    many.Write(folder + "/p.exe", {DefectNone, 0, 0});
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::map<std::string, const Bytes*> expected;
    for (size_t i = 0; i < many.files.size(); ++i) {
        const WriterFile& f = many.files[i];
        std::string path = f.name;
        for (int32_t at = f.folder; at != NoParent; at = many.folders[at].parent)
            path = std::string(many.folders[at].name) + "/" + path;
        expected[path] = &many.contents[i];
    }
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        std::string out = FreshFolder("threads-interrupt-out");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::string command = "exec " + Tool() + " extract -q -j 8 -C " + Quote(out) + " " +
                                  Quote(folder + "/p.exe");
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Once the first files are there the writers are busy.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(RunLimitSeconds);
        std::error_code ec;
        while (std::chrono::steady_clock::now() < end) {
            size_t seen = 0;
            for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                seen += 1;
            if (seen > 20) break;
            usleep(200);
        }
        kill(pid, signal);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                FAIL() << "the run did not end";
            }
            usleep(10000);
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "ended before the interruption: " << status;
        size_t whole = 0;
        for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_regular_file()) continue;
            std::string rel = fs::relative(it->path(), out).generic_string();
            auto at = expected.find(rel);
            ASSERT_NE(at, expected.end()) << rel << " is no entry (a scratch file?)";
            EXPECT_EQ(ReadFile(it->path().string()) == *at->second, true) << rel << " is not whole";
            struct stat st;
            ASSERT_EQ(stat(it->path().c_str(), &st), 0);
            size_t index = 0;
            while (many.fileNames[index] != it->path().filename().string()) ++index;
            EXPECT_EQ(st.st_mtime, many.files[index].writeTime) << rel << " was not finished";
            ++whole;
        }
        EXPECT_LT(whole, many.files.size()) << "every file was written before the interruption";
    }
}

}  // namespace
