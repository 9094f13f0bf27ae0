// Interrupts a child as a user at the console would: starts COMMAND LINE
// on the same console, waits until WATCHED (a Windows path) holds MARKER
// (-text) or at least N bytes (-size), then sends Ctrl+C to every process
// of the console and writes how the child ended to RECORD:
//   ctrl_probe RECORD WATCHED (-text MARKER | -size N) COMMAND LINE...
//   record: "sent=S exit=E before=M after=M\n", S 1 when the event went
//   out, E the child's exit code (or "timeout"), M the console input mode
//   before the child started and after it ended.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "probe_arguments.h"

constexpr DWORD WatchLimitMilliseconds = 60000;
constexpr DWORD EndLimitMilliseconds = 30000;
constexpr DWORD PollMilliseconds = 20;

static BOOL WINAPI Survive(DWORD)
{
    return TRUE;
}

static bool Holds(const char* path, const char* mode, const char* argument)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    if (strcmp(mode, "-size") == 0) return data.nFileSizeLow >= strtoul(argument, nullptr, 10) || data.nFileSizeHigh != 0;
    static char text[1 << 20];
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD read = 0;
    ReadFile(file, text, sizeof text - 1, &read, nullptr);
    CloseHandle(file);
    text[read] = 0;
    // script(1) heads its typescript with a line that names the command,
    // the marker among its arguments: the child's output starts after it,
    // or the event would go out while the child has barely started.
    DWORD start = 0;
    if (strncmp(text, "Script started", 14) == 0) {
        while (start < read && text[start] != '\n') ++start;
        if (start == read) return false;
    }
    for (DWORD i = start; i < read; ++i)
        if (strncmp(text + i, argument, strlen(argument)) == 0) return true;
    return false;
}

int main()
{
    char *self = nullptr, *record = nullptr, *watched = nullptr, *mode = nullptr, *argument = nullptr;
    char* rest = SkipToken(GetCommandLineA(), &self);
    rest = SkipToken(rest, &record);
    rest = SkipToken(rest, &watched);
    rest = SkipToken(rest, &mode);
    char* command = SkipToken(rest, &argument);
    // A handler of its own, not the ignore flag: children inherit that flag.
    SetConsoleCtrlHandler(Survive, TRUE);
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD before = 0, after = 0;
    GetConsoleMode(input, &before);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) return 1;
    bool sent = false;
    for (DWORD waited = 0; waited < WatchLimitMilliseconds; waited += PollMilliseconds) {
        if (WaitForSingleObject(process.hProcess, PollMilliseconds) == WAIT_OBJECT_0) break;
        if (Holds(watched, mode, argument)) {
            sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
            break;
        }
    }
    char exitText[32] = "timeout";
    if (WaitForSingleObject(process.hProcess, EndLimitMilliseconds) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        snprintf(exitText, sizeof exitText, "%lu", code);
    } else {
        TerminateProcess(process.hProcess, 1);
    }
    GetConsoleMode(input, &after);
    FILE* out = fopen(record, "w");
    if (!out) return 2;
    fprintf(out, "sent=%d exit=%s before=%lu after=%lu\n", sent ? 1 : 0, exitText, before, after);
    fclose(out);
    return 0;
}
