// explain: what the last run of an update did, from the log a customer
// sends to support (%TEMP%\NAME.log: UTF-8 lines "YYYY/MM/DD hh:mm:ss.mmm,
// 0xLL, text", as updater/log_line.cpp builds them). The updater says
// little on the console; its log names every step, and this turns the
// step names, system error numbers and exit codes into sentences.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vexopack/commands/commands.h"
#include "vexopack/commands/count_text.h"
#include "vexopack/commands/shown_text.h"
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

// Exit codes with the high bit set are the system's status codes of a
// program that crashed or was ended from outside, not codes it chose.
const Meaning CrashStatuses[] = {
    {0x80000003LL, "a breakpoint was reached"},
    {0xC0000005LL, "an access violation"},
    {0xC000001DLL, "an illegal instruction"},
    {0xC0000017LL, "out of memory"},
    {0xC0000094LL, "an integer division by zero"},
    {0xC00000FDLL, "a stack overflow"},
    {0xC0000135LL, "a DLL it needs was not found"},
    {0xC0000139LL, "a function it needs is missing from a DLL"},
    {0xC0000142LL, "a DLL failed to initialise"},
    {0xC000013ALL, "ended by Ctrl+C or by closing its console"},
    {0xC0000374LL, "a corrupted heap"},
    {0xC0000409LL, "a stack buffer overrun (or a fail-fast exit)"},
    {0xC0000417LL, "an invalid parameter passed to the C runtime"},
};

// A status code as the system names it: "0xC0000005".
std::string HexCode(int64_t code)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(code) & 0xFFFFFFFFull);
    return text;
}

// What an exit code means: from the program's own table, else as a crash
// status ("0xC0000005, an access violation: ..."), else other.
template <size_t N>
std::string CodeMeaning(const Meaning (&table)[N], int64_t code, const char* other)
{
    const char* meaning = Lookup(table, code);
    if (meaning != nullptr) return meaning;
    const char* status = Lookup(CrashStatuses, code);
    // Error statuses are 0xCxxxxxxx; -1 is a program's own choice.
    if (status != nullptr || (code >= 0xC0000000LL && code < 0xD0000000LL))
        return HexCode(code) + ", " + (status ? status : "a status of the system") +
               ": the program crashed or was ended from outside";
    if (code == 0xFFFFFFFFLL) return std::string("-1, ") + other;
    if (code >= 0x80000000LL) return HexCode(code) + ", " + other;
    return other;
}

// Setup's codes that mean the installation succeeded.
bool SetupSucceeded(int64_t code)
{
    return code == 0 || code == 1641 || code == 3010;
}

// A copy of the update started while another of the same file name ran:
// its one line, the lock it could not take, lands among the other's lines.
bool IsRefusedCopy(const LogEntry& e)
{
    return e.level == 1 && StartsWith(e.text, "CreateMutex(") && NumberAfter(e.text, "LastError=") == 183;
}

// The name in a line 'Call("name")' or 'Call("name") ...'.
std::string QuotedName(const std::string& text)
{
    size_t open = text.find("(\"");
    if (open == std::string::npos) return "";
    size_t close = text.find('"', open + 2);
    return close == std::string::npos ? "" : text.substr(open + 2, close - open - 2);
}

