// Test stand-in for the programs around the updater. Its role follows
// from its own file name and arguments:
//   ___*___.exe    the payload (extractor stand-in): records its command
//                  line and current directory, can build a Disk1 tree with
//                  itself as Disk1\Setup.exe (make_setup=2: also as
//                  Disk1\data\Setup.exe), exits with a chosen code;
//   Setup.exe      the installer stand-in: records its command line and
//                  directory (and the held window's visibility), waits
//                  setup_linger milliseconds, exits with a chosen code;
//   probe run      runs the command line in run_command.txt and writes the
//                  child's full 32-bit exit code to run_exit.txt (a Linux
//                  exit status keeps only 8 bits);
//   probe sweep    runs each line of sweep_list.txt (a folder, a tab, a
//                  command line) in that folder, one after the other, and
//                  writes one line per run to sweep_exit.txt: the full exit
//                  code, "start=<error>" or "timeout";
//   probe hold     makes a window, brings it to the foreground, and records
//                  its visibility into hold_final.txt once hold_stop.txt appears;
//   probe lock P   opens P without any sharing, as another program may have
//                  it open, records lock_ready.txt ("opened=0|1"), and
//                  keeps it open until lock_stop.txt appears.
// Settings come from probe_control.txt in the current directory, one
// key=value per line. Records are UTF-8 key=value lines.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

constexpr int TextSize = 4096;

wchar_t control[TextSize];

void ReadControl()
{
    control[0] = 0;
    HANDLE file = CreateFileW(L"probe_control.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    char bytes[TextSize];
    DWORD got = 0;
    ReadFile(file, bytes, TextSize - 1, &got, nullptr);
    CloseHandle(file);
    bytes[got] = 0;
    MultiByteToWideChar(CP_UTF8, 0, bytes, -1, control, TextSize);
}

// The value of key in the control text, or fallback.
int ControlNumber(const wchar_t* key, int fallback)
{
    size_t keyLength = wcslen(key);
    for (const wchar_t* line = control; *line != 0;) {
        if (wcsncmp(line, key, keyLength) == 0 && line[keyLength] == L'=') {
            return int(wcstol(line + keyLength + 1, nullptr, 10));
        }
        const wchar_t* end = wcschr(line, L'\n');
        if (end == nullptr) break;
        line = end + 1;
    }
    return fallback;
}

void AppendRecord(const wchar_t* path, const wchar_t* key, const wchar_t* value)
{
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    wchar_t line[TextSize];
    _snwprintf(line, TextSize - 1, L"%s=%s\n", key, value);
    line[TextSize - 1] = 0;
    char bytes[3 * TextSize];
    int count = WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes, sizeof bytes, nullptr, nullptr);
    DWORD written = 0;
    if (count > 1) WriteFile(file, bytes, DWORD(count - 1), &written, nullptr);
    CloseHandle(file);
}

void RecordStart(const wchar_t* path)
{
    DeleteFileW(path);
    AppendRecord(path, L"cmdline", GetCommandLineW());
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    AppendRecord(path, L"cwd", folder);
}

// Handled, not ignored: an ignore flag would be inherited by the updater
// and keep its own handler from being called.
BOOL WINAPI KeepRunning(DWORD)
{
    return TRUE;
}

bool Exists(const wchar_t* path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

void WaitFor(const wchar_t* path)
{
    for (int i = 0; i < 6000 && !Exists(path); ++i) Sleep(10);
}

void WriteSmallFile(const wchar_t* path, DWORD attributes)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes, nullptr);
    DWORD written = 0;
    WriteFile(file, "data", 4, &written, nullptr);
    CloseHandle(file);
}

int RunPayload()
{
    RecordStart(L"payload_record.txt");
    if (ControlNumber(L"read_stdin", 0)) {
        wchar_t line[256];
        if (fgetws(line, 256, stdin) == nullptr) line[0] = 0;
        size_t length = wcslen(line);
        if (length > 0 && line[length - 1] == L'\n') line[length - 1] = 0;
        AppendRecord(L"payload_record.txt", L"stdin", line);
    }
    if (ControlNumber(L"ctrl_c", 0)) {
        // To every process of the console: the updater's handler must keep it running.
        BOOL sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        AppendRecord(L"payload_record.txt", L"ctrl_c_sent", sent ? L"1" : L"0");
        Sleep(500);
    }
    if (ControlNumber(L"make_setup", 0)) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        CreateDirectoryW(L"Disk1", nullptr);
        CreateDirectoryW(L"Disk1\\data", nullptr);
        CreateDirectoryW(L"Disk1\\data\\deep", nullptr);
        CopyFileW(self, L"Disk1\\Setup.exe", FALSE);
        WriteSmallFile(L"Disk1\\data\\readonly.txt", FILE_ATTRIBUTE_READONLY);
        WriteSmallFile(L"Disk1\\data\\deep\\hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
        if (ControlNumber(L"make_setup", 0) == 2) CopyFileW(self, L"Disk1\\data\\Setup.exe", FALSE);
    }
    if (ControlNumber(L"wait_release", 0)) {
        AppendRecord(L"payload_record.txt", L"waiting", L"1");
        WaitFor(L"release");
    }
    return ControlNumber(L"extract_exit", 0);
}

