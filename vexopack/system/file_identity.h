#pragma once
// Which file a path names, whether a file changed while the tool read it,
// and outputs that are put in place whole. The packing tool reads its
// inputs and writes its output only through these, so that an output can
// never be written through one of its inputs and a failure never leaves a
// half package or takes the previous one away. vexopack_file_identity_*.cpp
// hold the system calls.

#include <cstdint>
#include <cstdio>
#include <string>

// A file's identity: st_dev and st_ino on Linux, the volume serial number
// and the file index on Windows. Two paths with one identity name one file,
// whatever their spelling, links or hard links.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
};

inline bool SameIdentity(const FileIdentity& a, const FileIdentity& b)
{
    return a.volume == b.volume && a.index == b.index;
}

// What a file looked like: its identity, size and write and change times
// in the system's finest unit (nanoseconds on Linux, 100 ns on Windows). A
// file written to, cut, renamed or replaced has another stamp.
struct FileStamp {
    FileIdentity identity;
    uint64_t size = 0;
    int64_t writeTime = 0;
    int64_t changeTime = 0;
};

inline bool SameStamp(const FileStamp& a, const FileStamp& b)
{
    return SameIdentity(a.identity, b.identity) && a.size == b.size && a.writeTime == b.writeTime &&
           a.changeTime == b.changeTime;
}

// The identity of the file or folder at path, links followed. false when
// nothing is there or the system does not say.
bool GetPathIdentity(const std::string& path, FileIdentity* identity);

// The stamp of the regular file at path, links followed; false for
// anything else.
bool GetPathStamp(const std::string& path, FileStamp* stamp);

// An input opened for reading: a file descriptor, or a Windows handle.
typedef intptr_t InputHandle;
constexpr InputHandle NoInput = -1;

// Opens the regular file at path for reading, never blocking on a FIFO or
// a device that was put in its place; others may go on reading and writing
// it. NoInput on failure.
InputHandle OpenInput(const std::string& path);
// Reads up to count bytes; got is short only at the file's end.
bool ReadInput(InputHandle input, uint8_t* buffer, uint32_t count, uint32_t* got);
// The stamp of the open file; false when it is no regular file.
bool GetInputStamp(InputHandle input, FileStamp* stamp);
void CloseInput(InputHandle input);

// Tries at most this many names for a scratch file before giving up: each
// name is taken only when nothing is there yet, so a planted file or link
// only moves the tool on to the next name.
constexpr uint32_t ScratchNameAttempts = 100;

// Creates a new file beside target (in its folder) under a name of its own,
// "TARGET.PID-N.tmp", exclusively (O_CREAT | O_EXCL, CREATE_NEW): it never
// opens or replaces anything that exists. Returns the file opened for
// reading and writing, binary, with its path in path; nullptr on failure.
FILE* CreateScratchFile(const std::string& target, std::string* path);

// Puts file, open at scratch (from CreateScratchFile), in target's place
// in one step, its buffered bytes written first; the caller closes it
// afterwards. An existing target is replaced as a name: a link there is
// replaced, never written through. On Windows the rename goes through the
// open file's handle, so a link swapped in at the scratch name moves
// nothing (MoveFileEx would move the file that such a link names).
bool PutInPlace(FILE* file, const std::string& scratch, const std::string& target);

#ifdef _WIN32
// Whether path (UTF-16) names the file open as file (a HANDLE). Wine
// renames an open file by the name it was opened with, so a link swapped
// in at that name moves in its place instead; only a look afterwards tells.
bool PathNamesOpenFile(const wchar_t* path, void* file);
#endif

// Deletes file, open at scratch, before the caller closes it: on Windows
// through its handle (under Wine, deleting a name that was swapped for a
// link deletes the file it points at), elsewhere by name.
void DeleteScratchFile(FILE* file, const std::string& scratch);

