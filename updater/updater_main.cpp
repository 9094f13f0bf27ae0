// VexoUpdater.exe: the entry and its control flow, the option passes, the
// usage text, the single-instance lock and the no-setup location check.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwctype>

#include "updater/log_line.h"
#include "updater/setup_location.h"
#include "updater/system_dlls.h"
#include "updater/update_log.h"
#include "updater/updater_state.h"

UpdaterOptions updaterOptions;
wchar_t systemPath[OwnPathSize];
wchar_t ownPath[OwnPathSize];
wchar_t ownName[OwnPathSize];
uint32_t exitCode;

// msvcrt.dll's start-up calls, declared by no public header.
struct StartupInfo {
    int newMode;  // 0: a failed malloc returns null, as by default
};
extern "C" void __cdecl __set_app_type(int type);
extern "C" int __cdecl __wgetmainargs(int* count, wchar_t*** arguments, wchar_t*** environment,
                                      int expandWildcards, StartupInfo* startup);

namespace {

constexpr int ConsoleApplication = 1;
constexpr uint32_t AnswerBufferSize = 100;  // at most 99 characters of an answer line
// Console texts hold at most a 259-character path besides their own words.
constexpr uint32_t ConsoleTextSize = 1024;

bool setupRefused;

bool IsLowerUnit(wchar_t unit)
{
    return iswlower(unit) != 0;
}

[[noreturn]] void PrintUsageAndExit()
{
    ConsolePrint(L"VexoUpdater.exe (%s)\n", L"1.0.0.6");
    ConsolePrint(L"Writes out the update this file carries, runs it, then runs its Setup.\n");
    ConsolePrint(L"\n");
    ConsolePrint(L"Command Line Parameters:\n");
    ConsolePrint(L"  /A \"<setup-parameter>\"   Parameters for Setup.exe\n");
    ConsolePrint(L"  /S \"<setup-file-name>\"   Specify other Setup.exe\n");
    ConsolePrint(L"  /X                       NOT execute Setup.exe\n");
    ConsolePrint(L"  /F \"<folder-name>\"       Deleted Folder Name\n");
    ConsolePrint(L"  /D                       delete folder before extraction\n");
    ConsolePrint(L"  /W                       NOT wait termination for Setup.exe\n");
    ConsolePrint(L"  /H                       NOT hide command-prompt window\n");
    ConsolePrint(L"  /V                       Show Detail Information\n");
    ConsolePrint(L"  /?                       Show This Help\n");
    EndProcess(1);
}

void EnsureSingleInstance()
{
    wchar_t name[LockNameSize];
    BuildLockName(ownName, name);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    DWORD error = GetLastError();
    if (mutex == nullptr || error == ERROR_ALREADY_EXISTS) {
        WriteLog(1, L"CreateMutex(\"%s\") LastError=%u", name, error);
        EndProcess(1);
    }
    WriteLog(4, L"CreateMutex(\"%s\")", name);
}

bool SetupAllowed()
{
    const wchar_t* found = FindNoSetupLocation(ownPath);
    if (found != nullptr) {
        WriteLog(4, L"No-Setup-Path is found \"%s\"", found);
        setupRefused = true;
    } else {
        WriteLog(4, L"No-Setup-Path is NOT found");
    }
    return !setupRefused;
}

BOOL WINAPI ConsoleControlHandler(DWORD controlType)
{
    WriteLog(1, L"ConsoleCtrlHandler(%u)", controlType);
    return TRUE;
}

// Reads one answer line; only its first character counts. The rest of an
// overlong line is read and dropped, and standard input is read without a
// buffer, so that nothing typed after the answer is lost to the children,
// which share standard input.
void ReadAnswerLine(wchar_t* answer)
{
    answer[0] = 0;
    if (fgetws(answer, AnswerBufferSize, StandardInput()) == nullptr) {
        answer[0] = 0;
        return;
    }
    uint32_t length = TextLength(answer);
    if (length > 0 && answer[length - 1] == L'\n') {
        // The line end is no part of the answer (it would break the log line).
        answer[length - 1] = 0;
        return;
    }
    for (wint_t c = fgetwc(StandardInput()); c != WEOF && c != L'\n'; c = fgetwc(StandardInput())) {
    }
}

void HandleLeftoverFolder()
{
    const wchar_t* folder = updaterOptions.folderName;
    if (GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES) return;
    if (updaterOptions.noSetup || !SetupAllowed()) return;
    if (!updaterOptions.deleteWithoutAsking) {
        ConsolePrint(L"Folder \"%s\" is exist, delete folder(Yes/No)? ", folder);
        fflush(StandardOutput());
        wchar_t answer[AnswerBufferSize];
        ReadAnswerLine(answer);
        WriteLog(4, L"Folder already exists (\"%s\", ans=%c)", folder, answer[0]);
        if (answer[0] != L'Y' && answer[0] != L'y') EndProcess(1);
    }
    WriteLog(4, L"DeleteFolder(\"%s\")", folder);
    RemoveLeftoverFolder(folder);
    // What is left (a link that could not be removed, a refused or locked
    // folder) would be extracted into, and through a link into its target.
    if (GetFileAttributesW(folder) != INVALID_FILE_ATTRIBUTES) {
        WriteLog(1, L"Folder \"%s\" is still there: nothing is extracted", folder);
        EndProcess(1);
    }
}

}  // namespace

