// explain: what the last run of an update did, from the log a customer
// sends to support (%TEMP%\NAME.log: UTF-8 lines "YYYY/MM/DD hh:mm:ss.mmm,
// 0xLL, text", as updater/log_line.cpp builds them). The updater says
// little on the console; its log names every step, and this turns the
// step names, system error numbers and exit codes into sentences.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vexopack/commands/commands.h"
#include "vexopack/commands/tool_options.h"
#include "vexopack/system/file_open.h"

namespace {

constexpr size_t LogLineLimit = 1 << 16;  // bytes read of one line; the updater writes at most 1024 characters
constexpr size_t StampLength = 23;        // "YYYY/MM/DD hh:mm:ss.mmm"

struct LogEntry {
    std::string stamp;
    uint32_t level;
    std::string text;
};

// "YYYY/MM/DD hh:mm:ss.mmm, 0xLL, text"; false for a line of another form
// (the rest of a line the updater cut, or not a log at all).
bool ParseLogLine(const std::string& line, LogEntry* entry)
{
    static const char form[] = "dddd/dd/dd dd:dd:dd.ddd, 0x";
    if (line.size() < sizeof form - 1) return false;
    for (size_t i = 0; i + 1 < sizeof form; ++i) {
        char c = line[i];
        if (form[i] == 'd' ? (c < '0' || c > '9') : c != form[i]) return false;
    }
    size_t at = sizeof form - 1, hexEnd = at;
    uint32_t level = 0;
    while (hexEnd < line.size() && hexEnd - at < 8 && isxdigit(uint8_t(line[hexEnd]))) {
        char c = line[hexEnd++];
        level = level * 16 + uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (hexEnd - at < 2 || line.compare(hexEnd, 2, ", ") != 0) return false;
    entry->stamp = line.substr(0, StampLength);
    entry->level = level;
    entry->text = line.substr(hexEnd + 2);
    return true;
}

struct Meaning {
    int64_t code;
    const char* text;
};

// The extractor's exit codes (its result table).
const Meaning ExtractorResults[] = {
    {0, "success"},
    {1, "the password was not correct (three tries)"},
    {2, "aborted"},
    {3, "the archive is broken: damaged or cut package, or not a package at all"},
    {4, "the key was not correct (three tries)"},
    {6, "the decoder could not be set up (out of memory)"},
    {100, "a system error; the extractor printed its code and text on the console "
          "(a path too long: 206; a link on the way: 1920; a file held open: 32)"},
    {4294967295LL, "a folder stands where a file must go (-1)"},
};

// The system errors the updater's steps meet most; the updater logs the number.
const Meaning SystemErrors[] = {
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file (too many open files)."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory is available to process this command."},
    {14, "Not enough memory resources are available to complete this operation."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {23, "Data error (cyclic redundancy check)."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {145, "The directory is not empty."},
    {183, "Cannot create a file when that file already exists (another copy of the update runs)."},
    {193, "The file is not a valid Win32 application."},
    {206, "The filename or extension is too long."},
    {216, "The program is not compatible with this version of Windows."},
    {225, "The file contains a virus or potentially unwanted software (blocked by the virus scanner)."},
    {267, "The directory name is invalid."},
    {1155, "No application is associated with the specified file for this operation."},
    {1223, "The operation was canceled by the user."},
    {1392, "The file or directory is corrupted and unreadable."},
    {1400, "Invalid window handle (the shell could not start the file; Wine reports a missing file so)."},
    {1920, "The file cannot be accessed by the system (a link)."},
};

// Exit codes that installers built on the Windows Installer use; another
// installer's codes are its own.
const Meaning SetupResults[] = {
    {0, "success"},
    {1602, "the user cancelled the installation (Windows Installer)"},
    {1603, "a fatal error during installation (Windows Installer)"},
    {1618, "another installation is already in progress (Windows Installer)"},
    {1641, "the installer has started a restart (Windows Installer)"},
    {3010, "a restart is required to complete the installation (Windows Installer)"},
};

template <size_t N>
const char* Lookup(const Meaning (&table)[N], int64_t code)
{
    for (const Meaning& m : table)
        if (m.code == code) return m.text;
    return nullptr;
}

// The steps the updater logs in the order it takes them; a step is known by
// the start of its line.
struct StepLine {
    const char* start;
    const char* says;
};

const StepLine Steps[] = {
    {"CreateMutex(\"", "took the single-instance lock"},
    {"Found Archived Data Marker ", "found the payload in its own file at"},
    {"Parameters size=", "read the built-in parameters, bytes:"},
    {"Parameters \"", "built-in parameters:"},
    {"Folder already exists (", "asked about the leftover folder:"},
    {"CreateFile(\"", "wrote the temporary extractor"},
    {"CreateProcess(\"", "started the extractor"},
    {"GetExitCodeProcess(Arc) ec=", "the extractor ended with"},
    {"DeleteFile(\"", "deleted the temporary extractor"},
    {"No-Setup-Path is found ", "does not run Setup from this location:"},
    {"ShellExecuteEx(\"", "started Setup (path, parameters):"},
    {"GetExitCodeProcess(Setup) ec=", "Setup ended with"},
    {"Folder \"", "folder:"},
    {"DeleteFolder(\"", "removing the folder"},
};

bool StartsWith(const std::string& text, const char* start)
{
    return text.compare(0, strlen(start), start) == 0;
}

// A number after prefix in text, or -1.
int64_t NumberAfter(const std::string& text, const char* prefix)
{
    size_t at = text.find(prefix);
    if (at == std::string::npos) return -1;
    at += strlen(prefix);
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return -1;
    return strtoll(text.c_str() + at, nullptr, 10);
}

std::string SystemErrorText(int64_t code)
{
    const char* text = Lookup(SystemErrors, code);
    return "system error " + std::to_string(code) + (text ? std::string(": ") + text : std::string(""));
}

}  // namespace

int RunExplain(const ToolOptions& options)
{
    const std::string& path = options.paths[0];
    FILE* file = OpenNamedFile(path.c_str(), "rb");
    if (file == nullptr) {
        ToolError("cannot open '" + path + "'");
        return ExitFailed;
    }
    std::vector<LogEntry> entries;
    size_t runStart = 0, foreign = 0;
    std::vector<char> buffer(LogLineLimit);
    while (fgets(buffer.data(), int(buffer.size()), file) != nullptr) {
        std::string line = buffer.data();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        LogEntry entry;
        if (!ParseLogLine(line, &entry)) {
            ++foreign;
            continue;
        }
        // Every run takes its lock first: the last such line starts the last run.
        if (StartsWith(entry.text, "CreateMutex(")) runStart = entries.size();
        entries.push_back(entry);
    }
    fclose(file);
    if (entries.empty()) {
        ToolError("'" + path + "' holds no line of an updater's log");
        return ExitFailed;
    }
    size_t count = entries.size() - runStart;
    printf("%s: the last run, %s to %s (%u lines)\n", path.c_str(), entries[runStart].stamp.c_str(),
           entries.back().stamp.c_str(), unsigned(count));
    if (foreign != 0) printf("  (%u lines of another form left out)\n", unsigned(foreign));
    printf("steps reached:\n");
    std::string failure;
    int64_t extractorCode = -1, setupCode = -1;
    bool setupRun = false, setupNotRun = false, removed = false, interrupted = false;
    // The removal of a folder logs one line per entry; they are counted.
    bool inRemoval = false;
    uint32_t removedEntries = 0;
    auto endRemoval = [&]() {
        if (inRemoval) printf("    (%u entries deleted in it)\n", removedEntries);
        inRemoval = false;
        removedEntries = 0;
    };
    for (size_t i = runStart; i < entries.size(); ++i) {
        const LogEntry& e = entries[i];
        const std::string& t = e.text;
        int64_t error = NumberAfter(t, "LastError=");
        if (e.level == 1 && error >= 0) {
            // "Call(what) ... LastError=N": the step that failed.
            std::string failed = t.substr(0, t.find(" LastError=")) + " failed: " + SystemErrorText(error);
            if (failure.empty()) failure = "  " + failed;
            printf("  FAILED: %s\n", failed.c_str());
            continue;
        }
        if (StartsWith(t, "ConsoleCtrlHandler(")) {
            interrupted = true;
            printf("  Ctrl+C or Ctrl+Break reached the console (the updater goes on; the extractor and Setup may end)\n");
            continue;
        }
        if (StartsWith(t, "Parameter ") || StartsWith(t, "MakeParameter ")) continue;
        if (inRemoval && e.level == 4 &&
            (StartsWith(t, "DeleteFile(") || StartsWith(t, "RemoveDirectory(") || StartsWith(t, "RemoveLink("))) {
            ++removedEntries;
            continue;
        }
        if (!StartsWith(t, "Entry ")) endRemoval();
        const StepLine* step = nullptr;
        for (const StepLine& s : Steps)
            if (StartsWith(t, s.start)) step = &s;
        // Level 1 is for errors, and for the parameters, which are always wanted.
        if (e.level == 1 && !StartsWith(t, "Parameters size=") && !StartsWith(t, "Parameters \"")) {
            if (failure.empty()) failure = "  " + t;
            printf("  FAILED: %s\n", t.c_str());
            continue;
        }
        if (step == nullptr) continue;
        std::string detail = t.substr(strlen(step->start));
        // Call("name"): the name, quoted.
        if (step->start[strlen(step->start) - 1] == '"') {
            detail = "\"" + detail;
            if (detail.size() >= 2 && detail.compare(detail.size() - 2, 2, "\")") == 0) detail.pop_back();
        }
        if (StartsWith(t, "GetExitCodeProcess(Arc)")) {
            extractorCode = NumberAfter(t, "ec=");
            const char* meaning = Lookup(ExtractorResults, extractorCode);
            detail += meaning ? std::string(": ") + meaning : std::string(": not one of the extractor's codes");
        } else if (StartsWith(t, "GetExitCodeProcess(Setup)")) {
            setupCode = NumberAfter(t, "ec=");
            const char* meaning = Lookup(SetupResults, setupCode);
            detail += meaning ? std::string(": ") + meaning : std::string(": Setup's own code");
        } else if (StartsWith(t, "ShellExecuteEx(")) {
            setupRun = true;
        } else if (StartsWith(t, "No-Setup-Path is found ")) {
            setupNotRun = true;
        } else if (StartsWith(t, "DeleteFolder(")) {
            removed = setupRun;
            inRemoval = true;
        }
        printf("  %s %s\n", step->says, detail.c_str());
    }
    endRemoval();
    printf("outcome: ");
    if (extractorCode > 0) {
        const char* meaning = Lookup(ExtractorResults, extractorCode);
        printf("the extractor failed with %lld (%s); the update ended with that code and Setup was not started\n",
               static_cast<long long>(extractorCode), meaning ? meaning : "not one of the extractor's codes");
    } else if (setupCode > 0) {
        const char* meaning = Lookup(SetupResults, setupCode);
        printf("Setup failed with %lld (%s); the update ended with that code\n", static_cast<long long>(setupCode),
               meaning ? meaning : "Setup's own code: see the installer's documentation");
    } else if (setupCode == 0) {
        printf("success: Setup ended with 0%s\n", removed ? " and the folder was removed" : "");
    } else if (!failure.empty()) {
        printf("the update ended with 1 at the failed step:\n%s\n", failure.c_str());
    } else if (extractorCode == 0 && setupNotRun) {
        printf("success: extracted; Setup is not run from this location\n");
    } else if (extractorCode == 0 && !setupRun) {
        printf("extracted; Setup was not started (/X), or the log ends before it\n");
    } else if (setupRun) {
        printf("Setup was started and the log ends there (not waited for with /W, or still running)\n");
    } else {
        printf("the log ends before the extractor ended%s\n",
               interrupted ? " (after Ctrl+C)" : ": the run was still going or was ended from outside");
    }
    if (!failure.empty() && setupCode >= 0) printf("a step failed without ending the run:\n%s\n", failure.c_str());
    return ExitOk;
}
