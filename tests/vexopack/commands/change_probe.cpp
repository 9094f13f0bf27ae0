// Changes a file while a program reads it, at a point the program cannot
// miss: runs the program, watches its open descriptors until one names the
// file, stops the program (SIGSTOP, and waits until it has stopped),
// changes the file, lets the program go on (SIGCONT) and passes its exit
// status on. So the change lands between two reads of the file whatever
// the machine's speed; only a program that opens and closes the file
// between two looks is missed, which the record says.
//
//   vexopack_change_probe RECORD MODE FILE SECONDS -- PROGRAM ARGS...
//
// MODE: "append" (4096 bytes more), "rewrite" (the last bytes, up to
// 65536, replaced by others; the size stays) or "interrupt" (no change: a
// SIGINT instead of the stop). RECORD receives one line: "landed=1 exit=N"
// or "landed=1 signal=N" when the change or the signal came while the file
// was open, "landed=0 ..." when the program ended first or never opened
// the file, or "timeout" when the program was killed after SECONDS. The
// probe's own exit status is the program's, 125 for its own trouble.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int ProbeTrouble = 125;
constexpr size_t AppendBytes = 4096;
constexpr off_t RewriteBytes = 65536;

// True when one of pid's descriptors names the file at target.
bool HoldsOpen(pid_t pid, const std::string& target)
{
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    char link[PATH_MAX];
    for (dirent* entry; !found && (entry = readdir(dir)) != nullptr;) {
        std::string path = folder + "/" + entry->d_name;
        ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n > 0) found = target.compare(0, std::string::npos, link, size_t(n)) == 0;
    }
    closedir(dir);
    return found;
}

bool Change(const std::string& mode, const std::string& file)
{
    int fd = open(file.c_str(), O_WRONLY);
    if (fd < 0) return false;
    bool ok = false;
    if (mode == "append") {
        std::vector<char> more(AppendBytes, 'A');
        ok = lseek(fd, 0, SEEK_END) >= 0 && write(fd, more.data(), more.size()) == ssize_t(more.size());
    } else if (mode == "rewrite") {
        struct stat st;
        if (fstat(fd, &st) == 0) {
            off_t count = st.st_size < RewriteBytes ? st.st_size : RewriteBytes;
            std::vector<char> other(size_t(count), 'R');
            ok = pwrite(fd, other.data(), other.size(), st.st_size - count) == ssize_t(count);
        }
    }
    return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 7 || strcmp(argv[5], "--") != 0) {
        fprintf(stderr, "usage: %s RECORD MODE FILE SECONDS -- PROGRAM ARGS...\n", argv[0]);
        return ProbeTrouble;
    }
    std::string record = argv[1], mode = argv[2];
    char target[PATH_MAX];
    if (realpath(argv[3], target) == nullptr || (mode != "append" && mode != "rewrite" && mode != "interrupt"))
        return ProbeTrouble;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(atoi(argv[4]));

    pid_t pid = fork();
    if (pid < 0) return ProbeTrouble;
    if (pid == 0) {
        execvp(argv[6], argv + 6);
        _exit(127);
    }
    bool landed = false, ended = false, late = false;
    int status = 0;
    while (!ended && !landed) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
        } else if (!HoldsOpen(pid, target)) {
            if (std::chrono::steady_clock::now() > deadline) break;
        } else if (mode == "interrupt") {
            landed = kill(pid, SIGINT) == 0;
        } else {
            kill(pid, SIGSTOP);
            if (waitpid(pid, &status, WUNTRACED) != pid) return ProbeTrouble;
            if (WIFSTOPPED(status)) {
                landed = Change(mode, target);
                kill(pid, SIGCONT);
                if (!landed) return ProbeTrouble;
            } else {
                ended = true;
            }
        }
    }
    while (!ended) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = WIFEXITED(status) || WIFSIGNALED(status);
        } else if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            late = ended = true;
        } else {
            usleep(2000);
        }
    }
    int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : ProbeTrouble;
    FILE* out = fopen(record.c_str(), "w");
    if (out == nullptr) return ProbeTrouble;
    if (late) fprintf(out, "timeout\n");
    else if (WIFSIGNALED(status)) fprintf(out, "landed=%d signal=%d\n", landed ? 1 : 0, WTERMSIG(status));
    else fprintf(out, "landed=%d exit=%d\n", landed ? 1 : 0, exitCode);
    fclose(out);
    return exitCode;
}
