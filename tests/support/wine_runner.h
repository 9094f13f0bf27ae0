#pragma once
// Running Windows programs under Wine from native tests: the one place that
// knows the tests' private prefix, Wine's environment and the time limit of
// a run. StartWine gives every run its standard handles from files, never
// from pipes: Wine's own service and desktop processes may outlive the
// program, and a pipe they inherit would keep the reader (or ctest)
// waiting. The suites' harnesses (tests/extractor/wine_harness.h,
// tests/vexopack/commands/tool_harness.h, tests/updater/updater_run.h) build on it.
#include <sys/types.h>

#include <string>
#include <vector>

// Seconds a run may take before it is killed, so that a test that would
// wait for ever fails instead.
constexpr int WineTimeLimit = 120;

// text in single quotes for a shell command line.
std::string Quote(const std::string& text);
// The start of a shell command that runs a program under Wine with the
// private prefix: "env WINEDEBUG=-all WINEPREFIX=... wine ".
std::string Wine();
// The start of a shell command that ends the rest after seconds (and kills
// it 5 s later): "timeout -k 5 N ".
std::string TimeLimit(int seconds);
// The Windows form (Z:\...) of a Linux path.
std::string WindowsPath(const std::string& path);

struct WineOptions {
    std::string folder;         // current directory of the run
    std::string input;          // bytes for standard input ("" reads as end of input)
    bool hasInput = false;      // false: /dev/null
    std::string display;        // DISPLAY for the run; empty: none
    std::string outputName = "wine_stdout.txt";  // in folder
    bool terminal = false;      // run under a pseudo terminal (script), so there is a console
    std::vector<std::string> environment;  // NAME=value settings added for the run
};

// Starts `wine args...`; returns the process id, or -1.
pid_t StartWine(const std::vector<std::string>& args, const WineOptions& options);

// Waits up to timeoutSeconds; returns the Linux exit status (only the low
// 8 bits of a Windows exit code), or -1 after killing a run that took too long.
int WaitWine(pid_t pid, int timeoutSeconds = WineTimeLimit);

// Both in one.
int RunWine(const std::vector<std::string>& args, const WineOptions& options);

// File helpers.
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
bool Exists(const std::string& path);
