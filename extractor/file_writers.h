#pragma once
#include <windows.h>

#include <cstdint>

// Threads that finish files made new: the main thread creates a target
// (create-new), decodes the entry into a job and goes on with the next
// entry in archive order while a writer writes the bytes, sets the times,
// closes the file and sets its attributes, as the main thread would. Only entries whose
// data fit a job take this way; existing targets never do.
//
// A job is in progress from TakeWriteJob until its writer has closed the
// file; the extraction engine's target lock (tolvex_abort.h) guards the
// handle, so that Ctrl+C meets no file half closed and deletes every file
// in progress (AbandonWriteJobs).

constexpr uint32_t WriteJobBufferSize = 64 * 1024;
constexpr uint32_t WriteJobPathSize = 512;  // the engine's path buffer

struct WriteJob {
    HANDLE file;
    char path[WriteJobPathSize];
    uint8_t bytes[WriteJobBufferSize];
    uint32_t count;
    FILETIME creation, access, write;
    DWORD attributes;  // the record's, set after closing unless archive alone
    DWORD error;       // the writer's failure, NO_ERROR if none
};

// Starts the writers: one per core up to four (ThreadBudget, thread_budget.h);
// none with a budget of one, or when a thread cannot be had.
void StartFileWriters();

// Whether the writers run (jobs may be taken).
bool FileWritersRunning();

// A job free to fill, once the oldest in flight is done if all are taken;
// null when that one failed (WriteJobFailed, then FinishWriteJobs).
WriteJob* TakeWriteJob();

// Hands the filled job (file, path, bytes, times, attributes set) to the writers.
void SubmitWriteJob(WriteJob* job);

// Gives back a job taken but not submitted (its entry failed).
void ReturnWriteJob(WriteJob* job);

// Waits until every submitted job is done and frees them all. When a
// writer failed, the files of the first failed job and of every job
// submitted after it go to deletePath (no file of an entry after a failing
// one remains), and the first failure's error is returned; NO_ERROR
// otherwise.
DWORD FinishWriteJobs(void (*deletePath)(const char* path));

// Whether a writer has failed since the last FinishWriteJobs.
bool WriteJobFailed();

// Closes the file of every submitted job that a writer has not closed yet
// and hands its path to deletePath; called with the target lock held,
// which is never given back, so no writer goes on.
void AbandonWriteJobs(void (*deletePath)(const char* path));
