// see extraction_engine.h
#include <windows.h>

#include "extractor/extraction_engine.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "extractor/console_input.h"
#include "extractor/file_times.h"
#include "extractor/file_writers.h"
#include "extractor/held_output.h"
#include "extractor/program_host.h"
#include "extractor/progress_bar.h"
#include "extractor/target_rules.h"
#include "extractor/tolvex_abort.h"
#include "extractor/tolvex_console.h"
#include "extractor/tolvex_strings.h"

#include <cstring>

constexpr uint32_t PathBufferSize = 512;      // 511 characters and the terminator
constexpr uint32_t CurrentDirectoryLimit = 255;
// What the ANSI file calls reach: a path of MAX_PATH characters or more
// fails with 206, and CreateDirectoryA leaves room for an 8.3 name below
// the folder it makes.
constexpr uint32_t FilePathLimit = MAX_PATH - 1;
constexpr uint32_t FolderPathLimit = MAX_PATH - 12 - 1;
// The system error of a link (or a device) where a folder or a file of
// the archive is to go: nothing is written through it.
constexpr DWORD LinkRefused = ERROR_CANT_ACCESS_FILE;

static char TargetPath[PathBufferSize];
// The scratch file that an existing target is written to, and the name
// that the old file moves to when it cannot be replaced in one rename;
// both in the target's folder.
static char ScratchPath[PathBufferSize];
static char OldPath[PathBufferSize];
static char PathLine[PathBufferSize + 2];
static char Question[MessageBufferSize * 2];

// The file being written (the target itself, or the scratch file that
// replaces it), from its creation until it is closed, or, for a scratch
// file, until it has taken the target's place. The lock keeps the control
// handler from meeting a file half made, half closed or half moved.
static CRITICAL_SECTION TargetLock;
static HANDLE OpenTarget = nullptr;
static const char* OpenPath = nullptr;
// How long the handler waits for a write in flight to let go of the file.
constexpr int DeleteTries = 20;
constexpr DWORD DeleteRetryMilliseconds = 50;

void PrepareTargetLock()
{
    InitializeCriticalSection(&TargetLock);
}

void LockTargets()
{
    EnterCriticalSection(&TargetLock);
}

void UnlockTargets()
{
    LeaveCriticalSection(&TargetLock);
}

// Creates path new for writing, write sharing only; a name that is taken
// fails (ERROR_FILE_EXISTS), whatever stands there.
static HANDLE CreateTarget(const char* path)
{
    EnterCriticalSection(&TargetLock);
    HANDLE target = CreateFileA(path, GENERIC_WRITE | DELETE, FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = GetLastError();
    if (target != INVALID_HANDLE_VALUE) {
        OpenTarget = target;
        OpenPath = path;
    }
    LeaveCriticalSection(&TargetLock);
    SetLastError(error);
    return target;
}

static bool FoldersStillPlain(const char* path);

// Deletes a file of the run that is closed, or being closed, when the
// folders on its way are still what they were.
static void DeleteRunFile(const char* path)
{
    if (!FoldersStillPlain(path)) return;
    // A write in flight may still hold the file for a moment, and a writer
    // may have completed a later entry's file, read-only, before an earlier
    // one's write failed: the run made it, so its attributes may go.
    for (int i = 0; i < DeleteTries; ++i) {
        if (DeleteFileA(path)) return;
        DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED && SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL)) continue;
        if (error != ERROR_SHARING_VIOLATION) return;
        Sleep(DeleteRetryMilliseconds);
    }
}

// Deletes an open file of the run and closes it. Through its handle, not
// by its path: the file may have been swapped for a link since it was
// made, and under Wine deleting a link by its name deletes the file it
// points at. The folders on its way must still be plain, as for a path.
static const FILE_DISPOSITION_INFO Gone = {TRUE};
static void DeleteOpenFile(HANDLE file, const char* path)
{
    if (FoldersStillPlain(path))
        SetFileInformationByHandle(file, FileDispositionInfo, const_cast<FILE_DISPOSITION_INFO*>(&Gone), sizeof Gone);
    CloseHandle(file);
}

