// Runs the damage sweep's cases inside one Wine session, as a Windows
// parent starts a child (so that Wine's start-up is paid once):
//   sweep_probe LIST RESULTS INPUT PARALLEL
// LIST holds one extraction root per line (a Windows path holding
// pack.exe). Each case runs "pack.exe" with that root as its current
// folder, INPUT as its standard input and no output; up to PARALLEL cases
// run at once. RESULTS receives "index code" per case (the whole exit
// code, unsigned), or "index timeout" for a case that ran past 60 s and
// was ended. Exit code 0 once every case has a line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

constexpr DWORD CaseTimeLimit = 60000;  // ms
constexpr int ParallelLimit = MAXIMUM_WAIT_OBJECTS;

struct Running {
    HANDLE process;
    size_t index;
    DWORD started;
};

static HANDLE OpenInherited(const char* path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

int main(int argc, char** argv)
{
    if (argc != 5) return 2;
    FILE* list = fopen(argv[1], "r");
    if (!list) return 3;
    std::vector<std::string> roots;
    char line[1024];
    while (fgets(line, sizeof line, list)) {
        size_t length = strlen(line);
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = 0;
        if (length > 0) roots.push_back(line);
    }
    fclose(list);
    FILE* results = fopen(argv[2], "w");
    if (!results) return 4;
    int parallel = atoi(argv[4]);
    if (parallel < 1) parallel = 1;
    if (parallel > ParallelLimit) parallel = ParallelLimit;

    HANDLE nothing = OpenInherited("NUL", GENERIC_WRITE, OPEN_EXISTING);
    std::vector<Running> running;
    size_t next = 0;
    while (next < roots.size() || !running.empty()) {
        while (next < roots.size() && int(running.size()) < parallel) {
            // Each case reads its input from the start: a handle of its own.
            HANDLE input = OpenInherited(argv[3], GENERIC_READ, OPEN_EXISTING);
            STARTUPINFOA startup = {};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = input;
            startup.hStdOutput = nothing;
            startup.hStdError = nothing;
            std::string application = roots[next] + "\\pack.exe";
            char command[] = "pack.exe";
            PROCESS_INFORMATION process = {};
            if (!CreateProcessA(application.c_str(), command, nullptr, nullptr, TRUE, 0, nullptr,
                                roots[next].c_str(), &startup, &process)) {
                fprintf(results, "%u start-failed-%lu\n", unsigned(next), GetLastError());
            } else {
                CloseHandle(process.hThread);
                running.push_back({process.hProcess, next, GetTickCount()});
            }
            CloseHandle(input);
            ++next;
        }
        if (running.empty()) continue;
        std::vector<HANDLE> handles;
        for (const Running& r : running) handles.push_back(r.process);
        DWORD woke = WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, 1000);
        for (size_t i = 0; i < running.size();) {
            Running& r = running[i];
            bool ended = WaitForSingleObject(r.process, 0) == WAIT_OBJECT_0;
            if (!ended && GetTickCount() - r.started > CaseTimeLimit) {
                TerminateProcess(r.process, 1);
                WaitForSingleObject(r.process, INFINITE);
                fprintf(results, "%u timeout\n", unsigned(r.index));
            } else if (ended) {
                DWORD code = 0;
                GetExitCodeProcess(r.process, &code);
                fprintf(results, "%u %lu\n", unsigned(r.index), code);
            } else {
                ++i;
                continue;
            }
            CloseHandle(r.process);
            running.erase(running.begin() + long(i));
        }
        (void)woke;
    }
    fclose(results);
    return 0;
}
