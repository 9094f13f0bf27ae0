#pragma once
#include <cstdint>

// Writes every file of the loaded directory below the current directory:
// folders, one path line per file, the newer-file skip and the overwrite
// question, the data, times and attributes, ten stars per file. Returns 0,
// -1 (TargetIsFolder), 2 (Aborted: the standard input ended or failed at
// the overwrite question), or the 3 or 100 of a failing step. A current
// directory over 255 characters, or a target path over 511, is refused as
// 100 with the system's error 206 before anything is created.
int32_t ExtractAll();
