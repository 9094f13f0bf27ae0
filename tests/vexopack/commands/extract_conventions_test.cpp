// vexopack extract, verify and list as users of archivers expect them: the
// overwrite question on standard error (standard output stays a clean
// listing), the end of the input ending the run as Tolvex.exe's does,
// options that answer the question, -v lines, progress only on a
// terminal, and summaries that count in the singular where it is one.
// Packages come from the packing tool; what Tolvex.exe does on the same
// input is the oracle where the two take input alike.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "tests/vexopack/commands/tool_harness.h"

namespace fs = std::filesystem;

namespace {

// Every run is bounded: a tool that waits for ever fails the test.
const std::string Bounded = "timeout -k 5 60 ";

constexpr int64_t EntryTime = 1600000000;
constexpr int64_t OlderTime = 100;          // older than the entries: the question comes
constexpr int64_t NewerTime = 2000000000;   // newer: kept without a question

const Bytes OldBytes = {'o', 'l', 'd'};
const char* const Question = "The file already exists.Overwrite?(Yes/No/All)";

std::string WindowsTool()
{
    return Wine() + Quote(std::string(VEXO_WINDOWS_BIN) + "/vexopack.exe");
}

// Standard output of the Windows build ends its lines in CR LF.
std::string WithoutCr(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// src/a.txt, src/b.txt, src/c.txt (in that order in the archive) packed as
// p.exe in folder; returns their bytes.
std::vector<Bytes> PackThree(const std::string& folder)
{
    std::vector<Bytes> contents;
    const char* names[] = {"a.txt", "b.txt", "c.txt"};
    for (int i = 0; i < 3; ++i) {
        contents.push_back(TextBytes(2000 + 1000 * size_t(i), uint32_t(i + 1)));
        WriteFile(folder + "/src/" + names[i], contents.back());
        SetWriteTime(folder + "/src/" + names[i], EntryTime);
    }
    CommandRun pack = RunIn(folder, Bounded + Tool() + " pack -o p.exe --extractor " + Quote(TolvexPath()) +
                                        " -C src a.txt b.txt c.txt");
    EXPECT_EQ(pack.exitCode, 0) << pack.err;
    return contents;
}

// a.txt, b.txt and c.txt in out with OldBytes, written at time.
void PlantOld(const std::string& out, int64_t time)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        WriteFile(out + "/" + name, OldBytes);
        SetWriteTime(out + "/" + name, time);
    }
}

// Answers piped to the question, all at once: the tool takes one line per
// question. Tolvex.exe throws away what was typed after an answer, so it
// takes the same input alike only when the input has one line at most;
// those rows run it too, on the same tree.
TEST(ExtractConventions, PipedAnswers)
{
    struct Case {
        const char* input;
        const char* replaced;  // a, b, c: R replaced, K kept
        int questions;
        bool ended;            // the input ended at a question: the run stops there
        bool asTolvex;
    } cases[] = {
        {"y\nn\nY\n", "RKR", 3, false, false},
        {"N\na\n", "KRR", 2, false, false},
        {"A\n", "RRR", 1, false, true},
        {"a", "RRR", 1, false, true},  // the last line without its line end
        {"n\nN\nn\n", "KKK", 3, false, false},
        {"x\n\nyes\nno\nn\n", "RKK", 5, false, false},  // unknown answers ask again
        {"y\r\nn\r\nn\r\n", "RKK", 3, false, false},    // lines from Windows
        {"", "KKK", 1, true, true},
        {"x\n", "KKK", 2, true, true},
        {"y\n", "RKK", 2, true, true},
        {"n\n", "KKK", 2, true, true},
    };
    std::string folder = FreshFolder("conventions-answers");
    std::vector<Bytes> contents = PackThree(folder);
    const char* names[] = {"a.txt", "b.txt", "c.txt"};
    for (const Case& c : cases) {
        std::string expected;
        for (int i = 0; i < 3; ++i) {
            std::string path = folder + "/expected/" + names[i];
            WriteFile(path, c.replaced[i] == 'R' ? contents[size_t(i)] : OldBytes);
            SetWriteTime(path, c.replaced[i] == 'R' ? EntryTime : OlderTime);
        }
        expected = DescribeTree(folder + "/expected", false);
        fs::remove_all(folder + "/expected");
        for (const std::string& tool : {Tool(), WindowsTool()}) {
            SCOPED_TRACE(std::string("input '") + c.input + "' " + tool);
            std::string out = folder + "/out";
            fs::remove_all(out);
            PlantOld(out, OlderTime);
            CommandRun run = RunIn(folder, Bounded + tool + " extract -C out p.exe", c.input);
            EXPECT_EQ(run.exitCode, c.ended ? 2 : 0) << run.err;
            EXPECT_EQ(DescribeTree(out, false), expected);
            EXPECT_EQ(Count(run.err, Question), size_t(c.questions)) << run.err;
            EXPECT_EQ(run.out.find("Overwrite"), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("exists"), std::string::npos) << run.out;
            if (c.ended) {
                EXPECT_NE(run.err.find("the input ended at the question on '"), std::string::npos) << run.err;
            }
            // The summary says what was written, also after the end of the input.
            std::string written = std::to_string(Count(c.replaced, "R"));
            EXPECT_NE(run.out.find(std::string("p.exe: ") + (c.ended ? "stopped after " : "") + written +
                                   " file"),
                      std::string::npos)
                << run.out;
        }
        if (c.asTolvex) {
            SCOPED_TRACE(std::string("Tolvex.exe, input '") + c.input + "'");
            std::string wine = folder + "/wine";
            fs::remove_all(wine);
            PlantOld(wine, OlderTime);
            fs::copy_file(folder + "/p.exe", wine + "/p.exe");
            CommandRun tolvex = RunIn(wine, Bounded + Wine() + "p.exe p.exe", c.input);
            EXPECT_EQ(tolvex.exitCode, c.ended ? 2 : 0) << tolvex.out;
            EXPECT_EQ(DescribeTree(wine, false, "p.exe"), expected);
        }
    }
}