void ConsolePrint(const wchar_t* format, ...)
{
    // The header's wprintf is mingw's own, which reads "%s" as a byte string.
    wchar_t text[ConsoleTextSize];
    va_list args;
    va_start(args, format);
    _vsnwprintf(text, ConsoleTextSize - 1, format, args);
    va_end(args);
    text[ConsoleTextSize - 1] = 0;
    fputws(text, StandardOutput());
}

void EndProcess(uint32_t code)
{
    exit(int(code));
}

void ApplyOptions(const wchar_t* const* args)
{
    const wchar_t* failedOption = nullptr;
    switch (ParseOptions(args, &updaterOptions, &LogMask, &failedOption)) {
    case ParseDone:
        return;
    case ParseShowUsage:
        break;
    case ParseValueMissing:
        ConsolePrint(L"Error: Parameter %s <NOT-FOUND>\n\n", failedOption);
        break;
    case ParseValueTooLong:
        ConsolePrint(L"Error: Parameter %s is too long\n\n", failedOption);
        break;
    }
    PrintUsageAndExit();
}

namespace {

int RunUpdate(wchar_t** argv)
{
    // First: users start updates from folders such as Downloads, where a
    // page may have dropped a DLL beside the program.
    BindSystemDlls();
    SetConsoleCtrlHandler(ConsoleControlHandler, TRUE);
    SetDefaultOptions(&updaterOptions);
    // Answers are read unbuffered: see ReadAnswerLine.
    setvbuf(StandardInput(), nullptr, _IONBF, 0);

    DWORD pathLength = GetModuleFileNameW(nullptr, systemPath, OwnPathSize);
    bool pathCut = false;
    if (pathLength == 0) {
        CopyText(systemPath, OwnPathSize, L"VexoUpdater.exe");
    } else if (pathLength >= OwnPathSize) {
        // Cut by the system: it names another file, or none.
        systemPath[OwnPathSize - 1] = 0;
        pathCut = true;
    }
    CopyText(ownPath, OwnPathSize, systemPath);
    UpperCaseBySubtraction(ownPath, IsLowerUnit);
    TakeOwnName(ownPath, ownName);

    // Without a temporary folder the log stays silent and the run goes on.
    wchar_t tempFolder[OwnPathSize];
    DWORD tempLength = GetTempPathW(OwnPathSize, tempFolder);
    if (tempLength > 0 && tempLength < OwnPathSize) SetLogPath(tempFolder, ownName);

    EnsureSingleInstance();

    HANDLE own = INVALID_HANDLE_VALUE;
    DWORD openError = ERROR_INSUFFICIENT_BUFFER;
    if (!pathCut) {
        own = CreateFileW(systemPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        openError = GetLastError();
    }
    if (own == INVALID_HANDLE_VALUE) {
        WriteLog(1, L"CreateFile(Myself) LastError=%u", openError);
        EndProcess(1);
    }

    FindPayloadMarker(own);
    ReadParameterBlock(own);
    ApplyOptions(argv);
    HandleLeftoverFolder();
    WriteExtractorImage(own);
    CloseHandle(own);

    // Whether Setup will run decides what is held once the extractor ends;
    // the no-setup lines stay after the extractor's.
    RunExtractor(!updaterOptions.noSetup && FindNoSetupLocation(ownPath) == nullptr);
    if (!updaterOptions.noSetup && SetupAllowed()) RunSetup();
    return int(exitCode);
}

}  // namespace

// The process entry. The C runtime's start-up is not linked: with its
// unwind and TLS tables it would make the file 10 KiB larger, and msvcrt.dll
// sets up its own state, standard streams included, when it is loaded. What
// the start-up did that this program can see is done here with the same
// calls: the console application type, and the argument vector from
// msvcrt's own parser, without wildcard expansion.
extern "C" void UpdaterStart()
{
    LogMask = LogMaskInitial;
    __set_app_type(ConsoleApplication);
    int count = 0;
    wchar_t** arguments = nullptr;
    wchar_t** environment = nullptr;
    StartupInfo startup = {0};
    __wgetmainargs(&count, &arguments, &environment, 0, &startup);
    // Out of memory while parsing: the run goes on as one without arguments.
    static wchar_t* noArguments[2] = {nullptr, nullptr};
    if (arguments == nullptr) arguments = noArguments;
    EndProcess(uint32_t(RunUpdate(arguments)));
}
