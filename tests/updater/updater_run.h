#pragma once
// VexoUpdater.exe under Wine for the end-to-end tests: carriers made by the
// carrier writer from the built updater and the stand-in probe (payload and
// Setup.exe), run through the probe's launcher so that the full 32-bit exit
// code is seen, with the log read back line by line.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

extern const std::string UpdaterExe;
extern const std::string ProbeExe;

// Records are written by other processes: waits until a whole line is there.
std::string WaitForRecord(const std::string& path, int seconds = 60);
// "Z:" and the Linux path with backslashes.
std::string WinPath(const std::string& unixPath);
std::string Upper(std::string text);
// Wine's temporary folder of this user (where the logs are).
std::string TempFolder();
Bytes ReadBytes(const std::string& path);
// An empty folder of that name below the build's tests/updater/e2e.
std::string FreshFolder(const std::string& name);
// A carrier at path from the built updater, the parameter text and the probe as image.
void MakeCarrier(const std::string& path, const char* parameters, const std::string& image = ProbeExe);
// A record's key=value lines.
std::map<std::string, std::string> ReadRecord(const std::string& path);
std::string WithoutCarriageReturns(std::string text);

struct UpdaterRun {
    uint32_t exitCode = 0xDEADBEEF;
    std::string output;             // standard output, carriage returns removed
    std::string rawLog;
    std::vector<std::string> log;   // "L text"
    bool payloadRan = false;
    bool setupRan = false;
    std::map<std::string, std::string> payload, setup;
};

// Log lines as "1 text" / "4 text"; a line that does not have the log's
// form is kept whole behind "? " so that a comparison shows it.
std::vector<std::string> ParseLog(const std::string& raw);
std::string LogPathFor(const std::string& ownName);

// Runs the updater at exePath (any folder) with the command line tail args,
// in folder; input goes to standard input when given.
// With a display, the launcher runs on the named Wine desktop of that display.
UpdaterRun RunUpdater(const std::string& folder, const std::string& exePath, const std::string& args,
                      const char* input = nullptr, const std::string& ownName = "",
                      bool keepLog = false, const std::string& display = "",
                      const std::string& desktop = "");

// '*' in a pattern stands for any run of characters.
bool Matches(const std::string& line, const std::string& pattern, size_t l = 0, size_t p = 0);
// Every pattern in order, other lines allowed in between.
void ExpectInOrder(const std::vector<std::string>& log, const std::vector<std::string>& patterns);
size_t CountMatching(const std::vector<std::string>& log, const std::string& pattern);
// A leftover Disk1 with a nested tree.
void MakeLeftover(const std::string& folder);