// The options answer the question beforehand, as tar's do: no question is
// asked, and an existing file that is newer, older or absent (or, in the
// rows so marked, of the entry's own age) ends as the row says (E: the
// entry's bytes, O: the old bytes). --keep-newer keeps a file of the same
// age, as tar's "newer or same age" does.
TEST(ExtractConventions, OptionsAnswerTheQuestion)
{
    struct Case {
        const char* options;
        const char* input;
        const char* result;  // a.txt newer, b.txt older, c.txt absent or of the same age
        bool sameAge = false;
    } cases[] = {
        {"--overwrite", "", "EEE"},
        {"--skip-existing", "", "OOE"},
        {"--keep-newer", "", "OEE"},
        {"--keep-newer --keep-newer", "", "OEE"},
        {"", "a\n", "OEE"},  // the question's All, for comparison
        {"--keep-newer", "", "OEO", true},
        {"--overwrite", "", "EEE", true},
        {"--skip-existing", "", "OOO", true},
    };
    std::string folder = FreshFolder("conventions-options");
    std::vector<Bytes> contents = PackThree(folder);
    for (const Case& c : cases) {
        for (const std::string& tool : {Tool(), WindowsTool()}) {
            SCOPED_TRACE(std::string(c.options) + " " + tool);
            std::string out = folder + "/out";
            fs::remove_all(out);
            WriteFile(out + "/a.txt", OldBytes);
            SetWriteTime(out + "/a.txt", NewerTime);
            WriteFile(out + "/b.txt", OldBytes);
            SetWriteTime(out + "/b.txt", OlderTime);
            if (c.sameAge) {
                WriteFile(out + "/c.txt", OldBytes);
                SetWriteTime(out + "/c.txt", EntryTime);
            }
            CommandRun run = RunIn(folder, Bounded + tool + " extract " + c.options + " -C out p.exe", c.input);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(Count(run.err, Question), *c.options != 0 ? 0u : 1u) << run.err;
            const char* names[] = {"a.txt", "b.txt", "c.txt"};
            for (size_t i = 0; i < 3; ++i)
                EXPECT_EQ(ReadFile(out + "/" + names[i]), c.result[i] == 'E' ? contents[i] : OldBytes) << names[i];
        }
    }
}

