#pragma once
#include <windows.h>

#include <cstdint>

#include "extractor/target_rules.h"

// The folders a run writes into, each opened once without following a
// link, checked on its handle and held while anything below it is made;
// every file and folder below is made, opened, renamed and deleted relative
// to that handle, through the native calls of ntdll.dll (bound at run time,
// so the program imports kernel32.dll alone). Whatever another process
// renames or swaps after the check, the files go into the folder that was
// checked. A held folder is opened without delete sharing, so no Windows
// program can rename or remove it while it is held.
//
// Held folders live in slots with a count of users: the engine's walk
// holds each folder of the current entry's way, and each file in flight
// holds its own folder until it is closed. Slots are taken and given back
// on the main thread only.

// A folder path below the current folder is under 248 characters, so it
// has at most 124 names; the walk holds each, and each file in flight one.
constexpr uint32_t HeldDepthLimit = 128;
constexpr uint32_t HeldFolderSlots = HeldDepthLimit + 16;
typedef uint32_t HeldFolder;
constexpr HeldFolder NoHeldFolder = ~0u;

// Binds the native calls; false when ntdll.dll lacks one.
bool BindNativeFileCalls();

// Opens and holds the current folder (it may itself be reached through a
// link). NoHeldFolder with the last error set when it cannot be opened.
HeldFolder HoldCurrentFolder();

// How HoldFolderIn goes about a folder: opened, or made when missing; or
// made, or opened when it exists (where it is likely missing).
enum FolderMaking : uint8_t { OpenFirst, MakeFirst };

// Opens the folder name (ANSI, one name) in parent without following a
// link, makes it when nothing is there, checks it and holds it for one
// user. The check: a folder, no reparse point, and
// the very folder that parent lists under name (under Wine a link opens
// as the folder it names, and a name swapped between the open and the
// check shows as another file). NoHeldFolder when it cannot be held, with
// *kind saying what stands there: TargetLink (a link, or a swap), TargetFile
// (anything else but a folder), or TargetFolder for another failure; the
// last error is set.
HeldFolder HoldFolderIn(HeldFolder parent, const char* name, FolderMaking making, TargetKind* kind);

// Whether name in parent still lists as the folder held in child: the
// check of HoldFolderIn, again, where a call of the system acts by path.
bool StillHeldIn(HeldFolder parent, const char* name, HeldFolder child);

// One user more, one fewer: the folder is closed with its last user.
void UseHeldFolder(HeldFolder folder);
void ReleaseHeldFolder(HeldFolder folder);

// Creates name new in folder, for writing (and deleting, and reading its
// attributes), write sharing only; a name that is taken fails
// (ERROR_ALREADY_EXISTS), whatever stands there, and a link there is not
// followed. INVALID_HANDLE_VALUE with the last error on failure.
HANDLE CreateFileIn(HeldFolder folder, const char* name);

// Opens what stands at name in folder without following a link (where the
// system can: Wine opens a link to a file as the file it names), every
// sharing allowed. INVALID_HANDLE_VALUE with the last error on failure.
HANDLE OpenFileIn(HeldFolder folder, const char* name, ACCESS_MASK access);

// Whether the open file lies in folder under name (any letter case): Wine
// opens a link at name as the file it names, which lies elsewhere.
bool LiesInFolder(HANDLE file, HeldFolder folder, const char* name);

// Renames the open file to name in folder, replacing a file there when
// replace is set. False with the last error on failure.
bool RenameInFolder(HANDLE file, HeldFolder folder, const char* name, bool replace);

// Deletes the open file through its handle (its attributes cleared first,
// through it, so that a read-only file can go) and closes it.
void DeleteAndClose(HANDLE file);

// Whether two open files are one.
bool SameFile(HANDLE one, HANDLE other);