int RunSetupRole()
{
    RecordStart(L"setup_record.txt");
    HWND held = FindWindowW(L"VexoProbeHold", nullptr);
    if (held != nullptr) {
        AppendRecord(L"setup_record.txt", L"held_visible", IsWindowVisible(held) ? L"1" : L"0");
    }
    Sleep(DWORD(ControlNumber(L"setup_linger", 0)));
    return ControlNumber(L"setup_exit", 0);
}

int RunCommand()
{
    HANDLE file = CreateFileW(L"run_command.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 101;
    char bytes[TextSize];
    DWORD got = 0;
    ReadFile(file, bytes, TextSize - 1, &got, nullptr);
    CloseHandle(file);
    bytes[got] = 0;
    if (ControlNumber(L"tmp_missing", 0)) {
        // The updater's temporary folder then names no folder at all.
        SetEnvironmentVariableW(L"TMP", L"Z:\\nonexistent-vexo-temp");
        SetEnvironmentVariableW(L"TEMP", L"Z:\\nonexistent-vexo-temp");
    }
    static wchar_t commandLine[TextSize];
    MultiByteToWideChar(CP_UTF8, 0, bytes, -1, commandLine, TextSize);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return 102;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    wchar_t text[32];
    _snwprintf(text, 32, L"%u", unsigned(code));
    text[31] = 0;
    DeleteFileW(L"run_exit.txt");
    AppendRecord(L"run_exit.txt", L"exit", text);
    return 0;
}

int RunSweep()
{
    constexpr DWORD CutTimeLimit = 60000;  // ms; an endless run is a finding
    HANDLE list = CreateFileW(L"sweep_list.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (list == INVALID_HANDLE_VALUE) return 101;
    DWORD size = GetFileSize(list, nullptr);
    char* bytes = static_cast<char*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size + 1));
    DWORD got = 0;
    ReadFile(list, bytes, size, &got, nullptr);
    CloseHandle(list);
    DeleteFileW(L"sweep_exit.txt");
    for (char* line = bytes; *line != 0;) {
        char* end = line;
        while (*end != 0 && *end != '\n') ++end;
        char* next = *end != 0 ? end + 1 : end;
        *end = 0;
        char* tab = line;
        while (*tab != 0 && *tab != '\t') ++tab;
        if (*tab == 0) break;
        *tab = 0;
        static wchar_t folder[TextSize], commandLine[TextSize];
        MultiByteToWideChar(CP_UTF8, 0, line, -1, folder, TextSize);
        MultiByteToWideChar(CP_UTF8, 0, tab + 1, -1, commandLine, TextSize);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        wchar_t result[32];
        if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE, 0, nullptr, folder, &startup,
                            &process)) {
            _snwprintf(result, 32, L"start=%u", unsigned(GetLastError()));
        } else if (WaitForSingleObject(process.hProcess, CutTimeLimit) != WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, 1);
            _snwprintf(result, 32, L"timeout");
        } else {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            _snwprintf(result, 32, L"%u", unsigned(code));
        }
        result[31] = 0;
        if (process.hProcess != nullptr) CloseHandle(process.hProcess);
        if (process.hThread != nullptr) CloseHandle(process.hThread);
        AppendRecord(L"sweep_exit.txt", L"exit", result);
        line = next;
    }
    return 0;
}

LRESULT CALLBACK HoldProcedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_TIMER && Exists(L"hold_stop.txt")) {
        AppendRecord(L"hold_final.txt", L"visible", IsWindowVisible(window) ? L"1" : L"0");
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

int RunHold()
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = HoldProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VexoProbeHold";
    if (!RegisterClassW(&windowClass)) return 103;
    HWND window = CreateWindowExW(0, L"VexoProbeHold", L"probe", WS_OVERLAPPEDWINDOW, 10, 10, 200,
                                  100, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) return 104;
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
    SetTimer(window, 1, 50, nullptr);
    AppendRecord(L"hold_ready.txt", L"foreground",
                 GetForegroundWindow() == window ? L"1" : L"0");
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

int RunLock(const wchar_t* path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr);
    AppendRecord(L"lock_ready.txt", L"opened", file != INVALID_HANDLE_VALUE ? L"1" : L"0");
    if (file == INVALID_HANDLE_VALUE) return 105;
    for (int i = 0; i < 6000 && !Exists(L"lock_stop.txt"); ++i) Sleep(10);
    CloseHandle(file);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    SetConsoleCtrlHandler(KeepRunning, TRUE);
    ReadControl();
    if (argc >= 2 && wcscmp(argv[1], L"run") == 0) return RunCommand();
    if (argc >= 2 && wcscmp(argv[1], L"hold") == 0) return RunHold();
    if (argc >= 2 && wcscmp(argv[1], L"sweep") == 0) return RunSweep();
    if (argc >= 3 && wcscmp(argv[1], L"lock") == 0) return RunLock(argv[2]);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const wchar_t* name = wcsrchr(self, L'\\');
    name = name != nullptr ? name + 1 : self;
    if (wcsncmp(name, L"___", 3) == 0) ExitProcess(UINT(RunPayload()));
    ExitProcess(UINT(RunSetupRole()));
}
