// Runs a command line as a Windows program would start a child (inherited
// handles, same console) and writes the child's exit code, as the caller
// sees it (unsigned 32-bit), to a file:
//   exit_probe CODEFILE [-app APPLICATION] COMMAND LINE...
// With -app, APPLICATION is started and sees COMMAND LINE as its own. When
// the environment holds VEXO_PROBE_COMMAND, that is the command line instead,
// byte for byte (Wine re-quotes arguments that hold blanks or quotes).
// VEXO_PROBE_STDIN=closed-pipe gives the child a pipe whose writing end is
// closed as its standard input; VEXO_PROBE_HOLD names a file that the probe
// holds open without sharing while the child runs, or with every sharing
// (read, write, delete) when VEXO_PROBE_HOLD_SHARED is set too.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "probe_arguments.h"

int main()
{
    char* self = nullptr;
    char* codeFile = nullptr;
    char* rest = SkipToken(GetCommandLineA(), &self);
    char* command = SkipToken(rest, &codeFile);
    char* application = nullptr;
    if (strncmp(command, "-app ", 5) == 0) command = SkipToken(SkipToken(command, &application), &application);
    static char given[4096];
    DWORD length = GetEnvironmentVariableA("VEXO_PROBE_COMMAND", given, sizeof given);
    if (length > 0 && length < sizeof given) command = given;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    static char setting[MAX_PATH];
    if (GetEnvironmentVariableA("VEXO_PROBE_STDIN", setting, sizeof setting) > 0 &&
        strcmp(setting, "closed-pipe") == 0) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE reading = nullptr, writing = nullptr;
        if (!CreatePipe(&reading, &writing, &inherit, 0)) return 3;
        CloseHandle(writing);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = reading;
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    length = GetEnvironmentVariableA("VEXO_PROBE_HOLD", setting, sizeof setting);
    if (length > 0 && length < sizeof setting) {
        DWORD sharing = GetEnvironmentVariableA("VEXO_PROBE_HOLD_SHARED", nullptr, 0) > 0
                            ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                            : 0;
        HANDLE held = CreateFileA(setting, GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING, 0, nullptr);
        if (held == INVALID_HANDLE_VALUE) return 4;
    }
    PROCESS_INFORMATION process = {};
    // The file appears only once the child has ended: tests wait for it.
    if (!CreateProcessA(application, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        DWORD error = GetLastError();
        FILE* out = fopen(codeFile, "w");
        if (out) {
            fprintf(out, "start failed %lu\n", error);
            fclose(out);
        }
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    FILE* out = fopen(codeFile, "w");
    if (!out) return 2;
    fprintf(out, "%lu\n", code);
    fclose(out);
    return 0;
}
