// The two child runs: the temporary self-extractor, then the installer
// through the shell. Every failure goes to the run's clean-up, which
// always runs and ends the process when exitCode is not 0.
#include <windows.h>
#include <shellapi.h>

#include "updater/system_dlls.h"

#include "updater/update_log.h"
#include "updater/updater_state.h"

void RunExtractor(bool holdSetup)
{
    SECURITY_ATTRIBUTES inheritable = {};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    DWORD waited;

    if (!CreateProcessW(extractorPath, nullptr, &inheritable, &inheritable, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        WriteLog(1, L"CreateProcess(Arc) LastError=%u", GetLastError());
        exitCode = 1;
        goto cleanup;
    }
    WriteLog(4, L"CreateProcess(\"%s\")", extractorPath);

    waited = WaitForSingleObject(process.hProcess, INFINITE);
    if (waited != WAIT_OBJECT_0) {
        WriteLog(1, L"WaitForSingleObject(Arc) rc=%u LastError=%u", waited, GetLastError());
        exitCode = 1;
        goto cleanup;
    }
    {
        DWORD code = 0;
        if (GetExitCodeProcess(process.hProcess, &code)) exitCode = code;
    }
    // First thing once the extractor has ended, before its own deletion
    // and before any line: from here on nothing can swap what Setup is
    // started from (see HoldSetup).
    if (holdSetup && exitCode == 0) HoldSetup();
    WriteLog(4, L"WaitForSingleObject(\"%s\")", extractorPath);
    WriteLog(4, L"GetExitCodeProcess(Arc) ec=%u", exitCode);

cleanup:
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    if (process.hThread != nullptr) CloseHandle(process.hThread);
    // Held while it ran (WriteExtractorImage); let go of to be deleted.
    CloseHandle(extractorImage);
    extractorImage = nullptr;
    DeleteExtractorImage();
    if (exitCode != 0) EndProcess(exitCode);
}

void RunSetup()
{
    SHELLEXECUTEINFOW shell = {};
    HWND consoleWindow = nullptr;
    uint32_t savedShowCmd = 0;
    DWORD waited;
    bool setupRunsOn = false;  // started and not waited for ("/W")

    // The lines name the location as given; the start uses the held path.
    if (!SetupHeld()) {
        exitCode = 1;
        goto cleanup;
    }
    shell.cbSize = sizeof shell;
    shell.fMask = SEE_MASK_NOCLOSEPROCESS;
    shell.lpFile = setupPath;
    shell.lpParameters = updaterOptions.setupParameters;
    shell.nShow = SW_HIDE;
    if (!SystemShellExecuteEx(&shell)) {
        WriteLog(1, L"ShellExecuteEx(\"%s\",\"%s\") LastError=%u", updaterOptions.setupFile,
                 updaterOptions.setupParameters, GetLastError());
        exitCode = 1;
        goto cleanup;
    }
    WriteLog(4, L"ShellExecuteEx(\"%s\",\"%s\")", updaterOptions.setupFile,
             updaterOptions.setupParameters);
    if (!updaterOptions.waitForSetup) {
        setupRunsOn = true;
        goto cleanup;
    }

    if (updaterOptions.hideConsole) {
        consoleWindow = SystemGetForegroundWindow();
        WriteLog(4, L"GetForegroundWindow() rc=%p", consoleWindow);
        if (consoleWindow != nullptr) {
            WINDOWPLACEMENT placement = {};
            placement.length = sizeof placement;
            BOOL placed = SystemGetWindowPlacement(consoleWindow, &placement);
            savedShowCmd = placement.showCmd;
            WriteLog(4, L"GetWindowPlacement() status=0x%08X rc=%u LastError=%u", savedShowCmd,
                     uint32_t(placed), GetLastError());
            BOOL shown = SystemShowWindow(consoleWindow, SW_HIDE);
            WriteLog(4, L"ShowWindow(SW_HIDE) rc=%u LastError=%u", uint32_t(shown), GetLastError());
        }
    }

    waited = WaitForSingleObject(shell.hProcess, INFINITE);
    if (waited != WAIT_OBJECT_0) {
        WriteLog(1, L"WaitForSingleObject(Setup) rc=%u LastError=%u", waited, GetLastError());
        exitCode = 1;
        goto cleanup;
    }
    WriteLog(4, L"WaitForSingleObject(\"%s\")", updaterOptions.setupFile);
    {
        DWORD code = 0;
        if (GetExitCodeProcess(shell.hProcess, &code)) exitCode = code;
    }
    WriteLog(4, L"GetExitCodeProcess(Setup) ec=%u", exitCode);

cleanup:
    if (shell.hProcess != nullptr) CloseHandle(shell.hProcess);
    // Setup has ended or, with "/W", started; the removal needs the folders free.
    ReleaseSetup();
    // Setup may still run from the folder: it stays.
    if (setupRunsOn) {
        WriteLog(4, L"Folder \"%s\" kept: Setup is not waited for", updaterOptions.folderName);
    } else {
        WriteLog(4, L"DeleteFolder(\"%s\")", updaterOptions.folderName);
        RemoveFolderTree(updaterOptions.folderName);
    }
    if (consoleWindow != nullptr) {
        BOOL shown = SystemShowWindow(consoleWindow, int(savedShowCmd));
        WriteLog(4, L"ShowWindow(0x%08X) rc=%u LastError=%u", savedShowCmd, uint32_t(shown),
                 GetLastError());
    }
    if (exitCode != 0) EndProcess(exitCode);
}
