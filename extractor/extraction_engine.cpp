// see extraction_engine.h
#include <windows.h>

#include "extractor/extraction_engine.h"
#include "extractor/archive/directory_reader.h"
#include "extractor/archive/entry_reader.h"
#include "extractor/archive/extract_result.h"
#include "extractor/console_input.h"
#include "extractor/file_times.h"
#include "extractor/file_writers.h"
#include "extractor/held_folders.h"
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
static char ScratchName[ReplacementNameSize];
static char OldName[ReplacementNameSize];
static char PathLine[PathBufferSize + 2];

// The folders held for the entry being made (held_folders.h): Walk[0] is
// the current folder, Walk[k] the k-th folder of the entry's path, whose
// name ends (with its backslash) at WalkEnd[k] in HeldPath, the path they
// were entered by. The walk keeps those that the next entry's path shares.
static HeldFolder Walk[HeldDepthLimit + 1];
static uint32_t WalkEnd[HeldDepthLimit + 1];
static uint32_t WalkDepth = 0;
static char HeldPath[PathBufferSize];
static char Question[MessageBufferSize * 2];

// The file being written (the target itself, or the scratch file that
// replaces it), from its creation until it is closed: a scratch file is
// closed once it has taken the target's place. The lock keeps the control
// handler from meeting a file half made, half closed or half moved.
static CRITICAL_SECTION TargetLock;
static HANDLE OpenTarget = nullptr;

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

// Creates name new in folder for writing, write sharing only; a name that
// is taken fails (ERROR_ALREADY_EXISTS), whatever stands there.
static HANDLE CreateTarget(HeldFolder folder, const char* name)
{
    EnterCriticalSection(&TargetLock);
    HANDLE target = CreateFileIn(folder, name);
    DWORD error = GetLastError();
    if (target != INVALID_HANDLE_VALUE) OpenTarget = target;
    LeaveCriticalSection(&TargetLock);
    SetLastError(error);
    return target;
}

