// see file_writers.h
#include <windows.h>

#include "extractor/file_writers.h"
#include "extractor/thread_budget.h"
#include "extractor/tolvex_abort.h"

// Four writers keep up with what the main thread decodes and creates.
constexpr uint32_t WriterLimit = 4;
// Jobs in flight: twice the writers, so that each finds the next ready;
// a file takes at least one, so as many tickets.
constexpr uint32_t JobCount = 2 * WriterLimit;
constexpr uint32_t TicketCount = JobCount;
constexpr DWORD WriterStackSize = 64 * 1024;

enum JobState : uint8_t { JobFree, JobTaken, JobQueued, JobWriting, JobDone };

// Jobs and tickets in the order taken: the oldest first of the used ones
// in each ring. Everything here is changed under JobLock.
static WriteJob Jobs[JobCount];
static JobState States[JobCount];
static uint32_t OldestJob = 0, UsedJobs = 0;
// Jobs are submitted in the order taken: the queued ones follow NextToWrite.
static uint32_t NextToWrite = 0, QueuedJobs = 0;
static FileTicket Tickets[TicketCount];
static bool TicketDone[TicketCount];
static uint32_t OldestTicket = 0, UsedTickets = 0;
// Tickets opened and not complete. The main thread reads it without the
// lock: it alone adds to it, so what it reads is never below the truth.
static volatile uint32_t BusyFiles = 0;
static volatile LONG Failures = 0;
static bool Running = false;
// Condition variables wake a writer for a queued job and the main thread
// for a job or file done, each only when someone waits for it; events
// would make every set and wait a trip to Wine's server.
static CRITICAL_SECTION JobLock;
static CONDITION_VARIABLE WorkQueued;
static CONDITION_VARIABLE WorkDone;
static uint32_t IdleWriters = 0;
static bool MainWaits = false;

// Waits, on the main thread, until a writer has finished a job.
static void AwaitJobDone()
{
    MainWaits = true;
    SleepConditionVariableCS(&WorkDone, &JobLock, INFINITE);
    MainWaits = false;
}

// Sets the times and attributes through the open file: the main thread's
// own calls after a file's last byte. The file stays open until no
// earlier one can fail (CloseTicketFile).
static void CompleteFile(FileTicket* t)
{
    if (t->error != NO_ERROR) return;
    SetFileInformationByHandle(t->file, FileBasicInfo, &t->basics, sizeof t->basics);
    LockTargets();
    t->complete = true;
    UnlockTargets();
}

// Closes the ticket's file, deleting it first through its handle when
// remove is set, and lets its folder go; on the main thread.
static void CloseTicketFile(FileTicket* t, bool remove)
{
    LockTargets();
    if (remove)
        DeleteAndClose(t->file);
    else
        CloseHandle(t->file);
    t->file = nullptr;
    UnlockTargets();
    ReleaseHeldFolder(t->folder);
}

// Writes the job's bytes at their place; the error of a failure, or
// NO_ERROR. A file of one job is written at the position of its new
// handle: a write that names its position costs Wine a trip to its
// server (a completion to post), and no other job moves the position.
static DWORD WriteJobBytes(const WriteJob* job)
{
    if (job->count == 0) return NO_ERROR;
    OVERLAPPED at = {};
    at.Offset = DWORD(job->offset);
    at.OffsetHigh = DWORD(job->offset >> 32);
    DWORD written = 0;
    OVERLAPPED* place = job->last && job->offset == 0 ? nullptr : &at;
    if (WriteFile(job->file, job->bytes, job->count, &written, place) && written == job->count) return NO_ERROR;
    return GetLastError() != NO_ERROR ? GetLastError() : ERROR_WRITE_FAULT;
}

static DWORD WINAPI WriterMain(void*)
{
    EnterCriticalSection(&JobLock);
    for (;;) {
        if (QueuedJobs == 0) {
            ++IdleWriters;
            SleepConditionVariableCS(&WorkQueued, &JobLock, INFINITE);
            --IdleWriters;
            continue;
        }
        uint32_t index = NextToWrite;
        NextToWrite = (NextToWrite + 1) % JobCount;
        --QueuedJobs;
        WriteJob* job = &Jobs[index];
        States[index] = JobWriting;
        LeaveCriticalSection(&JobLock);
        DWORD error = WriteJobBytes(job);
        EnterCriticalSection(&JobLock);
        FileTicket* t = job->ticket;
        if (error != NO_ERROR && t->error == NO_ERROR) {
            t->error = error;
            InterlockedIncrement(&Failures);
        }
        States[index] = JobDone;
        // The file's last job done: this writer completes the file.
        if (--t->pending == 0 && t->sealed) {
            LeaveCriticalSection(&JobLock);
            CompleteFile(t);
            EnterCriticalSection(&JobLock);
            TicketDone[t - Tickets] = true;
            --BusyFiles;
        }
        if (MainWaits) WakeConditionVariable(&WorkDone);
    }
}

