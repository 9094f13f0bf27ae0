// Removal on a console control event on Windows. See interrupt_cleanup.h.
#ifdef _WIN32
#include <windows.h>

#include <cstring>

#include "vexopack/system/interrupt_cleanup.h"
#include "vexopack/system/wide_name.h"

namespace {

// The handler's opens stand beside the tool's own, whatever they share.
constexpr DWORD AnySharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The handler runs on a thread of its own and reads only a slot that is
// armed; a slot is disarmed before its path changes. The paths are kept in
// UTF-16, ready for the wide call; a UTF-16 path has no more units than
// its UTF-8 form has bytes.
wchar_t interruptPaths[InterruptSlots][InterruptPathLimit];
// The file each path named when its slot was armed: volume serial number
// and file index.
BY_HANDLE_FILE_INFORMATION interruptFiles[InterruptSlots];
volatile LONG interruptArmed[InterruptSlots];
bool handlerSet = false;
// Held while a file is made and its slot armed: the handler, on a thread
// of its own, waits for it.
SRWLOCK holdLock = SRWLOCK_INIT;

// Removes the file at path only when it is the one armed: opened without
// following a link at its end and compared, then marked for deletion
// through that same handle, so that a path now leading elsewhere takes
// nothing along.
void RemoveArmed(const wchar_t* path, const BY_HANDLE_FILE_INFORMATION& armed)
{
    HANDLE file = CreateFileW(path, DELETE | FILE_READ_ATTRIBUTES, AnySharing, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    BY_HANDLE_FILE_INFORMATION seen;
    if (GetFileInformationByHandle(file, &seen) && seen.dwVolumeSerialNumber == armed.dwVolumeSerialNumber &&
        seen.nFileIndexHigh == armed.nFileIndexHigh && seen.nFileIndexLow == armed.nFileIndexLow) {
        FILE_DISPOSITION_INFO gone = {TRUE};
        SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
    }
    CloseHandle(file);
}

// The files are open with delete sharing, so the deletion takes effect
// when the process, ended by the next handler (in the end the system's),
// closes them.
BOOL WINAPI RemoveAndEnd(DWORD)
{
    AcquireSRWLockExclusive(&holdLock);
    for (uint32_t i = 0; i < InterruptSlots; ++i)
        if (interruptArmed[i]) RemoveArmed(interruptPaths[i], interruptFiles[i]);
    ReleaseSRWLockExclusive(&holdLock);
    return FALSE;
}

void SetHandler();

// Arms a slot with path (UTF-16) and the identity of file, open on it.
void Arm(const std::wstring& wide, HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION identity;
    if (!GetFileInformationByHandle(file, &identity)) return;
    SetHandler();
    for (uint32_t i = 0; i < InterruptSlots; ++i) {
        if (interruptArmed[i]) continue;
        memcpy(interruptPaths[i], wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
        interruptFiles[i] = identity;
        InterlockedExchange(&interruptArmed[i], 1);
        return;
    }
}

void SetHandler()
{
    if (!handlerSet) handlerSet = SetConsoleCtrlHandler(RemoveAndEnd, TRUE) != 0;
}

}  // namespace

void HoldInterrupts()
{
    SetHandler();
    AcquireSRWLockExclusive(&holdLock);
}

void ReleaseInterrupts()
{
    ReleaseSRWLockExclusive(&holdLock);
}

void RemoveOnInterrupt(const std::string& path)
{
    std::wstring wide;
    if (path.size() >= InterruptPathLimit || !WideFromUtf8(path, &wide)) return;
    HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, AnySharing, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    Arm(wide, file);
    CloseHandle(file);
}

void RemoveOnInterruptOpen(const std::string& path, void* file)
{
    std::wstring wide;
    if (path.size() >= InterruptPathLimit || !WideFromUtf8(path, &wide)) return;
    Arm(wide, static_cast<HANDLE>(file));
}

void KeepOnInterrupt(const std::string& path)
{
    std::wstring wide;
    if (!WideFromUtf8(path, &wide)) return;
    for (uint32_t i = 0; i < InterruptSlots; ++i)
        if (interruptArmed[i] && wide == interruptPaths[i]) InterlockedExchange(&interruptArmed[i], 0);
}
#endif
