#pragma once
#include <windows.h>

#include <cstdint>

#include "extractor/held_folders.h"

// Threads that write files made new: the main thread creates a target
// (create-new) and decodes the entry into jobs of up to 64 KiB, each of
// which a writer writes at its place in the file, and goes on with the next
// entry in archive order. The writer that finishes a file's last job sets
// its times and attributes and closes it, as the main thread would.
// Existing targets never take this way.
//
// A file belongs to a ticket from OpenFileTicket until the main thread
// closes it: once no earlier file can fail any more (the ticket's slot is
// taken again, or FinishWriteJobs), so that a file this run made is only
// ever deleted through its own handle, never by a name that someone may
// have swapped for a link since. Until its last job is submitted its
// handle is the engine's open target; then the ticket's, which the
// engine's target lock (tolvex_abort.h) guards, so that Ctrl+C meets no
// file half closed and deletes every file in progress (AbandonWriteJobs).
// The file's folder stays held (held_folders.h) until it is closed.

constexpr uint32_t WriteJobBufferSize = 64 * 1024;  // one WriteFile each

struct FileTicket {
    HANDLE handle;  // what the jobs write through
    HANDLE file;    // the same, owned: set under the target lock before sealing, cleared when closed
    HeldFolder folder;  // the folder it lies in, held for it until it is closed
    FILE_BASIC_INFO basics;  // the record's times and attributes, set before closing
    DWORD error;       // the first failing write's, NO_ERROR if none
    uint32_t outputStart;  // the held-output mark (held_output.h) where its entry's path line begins
    uint32_t pending;  // jobs submitted and not yet written
    bool sealed;       // its last job is submitted
    bool complete;     // written whole, times and attributes set (under the target lock)
};

struct WriteJob {
    FileTicket* ticket;
    HANDLE file;
    uint64_t offset;  // where bytes go in the file
    uint32_t count;
    bool last;        // the file's last job
    uint8_t bytes[WriteJobBufferSize];
};

// Starts the writers: one per core up to four (ThreadBudget,
// thread_budget.h); none with a budget of one, or when a thread cannot be had.
void StartFileWriters();

// Whether the writers run (tickets may be opened).
bool FileWritersRunning();

// A ticket for the target just made new, open at handle, whose entry's
// output began at outputStart, once the oldest file in flight is done if
// all tickets are taken; null when a writer has failed (WriteJobFailed,
// then FinishWriteJobs).
FileTicket* OpenFileTicket(HANDLE handle, uint32_t outputStart);

// Whether a file is still being written.
bool FilesInFlight();

// FinishWriteJobs' mark for "all the output shows".
constexpr uint32_t AllOutputShows = ~0u;

// An empty job for ticket's bytes from offset on, once the oldest job is
// written if all are taken; null when a writer has failed.
WriteJob* TakeWriteJob(FileTicket* ticket, uint64_t offset);

// Hands the filled job to the writers. The file's last job comes once
// the ticket's path, times, attributes and file are set: whichever writer
// finishes the file's last job then completes the file.
void SubmitWriteJob(WriteJob* job, bool last);

// Gives back the job taken last and not submitted (its entry failed).
void ReturnWriteJob(WriteJob* job);

// Gives back the ticket opened last, not sealed (its entry failed), once
// the writers are done with its jobs; the engine closes and deletes the
// file. Returns the first failing write's error, NO_ERROR if none.
DWORD DropFileTicket(FileTicket* ticket);

// Waits until every sealed file is complete, closes every file and frees
// every ticket and job. When a write failed, the files of the first
// ticket with a failure and of every ticket opened after it are deleted
// through their handles (no file of an entry after a failing one remains), *shownEnd (the caller's entry's
// mark) becomes the mark where the next ticket's entry began its output,
// or AllOutputShows when the failing ticket is the caller's entry's (kept
// when the failing one is the last of an earlier entry), and that
// failure's error is returned; NO_ERROR otherwise.
DWORD FinishWriteJobs(uint32_t* shownEnd);

// Whether a write has failed since the last FinishWriteJobs.
bool WriteJobFailed();

// Deletes, through its handle, every ticket's file that is not complete;
// called with the target lock held, which is never given back, so no
// writer goes on.
void AbandonWriteJobs();
