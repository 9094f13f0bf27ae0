// Running VexoUpdater.exe under Wine for the end-to-end tests: see updater_run.h.
#include "updater_run.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "tests/support/wine_runner.h"
#include "vexopack/writer/carrier_writer.h"

namespace fs = std::filesystem;

const std::string UpdaterExe = std::string(VEXO_WINDOWS_BIN) + "/VexoUpdater.exe";
const std::string ProbeExe = VEXO_UPDATER_PROBE;

std::string WaitForRecord(const std::string& path, int seconds)
{
    for (int i = 0; i < seconds * 100; ++i) {
        std::string text = ReadText(path);
        if (!text.empty() && text.back() == '\n') return text;
        usleep(10000);
    }
    return ReadText(path);
}

std::string WinPath(const std::string& unixPath)
{
    std::string out = "Z:" + unixPath;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

std::string Upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    }
    return text;
}

std::string TempFolder()
{
    const passwd* user = getpwuid(getuid());
    return std::string(VEXO_WINEPREFIX) + "/drive_c/users/" + (user ? user->pw_name : "root") + "/Temp/";
}

Bytes ReadBytes(const std::string& path)
{
    std::string text = ReadText(path);
    return Bytes(text.begin(), text.end());
}

std::string FreshFolder(const std::string& name)
{
    std::string folder = std::string(VEXO_BINARY_DIR) + "/tests/updater/e2e/" + name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void MakeCarrier(const std::string& path, const char* parameters, const std::string& image)
{
    Bytes updater = ReadBytes(UpdaterExe);
    ASSERT_FALSE(updater.empty()) << "build the windows preset first: " << UpdaterExe;
    ASSERT_EQ(CarrierOk, WriteCarrierFile(path.c_str(), updater.data(), uint32_t(updater.size()),
                                          parameters, image.c_str()));
}

std::map<std::string, std::string> ReadRecord(const std::string& path)
{
    std::map<std::string, std::string> out;
    std::string text = ReadText(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        size_t equals = line.find('=');
        if (equals != std::string::npos) out[line.substr(0, equals)] = line.substr(equals + 1);
        start = end + 1;
    }
    return out;
}

std::string WithoutCarriageReturns(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

std::vector<std::string> ParseLog(const std::string& raw)
{
    static const std::regex form(
        R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3}, 0x([0-9A-F]{2,}), (.*)$)");
    std::vector<std::string> out;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\n', start);
        if (end == std::string::npos) end = raw.size();
        std::string line = raw.substr(start, end - start);
        std::smatch m;
        if (std::regex_match(line, m, form)) {
            out.push_back(std::to_string(std::stoul(m[1].str(), nullptr, 16)) + " " + m[2].str());
        } else {
            out.push_back("? " + line);
        }
        start = end + 1;
    }
    return out;
}

std::string LogPathFor(const std::string& ownName)
{
    return TempFolder() + ownName + ".log";
}

UpdaterRun RunUpdater(const std::string& folder, const std::string& exePath, const std::string& args,
                      const char* input, const std::string& ownName, bool keepLog,
                      const std::string& display, const std::string& desktop)
{
    std::string name = ownName;
    if (name.empty()) name = Upper(fs::path(exePath).stem().string());
    if (!keepLog) fs::remove(LogPathFor(name));
    fs::remove(folder + "/run_exit.txt");
    WriteText(folder + "/run_command.txt", "\"" + WinPath(exePath) + "\"" + (args.empty() ? "" : " " + args));
    WineOptions options;
    options.folder = folder;
    options.hasInput = input != nullptr;
    options.input = input != nullptr ? input : "";
    options.display = display;
    if (desktop.empty()) {
        int status = RunWine({ProbeExe, "run"}, options);
        EXPECT_EQ(0, status) << "the launcher failed";
    } else {
        // The desktop's explorer passes no exit status on; the launcher's record tells.
        RunWine({"explorer", "/desktop=" + desktop + ",800x600", ProbeExe, "run"}, options);
        WaitForRecord(folder + "/run_exit.txt");
    }
    UpdaterRun run;
    auto exitRecord = ReadRecord(folder + "/run_exit.txt");
    if (exitRecord.count("exit")) run.exitCode = uint32_t(std::stoul(exitRecord["exit"]));
    run.output = WithoutCarriageReturns(ReadText(folder + "/" + options.outputName));
    run.rawLog = ReadText(LogPathFor(name));
    run.log = ParseLog(run.rawLog);
    run.payloadRan = Exists(folder + "/payload_record.txt");
    run.setupRan = Exists(folder + "/setup_record.txt");
    run.payload = ReadRecord(folder + "/payload_record.txt");
    run.setup = ReadRecord(folder + "/setup_record.txt");
    return run;
}

bool Matches(const std::string& line, const std::string& pattern, size_t l, size_t p)
{
    for (; p < pattern.size(); ++p, ++l) {
        if (pattern[p] == '*') {
            for (size_t rest = l; rest <= line.size(); ++rest) {
                if (Matches(line, pattern, rest, p + 1)) return true;
            }
            return false;
        }
        if (l >= line.size() || line[l] != pattern[p]) return false;
    }
    return l == line.size();
}

void ExpectInOrder(const std::vector<std::string>& log, const std::vector<std::string>& patterns)
{
    size_t at = 0;
    for (const auto& p : patterns) {
        while (at < log.size() && !Matches(log[at], p)) ++at;
        if (at == log.size()) {
            std::string all;
            for (const auto& l : log) all += "  " + l + "\n";
            ADD_FAILURE() << "log line missing or out of order: " << p << "\nlog:\n" << all;
            return;
        }
        ++at;
    }
}

size_t CountMatching(const std::vector<std::string>& log, const std::string& pattern)
{
    return size_t(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return Matches(l, pattern); }));
}

void MakeLeftover(const std::string& folder)
{
    fs::create_directories(folder + "/Disk1/old/inner");
    WriteText(folder + "/Disk1/old/inner/file.txt", "old");
    WriteText(folder + "/Disk1/top.txt", "old");
}

