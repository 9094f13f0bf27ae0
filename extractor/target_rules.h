#pragma once
#include <cstdint>

// What happens to an entry's target and to the folders on its way: the
// rules Tolvex.exe and the packing tool's extract both follow, so that they
// accept, keep, ask about and refuse the same things. Each program looks at
// the file system in its own way (without following a link) and acts on
// the step chosen here; nothing here touches a file.

// What stands at a name, seen without following a link.
enum TargetKind : uint8_t {
    TargetAbsent,
    TargetFile,    // a regular file; a hard link is one too
    TargetFolder,
    TargetLink,    // a symbolic link, a junction, any reparse point
    TargetDevice,  // a FIFO, socket or device: opening it may hang or talk to hardware
};

struct TargetFacts {
    TargetKind kind;
    bool writeTimeKnown;
    int64_t writeSeconds;  // the last write, seconds since 1970-01-01 UTC
};

enum TargetStep : uint8_t {
    StepCreate,        // nothing there: create the file new
    StepKeepNewer,     // a newer file stays, without a question
    StepAsk,           // an older file: ask the overwrite question
    StepReplace,       // an older file, All answered before: replace it
    StepRefuseFolder,  // a folder in the file's place (TargetIsFolder)
    StepRefuseLink,    // a link is never written through
    StepRefuseDevice,  // a FIFO or device is never opened
};

// The step for an entry whose target shows facts; overwriteAll once the
// user has answered All.
TargetStep ChooseTargetStep(const TargetFacts& facts, int32_t entryWriteTime, bool overwriteAll);

// The newer test: a time from 1970-01-01 00:00:00 to 2038-01-19 03:14:07
// UTC compares with the entry's writeTime, both as unsigned 32-bit
// seconds; a time outside that span is never newer.
bool IsNewerThanEntry(int64_t diskSeconds, int32_t entryWriteTime);

// One character typed at the overwrite question "(Yes/No/All)"; anything
// else asks again.
enum OverwriteAnswer : uint8_t { AnswerYes, AnswerNo, AnswerAll, AnswerAgain };
OverwriteAnswer ReadOverwriteAnswer(char typed);

// A folder on a target's path: entered when it is a real folder, made when
// missing, and never passed through when it is a link or anything else.
enum FolderStep : uint8_t { FolderEnter, FolderMake, FolderRefuseLink, FolderRefuseOther };
FolderStep ChooseFolderStep(TargetKind kind);

// The scratch file that an existing target is replaced through lives in
// the target's folder, so that putting it in place is a rename. Its name
// is "~vx" + 8 hex digits + ".tmp" (ReplacementNameSize bytes with the
// terminator). Numbers that a name of the loaded directory has, in any
// letter case and in any folder, are passed over, so the scratch file
// never collides with an archive name; attempt numbers the free names.
// False when attempt is past the free names found (a directory made to
// use them up); the caller creates the file create-new and takes the next
// attempt when something is there.
constexpr uint32_t ReplacementNameSize = 16;
bool WriteReplacementName(uint32_t attempt, char name[ReplacementNameSize]);