// Files the run made are deleted through their own handles, never by a
// path: a name may have been swapped for a link since the file was made,
// and under Wine deleting a link by its name deletes the file it points at.
void AbandonTarget()
{
    EnterCriticalSection(&TargetLock);
    AbandonWriteJobs();
    // The lock is never given back: the process ends next.
    if (OpenTarget != nullptr) DeleteAndClose(OpenTarget);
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

// A link where a folder of the archive is to be: nothing is made or
// written through it. Its path goes on a line of its own, since the error
// line after it has a fixed form.
static int32_t RefuseLink(const char* path)
{
    WritePathLine(path);
    SetLastError(LinkRefused);
    return SystemError;
}

// Whether the first length bytes of a and b are the same.
static bool SameText(const char* a, const char* b, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Lets go of the walk's folders below level.
static void LeaveFolders(uint32_t level)
{
    for (; WalkDepth > level; --WalkDepth) ReleaseHeldFolder(Walk[WalkDepth]);
}

// Enters the folder path at tail ("A\B\"): keeps the folders of the walk
// that it shares, and opens each further one relative to the folder above
// it, making it when missing, checked (a folder, no link) before anything
// is made in it. A link on the way ends the run before anything is made in
// it; each folder is held until the walk leaves it, so whatever is renamed
// or swapped afterwards, the entry's file goes into the folder checked.
static int32_t EnterFolders(char* tail, FolderMaking making)
{
    uint32_t level = 0;
    char* p = tail;
    char* backslash;
    while (level < WalkDepth && (backslash = NextBackslash(p)) != nullptr) {
        uint32_t end = uint32_t(backslash + 1 - TargetPath);
        if (end != WalkEnd[level + 1] || !SameText(p, HeldPath + WalkEnd[level], end - WalkEnd[level])) break;
        ++level;
        p = backslash + 1;
    }
    LeaveFolders(level);
    for (; (backslash = NextBackslash(p)) != nullptr; p = backslash + 1) {
        if (WalkDepth == HeldDepthLimit) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return SystemError;
        }
        *backslash = 0;
        TargetKind kind;
        HeldFolder folder = HoldFolderIn(Walk[WalkDepth], p, making, &kind);
        int32_t result = Success;
        if (folder == NoHeldFolder) result = kind == TargetLink ? RefuseLink(TargetPath) : SystemError;
        *backslash = '\\';
        if (result != Success) return result;
        Walk[++WalkDepth] = folder;
        WalkEnd[WalkDepth] = uint32_t(backslash + 1 - TargetPath);
        memcpy(HeldPath + (p - TargetPath), p, backslash + 1 - p);
    }
    return Success;
}

// Whether each folder of the walk is still listed, under its name, in the
// folder above it. Wine renames by path (the path a file or folder was
// opened by), so before a rename the folders on the way must still be
// where they were; one swapped or moved since is refused as a link, with
// its path on a line of its own.
static bool FoldersStillHeld()
{
    char name[PathBufferSize];
    for (uint32_t level = 1; level <= WalkDepth; ++level) {
        uint32_t start = WalkEnd[level - 1], length = WalkEnd[level] - start - 1;
        memcpy(name, HeldPath + start, length);
        name[length] = 0;
        if (StillHeldIn(Walk[level - 1], name, Walk[level])) continue;
        memcpy(name, HeldPath, start + length);
        name[start + length] = 0;
        RefuseLink(name);
        return false;
    }
    return true;
}

// Makes every folder of the table, depth first, so that each folder is
// looked at before anything is made in it. One that exists is passed
// through, so a second run fills in the empty folders that are missing; a
// link ends the run; one that cannot be made is passed over (a file that
// needs it meets the failure again in EnterFolders).
static int32_t CreateFolderTree(char* base, uint32_t room)
{
    const ArchiveDirectory& d = LoadedDirectory();
    for (uint32_t i = 0; i < d.folderCount; ++i) {
        uint32_t length = WriteFolderPath(d.folderOrder[i], '\\', base, room);
        if (length == PathTooLong) return Success;
        if (EnterFolders(base, MakeFirst) != Success && GetLastError() == LinkRefused) return SystemError;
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
    t->folder = Walk[WalkDepth];
    UseHeldFolder(t->folder);
    EnterCriticalSection(&TargetLock);
    t->file = OpenTarget;
    OpenTarget = nullptr;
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
    DWORD failure = FinishWriteJobs(&shown);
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

static bool NameTaken()
{
    DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// Writes the replacement name of attempt into name; false when no free
// name is left.
static bool WriteScratchName(char* name, uint32_t attempt)
{
    if (WriteReplacementName(attempt, name)) return true;
    SetLastError(ERROR_FILE_EXISTS);
    return false;
}

// An existing target that the entry replaces, as the decision saw it.
struct OldTarget {
    bool link;         // a link at the file's own name: replaced as a name, never opened as what it names
    DWORD attributes;  // a plain file's
    uint32_t attempt;  // the scratch name taken
    DWORD volume, indexHigh, indexLow;  // a plain file's identity
};

// What stands at the target open at seen (opened without following a
// link, in folder under name), for the newer test: a link's own time
// where the system shows it. Under Wine a link to a file opens as the file
// it names, which lies elsewhere: its own time is not to be had, so the
// question decides (as for any time that cannot be read); a link to a
// folder is refused, as on a folder's way.
static TargetFacts FactsOf(HANDLE seen, HeldFolder folder, const char* name, OldTarget* old)
{
    FILE_BASIC_INFO basics = {};
    GetFileInformationByHandleEx(seen, FileBasicInfo, &basics, sizeof basics);
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    GetFileInformationByHandleEx(seen, FileAttributeTagInfo, &tag, sizeof tag);
    TargetFacts facts = {KindOf(tag.FileAttributes), false, 0};
    // A FIFO or a device (under Wine a Unix one shows no attribute of its own).
    if (GetFileType(seen) != FILE_TYPE_DISK) facts.kind = TargetDevice;
    if (facts.kind == TargetDevice) return facts;
    bool followed = !LiesInFolder(seen, folder, name);
    old->link = false;
    if (facts.kind == TargetLink || followed) {
        if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            facts.kind = TargetLink;
            return facts;
        }
        facts.kind = TargetFile;
        old->link = true;
        if (followed) return facts;
    }
    uint32_t seconds = 0;
    if (FileTimeToArchiveSeconds(uint64_t(basics.LastWriteTime.QuadPart), &seconds)) {
        facts.writeTimeKnown = true;
        facts.writeSeconds = seconds;
    }
    return facts;
}

// Opens the old file at name in folder for its move and deletion, when it
// is a plain file that lies in that folder under that name; with identity,
// only when it is still the file of that identity.
static HANDLE OpenOldFile(HeldFolder folder, const char* name, const OldTarget* identity)
{
    HANDLE file = OpenFileIn(folder, name, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    // Wine opens a file for writing its attributes as for writing its
    // bytes, which a normal user may not do to a read-only file; there an
    // attribute change needs no such right of the handle.
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        file = OpenFileIn(folder, name, DELETE | FILE_READ_ATTRIBUTES);
    if (file == INVALID_HANDLE_VALUE) return file;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (!identity || (info.dwVolumeSerialNumber == identity->volume && info.nFileIndexHigh == identity->indexHigh &&
                       info.nFileIndexLow == identity->indexLow)) &&
        LiesInFolder(file, folder, name))
        return file;
    CloseHandle(file);
    SetLastError(LinkRefused);
    return INVALID_HANDLE_VALUE;
}

// Before an existing file is replaced: a program that holds it open
// without letting it be deleted keeps it (the sharing violation ends the
// run, as a write would have), and a read-only file is replaced only by
// whom may change its attributes, as Windows wants the bit cleared before
// the file can go. Writing back the attributes it has, through its
// handle, shows that and changes nothing, also where a hard link shares
// them with another name; they are read again here, since the question
// may have waited long. A link that took the name meanwhile is replaced
// as a name, as any link at a file's own name.
static int32_t CheckReplaceable(HeldFolder folder, const char* name, OldTarget* old)
{
    HANDLE file = OpenOldFile(folder, name, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() != LinkRefused) return SystemError;
        old->link = true;
        return Success;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool kept = GetFileInformationByHandle(file, &info);
    old->volume = info.dwVolumeSerialNumber;
    old->indexHigh = info.nFileIndexHigh;
    old->indexLow = info.nFileIndexLow;
    old->attributes = info.dwFileAttributes;
    FILE_BASIC_INFO same = {};  // times of 0 stay as they are
    same.FileAttributes = info.dwFileAttributes;
    kept = kept && (!(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ||
                    SetFileInformationByHandle(file, FileBasicInfo, &same, sizeof same));
    DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return kept ? Success : SystemError;
}

// Creates the scratch file for the target in folder: the first free
// scratch name that nothing stands at. *attempt is the one taken.
static HANDLE CreateScratch(HeldFolder folder, uint32_t* attempt)
{
    for (;; ++*attempt) {
        if (!WriteScratchName(ScratchName, *attempt)) return INVALID_HANDLE_VALUE;
        HANDLE scratch = CreateTarget(folder, ScratchName);
        if (scratch != INVALID_HANDLE_VALUE || !NameTaken()) return scratch;
    }
}

// Deletes the old file, open at file and moved to OldName, through its
// handle, and closes it. A read-only one cannot be deleted as it is; its
// attributes are cleared first, and only when no other name shares them
// (one link, no reparse point). False, the file still open, when it stays.
static bool DeleteOldFile(HANDLE file, DWORD attributes)
{
    FILE_DISPOSITION_INFO gone = {TRUE};
    if (!SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone)) {
        if (!(attributes & FILE_ATTRIBUTE_READONLY)) return false;
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(file, &info) || info.nNumberOfLinks != 1 ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        FILE_BASIC_INFO plain = {};
        plain.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!SetFileInformationByHandle(file, FileBasicInfo, &plain, sizeof plain) ||
            !SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone))
            return false;
    }
    CloseHandle(file);
    return true;
}

// Whether name in folder opens as the open file: Wine renames by the path
// a file was made by, so the scratch file's name must still lead to it
// before it moves (what is done to the target's name after the rename is
// no longer the run's).
static bool NameLeadsTo(HeldFolder folder, const char* name, HANDLE file)
{
    HANDLE named = OpenFileIn(folder, name, FILE_READ_ATTRIBUTES);
    if (named == INVALID_HANDLE_VALUE) return false;
    bool same = SameFile(named, file);
    CloseHandle(named);
    return same;
}

// Puts the complete scratch file, open at OpenTarget, in the target's
// place (name in folder), renaming it through its handle. One rename does
// it, except where the system refuses to replace the old file (Windows a
// read-only one, Wine one that is open): the old file, opened relative to
// the folder and checked to be the one decided about, then moves away
// through its own handle, the new file takes its place, and the old file
// is deleted through its handle; when a step fails, the old file gets its
// name back. A link at the name is only ever replaced in one rename, so
// what it names is never opened or moved. Returns Success, or SystemError
// with the scratch file not in place.
static int32_t PutInPlace(HeldFolder folder, const char* name, OldTarget* old)
{
    HANDLE scratch = OpenTarget;
    if (!FoldersStillHeld()) return SystemError;
    if (!NameLeadsTo(folder, ScratchName, scratch)) {
        SetLastError(LinkRefused);
        return SystemError;
    }
    if (RenameInFolder(scratch, folder, name, true)) return Success;
    if (GetLastError() != ERROR_ACCESS_DENIED || old->link) return SystemError;
    HANDLE file = OpenOldFile(folder, name, old);
    if (file == INVALID_HANDLE_VALUE) return SystemError;
    for (;;) {
        if (!WriteScratchName(OldName, ++old->attempt)) {
            CloseHandle(file);
            return SystemError;
        }
        if (RenameInFolder(file, folder, OldName, false)) break;
        if (!NameTaken()) {
            CloseHandle(file);
            return SystemError;
        }
    }
    DWORD error = NO_ERROR;
    if (RenameInFolder(scratch, folder, name, false)) {
        if (DeleteOldFile(file, old->attributes)) return Success;
        error = GetLastError();
        // The new file goes back to its scratch name; should that fail, it
        // stays in place and the old one under its scratch name.
        if (!RenameInFolder(scratch, folder, ScratchName, false)) {
            CloseHandle(file);
            return Success;
        }
    } else {
        error = GetLastError();
    }
    RenameInFolder(file, folder, name, false);
    CloseHandle(file);
    SetLastError(error);
    return SystemError;
}

// Ends the file of an entry: deletes it through its handle when it is
// incomplete; a complete scratch file takes the target's place (or is
// deleted, through its handle, when it cannot); then closes it. old is
// null for a file made new. The last error of a failure is kept for the
// report.
static int32_t FinishTarget(bool complete, HeldFolder folder, const char* name, OldTarget* old)
{
    DWORD error = GetLastError();
    EnterCriticalSection(&TargetLock);
    int32_t result = Success;
    if (complete && old) {
        result = PutInPlace(folder, name, old);
        error = GetLastError();
    }
    if (!complete || result != Success)
        DeleteAndClose(OpenTarget);
    else
        CloseHandle(OpenTarget);
    OpenTarget = nullptr;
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
    uint32_t room = PathBufferSize - length;
    // Every path is checked before the first folder or file is made.
    if (!PathsFitAnsiCalls(length)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return SystemError;
    }
    if (!BindNativeFileCalls()) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return SystemError;
    }
    Walk[0] = HoldCurrentFolder();
    if (Walk[0] == NoHeldFolder) return SystemError;
    WalkEnd[0] = length;
    memcpy(HeldPath, TargetPath, length);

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
            if (file.folderId != 0) tail = base + WriteFolderPath(FindFolderIndex(file.folderId), '\\', base, room);
            // The folders held for earlier entries stay what they were
            // checked to be, however long an entry or a question took.
            int32_t result = EnterFolders(base, OpenFirst);
            if (result != Success) return result;
        }
        strcpy(tail, ResolveName(file.nameRef));
        WritePathLine(TargetPath);
        HeldFolder folder = Walk[WalkDepth];

        // Create-new first: most targets do not exist yet, and the lookup of
        // a name costs a directory scan under Wine. Only a failure asks what
        // is there. An existing file is never opened for writing: the entry
        // goes to a scratch file that takes its place once complete, so a
        // link is replaced as a name and a broken entry leaves the old file.
        HANDLE target = CreateTarget(folder, tail);
        bool madeNew = target != INVALID_HANDLE_VALUE;
        OldTarget old = {false, 0, 0, 0, 0, 0};
        if (target == INVALID_HANDLE_VALUE) {
            if (!NameTaken()) return SystemError;
            // What an existing target meets (a question, a replacement)
            // follows every earlier file, written whole or failed.
            if (FinishWriters(Success) != Success) return SystemError;
            HANDLE seen = OpenFileIn(folder, tail, FILE_READ_ATTRIBUTES);
            if (seen == INVALID_HANDLE_VALUE) return SystemError;
            bool replace = true;
            int32_t result = Success;
            switch (ChooseTargetStep(FactsOf(seen, folder, tail, &old), file.writeTime, overwriteAll)) {
            case StepRefuseFolder: result = TargetIsFolder; break;
            case StepRefuseLink:
            case StepRefuseDevice:
                SetLastError(LinkRefused);
                result = SystemError;
                break;
            case StepKeepNewer: replace = false; break;
            case StepAsk:
                if (AskOverwrite(&overwriteAll, &replace) != Success) result = Aborted;
                break;
            case StepCreate:
            case StepReplace: break;
            }
            // A link is replaced as a name: what it names is never opened
            // for a change.
            if (result == Success && replace && !old.link) result = CheckReplaceable(folder, tail, &old);
            DWORD error = GetLastError();
            CloseHandle(seen);
            SetLastError(error);
            if (result != Success) return result;
            if (!replace) continue;
            target = CreateScratch(folder, &old.attempt);
            if (target == INVALID_HANDLE_VALUE) return SystemError;
        }
        // A new target is written by the writers.
        JobStream stream = {nullptr, nullptr, 0};
        if (madeNew && FileWritersRunning()) {
            stream.ticket = OpenFileTicket(target, EntryOutputStart);
            if (!stream.ticket) {
                FinishTarget(false, folder, tail, nullptr);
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
        int32_t finished = FinishTarget(result == Success, folder, tail, madeNew ? nullptr : &old);
        if (result != Success) return result;
        if (finished != Success) return finished;
        ProgressEnd();
    }
    return Success;
}
