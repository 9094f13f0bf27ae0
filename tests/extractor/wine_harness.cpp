#include "tests/extractor/wine_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

int32_t PackPlan::Folder(const std::string& name, int32_t parent)
{
    names.push_back(name);
    folders.push_back({names.back().c_str(), parent});
    return int32_t(folders.size() - 1);
}

WriterFile& PackPlan::File(const std::string& name, std::vector<uint8_t> content, int32_t folder,
                           EntryMethod method)
{
    names.push_back(name);
    contents.push_back(std::move(content));
    WriterFile f = {};
    f.name = names.back().c_str();
    f.folder = folder;
    f.attributes = 0x20;
    f.accessTime = TimeAsWrite;
    f.writeTime = 1500000000;
    f.creationTime = TimeAsWrite;
    f.fileSize = contents.back().size();
    f.source.kind = EntryFromMemory;
    f.source.bytes = contents.back().data();
    f.method = method;
    files.push_back(f);
    return files.back();
}

WriterFile& PackPlan::Zeros(const std::string& name, const uint64_t* size, int32_t folder)
{
    WriterFile& f = File(name, {}, folder);
    f.fileSize = *size;
    f.source.kind = EntryFromReader;
    f.source.read = ReadZeros;
    f.source.context = const_cast<uint64_t*>(size);
    return f;
}

SmallDisk::SmallDisk(const std::string& path, char letter, const char* size)
    : path_(path), drive_(std::string(VEXO_WINEPREFIX) + "/dosdevices/" + letter + ":")
{
    fs::create_directories(path_);
    std::string options = std::string("size=") + size;
    if (mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) return;
    mounted_ = true;
    fs::remove(drive_);
    fs::create_directory_symlink(path_, drive_);
}

