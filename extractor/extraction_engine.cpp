// see extraction_engine.h
#include <windows.h>

#include "extractor/extraction_engine.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "extractor/console_input.h"
#include "extractor/file_times.h"
#include "extractor/program_host.h"
#include "extractor/progress_bar.h"
#include "extractor/tolvex_abort.h"
#include "extractor/tolvex_console.h"
#include "extractor/tolvex_strings.h"

#include <cstring>

constexpr uint32_t PathBufferSize = 512;      // 511 characters and the terminator
constexpr uint32_t CurrentDirectoryLimit = 255;

static char TargetPath[PathBufferSize];
static char PathLine[PathBufferSize + 2];
static char Question[MessageBufferSize * 2];

// The target being written (at TargetPath), from its creation to its
// closing. The lock keeps the control handler from seeing a target half
// made or half closed.
static CRITICAL_SECTION TargetLock;
static HANDLE OpenTarget = nullptr;
// How long the handler waits for a write in flight to let go of the target.
constexpr int DeleteTries = 20;
constexpr DWORD DeleteRetryMilliseconds = 50;

void PrepareTargetLock()
{
    InitializeCriticalSection(&TargetLock);
}

// Opens the target for writing, write sharing only: create-new when it did
// not exist, truncate-existing when it did.
static HANDLE CreateTarget(bool exists)
{
    EnterCriticalSection(&TargetLock);
    HANDLE target = CreateFileA(TargetPath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                exists ? TRUNCATE_EXISTING : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = GetLastError();
    if (target != INVALID_HANDLE_VALUE) OpenTarget = target;
    LeaveCriticalSection(&TargetLock);
    SetLastError(error);
    return target;
}

// Closes the target, and deletes it when it is incomplete; the last error
// is kept for the report.
static void CloseTarget(bool incomplete)
{
    DWORD error = GetLastError();
    EnterCriticalSection(&TargetLock);
    CloseHandle(OpenTarget);
    OpenTarget = nullptr;
    if (incomplete) DeleteFileA(TargetPath);
    LeaveCriticalSection(&TargetLock);
    SetLastError(error);
}

void AbandonTarget()
{
    EnterCriticalSection(&TargetLock);
    if (OpenTarget == nullptr) return;
    CloseHandle(OpenTarget);
    OpenTarget = nullptr;
    // A write of the main thread may still hold the file for a moment.
    for (int i = 0; i < DeleteTries; ++i) {
        if (DeleteFileA(TargetPath) || GetLastError() != ERROR_SHARING_VIOLATION) return;
        Sleep(DeleteRetryMilliseconds);
    }
}

static uint64_t FromFileTime(const FILETIME& time)
{
    return uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

static FILETIME ToFileTime(uint64_t value)
{
    FILETIME time;
    time.dwLowDateTime = DWORD(value);
    time.dwHighDateTime = DWORD(value >> 32);
    return time;
}

static int32_t SetEntryTimes(HANDLE file, int32_t creationTime, int32_t writeTime, int32_t accessTime)
{
    FILETIME write = ToFileTime(ArchiveTimeToFileTime(writeTime));
    FILETIME creation = creationTime == TimeSameAsWrite ? write : ToFileTime(ArchiveTimeToFileTime(creationTime));
    FILETIME access = accessTime == TimeSameAsWrite ? write : ToFileTime(ArchiveTimeToFileTime(accessTime));
    return SetFileTime(file, &creation, &access, &write) ? 0 : 1;
}

// The first backslash from text on, stepping over double-byte characters;
// null when there is none.
static char* NextBackslash(char* text)
{
    for (char* p = text; *p; p = NextCharacter(p))
        if (*p == '\\') return p;
    return nullptr;
}

static bool EndsInBackslash(char* text)
{
    const char* last = nullptr;
    for (char* p = text; *p; p = NextCharacter(p)) last = p;
    return last && *last == '\\';
}

// Creates each missing folder along the folder path at tail ("A\B\").
static int32_t CreateIntermediateFolders(char* path, char* tail)
{
    for (char* p = tail; *p; ) {
        char* backslash = NextBackslash(p);
        if (!backslash) return Success;
        *backslash = 0;
        DWORD attributes = GetFileAttributesA(path);
        bool made = true;
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            made = CreateDirectoryA(path, nullptr) != FALSE;
        } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            SetLastError(ERROR_ALREADY_EXISTS);
            made = false;
        }
        *backslash = '\\';
        if (!made) return SystemError;
        p = backslash + 1;
    }
    return Success;
}

// Makes every folder of the table, depth first, until the first that
// cannot be made (for instance because it exists already).
static void CreateFolderTree(char* base, uint32_t room)
{
    const ArchiveDirectory& d = LoadedDirectory;
    for (uint32_t i = 0; i < d.folderCount; ++i) {
        if (WriteFolderPath(d.folderOrder[i], '\\', base, room) == PathTooLong) return;
        if (!CreateDirectoryA(TargetPath, nullptr)) return;
    }
}

// A write that succeeds keeps the last error: frames decoded on workers
// are written after a later read may have failed already.
static int32_t WriteToTarget(void* context, const uint8_t* bytes, uint32_t count)
{
    DWORD error = GetLastError();
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(context), bytes, count, &written, nullptr)) return SystemError;
    if (written != count) return SystemError;
    SetLastError(error);
    return Success;
}

enum OverwriteChoice { Extract, Skip, AbortRun };

