// see file_writers.h
#include <windows.h>

#include "extractor/file_writers.h"
#include "extractor/thread_budget.h"
#include "extractor/tolvex_abort.h"

// Four writers keep up with what the main thread creates: under Wine
// creating a file costs more than writing, timing and closing it.
constexpr uint32_t WriterLimit = 4;
// Jobs in flight: twice the writers, so that each finds the next ready.
constexpr uint32_t JobCount = 2 * WriterLimit;
constexpr DWORD WriterStackSize = 64 * 1024;

enum JobState : uint8_t { JobFree, JobTaken, JobQueued, JobWriting, JobDone };

static WriteJob Jobs[JobCount];
static JobState States[JobCount];
// Jobs in submission order: Oldest is the first of Used jobs in the ring.
static uint32_t Oldest = 0;
static uint32_t Used = 0;
static volatile LONG Failures = 0;
static bool Running = false;
// The state above is changed under JobLock. Events wake a writer for a
// queued job and the main thread for a job done; each is set only when
// someone waits for it, since every event call is a trip to the system.
static CRITICAL_SECTION JobLock;
static HANDLE WorkQueued = nullptr;
static HANDLE WorkDone = nullptr;
static uint32_t IdleWriters = 0;
static bool MainWaits = false;

// Writes, times and closes the job's file, then sets its attributes: the
// calls of the main thread's own way.
static void CompleteJob(WriteJob* job)
{
    DWORD written = 0;
    DWORD error = NO_ERROR;
    if (job->count != 0 && (!WriteFile(job->file, job->bytes, job->count, &written, nullptr) || written != job->count))
        error = GetLastError() != NO_ERROR ? GetLastError() : ERROR_WRITE_FAULT;
    if (error == NO_ERROR) SetFileTime(job->file, &job->creation, &job->access, &job->write);
    LockTargets();
    CloseHandle(job->file);
    job->file = nullptr;
    UnlockTargets();
    // A file just created has the archive attribute alone already.
    if (error == NO_ERROR && job->attributes != FILE_ATTRIBUTE_ARCHIVE) SetFileAttributesA(job->path, job->attributes);
    job->error = error;
    if (error != NO_ERROR) InterlockedIncrement(&Failures);
}

// Waits on event with JobLock left meanwhile.
static void WaitUnlocked(HANDLE event)
{
    LeaveCriticalSection(&JobLock);
    WaitForSingleObject(event, INFINITE);
    EnterCriticalSection(&JobLock);
}

static DWORD WINAPI WriterMain(void*)
{
    EnterCriticalSection(&JobLock);
    for (;;) {
        uint32_t index = JobCount;
        for (uint32_t i = 0; i < Used && index == JobCount; ++i)
            if (States[(Oldest + i) % JobCount] == JobQueued) index = (Oldest + i) % JobCount;
        if (index == JobCount) {
            ++IdleWriters;
            WaitUnlocked(WorkQueued);
            --IdleWriters;
            continue;
        }
        States[index] = JobWriting;
        LeaveCriticalSection(&JobLock);
        CompleteJob(&Jobs[index]);
        EnterCriticalSection(&JobLock);
        States[index] = JobDone;
        if (MainWaits) SetEvent(WorkDone);
    }
}

// Waits until a writer has finished a job.
static void AwaitJobDone()
{
    MainWaits = true;
    WaitUnlocked(WorkDone);
    MainWaits = false;
}

void StartFileWriters()
{
    DWORD error = GetLastError();
    uint32_t budget = ThreadBudget();
    uint32_t wanted = budget < 2 ? 0 : budget < WriterLimit ? budget : WriterLimit;
    InitializeCriticalSection(&JobLock);
    WorkQueued = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    WorkDone = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!WorkQueued || !WorkDone) wanted = 0;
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

WriteJob* TakeWriteJob()
{
    EnterCriticalSection(&JobLock);
    // The oldest job, done, makes room; one that failed stays for FinishWriteJobs.
    while (Used == JobCount) {
        if (States[Oldest] == JobDone && Jobs[Oldest].error == NO_ERROR) {
            States[Oldest] = JobFree;
            Oldest = (Oldest + 1) % JobCount;
            --Used;
        } else if (States[Oldest] == JobDone) {
            LeaveCriticalSection(&JobLock);
            return nullptr;
        } else {
            AwaitJobDone();
        }
    }
    uint32_t index = (Oldest + Used) % JobCount;
    ++Used;
    States[index] = JobTaken;
    LeaveCriticalSection(&JobLock);
    Jobs[index].file = nullptr;
    Jobs[index].count = 0;
    Jobs[index].error = NO_ERROR;
    return &Jobs[index];
}

void SubmitWriteJob(WriteJob* job)
{
    EnterCriticalSection(&JobLock);
    States[job - Jobs] = JobQueued;
    if (IdleWriters != 0) SetEvent(WorkQueued);
    LeaveCriticalSection(&JobLock);
}

void ReturnWriteJob(WriteJob* job)
{
    // Only the newest job is ever given back, before any later one is taken.
    EnterCriticalSection(&JobLock);
    States[job - Jobs] = JobFree;
    --Used;
    LeaveCriticalSection(&JobLock);
}

DWORD FinishWriteJobs(void (*deletePath)(const char* path))
{
    DWORD failure = NO_ERROR;
    EnterCriticalSection(&JobLock);
    for (; Used != 0; --Used, Oldest = (Oldest + 1) % JobCount) {
        while (States[Oldest] != JobDone) AwaitJobDone();
        if (failure == NO_ERROR) failure = Jobs[Oldest].error;
        if (failure != NO_ERROR) deletePath(Jobs[Oldest].path);
        States[Oldest] = JobFree;
    }
    Failures = 0;
    LeaveCriticalSection(&JobLock);
    return failure;
}

void AbandonWriteJobs(void (*deletePath)(const char* path))
{
    for (WriteJob& job : Jobs) {
        if (job.file == nullptr) continue;
        CloseHandle(job.file);
        job.file = nullptr;
        deletePath(job.path);
    }
}
