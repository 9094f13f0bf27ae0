#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/archive_defects.h"
#include "tests/support/test_data.h"
#include "tests/support/wine_runner.h"
#include "vexopack/writer/archive_writer.h"

// Runs Tolvex.exe under Wine with an archive from the packing tool's writer
// appended: each test has its own extraction folder (holding only the
// program) and a sibling folder for its input, output and exit code.

// An archive description with its own storage for names and contents.
struct PackPlan {
    std::deque<std::string> names;
    std::deque<std::vector<uint8_t>> contents;
    std::vector<WriterFolder> folders;
    std::vector<WriterFile> files;
    std::string key, password;
    bool createFolders = false;
    ArchiveDefect defect = {};

    int32_t Folder(const std::string& name, int32_t parent = NoParent);
    WriterFile& File(const std::string& name, std::vector<uint8_t> content, int32_t folder = NoParent,
                     EntryMethod method = EntryFramed);
    // A file of *size zeros from ReadZeros: too large to hold in memory,
    // long enough to be interrupted; *size must outlive the plan.
    WriterFile& Zeros(const std::string& name, const uint64_t* size, int32_t folder = NoParent);
};

struct WineRun {
    uint32_t exitCode = 0xDEADBEEF;   // as a Windows caller sees it
    std::string out;                  // what reached the redirected standard output
};

class WineFolder {
public:
    // name: unique per test; the folders are made anew.
    explicit WineFolder(const std::string& name);
    // Removes the folder that RunAsUnprivilegedUser made, if any.
    ~WineFolder();
    WineFolder(const WineFolder&) = delete;
    WineFolder& operator=(const WineFolder&) = delete;
    const std::string& root() const { return root_; }
    std::string WindowsRoot() const;  // Z:\...\ with a final backslash

    void WritePack(PackPlan& plan, const std::string& packName = "pack.exe");
    // Runs commandLine (through a Windows parent, so the exit code is whole)
    // with input as its standard input.
    WineRun Run(const std::string& input, const std::string& commandLine = "pack.exe");
    // The same with the input fed through a pipe in pieces: piece k once the
    // output holds marker k times, so that every question reads its own
    // piece; the pipe closes once the output holds one marker more than
    // there are pieces, or after 30 s.
    WineRun RunPaced(const std::vector<std::string>& pieces, const std::string& marker,
                     const std::string& commandLine = "pack.exe");
    // Runs from the folder below the extraction root named by relative.
    WineRun RunIn(const std::string& relative, const std::string& input, const std::string& commandLine);
    // Under a pseudo-terminal, with the standard output there or redirected
    // to the file redirect; the terminal's bytes are returned. The pieces of
    // input are typed as for RunPaced, watching the terminal or the file.
    std::string RunOnTerminal(const std::vector<std::string>& pieces, const std::string& marker,
                              const std::string& redirect = "");

    // Runs a native program (not under Wine) from the root, with a time
    // limit; out holds its standard output and error.
    WineRun RunNative(const std::string& program, const std::string& arguments);

    // Runs `wine program` from the root straight from the shell, so that
    // the program's name reaches it as UTF-16 whatever it holds; the exit
    // code is its low byte only.
    WineRun RunDirect(const std::string& program);

    // Runs the program under a pseudo-terminal through ctrl_probe, which
    // sends Ctrl+C to the console once watched (a path below the root, or
    // empty for the terminal's own bytes) holds marker (no blanks) or, with
    // size above 0, holds size bytes. Returns the probe's record line
    // ("sent=1 exit=2 before=M after=M"); terminal receives what the
    // terminal showed.
    std::string RunInterrupted(const std::string& watched, const std::string& marker, uint64_t size,
                               std::string* terminal);

    // The standard input of later runs: "file" (the input given to Run, the
    // default), "closed" (no descriptor 0 at all) or "closed-pipe" (a
    // Windows pipe whose writing end the parent closed).
    void UseInput(const std::string& kind) { input_ = kind; }

    // A NAME=value setting for later runs (the program and its parent).
    void AddEnvironment(const std::string& setting) { environment_ += " " + setting; }

    // A file that the parent of later runs (Run, RunPaced, RunIn,
    // RunOnTerminal) holds open without sharing.
    void HoldOpen(const std::string& relative) { hold_ = relative; }

    // Runs later programs as the unprivileged user 65534, so that files
    // behave as for a normal user: as root, Wine opens read-only files for
    // writing. Needs root. That user may not reach the build tree (a clone
    // in root's home folder, mode 0700), so the extraction root and its
    // sibling move, with everything in them, to a folder of this test's
    // own under /tmp, beside a copy of the probe and a Wine prefix made
    // for that user; root() names the new place from then on. That folder
    // is removed when the WineFolder ends.
    void RunAsUnprivilegedUser();

    // Runs later programs with the ANSI and console code page 932, through
    // a Japanese locale compiled into the build tree on first use.
    void UseCodePage932();

    // Every file and folder below the extraction root except the program,
    // as relative paths with '/', folders ending in '/'.
    std::vector<std::string> Tree() const;
    std::vector<uint8_t> Read(const std::string& relative) const;
    void Write(const std::string& relative, const std::vector<uint8_t>& bytes) const;

private:
    std::string root_, io_, name_;
    std::string wine_;  // the command that starts wine, with its environment
    std::string input_ = "file", hold_, environment_;
    std::string testbin_;  // where the probe programs are
    std::string private_;  // the folder of RunAsUnprivilegedUser, or empty
};

// A disk that fills: a tmpfs of size (as mount takes it, "256k") at path,
// the folder of a test, mapped as drive letter of the tests' Wine prefix,
// until the SmallDisk ends. Mounting needs root: mounted() says whether it
// worked.
class SmallDisk {
public:
    SmallDisk(const std::string& path, char letter, const char* size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string path_, drive_;
    bool mounted_ = false;
};

// Watches folder for the inotify events of mask, on a thread of its own, and
// hands the name of each to onName until it returns true or the watch is
// destroyed: a swapper that acts the moment the program makes, closes or
// renames a file.
class FolderWatch {
public:
    FolderWatch(const std::string& folder, uint32_t mask, std::function<bool(const std::string& name)> onName);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    bool watching() const { return watching_; }

private:
    std::function<bool(const std::string&)> onName_;
    int watch_ = -1;
    bool watching_ = false;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

// "Suite.Test" of the test that runs, for folder names of its own.
std::string TestName();

// A write time before the harness's entry time, and a file or link (not
// what it names) given it, so that an entry replaces it.
constexpr time_t OldTime = 1400000000;
void MakeOlder(const std::string& path);

// Every entry below path with its kind, mode, write time and bytes, links
// not followed: what must not change when nothing is written there.
std::string Snapshot(const std::string& path);

std::vector<uint8_t> Bytes(const std::string& text);
// An entry source of zeros, as many as the uint64_t at context says: an
// entry too large to hold in memory, long enough to be interrupted.
int32_t ReadZeros(void* context, uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got);