SmallDisk::~SmallDisk()
{
    if (!mounted_) return;
    fs::remove(drive_);
    umount2(path_.c_str(), MNT_DETACH);
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

int32_t ReadZeros(void* context, uint64_t position, uint8_t* buffer, uint32_t count, uint32_t* got)
{
    uint64_t size = *static_cast<const uint64_t*>(context);
    uint64_t left = position < size ? size - position : 0;
    *got = uint32_t(left < count ? left : count);
    memset(buffer, 0, *got);
    return 0;
}

WineFolder::WineFolder(const std::string& name)
    : name_(name), testbin_(std::string(VEXO_WINDOWS_BIN) + "/../testbin")
{
    std::string base = std::string(VEXO_BINARY_DIR) + "/tests/extractor/wine/";
    root_ = base + name;
    io_ = base + name + "-io";
    std::error_code ignored;
    // Read-only files from an earlier run must not stop the clean-up.
    if (fs::exists(root_)) {
        for (auto& entry : fs::recursive_directory_iterator(root_))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(root_, ignored);
    fs::remove_all(io_, ignored);
    fs::create_directories(root_);
    fs::create_directories(io_);
    root_ = fs::canonical(root_).string();
    io_ = fs::canonical(io_).string();
}

std::string WineFolder::WindowsRoot() const
{
    return WindowsPath(root_ + "/");
}

void WineFolder::WritePack(PackPlan& plan, const std::string& packName)
{
    ArchiveDescription d = {};
    d.folders = plan.folders.data();
    d.folderCount = uint32_t(plan.folders.size());
    d.files = plan.files.data();
    d.fileCount = uint32_t(plan.files.size());
    if (!plan.key.empty()) {
        d.keyText = reinterpret_cast<const uint8_t*>(plan.key.data());
        d.keyLength = uint32_t(plan.key.size());
    }
    if (!plan.password.empty()) d.password = plan.password.c_str();
    d.createFolders = plan.createFolders;
    std::string path = root_ + "/" + packName;
    std::string program = std::string(VEXO_WINDOWS_BIN) + "/Tolvex.exe";
    if (plan.defect.kind != DefectNone) {
        std::ifstream in(program, std::ios::binary);
        std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<uint8_t> archive;
        WriterResult result = WriteBrokenArchive(&d, plan.defect, image.data(), uint32_t(image.size()), &archive);
        ASSERT_EQ(WriterOk, result) << WriterResultText(result);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
        ASSERT_TRUE(out.good()) << path;
        return;
    }
    ArchiveOutput output = {};
    ASSERT_EQ(0, OpenFileOutput(path.c_str(), &output));
    WriterResult result = WriteArchiveWithProgramFile(&d, program.c_str(), &output, nullptr);
    ASSERT_EQ(0, CloseFileOutput(&output, path.c_str(), true));
    ASSERT_EQ(WriterOk, result) << WriterResultText(result);
}

constexpr int UnprivilegedId = 65534;

// The start of a command run as the unprivileged user, with the prefix
// and the home folder inside folder.
static std::string AsUnprivilegedUser(const std::string& folder)
{
    return "setpriv --reuid=" + std::to_string(UnprivilegedId) + " --regid=" + std::to_string(UnprivilegedId) +
           " --clear-groups env HOME=" + Quote(folder + "/home") + " WINEDEBUG=-all WINEPREFIX=" +
           Quote(folder + "/wineprefix") + " ";
}

void WineFolder::RunAsUnprivilegedUser()
{
    ASSERT_TRUE(private_.empty()) << "called twice";
    // /tmp, whatever TMPDIR says: every user reaches it.
    std::string pattern = "/tmp/vexo-" + name_ + "-XXXXXX";
    std::vector<char> made(pattern.begin(), pattern.end());
    made.push_back(0);
    ASSERT_NE(nullptr, mkdtemp(made.data())) << pattern;
    private_ = made.data();
    ASSERT_EQ(0, chmod(private_.c_str(), 0755));  // mkdtemp leaves it to its owner
    std::string root = private_ + "/root", io = private_ + "/io", testbin = private_ + "/testbin";
    std::string id = std::to_string(UnprivilegedId);
    // cp -a keeps the modes, the times and the extended attribute that holds
    // the hidden and system bits; the probe is all the runs need from the build.
    std::string move = "cp -a " + Quote(root_) + " " + Quote(root) + " && cp -a " + Quote(io_) + " " + Quote(io) +
                       " && mkdir " + Quote(testbin) + " " + Quote(private_ + "/wineprefix") + " " +
                       Quote(private_ + "/home") + " && cp " + Quote(testbin_ + "/exit_probe.exe") + " " +
                       Quote(testbin) + " && chown -R " + id + ":" + id + " " + Quote(root) + " " + Quote(io) + " " +
                       Quote(private_ + "/wineprefix") + " " + Quote(private_ + "/home");
    ASSERT_EQ(0, std::system(move.c_str())) << move;
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::remove_all(io_, ignored);
    root_ = root;
    io_ = io;
    testbin_ = testbin;
    std::string user = AsUnprivilegedUser(private_);
    // A prefix of the user's own: Wine refuses one that another user owns.
    std::string make = TimeLimit(WineTimeLimit) + user + "wineboot -i >/dev/null 2>&1 </dev/null";
    ASSERT_EQ(0, std::system(make.c_str())) << make;
    wine_ = user + "wine ";
}

WineFolder::~WineFolder()
{
    if (private_.empty()) return;
    // The user's wineserver outlives the last run by a few seconds; it goes
    // first, so that nothing writes into the prefix while it is removed.
    std::string stop = TimeLimit(60) + AsUnprivilegedUser(private_) + "wineserver -k >/dev/null 2>&1 </dev/null; " +
                       TimeLimit(60) + AsUnprivilegedUser(private_) + "wineserver -w >/dev/null 2>&1 </dev/null";
    std::system(stop.c_str());
    std::error_code ignored;
    fs::remove_all(private_, ignored);
}

// A shell command that writes the pieces one by one, each once the file
// watched holds one more marker than before (so every question reads its own
// piece: one read takes whatever the pipe holds, and an answer drops the rest
// of it), then waits for one more marker, or for the file done that the run
// leaves at its end, and closes the pipe.
static std::string Feed(const std::vector<std::string>& pieces, const std::string& marker,
                        const std::string& watched, const std::string& done, bool onTerminal = false)
{
    std::string feed = "(";
    for (size_t i = 0; i <= pieces.size(); ++i) {
        // At most 30 s per piece, so a run that never asks does not hang the test.
        feed += "n=0; while [ $n -lt 300 ] && [ ! -e " + Quote(done) + " ] && [ \"$(grep -aoF " + Quote(marker) + " " + Quote(watched) +
                " 2>/dev/null | wc -l)\" -lt " + std::to_string(i + 1) + " ]; do sleep 0.1; n=$((n+1)); done; ";
        // On a loaded machine Wine's console may not have put the terminal
        // into raw mode yet when the prompt shows: keys typed at once meet
        // the cooked terminal, which echoes them and turns the carriage
        // return into a line feed, and the masked question waits for ever.
        if (i < pieces.size()) feed += std::string(onTerminal ? "sleep 0.5; " : "") + "printf '%s' " + Quote(pieces[i]) + "; ";
    }
    return feed + ")";
}

void WineFolder::UseCodePage932()
{
    std::string locales = std::string(VEXO_BINARY_DIR) + "/tests/extractor/locale";
    if (!fs::exists(locales + "/ja_JP.UTF-8")) {
        // Tests run side by side: the locale is made under a name of this
        // process's own and renamed whole, so that no run meets a half-made
        // one (Wine would then fall back to the Western code page).
        fs::create_directories(locales);
        std::string partial = locales + "/ja_JP.UTF-8." + std::to_string(getpid());
        std::string make = "localedef -i ja_JP -f UTF-8 " + Quote(partial) + " >/dev/null 2>&1";
        std::system(make.c_str());
        std::error_code taken;
        fs::rename(partial, locales + "/ja_JP.UTF-8", taken);
        if (taken) fs::remove_all(partial);
        ASSERT_TRUE(fs::exists(locales + "/ja_JP.UTF-8/LC_CTYPE"));
    }
    wine_ = "env LOCPATH=" + Quote(locales) + " LC_ALL=ja_JP.UTF-8 WINEDEBUG=-all WINEPREFIX=" +
            Quote(VEXO_WINEPREFIX) + " wine ";
}

// How the parent probe is to set up the child's input and held file.
struct ProbeSetup {
    std::string testbin;      // the folder that holds exit_probe.exe
    std::string input;        // "file", "closed" or "closed-pipe"
    std::string hold;         // a Windows path to hold open, or empty
    std::string environment;  // " NAME=value" settings
};

static WineRun RunCommand(const std::string& wine, const std::string& folder, const std::string& io,
                          const std::string& feed, const std::string& input, const std::string& commandLine,
                          const ProbeSetup& setup)
{
    {
        std::ofstream in(io + "/input", std::ios::binary);
        in << input;
    }
    fs::remove(io + "/code");
    fs::remove(io + "/out");
    std::string probe = setup.testbin + "/exit_probe.exe";
    std::string environment = "env" + setup.environment;
    if (setup.input == "closed-pipe") environment += " VEXO_PROBE_STDIN=closed-pipe";
    if (!setup.hold.empty()) environment += " VEXO_PROBE_HOLD=" + Quote(setup.hold);
    // A run that waits for ever ends here, so that the test fails instead of hanging.
    std::string command = "cd " + Quote(folder) + " && " + TimeLimit(WineTimeLimit) + environment + " " +
                          (wine.empty() ? Wine() : wine) + Quote(probe) + " " +
                          Quote("Z:" + io + "/code") + " " + commandLine + " >" + Quote(io + "/out") +
                          " 2>" + Quote(io + "/err");
    if (!feed.empty())
        command = feed + " | (" + command + ")";
    else if (setup.input == "closed")
        command += " <&-";
    else
        command += " <" + Quote(io + "/input");
    if (getenv("VEXO_SHOW_COMMANDS")) fprintf(stderr, "%s\n", command.c_str());
    int status = std::system(command.c_str());
    EXPECT_EQ(0, status) << command << "\n" << ReadText(io + "/err");
    WineRun run;
    std::string code = ReadText(io + "/code");
    EXPECT_FALSE(code.empty()) << ReadText(io + "/err");
    if (!code.empty()) run.exitCode = uint32_t(std::stoul(code));
    run.out = ReadText(io + "/out");
    return run;
}

WineRun WineFolder::Run(const std::string& input, const std::string& commandLine)
{
    return RunCommand(wine_, root_, io_, "", input, commandLine,
                      {testbin_, input_, hold_.empty() ? "" : WindowsPath(root_ + "/" + hold_), environment_});
}

WineRun WineFolder::RunPaced(const std::vector<std::string>& pieces, const std::string& marker,
                             const std::string& commandLine)
{
    return RunCommand(wine_, root_, io_, Feed(pieces, marker, io_ + "/out", io_ + "/code"), "", commandLine,
                      {testbin_, "file", hold_.empty() ? "" : WindowsPath(root_ + "/" + hold_), environment_});
}

WineRun WineFolder::RunIn(const std::string& relative, const std::string& input, const std::string& commandLine)
{
    return RunCommand(wine_, root_ + "/" + relative, io_, "", input, commandLine,
                      {testbin_, input_, hold_.empty() ? "" : WindowsPath(root_ + "/" + hold_), environment_});
}

std::string WineFolder::RunOnTerminal(const std::vector<std::string>& pieces, const std::string& marker,
                                      const std::string& redirect)
{
    std::string typescript = io_ + "/typescript";
    fs::remove(typescript);
    if (!redirect.empty()) fs::remove(redirect);
    std::string done = io_ + "/done";
    fs::remove(done);
    std::string feed = Feed(pieces, marker, redirect.empty() ? typescript : redirect, done, true);
    // A held file needs a parent that holds it: the exit probe, on the same console.
    std::string program = "pack.exe", environment = environment_;
    if (!hold_.empty()) {
        program = Quote(testbin_ + "/exit_probe.exe") + " " +
                  Quote("Z:" + io_ + "/code") + " pack.exe";
        environment += " VEXO_PROBE_HOLD=" + Quote(WindowsPath(root_ + "/" + hold_));
    }
    std::string inner = "stty cols 250; cd " + Quote(root_) + " && env" + environment + " " +
                        (wine_.empty() ? Wine() : wine_) + program +
                        (redirect.empty() ? "" : " >" + Quote(redirect)) + "; touch " + Quote(done);
    // A run that waits for ever ends here, so that the test fails instead of hanging.
    std::string command = feed + " | " + TimeLimit(WineTimeLimit + 30) + "script -qfec " + Quote(inner) + " " + Quote(typescript) +
                          " >/dev/null 2>&1";
    std::system(command.c_str());
    return ReadText(typescript);
}

// Runs a shell command that leaves its output in out; the exit code is
// the shell's, its low byte.
static WineRun RunShell(const std::string& command, const std::string& out)
{
    int status = std::system(command.c_str());
    WineRun run;
    if (WIFEXITED(status)) run.exitCode = uint32_t(WEXITSTATUS(status));
    run.out = ReadText(out);
    return run;
}

WineRun WineFolder::RunNative(const std::string& program, const std::string& arguments)
{
    return RunShell("cd " + Quote(root_) + " && " + TimeLimit(WineTimeLimit) + Quote(program) + " " + arguments + " >" +
                    Quote(io_ + "/out") + " 2>&1 </dev/null", io_ + "/out");
}

WineRun WineFolder::RunDirect(const std::string& program)
{
    return RunShell("cd " + Quote(root_) + " && " + TimeLimit(WineTimeLimit) + "env" + environment_ + " " +
                    (wine_.empty() ? Wine() : wine_) + Quote(program) + " >" + Quote(io_ + "/out") +
                    " 2>" + Quote(io_ + "/err") + " </dev/null", io_ + "/out");
}

std::string WineFolder::RunInterrupted(const std::string& watched, const std::string& marker, uint64_t size,
                                       std::string* terminal)
{
    std::string typescript = io_ + "/typescript", done = io_ + "/done", record = io_ + "/record";
    fs::remove(typescript);
    fs::remove(done);
    fs::remove(record);
    std::string condition = size > 0 ? "-size " + std::to_string(size) : "-text " + Quote(marker);
    std::string probe = std::string(VEXO_WINDOWS_BIN) + "/../testbin/ctrl_probe.exe";
    std::string inner = "stty cols 250; cd " + Quote(root_) + " && env" + environment_ + " " + Wine() + Quote(probe) + " " +
                        Quote(WindowsPath(record)) + " " +
                        Quote(WindowsPath(watched.empty() ? typescript : root_ + "/" + watched)) + " " +
                        condition + " pack.exe; touch " + Quote(done);
    // Nothing is typed; the input stays open until the run is over.
    std::string feed = Feed({}, "\x01", typescript, done);
    std::string command = feed + " | " + TimeLimit(WineTimeLimit + 30) + "script -qfec " + Quote(inner) + " " + Quote(typescript) +
                          " >/dev/null 2>&1";
    std::system(command.c_str());
    if (terminal) *terminal = ReadText(typescript);
    std::string line = ReadText(record);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

std::vector<std::string> WineFolder::Tree() const
{
    std::vector<std::string> tree;
    for (auto& entry : fs::recursive_directory_iterator(root_)) {
        std::string relative = fs::relative(entry.path(), root_).string();
        if (relative == "pack.exe") continue;
        tree.push_back(relative + (entry.is_directory() ? "/" : ""));
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

std::vector<uint8_t> WineFolder::Read(const std::string& relative) const
{
    std::string text = ReadText(root_ + "/" + relative);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void WineFolder::Write(const std::string& relative, const std::vector<uint8_t>& bytes) const
{
    fs::create_directories(fs::path(root_ + "/" + relative).parent_path());
    std::ofstream out(root_ + "/" + relative, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

FolderWatch::FolderWatch(const std::string& folder, uint32_t mask, std::function<bool(const std::string&)> onName)
    : onName_(std::move(onName))
{
    watch_ = inotify_init1(IN_NONBLOCK);
    watching_ = watch_ >= 0 && inotify_add_watch(watch_, folder.c_str(), mask) >= 0;
    if (!watching_) return;
    thread_ = std::thread([this] {
        alignas(struct inotify_event) char events[4096];
        while (!ended_.load()) {
            ssize_t got = read(watch_, events, sizeof events);
            if (got <= 0) {
                usleep(50);
                continue;
            }
            for (char* p = events; p < events + got && !ended_.load();) {
                auto* event = reinterpret_cast<struct inotify_event*>(p);
                p += sizeof(struct inotify_event) + event->len;
                if (event->len != 0 && onName_(event->name)) ended_.store(true);
            }
        }
    });
}

FolderWatch::~FolderWatch()
{
    ended_.store(true);
    if (thread_.joinable()) thread_.join();
    if (watch_ >= 0) close(watch_);
}

std::string Snapshot(const std::string& path)
{
    std::vector<std::string> lines;
    for (auto& entry : fs::recursive_directory_iterator(path)) {
        struct stat s = {};
        lstat(entry.path().c_str(), &s);
        std::string line = fs::relative(entry.path(), path).string() + " mode=" + std::to_string(s.st_mode) +
                           " time=" + std::to_string(s.st_mtime);
        if (S_ISREG(s.st_mode)) {
            std::string bytes = ReadText(entry.path().string());
            line += " size=" + std::to_string(bytes.size()) + " hash=" + std::to_string(std::hash<std::string>()(bytes));
        }
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string TestName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

void MakeOlder(const std::string& path)
{
    struct timespec times[2] = {{OldTime, 0}, {OldTime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}
