#pragma once
// What the console control handler of tolvex_main.cpp undoes when it ends
// a run early; it runs on a thread of its own while the main thread goes on.

// Sets up the lock around the target file's creation and closing; called
// once, before the control handler is registered.
void PrepareTargetLock();

// The lock itself, for the writers (file_writers.h) that close files.
void LockTargets();
void UnlockTargets();

// Closes and deletes the file being written, if any (a new target, or the
// scratch file that replaces an existing one, which then stays as it was),
// and every file a writer has not closed yet,
// and keeps any later file from being created (the lock is never given back).
void AbandonTarget();

// Puts back the console input mode that a key or password question changed.
void RestoreConsoleInputMode();
