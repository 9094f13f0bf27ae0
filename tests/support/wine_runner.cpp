#include "tests/support/wine_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

std::string Quote(const std::string& text)
{
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string Wine()
{
    return "env WINEDEBUG=-all WINEPREFIX=" + Quote(VEXO_WINEPREFIX) + " wine ";
}

std::string TimeLimit(int seconds)
{
    return "timeout -k 5 " + std::to_string(seconds) + " ";
}

std::string WindowsPath(const std::string& path)
{
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

std::string ReadText(const std::string& path)
{
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char piece[65536];
    size_t got;
    while ((got = fread(piece, 1, sizeof piece, f)) > 0) out.append(piece, got);
    fclose(f);
    return out;
}

void WriteText(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

bool Exists(const std::string& path)
{
    struct stat s;
    return lstat(path.c_str(), &s) == 0;
}

pid_t StartWine(const std::vector<std::string>& args, const WineOptions& options)
{
    std::string inputPath = "/dev/null";
    if (options.hasInput) {
        inputPath = options.folder + "/wine_stdin.txt";
        WriteText(inputPath, options.input);
    }
    std::string outputPath = options.folder + "/" + options.outputName;
    std::string errorPath = outputPath + ".err";
    pid_t pid = fork();
    if (pid != 0) return pid;

    if (chdir(options.folder.c_str()) != 0) _exit(126);
    int in = open(inputPath.c_str(), O_RDONLY);
    int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEPREFIX", VEXO_WINEPREFIX, 1);
    for (const auto& setting : options.environment) {
        size_t equals = setting.find('=');
        if (equals != std::string::npos) setenv(setting.substr(0, equals).c_str(), setting.c_str() + equals + 1, 1);
    }
    if (options.display.empty()) {
        unsetenv("DISPLAY");
    } else {
        setenv("DISPLAY", options.display.c_str(), 1);
    }
    if (options.terminal) {
        std::string command = "wine";
        for (const auto& a : args) command += " '" + a + "'";
        execlp("script", "script", "-qec", command.c_str(), "/dev/null", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::vector<char*> argv;
    std::string wine = "wine";
    argv.push_back(&wine[0]);
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execvp("wine", argv.data());
    _exit(127);
}

int WaitWine(pid_t pid, int timeoutSeconds)
{
    if (pid < 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int RunWine(const std::vector<std::string>& args, const WineOptions& options)
{
    return WaitWine(StartWine(args, options));
}
