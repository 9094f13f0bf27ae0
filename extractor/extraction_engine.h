#pragma once
#include <cstdint>

// Writes every file of the loaded directory below the current directory:
// folders, one path line per file, the newer-file skip and the overwrite
// question, the data, times and attributes, ten stars per file. Returns 0,
// -1 (TargetIsFolder), 2 (Aborted: the standard input ended or failed at
// the overwrite question), or the 3 or 100 of a failing step.
// - A current directory over 255 characters, a file's path (or its scratch
//   name's) of MAX_PATH characters or more, or a folder's of MAX_PATH - 12,
//   is refused as 100 with the system's error 206 before anything is made.
// - A link (any reparse point) where a folder goes is never written
//   through: 100 with error 1920 (ERROR_CANT_ACCESS_FILE); a folder's path
//   line comes first. Each folder on the way is checked once and held
//   (held_folders.h); everything below it is made, renamed and deleted
//   relative to its handle.
// - An existing file is never opened for writing: the entry goes to a
//   scratch file in its folder, which takes the file's name once complete;
//   a link at the name is replaced as a name. A broken entry or Ctrl+C
//   deletes the scratch file through its handle and leaves the old file as
//   it was.
// - A new target is written and finished by the writers (file_writers.h)
//   while the next entries go on; before an existing
//   target is looked at, and before the result is returned, every earlier
//   file is done. A writer's failure ends the run as 100 with its error,
//   and the files of the entries after it are deleted.
int32_t ExtractAll();