// "The file already exists.Overwrite?(Yes/No/All)" until a known answer.
static OverwriteChoice AskOverwrite(bool* overwriteAll)
{
    uint32_t length = LoadText(TextFileExists, Question, MessageBufferSize);
    length += LoadText(TextOverwrite, Question + length, MessageBufferSize);
    for (;;) {
        WriteToOutput(Question, length);
        char answer = 0;
        if (ReadAnswerChar(&answer) != 0) return AbortRun;
        switch (answer) {
        case 'Y': case 'y': return Extract;
        case 'N': case 'n': return Skip;
        case 'A': case 'a': *overwriteAll = true; return Extract;
        default: break;
        }
    }
}

static bool IsNewerOnDisk(const char* path, int32_t writeTime)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    uint32_t seconds = 0;
    if (!FileTimeToArchiveSeconds(FromFileTime(data.ftLastWriteTime), &seconds)) return false;
    return seconds > uint32_t(writeTime);
}

// The current directory in the ANSI code page, when every character of it
// has its own character there (ToExactAnsi): a look-alike would name
// another folder. Refused as a system error otherwise.
static int32_t ReadCurrentDirectory(uint32_t* length)
{
    static wchar_t wide[CurrentDirectoryLimit + 1];
    DWORD units = GetCurrentDirectoryW(CurrentDirectoryLimit + 1, wide);
    if (units == 0) return SystemError;
    if (units > CurrentDirectoryLimit) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return SystemError;
    }
    uint32_t bytes = ToExactAnsi(wide, int(units), TargetPath, CurrentDirectoryLimit);
    if (bytes == 0) return SystemError;
    TargetPath[bytes] = 0;
    *length = bytes;
    return Success;
}

int32_t ExtractAll()
{
    const ArchiveDirectory& d = LoadedDirectory;
    uint32_t length = 0;
    int32_t directory = ReadCurrentDirectory(&length);
    if (directory != Success) return directory;
    if (!EndsInBackslash(TargetPath)) TargetPath[length++] = '\\';
    TargetPath[length] = 0;
    char* base = TargetPath + length;
    uint32_t room = PathBufferSize - length;
    // Every path is checked before the first folder or file is made.
    uint32_t longest = LongestEntryPath();
    if (longest == PathTooLong || longest >= room) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return SystemError;
    }

    if (WantsFolderTree()) CreateFolderTree(base, room);

    uint16_t previousFolder = 0;
    char* tail = base;
    bool overwriteAll = false;
    for (uint32_t i = 0; i < d.fileCount; ++i) {
        FileRecord file;
        GetFileRecord(i, &file);
        if (file.folderId != previousFolder || i == 0) {
            previousFolder = file.folderId;
            tail = base;
            *base = 0;
            if (file.folderId != 0) {
                uint32_t folderLength = WriteFolderPath(FindFolderIndex(file.folderId), '\\', base, room);
                int32_t result = CreateIntermediateFolders(TargetPath, base);
                if (result != Success) return result;
                tail = base + folderLength;
            }
        }
        const char* name = ResolveName(file.nameRef);
        strcpy(tail, name);
        uint32_t lineLength = uint32_t(strlen(TargetPath));
        memcpy(PathLine, TargetPath, lineLength);
        PathLine[lineLength++] = '\r';
        PathLine[lineLength++] = '\n';
        WriteToOutput(PathLine, lineLength);

        // Create-new first: most targets do not exist yet, and the lookup of
        // a name costs a directory scan under Wine. Only a failure asks what
        // is there.
        HANDLE target = CreateTarget(false);
        bool exists = false;
        if (target == INVALID_HANDLE_VALUE) {
            DWORD createError = GetLastError();
            DWORD attributes = GetFileAttributesA(TargetPath);
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                SetLastError(createError);
                return SystemError;
            }
            exists = true;
            if (attributes & FILE_ATTRIBUTE_DIRECTORY) return TargetIsFolder;
            if (IsNewerOnDisk(TargetPath, file.writeTime)) continue;
            if (!overwriteAll) {
                OverwriteChoice choice = AskOverwrite(&overwriteAll);
                if (choice == AbortRun) return Aborted;
                if (choice == Skip) continue;
            }
            if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM))
                SetFileAttributesA(TargetPath, FILE_ATTRIBUTE_NORMAL);
            target = CreateTarget(true);
            if (target == INVALID_HANDLE_VALUE) return SystemError;
        }
        uint32_t total = EntryProgressTotal(file);
        ProgressBegin(total, true);
        int32_t result = DecodeEntry(file, WriteToTarget, target);
        if (result == Success) {
            // The workers decode the next entry's first frames meanwhile; a
            // read of it that fails leaves no error behind for later steps.
            if (i + 1 < d.fileCount) {
                FileRecord next;
                GetFileRecord(i + 1, &next);
                DWORD error = GetLastError();
                PrefetchEntry(next);
                SetLastError(error);
            }
            SetEntryTimes(target, file.creationTime, file.writeTime, file.accessTime);
        } else {
            // The stars held back are due before the error line; the console
            // write must not change the error kept for the report.
            DWORD error = GetLastError();
            ProgressFlush();
            SetLastError(error);
        }
        CloseTarget(result != Success);
        if (result != Success) return result;
        // A file just created has the archive attribute alone already.
        if (exists || file.attributes != FILE_ATTRIBUTE_ARCHIVE) SetFileAttributesA(TargetPath, file.attributes);
        ProgressEnd();
    }
    return Success;
}