// At most one of them, and only for extract: a usage error otherwise.
TEST(ExtractConventions, OptionsThatAnswerAreOneAndForExtractOnly)
{
    std::string folder = FreshFolder("conventions-usage");
    PackThree(folder);
    fs::create_directories(folder + "/out");
    for (const char* line : {"extract --overwrite --skip-existing -C out p.exe",
                             "extract --keep-newer --overwrite -C out p.exe",
                             "extract --skip-existing --keep-newer -C out p.exe", "verify --overwrite p.exe",
                             "list --skip-existing p.exe", "pack --keep-newer -o q.exe src"}) {
        SCOPED_TRACE(line);
        CommandRun run = RunIn(folder, Bounded + Tool() + " " + line);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(run.err.find("vexopack: "), 0u) << run.err;
        EXPECT_TRUE(fs::is_empty(folder + "/out"));
        EXPECT_FALSE(fs::exists(folder + "/q.exe"));
    }
}

// The options only answer the question: a symbolic link planted at a
// target is replaced as a name or kept by its own time (newer than the
// entries here), never written through or followed to keep or replace what
// it points at, a FIFO is never opened, and a hard link of an outside file
// is replaced as a name, so the outside file keeps its bytes.
TEST(ExtractConventions, OptionsKeepEveryBoundaryRule)
{
    enum TrapKind { Refused, HardLink, SymbolicLink };
    struct Trap {
        const char* name;
        void (*plant)(const std::string& target, const std::string& outsideFile);
        TrapKind kind;
    } traps[] = {
        {"symbolic link to an outside file",
         [](const std::string& target, const std::string& outsideFile) {
             ASSERT_EQ(symlink(outsideFile.c_str(), target.c_str()), 0);
         },
         SymbolicLink},
        {"FIFO", [](const std::string& target, const std::string&) { ASSERT_EQ(mkfifo(target.c_str(), 0644), 0); },
         Refused},
        {"hard link of an outside file",
         [](const std::string& target, const std::string& outsideFile) {
             ASSERT_EQ(link(outsideFile.c_str(), target.c_str()), 0);
         },
         HardLink},
    };
    std::string folder = FreshFolder("conventions-boundary");
    std::vector<Bytes> contents = PackThree(folder);
    for (const char* option : {"--overwrite", "--skip-existing", "--keep-newer"}) {
        for (const Trap& t : traps) {
            SCOPED_TRACE(std::string(option) + ", " + t.name);
            std::string out = FreshFolder("conventions-boundary-out");
            std::string outside = FreshFolder("conventions-boundary-outside");
            WriteFile(outside + "/b.txt", OldBytes);
            SetWriteTime(outside + "/b.txt", OlderTime);
            std::string before = DescribeTree(outside, true);
            t.plant(out + "/b.txt", outside + "/b.txt");
            CommandRun run = RunIn(folder, Bounded + Tool() + " extract " + option + " -C " + Quote(out) + " p.exe");
            EXPECT_EQ(run.exitCode, t.kind == Refused ? 1 : 0) << run.err;
            EXPECT_EQ(DescribeTree(outside, true), before) << "the outside file changed";
            struct stat st;
            ASSERT_EQ(lstat((out + "/b.txt").c_str(), &st), 0);
            if (t.kind == HardLink) {
                bool replaced = std::string(option) != "--skip-existing";
                EXPECT_EQ(ReadFile(out + "/b.txt"), replaced ? contents[1] : OldBytes);
                EXPECT_EQ(st.st_nlink, replaced ? 1u : 2u);
            } else if (t.kind == SymbolicLink) {
                // The link was made just now, after the entries' time.
                bool replaced = std::string(option) == "--overwrite";
                EXPECT_EQ(S_ISREG(st.st_mode), replaced) << "a link replaced as a name, or kept";
                if (replaced) {
                    EXPECT_EQ(ReadFile(out + "/b.txt"), contents[1]);
                }
            } else {
                EXPECT_NE(run.err.find("b.txt' is a "), std::string::npos) << run.err;
                EXPECT_FALSE(S_ISREG(st.st_mode)) << "the trap was replaced";
            }
        }
    }
}

// The paths of list's folder and file lines, in the order listed (the
// directory's), with '/' between names; folders end in '/'.
std::string ListedPaths(const std::string& listing, bool folders)
{
    constexpr size_t PathColumn = 58;  // after size, stored, method, time and attributes
    std::string paths;
    size_t at = listing.find('\n', listing.find("Path\n")) + 1;
    for (size_t end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = listing.substr(at, end - at);
        if (line.size() <= PathColumn) continue;  // the summary
        bool folder = line.compare(23, 6, "folder") == 0;
        if (folder == folders) paths += line.substr(PathColumn) + "\n";
    }
    return paths;
}