void AbandonTarget()
{
    EnterCriticalSection(&TargetLock);
    AbandonWriteJobs(DeleteOpenFile);
    // The lock is never given back: the process ends next.
    if (OpenPath != nullptr) DeleteOpenFile(OpenTarget, OpenPath);
}

static uint64_t FromFileTime(const FILETIME& time)
{
    return uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// The times and attributes of file's record, for its file (made new, or
// the scratch file that replaces a target): set through the open file, not
// by its path, which a link swapped in after the close would take outside.
// A file just created has the archive attribute alone; as with
// SetFileAttributes, "normal" is added, so that none (0) is not read as
// "leave them".
static void EntryBasics(const FileRecord& file, FILE_BASIC_INFO* info)
{
    *info = FILE_BASIC_INFO();
    // The structure's creation, access and write times, in this order.
    const int32_t seconds[3] = {file.creationTime, file.accessTime, file.writeTime};
    for (uint32_t i = 0; i < 3; ++i)
        (&info->CreationTime)[i].QuadPart =
            LONGLONG(ArchiveTimeToFileTime(seconds[i] == TimeSameAsWrite ? file.writeTime : seconds[i]));
    if (file.attributes != FILE_ATTRIBUTE_ARCHIVE) info->FileAttributes = file.attributes | FILE_ATTRIBUTE_NORMAL;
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

// Writes path and a line end to the standard output, as every path line.
static void WritePathLine(const char* path)
{
    uint32_t length = uint32_t(strlen(path));
    memcpy(PathLine, path, length);
    PathLine[length++] = '\r';
    PathLine[length++] = '\n';
    WriteToOutput(PathLine, length);
}

// What attributes show, read without following a link: under Wine a
// symbolic link to a folder reads as a folder with the reparse-point bit
// (a link to a file reads as the file, and a rename replaces it as a name).
static TargetKind KindOf(DWORD attributes)
{
    if (attributes == INVALID_FILE_ATTRIBUTES) return TargetAbsent;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return TargetLink;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return TargetDevice;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return TargetFolder;
    return TargetFile;
}

// What stands at path (GetFileAttributesExA serves every lookup: one call
// fewer to import).
static TargetKind KindAt(const char* path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    return KindOf(GetFileAttributesExA(path, GetFileExInfoStandard, &data) ? data.dwFileAttributes
                                                                           : INVALID_FILE_ATTRIBUTES);
}

// Where the archive's part of a path begins in TargetPath (and at the
// same place in the scratch paths): behind the current folder.
static const char* FolderBase = nullptr;

// Whether every folder on path's way below the current folder is still a
// plain folder. A file of the run is deleted by its path only then: a
// folder swapped for a link since the file was made would have the
// deletion take an outside file of that name.
static bool FoldersStillPlain(const char* path)
{
    char copy[PathBufferSize];
    strcpy(copy, path);
    for (char *p = copy + (FolderBase - TargetPath), *backslash; (backslash = NextBackslash(p)) != nullptr;
         p = backslash + 1) {
        *backslash = 0;
        bool plain = KindAt(copy) == TargetFolder;
        *backslash = '\\';
        if (!plain) return false;
    }
    return true;
}

// A link where a folder of the archive is to be: nothing is made or
// written through it. Its path goes on a line of its own, since the error
// line after it has a fixed form.
static int32_t RefuseLink(const char* path)
{
    WritePathLine(path);
    SetLastError(LinkRefused);
    return SystemError;
}

// Creates each missing folder along the folder path at tail ("A\B\"),
// entering those that exist; a link on the way ends the run before
// anything is made in it.
static int32_t CreateIntermediateFolders(char* path, char* tail)
{
    for (char* p = tail; *p; ) {
        char* backslash = NextBackslash(p);
        if (!backslash) return Success;
        *backslash = 0;
        int32_t result = Success;
        switch (ChooseFolderStep(KindAt(path))) {
        case FolderEnter: break;
        case FolderMake:
            if (!CreateDirectoryA(path, nullptr)) result = SystemError;
            break;
        case FolderRefuseLink: result = RefuseLink(path); break;
        case FolderRefuseOther:
            SetLastError(ERROR_ALREADY_EXISTS);
            result = SystemError;
            break;
        }
        *backslash = '\\';
        if (result != Success) return result;
        p = backslash + 1;
    }
    return Success;
}

// Makes every folder of the table, depth first, so that each folder is
// looked at before anything is made in it. One that exists is passed
// through, so a second run fills in the empty folders that are missing; a
// link ends the run; one that cannot be made is passed over (a file that
// needs it meets the failure again in CreateIntermediateFolders).
static int32_t CreateFolderTree(char* base, uint32_t room)
{
    const ArchiveDirectory& d = LoadedDirectory();
    for (uint32_t i = 0; i < d.folderCount; ++i) {
        uint32_t length = WriteFolderPath(d.folderOrder[i], '\\', base, room);
        if (length == PathTooLong) return Success;
        base[length - 1] = 0;  // without its final backslash
        // Made new: a real folder. Otherwise what stands there decides.
        if (CreateDirectoryA(TargetPath, nullptr)) continue;
        if (ChooseFolderStep(KindAt(TargetPath)) == FolderRefuseLink) return RefuseLink(TargetPath);
    }
    return Success;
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

// A new target's bytes on their way to the writers: the job being
// filled, and where in the file its bytes go.
struct JobStream {
    FileTicket* ticket;
    WriteJob* job;
    uint64_t offset;
};

// Gathers decoded bytes into jobs, each handed on once full. A writer's
// failure ends the entry (FinishWriters reports it).
static int32_t AppendToJobs(void* context, const uint8_t* bytes, uint32_t count)
{
    JobStream* stream = static_cast<JobStream*>(context);
    while (count != 0) {
        if (!stream->job) stream->job = TakeWriteJob(stream->ticket, stream->offset);
        if (!stream->job) return SystemError;
        WriteJob* job = stream->job;
        uint32_t room = WriteJobBufferSize - job->count;
        uint32_t piece = count < room ? count : room;
        memcpy(job->bytes + job->count, bytes, piece);
        job->count += piece;
        stream->offset += piece;
        bytes += piece;
        count -= piece;
        if (job->count == WriteJobBufferSize) {
            SubmitWriteJob(job, false);
            stream->job = nullptr;
        }
    }
    return Success;
}

// Hands the complete entry's last job to the writers, with the file: its
// target at TargetPath, made new and still open, moves from the main
// thread's watch to the ticket's under the lock.
static void SubmitEntry(JobStream* stream, const FileRecord& file)
{
    FileTicket* t = stream->ticket;
    EntryBasics(file, &t->basics);
    strcpy(t->path, TargetPath);
    EnterCriticalSection(&TargetLock);
    t->file = OpenTarget;
    OpenTarget = nullptr;
    OpenPath = nullptr;
    LeaveCriticalSection(&TargetLock);
    SubmitWriteJob(stream->job, true);
}

// Where the output of the entry the main thread is at began.
static uint32_t EntryOutputStart = 0;

// Waits for the writers; a failure of theirs comes first, since its entry
// came before any the main thread was at. What was held shows, after a
// failure up to the failing entry's end only.
static int32_t FinishWriters(int32_t result)
{
    if (!FileWritersRunning()) return result;
    DWORD error = GetLastError();
    uint32_t shown = EntryOutputStart;
    DWORD failure = FinishWriteJobs(DeleteRunFile, &shown);
    ReleaseHeldOutput(failure == NO_ERROR || shown == AllOutputShows ? HeldMark() : shown);
    SetLastError(failure != NO_ERROR ? failure : error);
    return failure != NO_ERROR ? SystemError : result;
}

// "The file already exists.Overwrite?(Yes/No/All)" until a known answer;
// Success with *replace set or cleared, or Aborted when the input ends.
static int32_t AskOverwrite(bool* overwriteAll, bool* replace)
{
    uint32_t length = LoadText(TextFileExists, Question, MessageBufferSize);
    length += LoadText(TextOverwrite, Question + length, MessageBufferSize);
    for (;;) {
        WriteToOutput(Question, length);
        char typed = 0;
        if (ReadAnswerChar(&typed) != 0) return Aborted;
        OverwriteAnswer answer = ReadOverwriteAnswer(typed);
        if (answer == AnswerAll) *overwriteAll = true;
        *replace = answer != AnswerNo;
        if (answer != AnswerAgain) return Success;
    }
}

// Writes the scratch name of attempt into path, in the folder of the
// target (TargetPath up to tail); false when no free name is left.
static bool WriteScratchPath(char* path, const char* tail, uint32_t attempt)
{
    uint32_t folderLength = uint32_t(tail - TargetPath);
    memcpy(path, TargetPath, folderLength);
    if (WriteReplacementName(attempt, path + folderLength)) return true;
    SetLastError(ERROR_FILE_EXISTS);
    return false;
}

static bool NameTaken()
{
    DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// Before an existing target is replaced: a program that holds it open
// without letting it be deleted keeps it (the sharing violation ends the
// run, as a write would have), and a read-only file is replaced only by
// whom may change its attributes, as Windows wants the bit cleared before
// the file can go. Writing back the attributes it has shows that and
// changes nothing, also where a hard link shares them with another name;
// they are read again here, since the question may have waited long.
static int32_t CheckReplaceable(DWORD* attributes)
{
    HANDLE old = CreateFileA(TargetPath, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (old == INVALID_HANDLE_VALUE) return SystemError;
    CloseHandle(old);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(TargetPath, GetFileExInfoStandard, &data)) return SystemError;
    *attributes = data.dwFileAttributes;
    if ((*attributes & FILE_ATTRIBUTE_READONLY) && !SetFileAttributesA(TargetPath, *attributes)) return SystemError;
    return Success;
}

// Creates the scratch file for the target at TargetPath: the first free
// scratch name that nothing stands at. *attempt is the one taken.
static HANDLE CreateScratch(const char* tail, uint32_t* attempt)
{
    for (;; ++*attempt) {
        if (!WriteScratchPath(ScratchPath, tail, *attempt)) return INVALID_HANDLE_VALUE;
        HANDLE scratch = CreateTarget(ScratchPath);
        if (scratch != INVALID_HANDLE_VALUE || !NameTaken()) return scratch;
    }
}

// Deletes the old file, moved to OldPath. A read-only one cannot be
// deleted as it is; its attributes are cleared first, and only when no
// other name shares them (one link, no reparse point).
static bool DeleteOldFile(DWORD attributes)
{
    if (DeleteFileA(OldPath)) return true;
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) return false;
    HANDLE old = CreateFileA(OldPath, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (old == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool alone = GetFileInformationByHandle(old, &info) && info.nNumberOfLinks == 1 &&
                 !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    CloseHandle(old);
    if (!alone) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return SetFileAttributesA(OldPath, FILE_ATTRIBUTE_NORMAL) && DeleteFileA(OldPath);
}

// Puts the complete scratch file in the target's place. One rename does
// it, except where the system refuses to replace the old file (Windows a
// read-only one, Wine one that is open): the old name then moves away
// first, the new file takes its place, and the old file is deleted; when
// a step fails, the old file gets its name back. Returns Success, or
// SystemError with the scratch file still at ScratchPath.
static int32_t PutInPlace(const char* tail, uint32_t attempt, DWORD attributes)
{
    if (MoveFileExA(ScratchPath, TargetPath, MOVEFILE_REPLACE_EXISTING)) return Success;
    if (GetLastError() != ERROR_ACCESS_DENIED) return SystemError;
    for (;;) {
        if (!WriteScratchPath(OldPath, tail, ++attempt)) return SystemError;
        if (MoveFileExA(TargetPath, OldPath, 0)) break;
        if (!NameTaken()) return SystemError;
    }
    DWORD error = NO_ERROR;
    if (MoveFileExA(ScratchPath, TargetPath, 0)) {
        if (DeleteOldFile(attributes)) return Success;
        error = GetLastError();
        // The new file goes back to its scratch name; should that fail, it
        // stays in place and the old one under its scratch name.
        if (!MoveFileExA(TargetPath, ScratchPath, 0)) return Success;
    } else {
        error = GetLastError();
    }
    MoveFileExA(OldPath, TargetPath, 0);
    SetLastError(error);
    return SystemError;
}

// Ends the file of an entry: closes it, and deletes it when it is
// incomplete; a complete scratch file takes the target's place (or is
// deleted when it cannot). The last error of a failure is kept for the report.
static int32_t FinishTarget(bool complete, const char* tail, uint32_t attempt, DWORD attributes)
{
    DWORD error = GetLastError();
    EnterCriticalSection(&TargetLock);
    int32_t result = Success;
    if (!complete) {
        DeleteOpenFile(OpenTarget, OpenPath);
    } else {
        CloseHandle(OpenTarget);
        if (OpenPath == ScratchPath) {
            result = PutInPlace(tail, attempt, attributes);
            error = GetLastError();
            // Closed, and perhaps read-only already: deleted by its path.
            if (result != Success) DeleteRunFile(OpenPath);
        }
    }
    // OpenTarget counts only while OpenPath is set.
    OpenPath = nullptr;
    LeaveCriticalSection(&TargetLock);
    SetLastError(error);
    return result;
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

// Whether every path that the run may hand to a file call fits what the
// ANSI calls reach, below a base of baseLength characters: each folder,
// and each file's path with its name, or with a scratch name where that
// is longer (an existing target is replaced through one in its folder).
static bool PathsFitAnsiCalls(uint32_t baseLength)
{
    const ArchiveDirectory& d = LoadedDirectory();
    for (uint32_t i = 0; i < d.folderCount; ++i) {
        // "A\B\": the folder made is one character shorter.
        if (uint64_t(baseLength) + d.folderPathLengths[i] - 1 > FolderPathLimit) return false;
    }
    for (uint32_t i = 0; i < d.fileCount; ++i) {
        FileRecord file;
        GetFileRecord(i, &file);
        uint64_t length = strlen(ResolveName(file.nameRef));
        if (length < ReplacementNameSize - 1) length = ReplacementNameSize - 1;
        uint16_t folder = FindFolderIndex(file.folderId);
        if (folder != NoFolder) length += d.folderPathLengths[folder];
        if (baseLength + length > FilePathLimit) return false;
    }
    return true;
}

// What stands at the target, from attributes and times read without
// following a link.
static TargetFacts FactsOf(const WIN32_FILE_ATTRIBUTE_DATA& data)
{
    TargetFacts facts = {KindOf(data.dwFileAttributes), false, 0};
    uint32_t seconds = 0;
    if (FileTimeToArchiveSeconds(FromFileTime(data.ftLastWriteTime), &seconds)) {
        facts.writeTimeKnown = true;
        facts.writeSeconds = seconds;
    }
    return facts;
}

static int32_t ExtractEntries();

int32_t ExtractAll()
{
    return FinishWriters(ExtractEntries());
}

static int32_t ExtractEntries()
{
    const ArchiveDirectory& d = LoadedDirectory();
    uint32_t length = 0;
    int32_t directory = ReadCurrentDirectory(&length);
    if (directory != Success) return directory;
    if (!EndsInBackslash(TargetPath)) TargetPath[length++] = '\\';
    TargetPath[length] = 0;
    char* base = TargetPath + length;
    FolderBase = base;
    uint32_t room = PathBufferSize - length;
    // Every path is checked before the first folder or file is made.
    if (!PathsFitAnsiCalls(length)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return SystemError;
    }

    // The workers decode the first entries while the folders are made.
    ReadAhead(0);
    if (WantsFolderTree()) {
        int32_t result = CreateFolderTree(base, room);
        if (result != Success) return result;
    }

    uint16_t previousFolder = 0;
    char* tail = base;
    bool overwriteAll = false;
    for (uint32_t i = 0; i < d.fileCount; ++i) {
        // What the entries before wrote shows once their files are
        // complete, or when it might not leave room for this one's; a
        // writer's failure ends the run at its own entry.
        EntryOutputStart = HeldMark();
        if ((WriteJobFailed() || !FilesInFlight() || HeldOutputNearlyFull()) && FinishWriters(Success) != Success)
            return SystemError;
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
        } else if (file.folderId != 0) {
            // The folders were looked at for an earlier file: one swapped
            // for a link since (while a long entry was written or a
            // question waited) would take this file outside.
            int32_t result = CreateIntermediateFolders(TargetPath, base);
            if (result != Success) return result;
        }
        strcpy(tail, ResolveName(file.nameRef));
        WritePathLine(TargetPath);

        // Create-new first: most targets do not exist yet, and the lookup of
        // a name costs a directory scan under Wine. Only a failure asks what
        // is there. An existing file is never opened for writing: the entry
        // goes to a scratch file that takes its place once complete, so a
        // link is replaced as a name and a broken entry leaves the old file.
        HANDLE target = CreateTarget(TargetPath);
        bool madeNew = target != INVALID_HANDLE_VALUE;
        uint32_t attempt = 0;
        DWORD oldAttributes = 0;
        if (target == INVALID_HANDLE_VALUE) {
            DWORD createError = GetLastError();
            // What an existing target meets (a question, a replacement)
            // follows every earlier file, written whole or failed.
            if (FinishWriters(Success) != Success) return SystemError;
            WIN32_FILE_ATTRIBUTE_DATA data;
            if (!GetFileAttributesExA(TargetPath, GetFileExInfoStandard, &data)) {
                SetLastError(createError);
                return SystemError;
            }
            oldAttributes = data.dwFileAttributes;
            bool replace = true;
            switch (ChooseTargetStep(FactsOf(data), file.writeTime, overwriteAll)) {
            case StepRefuseFolder: return TargetIsFolder;
            case StepRefuseLink:
            case StepRefuseDevice:
                SetLastError(LinkRefused);
                return SystemError;
            case StepKeepNewer: replace = false; break;
            case StepAsk:
                if (AskOverwrite(&overwriteAll, &replace) != Success) return Aborted;
                // The folders on the way were looked at before the question,
                // which may have waited long: one swapped for a link since
                // then would take the replacement outside.
                if (replace && file.folderId != 0) {
                    int32_t result = CreateIntermediateFolders(TargetPath, base);
                    if (result != Success) return result;
                }
                break;
            case StepCreate:
            case StepReplace: break;
            }
            if (!replace) continue;
            if (CheckReplaceable(&oldAttributes) != Success) return SystemError;
            target = CreateScratch(tail, &attempt);
            if (target == INVALID_HANDLE_VALUE) return SystemError;
        }
        // A new target is written by the writers.
        JobStream stream = {nullptr, nullptr, 0};
        if (madeNew && FileWritersRunning()) {
            stream.ticket = OpenFileTicket(target, EntryOutputStart);
            if (!stream.ticket) {
                FinishTarget(false, tail, 0, 0);
                return SystemError;
            }
            HoldOutput();
        }
        uint32_t total = EntryProgressTotal(file);
        ProgressBegin(total, true);
        int32_t result = stream.ticket ? DecodeEntry(file, AppendToJobs, &stream)
                                       : DecodeEntry(file, WriteToTarget, target);
        // The last job may be empty: it is the one that completes the file.
        if (result == Success && stream.ticket && !stream.job) {
            stream.job = TakeWriteJob(stream.ticket, stream.offset);
            if (!stream.job) result = SystemError;
        }
        if (result == Success) {
            // The workers decode the entries ahead meanwhile; a read of
            // theirs that fails leaves no error behind for later steps.
            DWORD error = GetLastError();
            ReadAhead(i + 1);
            SetLastError(error);
            if (stream.ticket) {
                SubmitEntry(&stream, file);
                ProgressEnd();
                continue;
            }
            FILE_BASIC_INFO basics;
            EntryBasics(file, &basics);
            SetFileInformationByHandle(target, FileBasicInfo, &basics, sizeof basics);
        } else {
            // The bytes already handed on come before the failure: a write
            // of theirs that failed is the entry's result.
            if (stream.ticket) {
                if (stream.job) ReturnWriteJob(stream.job);
                DWORD writeError = DropFileTicket(stream.ticket);
                if (writeError != NO_ERROR) {
                    result = SystemError;
                    SetLastError(writeError);
                }
            }
            // The stars held back are due before the error line; the console
            // write must not change the error kept for the report.
            DWORD error = GetLastError();
            ProgressFlush();
            SetLastError(error);
        }
        int32_t finished = FinishTarget(result == Success, tail, attempt, oldAttributes);
        if (result != Success) return result;
        if (finished != Success) return finished;
        ProgressEnd();
    }
    return Success;
}