void Say(const std::string& line)
{
    printf("%s\n", ShownText(line).c_str());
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
    errno = 0;
    FILE* file = OpenNamedFile(path.c_str(), "rb");
    if (file == nullptr) {
        ToolError("cannot open '" + path + "': " + strerror(errno));
        return ExitFailed;
    }
    std::vector<LogEntry> entries;
    size_t foreign = 0;
    std::vector<char> buffer(LogLineLimit);
    while (fgets(buffer.data(), int(buffer.size()), file) != nullptr) {
        std::string line = buffer.data();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        LogEntry entry;
        if (!ParseLogLine(line, &entry)) {
            ++foreign;
            continue;
        }
        entries.push_back(entry);
    }
    fclose(file);
    if (entries.empty()) {
        ToolError("'" + path + "' holds no line of an updater's log");
        return ExitFailed;
    }
    // Every run takes its lock first: the last such line starts the last
    // run. A copy refused the lock is no run of its own unless nothing
    // else is there; those refused during the last run (or as it started,
    // their line before its own) are told as notes.
    size_t runStart = 0;
    bool runStartFound = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!StartsWith(entries[i].text, "CreateMutex(")) continue;
        if (IsRefusedCopy(entries[i]) && runStartFound && !IsRefusedCopy(entries[runStart])) continue;
        runStart = i;
        runStartFound = true;
    }
    bool refusedRun = IsRefusedCopy(entries[runStart]);
    size_t first = runStart;
    while (!refusedRun && first > 0 && IsRefusedCopy(entries[first - 1])) --first;
    size_t count = 0, last = runStart;
    for (size_t i = runStart; i < entries.size(); ++i)
        if (refusedRun || !IsRefusedCopy(entries[i])) ++count, last = i;
    Say(path + ": the last run, " + entries[runStart].stamp + " to " + entries[last].stamp + " (" +
        Counted(count, "line") + ")");
    if (foreign != 0) Say("  (" + Counted(foreign, "line") + " of another form left out)");
    Say("steps reached:");
    std::string failure;
    int64_t extractorCode = -1, setupCode = -1;
    bool setupRun = false, setupNotRun = false, removed = false, interrupted = false;
    bool usageShown = false;
    std::string declined;  // the leftover folder a "no" kept
    // The removal of a folder logs one line per entry, the folder's own
    // last; the entries in it are counted.
    bool inRemoval = false, folderItself = false;
    std::string removalFolder;
    uint32_t removedEntries = 0;
    auto endRemoval = [&]() {
        if (inRemoval)
            Say("    (" + std::to_string(removedEntries) + (removedEntries == 1 ? " entry" : " entries") +
                " deleted in it" + (folderItself ? ", then the folder itself)" : ")"));
        inRemoval = folderItself = false;
        removedEntries = 0;
    };
    for (size_t i = first; i < entries.size(); ++i) {
        const LogEntry& e = entries[i];
        const std::string& t = e.text;
        if (IsRefusedCopy(e) && !(refusedRun && i == runStart)) {
            Say("  note: another copy of this update, started at " + e.stamp +
                ", was refused the single-instance lock and ended with 1 at once; this run went on");
            continue;
        }
        if (i < runStart) continue;
        if (refusedRun) {
            Say("  refused the single-instance lock \"" + QuotedName(t) + "\"" +
                ": another copy of this update (the same file name) was running");
            continue;
        }
        int64_t error = NumberAfter(t, "LastError=");
        if (e.level == 1 && error >= 0) {
            // "Call(what) ... LastError=N": the step that failed.
            std::string failed = t.substr(0, t.find(" LastError=")) + " failed: " + SystemErrorText(error);
            if (failure.empty()) failure = "  " + failed;
            Say("  FAILED: " + failed);
            continue;
        }
        if (StartsWith(t, "ConsoleCtrlHandler(")) {
            interrupted = true;
            Say("  Ctrl+C or Ctrl+Break reached the console (the updater goes on; the extractor and Setup may end)");
            continue;
        }
        // "/?" (built in or given) shows the usage text and ends the run with 1.
        if (t == "Parameter /?") {
            usageShown = true;
            Say("  was given /? and showed its usage text");
            continue;
        }
        if (StartsWith(t, "Parameter ") || StartsWith(t, "MakeParameter ")) continue;
        if (inRemoval && e.level == 4 &&
            (StartsWith(t, "DeleteFile(") || StartsWith(t, "RemoveDirectory(") || StartsWith(t, "RemoveLink("))) {
            if (StartsWith(t, "RemoveDirectory(") && QuotedName(t) == removalFolder) folderItself = true;
            else ++removedEntries;
            continue;
        }
        if (!StartsWith(t, "Entry ")) endRemoval();
        const StepLine* step = nullptr;
        for (const StepLine& s : Steps)
            if (StartsWith(t, s.start)) step = &s;
        // Level 1 is for errors, and for the parameters, which are always wanted.
        if (e.level == 1 && !StartsWith(t, "Parameters size=") && !StartsWith(t, "Parameters \"")) {
            if (failure.empty()) failure = "  " + t;
            Say("  FAILED: " + t);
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
            detail += ": " + CodeMeaning(ExtractorResults, extractorCode, "not one of the extractor's codes");
        } else if (StartsWith(t, "GetExitCodeProcess(Setup)")) {
            setupCode = NumberAfter(t, "ec=");
            detail += ": " + CodeMeaning(SetupResults, setupCode, "Setup's own code");
        } else if (StartsWith(t, "Folder already exists (")) {
            // 'Folder already exists ("NAME", ans=C)': C is the first
            // character typed; at the end of the input the line stops at "ans=".
            size_t answerAt = t.rfind(", ans=");
            std::string answer = answerAt == std::string::npos ? "" : t.substr(answerAt + 6);
            if (!answer.empty() && answer.back() == ')') answer.pop_back();
            std::string folder = QuotedName(t);
            bool yes = answer == "y" || answer == "Y";
            if (!yes) declined = folder;
            detail = "\"" + folder + "\", answered " +
                     (answer.empty() ? std::string("nothing (the input ended)")
                                     : "\"" + answer + "\"" + (yes ? " (yes)" : " (no)"));
        } else if (StartsWith(t, "ShellExecuteEx(")) {
            setupRun = true;
        } else if (StartsWith(t, "No-Setup-Path is found ")) {
            setupNotRun = true;
        } else if (StartsWith(t, "DeleteFolder(")) {
            removed = setupRun;
            inRemoval = true;
            removalFolder = QuotedName(t);
        }
        Say("  " + std::string(step->says) + " " + detail);
    }
    endRemoval();
    std::string outcome = "outcome: ";
    if (refusedRun) {
        Say(outcome + "the update ended with 1 at once: another copy of it (the same file name) was running, "
                      "started twice or still waiting for its Setup; nothing was done");
    } else if (extractorCode > 0) {
        Say(outcome + "the extractor failed with " + std::to_string(extractorCode) + " (" +
            CodeMeaning(ExtractorResults, extractorCode, "not one of the extractor's codes") +
            "); the update ended with that code and Setup was not started");
    } else if (setupCode > 0 && SetupSucceeded(setupCode)) {
        Say(outcome + "success: Setup ended with " + std::to_string(setupCode) + " (" +
            CodeMeaning(SetupResults, setupCode, "") + "); the update ended with that code" +
            (removed ? " and the folder was removed" : ""));
    } else if (setupCode > 0) {
        Say(outcome + "Setup failed with " + std::to_string(setupCode) + " (" +
            CodeMeaning(SetupResults, setupCode, "Setup's own code: see the installer's documentation") +
            "); the update ended with that code");
    } else if (setupCode == 0) {
        Say(outcome + "success: Setup ended with 0" + (removed ? " and the folder was removed" : ""));
    } else if (!failure.empty()) {
        Say(outcome + "the update ended with 1 at the failed step:");
        Say(failure);
    } else if (!declined.empty()) {
        Say(outcome + "the update ended with 1: the question about the leftover folder \"" + declined +
            "\" was not answered yes, so it stayed and nothing was extracted (answer y, or give /D to "
            "delete it without asking)");
    } else if (usageShown) {
        Say(outcome + "the update ended with 1 after its usage text: /? was given (on the command line or "
                      "built in), and nothing was done");
    } else if (extractorCode == 0 && setupNotRun) {
        Say(outcome + "success: extracted; Setup is not run from this location");
    } else if (extractorCode == 0 && !setupRun) {
        Say(outcome + "extracted; Setup was not started (/X), or the log ends before it");
    } else if (setupRun) {
        Say(outcome + "Setup was started and the log ends there (not waited for with /W, or still running)");
    } else {
        Say(outcome + "the log ends before the extractor ended" +
            (interrupted ? " (after Ctrl+C)" : ": the run was still going or was ended from outside"));
    }
    if (!failure.empty() && setupCode >= 0) {
        Say("a step failed without ending the run:");
        Say(failure);
    }
    return ExitOk;
}