// -v names on standard output each entry as it is verified or extracted,
// one line each in the directory's order (for extract the folders that
// create-folders makes first, then the files), before the summary; with
// standard error redirected not one byte of a progress line appears.
TEST(ExtractConventions, VerboseNamesEachEntry)
{
    std::string folder = FreshFolder("conventions-verbose");
    MakeSampleTree(folder + "/src");
    CommandRun pack = RunIn(folder, Bounded + Tool() + " pack -o p.exe --create-folders --extractor " +
                                        Quote(TolvexPath()) + " -C src Disk1 top.txt");
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    CommandRun list = RunIn(folder, Bounded + Tool() + " list p.exe");
    ASSERT_EQ(list.exitCode, 0) << list.err;
    std::string files = ListedPaths(list.out, false), folders = ListedPaths(list.out, true);
    ASSERT_EQ(std::count(files.begin(), files.end(), '\n'), 8) << list.out;
    ASSERT_EQ(std::count(folders.begin(), folders.end(), '\n'), 4) << list.out;
    for (const std::string& tool : {Tool(), WindowsTool()}) {
        SCOPED_TRACE(tool);
        for (const char* jobs : {"-j 1", "-j 4"}) {
            CommandRun verify = RunIn(folder, Bounded + tool + " verify -v " + jobs + " p.exe");
            verify.out = WithoutCr(verify.out);
            EXPECT_EQ(verify.exitCode, 0) << verify.err;
            EXPECT_EQ(verify.out, files + "p.exe: intact, 4 folders, 8 files, 306795 bytes\n");
            EXPECT_EQ(verify.err, "") << "no progress bytes when standard error is not a terminal";
            std::string out = FreshFolder("conventions-verbose-out");
            CommandRun extract = RunIn(folder, Bounded + tool + " extract -v " + jobs + " -C " + Quote(out) + " p.exe");
            extract.out = WithoutCr(extract.out);
            EXPECT_EQ(extract.exitCode, 0) << extract.err;
            EXPECT_EQ(extract.out.substr(0, folders.size() + files.size()), folders + files);
            EXPECT_EQ(extract.out.find("p.exe: 8 files extracted"), folders.size() + files.size()) << extract.out;
            EXPECT_EQ(extract.err, "");
            EXPECT_EQ(DescribeTree(out, true), DescribeTree(folder + "/src", true));
        }
    }
    // Without -v the summary alone; kept files are not named.
    std::string out = FreshFolder("conventions-verbose-out");
    ASSERT_EQ(RunIn(folder, Bounded + Tool() + " extract -C " + Quote(out) + " p.exe").exitCode, 0);
    CommandRun again = RunIn(folder, Bounded + Tool() + " extract -v --skip-existing -C " + Quote(out) + " p.exe");
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, folders + "p.exe: 0 files extracted, 8 kept, into " + out + "\n");
}

// On a terminal verify and extract keep a progress line on standard
// error: bytes and files done of the whole. script gives the tool a pty
// for both outputs; the line is taken away before the summary.
TEST(ExtractConventions, ProgressOnATerminal)
{
    std::string folder = FreshFolder("conventions-progress");
    MakeSampleTree(folder + "/src");
    WriteFile(folder + "/src/Disk1/large.bin", TextBytes(3000000, 9));
    CommandRun pack = RunIn(folder, Bounded + Tool() + " pack -o p.exe --extractor " + Quote(TolvexPath()) +
                                        " -C src Disk1 top.txt");
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    fs::create_directories(folder + "/out");
    for (const char* command : {"verify -j 1 p.exe", "extract -j 1 -C out p.exe"}) {
        SCOPED_TRACE(command);
        CommandRun terminal = RunIn(folder, Bounded + "script -qec " + Quote(Tool() + " " + command) + " /dev/null");
        ASSERT_EQ(terminal.exitCode, 0) << terminal.out;
        EXPECT_NE(terminal.out.find("of 9 files"), std::string::npos) << terminal.out;
        EXPECT_NE(terminal.out.find(" of 3.2 MiB"), std::string::npos) << terminal.out;
        size_t summary = terminal.out.find("p.exe: ");
        ASSERT_NE(summary, std::string::npos) << terminal.out;
        EXPECT_EQ(terminal.out.find(" of 3.2 MiB", summary), std::string::npos) << "a progress line after the summary";
    }
    EXPECT_EQ(DescribeTree(folder + "/out", false), DescribeTree(folder + "/src", false));

    // A question takes the line away first: it starts on a clean line.
    WriteFile(folder + "/asked/top.txt", OldBytes);
    SetWriteTime(folder + "/asked/top.txt", OlderTime);
    CommandRun asked = RunIn(folder, Bounded + "script -qec " + Quote(Tool() + " extract -j 1 -C asked p.exe") +
                                         " /dev/null", "y\n");
    ASSERT_EQ(asked.exitCode, 0) << asked.out;
    size_t question = asked.out.find(std::string("asked/top.txt: ") + Question);
    ASSERT_NE(question, std::string::npos) << asked.out;
    ASSERT_GT(question, 0u);
    EXPECT_EQ(asked.out[question - 1], '\r') << asked.out;
    EXPECT_EQ(DescribeTree(folder + "/asked", false), DescribeTree(folder + "/src", false));
}