void StartFileWriters()
{
    DWORD error = GetLastError();
    uint32_t budget = ThreadBudget();
    uint32_t wanted = budget < 2 ? 0 : budget < WriterLimit ? budget : WriterLimit;
    InitializeCriticalSection(&JobLock);
    for (uint32_t i = 0; i < wanted; ++i) {
        HANDLE thread = CreateThread(nullptr, WriterStackSize, WriterMain, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                     nullptr);
        if (!thread) break;
        CloseHandle(thread);
        Running = true;
    }
    SetLastError(error);
}

bool FileWritersRunning()
{
    return Running;
}

bool WriteJobFailed()
{
    return Failures != 0;
}

FileTicket* OpenFileTicket(HANDLE handle, uint32_t outputStart)
{
    EnterCriticalSection(&JobLock);
    FileTicket* t = nullptr;
    for (;;) {
        if (Failures != 0) break;
        if (UsedTickets < TicketCount) {
            uint32_t index = (OldestTicket + UsedTickets++) % TicketCount;
            t = &Tickets[index];
            // Its file was closed: AbandonWriteJobs passes it over throughout.
            *t = FileTicket();
            t->handle = handle;
            t->outputStart = outputStart;
            TicketDone[index] = false;
            ++BusyFiles;
            break;
        }
        if (TicketDone[OldestTicket]) {
            // Complete, and so is every file before it: none fails any more.
            CloseTicketFile(&Tickets[OldestTicket], false);
            OldestTicket = (OldestTicket + 1) % TicketCount;
            --UsedTickets;
        } else {
            AwaitJobDone();
        }
    }
    LeaveCriticalSection(&JobLock);
    return t;
}

bool FilesInFlight()
{
    return BusyFiles != 0;
}

WriteJob* TakeWriteJob(FileTicket* ticket, uint64_t offset)
{
    EnterCriticalSection(&JobLock);
    WriteJob* job = nullptr;
    for (;;) {
        if (Failures != 0) break;
        if (UsedJobs < JobCount) {
            uint32_t index = (OldestJob + UsedJobs++) % JobCount;
            States[index] = JobTaken;
            job = &Jobs[index];
            break;
        }
        if (States[OldestJob] == JobDone) {
            States[OldestJob] = JobFree;
            OldestJob = (OldestJob + 1) % JobCount;
            --UsedJobs;
        } else {
            AwaitJobDone();
        }
    }
    LeaveCriticalSection(&JobLock);
    if (job) {
        job->ticket = ticket;
        job->file = ticket->handle;
        job->offset = offset;
        job->count = 0;
    }
    return job;
}

void SubmitWriteJob(WriteJob* job, bool last)
{
    EnterCriticalSection(&JobLock);
    // Sealed with the last job counted, so no earlier job can find the
    // file complete before its last is written.
    job->ticket->sealed = last;
    job->last = last;
    ++job->ticket->pending;
    ++QueuedJobs;
    States[job - Jobs] = JobQueued;
    if (IdleWriters != 0) WakeConditionVariable(&WorkQueued);
    LeaveCriticalSection(&JobLock);
}

void ReturnWriteJob(WriteJob* job)
{
    EnterCriticalSection(&JobLock);
    States[job - Jobs] = JobFree;
    --UsedJobs;
    LeaveCriticalSection(&JobLock);
}

DWORD DropFileTicket(FileTicket* ticket)
{
    EnterCriticalSection(&JobLock);
    while (ticket->pending != 0) AwaitJobDone();
    --UsedTickets;
    DWORD error = ticket->error;
    LeaveCriticalSection(&JobLock);
    return error;
}

DWORD FinishWriteJobs(uint32_t* shownEnd)
{
    DWORD failure = NO_ERROR;
    bool marked = false;
    EnterCriticalSection(&JobLock);
    for (; UsedTickets != 0; --UsedTickets, OldestTicket = (OldestTicket + 1) % TicketCount) {
        while (!TicketDone[OldestTicket]) AwaitJobDone();
        FileTicket& t = Tickets[OldestTicket];
        // The first entry after the failing one is the first whose output does not show.
        if (failure != NO_ERROR && !marked) {
            *shownEnd = t.outputStart;
            marked = true;
        }
        // The failing entry is the one the caller is at: all it wrote shows.
        if (failure == NO_ERROR && (failure = t.error) != NO_ERROR && t.outputStart == *shownEnd)
            *shownEnd = AllOutputShows;
        CloseTicketFile(&t, failure != NO_ERROR);
    }
    // Every file is complete, so every job is done.
    for (uint32_t i = 0; i < JobCount; ++i) States[i] = JobFree;
    OldestJob = NextToWrite;
    UsedJobs = 0;
    BusyFiles = 0;
    Failures = 0;
    LeaveCriticalSection(&JobLock);
    return failure;
}

void AbandonWriteJobs()
{
    // The target lock is held to the process's end: no writer completes a file now.
    for (FileTicket& t : Tickets)
        if (t.file != nullptr && !t.complete) DeleteAndClose(t.file);
}
