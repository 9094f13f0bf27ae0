#pragma once
// The folders and files that extract writes, reached without following a
// link. A folder is held open from the moment it is looked at until the
// last file decided in it is written, so that what extract decided about a
// target (extractor/target_rules.h) and where it then writes are the same
// place. extract_targets_posix.cpp and extract_targets_windows.cpp hold
// the system calls; messages come from TargetCallError.

#include <cstdint>
#include <string>

#include "extractor/target_rules.h"

struct ExtractFolder;  // a folder held open
struct ExtractFile;    // a file open for writing

enum TargetCall : uint8_t {
    TargetCallOk,
    TargetCallLink,    // a link stands at the name (perhaps planted since it was looked at)
    TargetCallExists,  // something stands at a name that was to be made new
    TargetCallFailed,  // any other failure: see TargetCallError
};

// The text of the system error of the last call that failed.
std::string TargetCallError();

// The extraction root, the folder the user named; it may be reached through
// a link, since the user chose it. nullptr when it is no folder.
ExtractFolder* OpenRootFolder(const std::string& path);

// One more holder of folder; each holder releases it once, and the last
// release closes it.
ExtractFolder* KeepExtractFolder(ExtractFolder* folder);
void ReleaseExtractFolder(ExtractFolder* folder);

// What stands at name in folder, seen without following a link; kind
// TargetAbsent when nothing does. False when it cannot be seen.
bool LookAtTarget(ExtractFolder* folder, const char* name, TargetFacts* facts);

// Makes the folder name in folder. Also true when something got there
// first: OpenFolderAt then tells what it is; made (when given) says
// whether this call made it.
bool MakeFolderAt(ExtractFolder* folder, const char* name, bool* made = nullptr);

// Opens the folder name in folder, held once, never through a link: the
// refusal of a link and the open are one step. TargetCallLink, or
// TargetCallFailed when name is no folder or cannot be opened.
TargetCall OpenFolderAt(ExtractFolder* parent, const char* name, ExtractFolder** child);

// Creates the file name in folder new (nothing there before, no link
// followed) for writing. TargetCallExists when anything is at the name;
// TargetCallLink when a folder on its way has become a link since it was
// entered (Windows, whose calls take paths).
TargetCall CreateTargetFile(ExtractFolder* folder, const char* name, ExtractFile** file);
bool WriteTargetFile(ExtractFile* file, const uint8_t* bytes, uint32_t count);

// Closes file. With times (not nullptr: the record's creation, write and
// access time in seconds since 1970, -1 as the write time), first sets
// them and then the attributes (read-only, and hidden and system where the
// system has them) on the open file, never on a name. False when the
// data could not be written to the disk; a time or attribute that cannot
// be set is no failure.
bool CloseTargetFile(ExtractFile* file, const int32_t times[3], uint16_t attributes);

// How FinishTargetFile ended.
enum TargetFinish : uint8_t {
    FinishWritten,        // kept (and put in place)
    FinishWriteFailed,    // its data could not be written: deleted
    FinishReplaceFailed,  // it could not take the old file's place: deleted
    FinishDiscarded,      // deleted, as asked
};

// Ends the file made at name in folder (a new file, or the scratch file
// an existing target is replaced through). With times (as
// CloseTargetFile) it is kept: times and attributes go on the open file
// and, when replaces is given, it takes the place of replaces as a name
// (whatever is there, a file, a hard link, a link planted since, is
// replaced, never written through or changed). Without times, or when that
// fails, it is deleted. On Windows the rename and the deletion go through
// the open file, never through a name that a link swapped in could lead
// elsewhere (under Wine, moving or deleting a name that is a link moves or
// deletes the file it points at), and its interrupt guard goes in the same
// step as the rename; elsewhere by name relative to folder. file is gone
// afterwards.
TargetFinish FinishTargetFile(ExtractFolder* folder, ExtractFile* file, const char* name, const int32_t times[3],
                              uint16_t attributes, const char* replaces);

// Removes name from folder (a link itself, never what it names).
bool RemoveTarget(ExtractFolder* folder, const char* name);

// The form under which extract compares the paths of targets queued but
// perhaps not yet written: the path itself where names are case-sensitive;
// on Windows, where one file answers to every letter case of its name, the
// path in upper case as the system folds it.
std::string TargetKey(const std::string& path);

// While a name is guarded, an interruption removes it before the tool
// ends (interrupt_cleanup.h), so that no scratch file or half-written file
// stays. GuardTargetName keeps a copy of the name (one longer than
// GuardedNameLimit bytes, on Windows a path that is InterruptPathLimit
// bytes or more in its full form, is not guarded) and lets the one before
// go; folder must stay open until ClearTargetGuard. file is the one just
// made at name: on Windows, whose removal goes by path, only that file is
// removed, also when a folder on the path has become a link since.
constexpr uint32_t GuardedNameLimit = 255;
void GuardTargetName(ExtractFolder* folder, const char* name, const ExtractFile* file);
void ClearTargetGuard();

// Files written on other threads (commands/extract_writers.h): each new
// file has a guard of its own, armed by the thread that made it before it
// goes on, and let go by the thread that finishes the file once it is
// whole (or by the one that removes it). -1 when no guard is free (the
// name then stays behind on an interruption). The folder stays open until
// the guard is let go.
int32_t GuardNewTarget(ExtractFolder* folder, const char* name);
void ReleaseNewTargetGuard(int32_t guard);
// The writer threads extract may use beside the calling thread for
// threads decoding ones: 0 where the system's calls keep one file at a
// time (the calling thread then writes every file).
uint32_t TargetWriterThreads(uint32_t threads);