// The summaries of pack, list, verify and extract count "1 file",
// "1 folder", "1 byte" in the singular and every other count in the
// plural; pack's "out" is the whole package, its extractor included.
TEST(ExtractConventions, SummariesCountInTheSingular)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, size_t>> files;  // path below src, size
        const char* list;
        const char* verify;
        const char* extract;
        const char* packed;  // pack's summary up to its bytes out
    } cases[] = {
        {"one", {{"Disk1/x.txt", 1}}, "1 folder, 1 file, 1 byte\n", "p.exe: intact, 1 folder, 1 file, 1 byte\n",
         "p.exe: 1 file extracted, 0 kept", "p.exe: 1 file, 1 byte in, "},
        {"two", {{"a.txt", 2}, {"b.txt", 2}}, "0 folders, 2 files, 4 bytes\n",
         "p.exe: intact, 0 folders, 2 files, 4 bytes\n", "p.exe: 2 files extracted, 0 kept",
         "p.exe: 2 files, 4 bytes in, "},
        {"empty file", {{"Disk1/sub/e.txt", 0}}, "2 folders, 1 file, 0 bytes\n",
         "p.exe: intact, 2 folders, 1 file, 0 bytes\n", "p.exe: 1 file extracted, 0 kept",
         "p.exe: 1 file, 0 bytes in, "},
    };
    for (const Case& c : cases) {
        std::string folder = FreshFolder(std::string("conventions-summary-") + c.name);
        std::string paths;
        for (const auto& f : c.files) {
            WriteFile(folder + "/src/" + f.first, TextBytes(f.second, 1));
            std::string top = std::string(f.first).substr(0, std::string(f.first).find('/'));
            if (paths.find(" " + top + " ") == std::string::npos) paths += " " + top + " ";
        }
        CommandRun pack = RunIn(folder, Bounded + Tool() + " pack -o p.exe --extractor " + Quote(TolvexPath()) +
                                            " -C src" + paths);
        ASSERT_EQ(pack.exitCode, 0) << pack.err;
        std::string packed = std::string(c.packed) + std::to_string(fs::file_size(folder + "/p.exe")) + " bytes out";
        EXPECT_EQ(pack.out.find(packed), 0u) << pack.out;
        for (const std::string& tool : {Tool(), WindowsTool()}) {
            SCOPED_TRACE(std::string(c.name) + " " + tool);
            std::string list = WithoutCr(RunIn(folder, Bounded + tool + " list p.exe").out);
            ASSERT_GE(list.size(), strlen(c.list));
            EXPECT_EQ(list.substr(list.size() - strlen(c.list)), c.list) << list;
            EXPECT_EQ(WithoutCr(RunIn(folder, Bounded + tool + " verify p.exe").out), c.verify);
            std::string out = FreshFolder(std::string("conventions-summary-out-") + c.name);
            CommandRun extract = RunIn(folder, Bounded + tool + " extract -C " + Quote(out) + " p.exe");
            EXPECT_EQ(extract.exitCode, 0) << extract.err;
            EXPECT_EQ(extract.out.find(c.extract), 0u) << extract.out;
        }
    }
}

}  // namespace
